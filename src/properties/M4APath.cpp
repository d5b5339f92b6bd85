#include "M4APath.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "M4AError.h"

namespace {

bool EndsComponent(char character) { return character == '\0' || character == '[' || character == '.'; }

char Lower(char character) { return char(tolower(static_cast<unsigned char>(character))); }

}  // namespace

// Stops at whichever ends first, so either side may be a prefix of the other.
bool MatchName(const char* name, const char* path) {
    if (!name || !*name || !path || !*path) return false;
    if (*path == '*') return true;
    for (;; name++, path++) {
        if (EndsComponent(*path) || *name == '\0') return true;
        if (Lower(*name) != Lower(*path)) return false;
    }
}

bool ParseIndex(const char* path, uint32_t* index) {
    if (!path) return false;
    size_t componentLength = strcspn(path, ".");
    const char* bracket = static_cast<const char*>(memchr(path, '[', componentLength));
    if (!bracket) return false;
    unsigned int value = 0;
    if (sscanf(bracket + 1, "%u", &value) != 1) return false;
    if (index) *index = value;
    return true;
}

const char* NextComponent(const char* path) {
    if (!path) return nullptr;
    const char* dot = strchr(path, '.');
    if (!dot || dot[1] == '\0') return nullptr;
    return dot + 1;
}

char* CopyComponent(const char* path) {
    if (!path) return nullptr;
    size_t length = strcspn(path, ".");
    char* component = static_cast<char*>(M4ACalloc(length + 1));
    memcpy(component, path, length);
    return component;
}
