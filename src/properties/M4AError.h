#pragma once
// The engine's only exception type and its allocator wrappers. Every failure is
// raised as a pointer to a heap-allocated M4AError; every catch site releases it
// with ReleaseError.

#include <cstddef>
#include <cstdint>

struct M4AError {
    int ownsMessage = 0;
    int errorNumber = 0;
    char* message = nullptr;
    const char* where = nullptr;

    // Bare error: says nothing by itself.
    M4AError() = default;
    // Index error: ERANGE with the failing operation's name.
    M4AError(int errorNumber, const char* where);
    // Formatted error: the message goes into a 512-byte buffer when one can be had.
    M4AError(int errorNumber, const char* format, const char* where, ...);
};

constexpr int kErrorNumberRange = 34;   // ERANGE
constexpr int kErrorNumberAccess = 13;  // EACCES

[[noreturn]] void ThrowBareError();
[[noreturn]] void ThrowIndexError(const char* where);
[[noreturn]] void ThrowReadOnlyError(const char* propertyName);

// Frees the message when owned, then the object; accepts null.
void ReleaseError(M4AError* error);

void* M4AMalloc(size_t size);
void* M4ACalloc(size_t size);
void* M4ARealloc(void* block, size_t size);
char* M4AStrdup(const char* text);
void M4AFree(void* block);
