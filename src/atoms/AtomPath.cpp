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

// The child that the first component of path names by its type and [index], or null.
M4AAtom* ChildNamedBy(M4AAtom* atom, const char* path) {
    uint32_t component = 0;
    bool componentFolds = path && *path != '*' && FoldFirstFour(path, &component);
    // Four characters followed by a dot or the end leave no room for an index.
    uint32_t index = 0;
    if (!componentFolds || (path[4] != '\0' && path[4] != '.')) ParseIndex(path, &index);
    for (uint32_t i = 0; i < atom->GetChildAtomCount(); i++) {
        M4AAtom* child = atom->GetChildAtom(i);
        if (!TypeMatches(child, path, componentFolds, component)) continue;
        if (index == 0) return child;
        index--;
    }
    return nullptr;
}

}  // namespace

M4AAtom* M4AAtom::FindAtom(const char* path) {
    if (!path) return nullptr;
    if (!IsRoot(this)) {
        if (!MatchName(type, path)) return nullptr;
        path = NextComponent(path);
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
M4AAtom* M4AAtom::FindChildAtom(const char* path) {
    M4AAtom* child = ChildNamedBy(this, path);
    const char* rest = child ? NextComponent(path) : nullptr;
    return rest ? child->FindChildAtom(rest) : child;
}

bool M4AAtom::FindProperty(const char* path, M4AProperty** property, uint32_t* row) {
    if (!path) return false;
    if (!IsRoot(this)) {
        if (!MatchName(type, path)) return false;
        path = NextComponent(path);
        if (!path) return false;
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
