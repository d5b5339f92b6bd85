// The atom factory: one lookup by four-byte code over every catalogue family.

#include <cstring>

#include "AtomCatalogue.h"
#include "M4AAtom.h"

namespace {

using AtomMaker = M4AAtom* (*)(M4AFile*, const char*);

// Open addressing over a power-of-two table at most a quarter full: every atom
// of a load is made here, and a lookup then takes a multiply and a probe or two.
class MakerTable {
public:
    MakerTable() {
        for (AtomCatalogue catalogue :
             {MovieAtomCatalogue(), SampleTableAtomCatalogue(), HintAtomCatalogue(), MetadataAtomCatalogue()}) {
            for (size_t i = 0; i < catalogue.count; i++) {
                Insert(AtomTypeCode(catalogue.entries[i].type), catalogue.entries[i].make);
            }
        }
    }

    AtomMaker Find(uint32_t code) const {
        for (uint32_t slot = SlotOf(code);; slot = (slot + 1) & kMask) {
            const Entry& entry = entries[slot];
            if (!entry.make || entry.code == code) return entry.make;
        }
    }

private:
    static constexpr uint32_t kBits = 10;
    static constexpr uint32_t kMask = (1u << kBits) - 1;
    struct Entry {
        uint32_t code = 0;
        AtomMaker make = nullptr;
    };

    static uint32_t SlotOf(uint32_t code) { return (code * 0x9E3779B1u) >> (32 - kBits); }

    // A later catalogue's maker for a code wins, as the families are listed in order.
    void Insert(uint32_t code, AtomMaker make) {
        uint32_t slot = SlotOf(code);
        while (entries[slot].make && entries[slot].code != code) slot = (slot + 1) & kMask;
        entries[slot] = {code, make};
    }

    Entry entries[1u << kBits];
};

const MakerTable& Makers() {
    static const MakerTable makers;
    return makers;
}

}  // namespace

M4AAtom* CreateAtom(M4AFile* file, const char* type) {
    if (!type) return new M4ARootAtom();
    if (AtomMaker make = Makers().Find(AtomTypeCode(type))) return make(file, type);
    return CreateUnrecognisedAtom(type);
}

M4AAtom* CreateUnrecognisedAtom(const char* type) {
    M4AAtom* atom = new M4AAtom(type);
    atom->SetUnrecognised();
    return atom;
}
