#include "M4AError.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "M4AArena.h"

namespace {

constexpr size_t kMessageBufferSize = 512;

// Without a buffer the format itself is the message: still the words of what failed.
void Describe(M4AError* error, const char* format, va_list arguments) {
    // Not M4AMalloc: running out of memory here must still leave a usable error.
    char* buffer = static_cast<char*>(malloc(kMessageBufferSize));
    if (!buffer) {
        error->message = const_cast<char*>(format);
        return;
    }
    vsnprintf(buffer, kMessageBufferSize, format, arguments);
    error->message = buffer;
    error->ownsMessage = 1;
}

// A failed allocation of the error itself gives null, which is thrown all the
// same: every catch site accepts it.
M4AError* Described(int code, const char* format, va_list arguments) {
    M4AError* error = new (std::nothrow) M4AError();
    if (!error) return nullptr;
    error->code = code;
    Describe(error, format, arguments);
    return error;
}

}  // namespace

M4AError::M4AError(int errorNumber, const char* where) : errorNumber(errorNumber), where(where) {}

M4AError::M4AError(int errorNumber, const char* format, const char* where, ...)
    : errorNumber(errorNumber), where(where) {
    va_list arguments;
    va_start(arguments, where);
    Describe(this, format, arguments);
    va_end(arguments);
}

void ThrowError(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    M4AError* error = Described(0, format, arguments);
    va_end(arguments);
    throw error;
}

void ThrowCodedError(int code, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    M4AError* error = Described(code, format, arguments);
    va_end(arguments);
    throw error;
}

void ThrowIndexError(const char* where) { throw new (std::nothrow) M4AError(kErrorNumberRange, where); }

void ThrowReadOnlyError(const char* propertyName) {
    throw new (std::nothrow) M4AError(kErrorNumberAccess, "property is read-only", propertyName);
}

void ReleaseError(M4AError* error) {
    if (!error) return;
    // The message came from malloc itself.
    if (error->ownsMessage) free(error->message);
    delete error;
}

std::string Formatted(const char* format, ...) {
    char text[kMessageBufferSize];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

std::string DescribeError(const M4AError* error) {
    if (!error) return "";
    std::string where = error->where ? error->where : "";
    std::string text = error->message ? error->message : "";
    if (text.empty() && error->errorNumber != 0) text = strerror(error->errorNumber);
    if (where.empty() || text.empty()) return where + text;
    return where + ": " + text;
}

// Blocks come tagged: those of a load share the file object's arena, and
// freeing one of them costs nothing.
// A size of 0 frees the block and gives null, as realloc does.
void* M4ARealloc(void* block, size_t size) {
    if (size == 0) {
        M4AFree(block);
        return nullptr;
    }
    void* resized = M4ATaggedResize(block, size);
    if (!resized) ThrowError("out of memory: %zu bytes cannot be had", size);
    return resized;
}

char* M4AStrdup(const char* text) {
    if (!text) return nullptr;
    size_t length = strlen(text);
    char* copy = static_cast<char*>(M4AMalloc(length + 1));
    memcpy(copy, text, length + 1);
    return copy;
}

