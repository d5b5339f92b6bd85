// The atom factory: one lookup by four-byte code over every catalogue family.

#include <cstring>
#include <unordered_map>

#include "AtomCatalogue.h"
#include "M4AAtom.h"

namespace {

using AtomMaker = M4AAtom* (*)(M4AFile*, const char*);

uint32_t TypeCode(const char* type) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(type);
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

const std::unordered_map<uint32_t, AtomMaker>& Makers() {
    static const std::unordered_map<uint32_t, AtomMaker> makers = [] {
        std::unordered_map<uint32_t, AtomMaker> all;
        for (AtomCatalogue catalogue :
             {MovieAtomCatalogue(), SampleTableAtomCatalogue(), HintAtomCatalogue(), MetadataAtomCatalogue()}) {
            for (size_t i = 0; i < catalogue.count; i++) {
                all[TypeCode(catalogue.entries[i].type)] = catalogue.entries[i].make;
            }
        }
        return all;
    }();
    return makers;
}

}  // namespace

M4AAtom* CreateAtom(M4AFile* file, const char* type) {
    if (!type) return new M4ARootAtom();
    const auto& makers = Makers();
    auto found = makers.find(TypeCode(type));
    if (found != makers.end()) return found->second(file, type);
    return CreateUnrecognisedAtom(type);
}

M4AAtom* CreateUnrecognisedAtom(const char* type) {
    M4AAtom* atom = new M4AAtom(type);
    atom->SetUnrecognised();
    return atom;
}
