#include "M4APath.h"

#include <cstdlib>
#include <cstring>

#include "M4AError.h"

namespace {

bool EndsComponent(char character) { return character == '\0' || character == '[' || character == '.'; }

}  // namespace

bool MatchNameFrom(const char* name, const char* path) {
    for (;; name++, path++) {
        if (EndsComponent(*path) || *name == '\0') return true;
        if (FoldCase(*name) != FoldCase(*path)) return false;
    }
}

// Bytes that are equal need no folding, and most names are spelt alike.
bool SameNameIgnoringCase(const char* left, const char* right) {
    for (;; left++, right++) {
        if (*left == *right) {
            if (*left == '\0') return true;
            continue;
        }
        if (FoldCase(*left) != FoldCase(*right)) return false;
    }
}

// One pass to the bracket, and strtoul for the number: the paths of every
// lookup pass here.
bool ParseIndex(const char* path, uint32_t* index) {
    if (!path) return false;
    const char* bracket = path;
    while (*bracket && *bracket != '.' && *bracket != '[') bracket++;
    if (*bracket != '[') return false;
    char* end = nullptr;
    unsigned long value = strtoul(bracket + 1, &end, 10);
    if (end == bracket + 1) return false;
    if (index) *index = uint32_t(value);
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
