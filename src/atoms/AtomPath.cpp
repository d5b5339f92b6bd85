// Path lookup: atoms by type, then properties, tables and descriptors by name.

#include "../properties/M4APath.h"
#include "M4AAtom.h"

namespace {

bool IsRoot(const M4AAtom* atom) { return atom->GetType()[0] == 0 && !atom->GetParent(); }

// Whether the child's type matches the component, whose folded form, when it
// has one, settles most children at once.
bool TypeMatches(const M4AAtom* child, const char* path, bool componentFolds, uint32_t component) {
    uint32_t type = 0;
    if (componentFolds && child->GetFoldedType(&type)) return type == component;
    return MatchName(child->GetType(), path);
}

// The child that the first component of path names by its type and [index], or
// null; index, when given, stands for the one the component would carry.
M4AAtom* ChildNamedBy(M4AAtom* atom, const char* path, const uint32_t* givenIndex = nullptr) {
    uint32_t component = 0;
    bool componentFolds = path && *path != '*' && FoldFirstFour(path, &component);
    // Four characters followed by a dot or the end leave no room for an index.
    uint32_t index = givenIndex ? *givenIndex : 0;
    if (!givenIndex && (!componentFolds || (path[4] != '\0' && path[4] != '.'))) ParseIndex(path, &index);
    for (M4AAtom* child : atom->GetChildAtoms()) {
        if (!TypeMatches(child, path, componentFolds, component)) continue;
        if (index == 0) return child;
        index--;
    }
    return nullptr;
}

// The first child whose type is the folded component.
M4AAtom* FirstChildOfType(M4AAtom* atom, const char* path, uint32_t component) {
    for (M4AAtom* child : atom->GetChildAtoms()) {
        if (TypeMatches(child, path, true, component)) return child;
    }
    return nullptr;
}

// A component of four characters that ends the path or a dot follows, as most
// lookups of atoms name a type: it has no index, and the path below starts
// right after it.
bool FoldPlainType(const char* path, uint32_t* component) {
    return path && *path != '*' && FoldFirstFour(path, component) && (path[4] == '\0' || path[4] == '.');
}

// The path after a plain component, null when it ends there (a trailing dot ends it too).
const char* AfterPlainType(const char* path) { return path[4] == '.' && path[5] != '\0' ? path + 5 : nullptr; }

// Whether the first component of path names the atom by its type; below
// receives the path after it, null when the path ends there.
bool NamesAtom(const M4AAtom* atom, const char* path, const char** below) {
    uint32_t component = 0;
    uint32_t type = 0;
    if (FoldPlainType(path, &component) && atom->GetFoldedType(&type)) {
        if (type != component) return false;
        *below = AfterPlainType(path);
        return true;
    }
    if (!MatchName(atom->GetType(), path)) return false;
    *below = NextComponent(path);
    return true;
}

}  // namespace

M4AAtom* M4AAtom::FindAtom(const char* path) {
    if (!path) return nullptr;
    if (!IsRoot(this)) {
        if (!NamesAtom(this, path, &path)) return nullptr;
        if (!path) return this;
    }
    return FindChildAtom(path);
}

std::string M4AAtom::GetPath() const {
    if (IsRoot(this)) return "";
    std::string above = parent ? parent->GetPath() : "";
    return above.empty() ? type : above + "." + type;
}

// The child found goes on from the rest of the path itself: asking it to match
// its own type against the path again would only repeat the test just made.
M4AAtom* M4AAtom::FindChildAtom(const char* type, uint32_t index) { return ChildNamedBy(this, type, &index); }

M4AAtom* M4AAtom::FindChildAtom(const char* path) {
    uint32_t component = 0;
    if (FoldPlainType(path, &component)) {
        M4AAtom* child = FirstChildOfType(this, path, component);
        const char* rest = child ? AfterPlainType(path) : nullptr;
        return rest ? child->FindChildAtom(rest) : child;
    }
    M4AAtom* child = ChildNamedBy(this, path);
    const char* rest = child ? NextComponent(path) : nullptr;
    return rest ? child->FindChildAtom(rest) : child;
}

bool M4AAtom::FindProperty(const char* path, M4AProperty** property, uint32_t* row) {
    if (!path) return false;
    if (!IsRoot(this)) {
        if (!NamesAtom(this, path, &path) || !path) return false;
    }
    return FindContainedProperty(path, property, row);
}

bool M4AAtom::FindContainedProperty(const char* path, M4AProperty** property, uint32_t* row) {
    if (FindInProperties(properties, path, property, row)) return true;
    M4AAtom* child = ChildNamedBy(this, path);
    const char* rest = child ? NextComponent(path) : nullptr;
    return rest && child->FindContainedProperty(rest, property, row);
}

M4AProperty* FindPropertyAt(M4AAtom* atom, const char* path, uint32_t* row) {
    M4AProperty* property = nullptr;
    uint32_t foundRow = 0;
    if (!atom || !atom->FindProperty(path, &property, &foundRow)) return nullptr;
    if (row) *row = foundRow;
    return property;
}
