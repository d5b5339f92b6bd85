#pragma once
// Helpers for the catalogue tests: crafted atoms placed under the parents they
// need, typed reads of their properties, and atoms made new for writing.

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "TreeIO.h"
#include "atoms/M4AAtom.h"

// The atoms wrapped in the parents of a dotted path of types, outermost first:
// Inside("moov.trak", b) is a "moov" holding a "trak" holding b.
inline ByteVector Inside(const std::string& path, const ByteVector& atoms) {
    AtomBuilder b;
    size_t depth = 0;
    for (size_t start = 0; start <= path.size(); depth++) {
        size_t dot = path.find('.', start);
        if (dot == std::string::npos) dot = path.size();
        b.Begin(path.substr(start, dot - start).c_str());
        start = dot + 1;
    }
    b.Raw(atoms);
    while (depth-- > 0) b.End();
    return b.Bytes();
}

inline const std::string kSampleTablePath = "moov.trak.mdia.minf.stbl";

// The property at a path that starts with the atom's own type; fails the test
// (by exception) when there is none.
inline M4AProperty* PropertyAt(M4AAtom* atom, const char* path, uint32_t* row = nullptr) {
    M4AProperty* property = nullptr;
    uint32_t found = 0;
    if (!atom || !atom->FindProperty(path, &property, &found)) throw std::runtime_error(std::string("no ") + path);
    if (row) *row = found;
    return property;
}

inline uint64_t IntegerAt(M4AAtom* atom, const char* path) {
    uint32_t row = 0;
    M4AProperty* property = PropertyAt(atom, path, &row);
    if (!IsIntegerType(property->GetType())) throw std::runtime_error(std::string("not an integer: ") + path);
    return static_cast<M4AIntegerProperty*>(property)->GetValue(row);
}

inline std::string TextAt(M4AAtom* atom, const char* path) {
    uint32_t row = 0;
    M4AProperty* property = PropertyAt(atom, path, &row);
    if (property->GetType() != String) throw std::runtime_error(std::string("not a string: ") + path);
    const char* text = static_cast<M4AStringProperty*>(property)->GetValue(row);
    return text ? text : "";
}

inline ByteVector BytesAt(M4AAtom* atom, const char* path) {
    M4AProperty* property = PropertyAt(atom, path);
    if (property->GetType() != Bytes) throw std::runtime_error(std::string("not bytes: ") + path);
    M4ABytesProperty* bytes = static_cast<M4ABytesProperty*>(property);
    const uint8_t* block = bytes->GetBlock();
    return ByteVector(block, block + bytes->GetValueSize());
}

inline bool HasProperty(M4AAtom* atom, const char* path) {
    M4AProperty* property = nullptr;
    uint32_t row = 0;
    return atom->FindProperty(path, &property, &row);
}

inline std::string ChildTypes(M4AAtom* atom) {
    std::string types;
    for (uint32_t i = 0; i < atom->GetChildAtomCount(); i++) {
        if (!types.empty()) types += ' ';
        types += std::string(atom->GetChildAtom(i)->GetType(), 4);
    }
    return types;
}

// An atom made new under a chain of new parents, as the file object makes them.
class NewAtoms {
public:
    // Creates the atoms of a dotted path of types, each the child of the one
    // before, generating only the last.
    explicit NewAtoms(const std::string& path) {
        M4AAtom* parent = nullptr;
        for (size_t start = 0; start <= path.size();) {
            size_t dot = path.find('.', start);
            if (dot == std::string::npos) dot = path.size();
            std::string type = AtomBuilder::AtomType(path.substr(start, dot - start).c_str());
            M4AAtom* atom = CreateAtom(nullptr, type.c_str());
            if (parent) {
                parent->AddChildAtom(atom);
            } else {
                outermost.reset(atom);
                atom->SetFile(&file);
            }
            parent = atom;
            start = dot + 1;
        }
        innermost = parent;
        innermost->Generate();
    }

    M4AAtom* Atom() { return innermost; }
    ByteVector Written() { return WriteAtomBytes(file, innermost); }

private:
    M4AFile file;
    std::unique_ptr<M4AAtom> outermost;
    M4AAtom* innermost = nullptr;
};
