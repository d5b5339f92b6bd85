#include "M4AError.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr size_t kMessageBufferSize = 512;

}  // namespace

M4AError::M4AError(int errorNumber, const char* where) : errorNumber(errorNumber), where(where) {}

M4AError::M4AError(int errorNumber, const char* format, const char* where, ...)
    : errorNumber(errorNumber), where(where) {
    // Not M4AMalloc: running out of memory here must still leave a usable error.
    char* buffer = static_cast<char*>(malloc(kMessageBufferSize));
    if (!buffer) {
        message = const_cast<char*>(format);
        return;
    }
    va_list arguments;
    va_start(arguments, where);
    vsnprintf(buffer, kMessageBufferSize, format, arguments);
    va_end(arguments);
    message = buffer;
    ownsMessage = 1;
}

// A failed allocation of the error itself throws null; every catch site accepts it.
void ThrowBareError() { throw new (std::nothrow) M4AError(); }

void ThrowIndexError(const char* where) { throw new (std::nothrow) M4AError(kErrorNumberRange, where); }

void ThrowReadOnlyError(const char* propertyName) {
    throw new (std::nothrow) M4AError(kErrorNumberAccess, "property is read-only", propertyName);
}

void ReleaseError(M4AError* error) {
    if (!error) return;
    if (error->ownsMessage) M4AFree(error->message);
    delete error;
}

void* M4AMalloc(size_t size) {
    void* block = malloc(size);
    if (!block && size > 0) ThrowBareError();
    return block;
}

void* M4ACalloc(size_t size) {
    void* block = M4AMalloc(size);
    if (block) memset(block, 0, size);
    return block;
}

void* M4ARealloc(void* block, size_t size) {
    if (!block && size == 0) return nullptr;
    void* resized = realloc(block, size);
    if (!resized && size > 0) ThrowBareError();
    return resized;
}

char* M4AStrdup(const char* text) {
    if (!text) return nullptr;
    size_t length = strlen(text);
    char* copy = static_cast<char*>(M4AMalloc(length + 1));
    memcpy(copy, text, length + 1);
    return copy;
}

void M4AFree(void* block) {
    if (block) free(block);
}
