#include "M4APath.h"

#include <cstdio>
#include <cstring>

#include "M4AError.h"

namespace {

bool EndsComponent(char character) { return character == '\0' || character == '[' || character == '.'; }

// Names are ASCII: folding A-Z is all the case rule needs, and unlike tolower it
// costs no call and no locale.
unsigned char Fold(char character) {
    unsigned char byte = static_cast<unsigned char>(character);
    return unsigned(byte - 'A') < 26u ? byte | 0x20 : byte;
}

}  // namespace

// Stops at whichever ends first, so either side may be a prefix of the other.
bool MatchName(const char* name, const char* path) {
    if (!name || !*name || !path || !*path) return false;
    if (*path == '*') return true;
    for (;; name++, path++) {
        if (EndsComponent(*path) || *name == '\0') return true;
        if (Fold(*name) != Fold(*path)) return false;
    }
}

bool SameNameIgnoringCase(const char* left, const char* right) {
    for (;; left++, right++) {
        if (Fold(*left) != Fold(*right)) return false;
        if (*left == '\0') return true;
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
