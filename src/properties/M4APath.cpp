#include "M4APath.h"

#include <cstdio>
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

bool SameNameIgnoringCase(const char* left, const char* right) {
    for (;; left++, right++) {
        if (FoldCase(*left) != FoldCase(*right)) return false;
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
