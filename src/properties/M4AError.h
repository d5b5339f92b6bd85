#pragma once
// The engine's only exception type and its allocator wrappers. Every failure is
// raised as a pointer to a heap-allocated M4AError; every catch site releases it
// with ReleaseError.

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "M4AArena.h"

struct M4AError {
    int ownsMessage = 0;
    int errorNumber = 0;
    char* message = nullptr;
    const char* where = nullptr;
    // The file object's error code that the cause maps to; 0 when it has none.
    int code = 0;

    M4AError() = default;
    // Index error: ERANGE with the failing operation's name.
    M4AError(int errorNumber, const char* where);
    // Formatted error: the message goes into a 512-byte buffer when one can be had.
    M4AError(int errorNumber, const char* format, const char* where, ...);
};

constexpr int kErrorNumberRange = 34;   // ERANGE
constexpr int kErrorNumberAccess = 13;  // EACCES

// Raises an error whose message, formatted as printf does, says what failed:
// the atom path or property and, where known, the file offset.
[[noreturn]] void ThrowError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same, for a cause that the file object's error code reports to the caller.
[[noreturn]] void ThrowCodedError(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void ThrowIndexError(const char* where);
[[noreturn]] void ThrowReadOnlyError(const char* propertyName);

// Frees the message when owned, then the object; accepts null.
void ReleaseError(M4AError* error);
// printf-style text, for the words of a failure that returns rather than raises.
std::string Formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
// What the error says, for a message: the property or operation it names and
// its text; empty for null or a bare error.
std::string DescribeError(const M4AError* error);

// Inline, as every block of a load is had and let go here: the load's arena
// gives and takes it back without a call.
inline void* M4AMalloc(size_t size) {
    void* block = M4ATaggedAllocate(size);
    if (!block) ThrowError("out of memory: %zu bytes cannot be had", size);
    return block;
}
inline void* M4ACalloc(size_t size) {
    void* block = M4AMalloc(size);
    memset(block, 0, size);
    return block;
}
void* M4ARealloc(void* block, size_t size);
char* M4AStrdup(const char* text);
inline void M4AFree(void* block) { M4ATaggedFree(block); }
