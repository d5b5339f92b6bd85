// The root of the tree: the file's top-level atoms, and the write passes that
// saving and layout optimization use.

#include <algorithm>
#include <vector>

#include "../file/M4AFile.h"
#include "../properties/M4APath.h"
#include "M4AAtom.h"

// Holds the file's top-level atoms, reads them, and writes them back in two ways. A plain save
// calls BeginWrite, then FinishWrite, which puts the atoms after the last mdat behind the media.
// An optimized save calls BeginOptimizedWrite, which places moov ahead of the media, then
// FinishOptimizedWrite, which writes moov again in the same place. Both ways need an mdat child
// that stays the last one between the two calls. Lookups by path are remembered, and dropped when
// shapeVersion changes.
M4ARootAtom::M4ARootAtom() : M4AAtom(nullptr) {
    static constexpr ChildAtomInfo kChildren[] = {
        {"ftyp", true, true},
        {"moov", true, true},
        {"mdat", false, false},
        {"free", false, false},
        {"skip", false, false},
        {"udta", false, false},
        {"moof", false, false},
    };
    ExpectChildAtoms(kChildren);
}

// Whatever follows the last atom that fits (a truncated file) is media, not
// structure: it is neither kept nor written back.
void M4ARootAtom::Read() {
    if (!file) return;
    ReadChildAtoms();
    // A seek to where the stream already is would still cost a read of the buffer.
    if (file->GetPosition() != end) file->SetPosition(end);
}

void M4ARootAtom::WriteChildAtomsOfType(const char* childType, bool firstOnly) {
    for (uint32_t i = 0; i < childAtoms.GetCount(); i++) {
        if (!childAtoms[i]->IsType(childType)) continue;
        childAtoms[i]->Write();
        if (firstOnly) return;
    }
}

uint32_t M4ARootAtom::IndexOfLastMdat() {
    // Counts down from one past the index, so the unsigned counter stops at 0 instead of wrapping.
    for (uint32_t i = childAtoms.GetCount(); i > 0; i--) {
        if (childAtoms[i - 1]->IsType("mdat")) return i - 1;
    }
    return kNoChildIndex;
}

uint32_t M4ARootAtom::IndexOfLeadingMovie() const {
    for (uint32_t i = 0; i < childAtoms.GetCount(); i++) {
        if (childAtoms[i]->IsType("moov")) return i;
        // An mdat of size 0 does not count as media: for ftyp, empty mdat, moov the answer is 2,
        // but with bytes in that mdat it is kNoChildIndex.
        if (childAtoms[i]->IsType("mdat") && childAtoms[i]->GetSize() > 0) return kNoChildIndex;
    }
    return kNoChildIndex;
}

void M4ARootAtom::BeginWrite() {
    WriteChildAtomsOfType("ftyp", true);
    childAtoms[IndexOfLastMdat()]->BeginWrite();
}

void M4ARootAtom::FinishWrite() {
    uint32_t mdatIndex = IndexOfLastMdat();
    childAtoms[mdatIndex]->FinishWrite();
    // A moov is written by this pass only if it stands after the last mdat.
    for (uint32_t i = mdatIndex + 1; i < childAtoms.GetCount(); i++) childAtoms[i]->Write();
}

// A moov of 50000 bytes gets 1024 + 500 = 1524 bytes, header included.
uint64_t M4ARootAtom::PaddingAfterMovie(uint64_t movieSize) { return 1024 + movieSize / 100; }

void M4ARootAtom::WritePadding(uint64_t totalSize) {
    std::vector<uint8_t> padding(static_cast<size_t>(totalSize));
    std::vector<uint8_t> header = FreeAtomHeader(totalSize);
    std::copy(header.begin(), header.end(), padding.begin());
    file->WriteBytes(padding.data(), uint32_t(padding.size()));
}

void M4ARootAtom::BeginOptimizedWrite(bool padded) {
    WriteChildAtomsOfType("ftyp", true);
    uint64_t movieStart = file->GetPosition();
    // This first copy claims the room; FinishOptimizedWrite later overwrites it, so moov must not
    // change size in between or it would run into what follows.
    WriteChildAtomsOfType("moov", true);
    if (padded) WritePadding(PaddingAfterMovie(file->GetPosition() - movieStart));
    WriteChildAtomsOfType("udta", false);
    childAtoms[IndexOfLastMdat()]->BeginWrite();
}

void M4ARootAtom::FinishOptimizedWrite() {
    childAtoms[IndexOfLastMdat()]->FinishWrite();
    for (uint32_t i = 0; i < childAtoms.GetCount(); i++) {
        M4AAtom* movie = childAtoms[i];
        if (!movie->IsType("moov")) continue;
        file->SetPosition(movie->GetStart());
        movie->Write();
        return;
    }
}

// One slot per path; a slot taken by another path, or found before the last
// change of shape, is looked up again.
M4AAtom* M4ARootAtom::FindRememberedAtom(const char* path) {
    // Paths are compared as pointers, not text, so callers should pass the same lasting string
    // each time. When no slot matches or is free, the first one is reused. A failed lookup is
    // remembered too.
    RememberedAtom* slot = &remembered[0];
    for (RememberedAtom& candidate : remembered) {
        if (candidate.path == path || !candidate.path) {
            slot = &candidate;
            break;
        }
    }
    if (slot->path != path || slot->shapeVersion != shapeVersion) {
        *slot = {path, FindAtom(path), shapeVersion};
    }
    return slot->atom;
}

void M4ARootAtom::ChildTypeIndex::Build(M4AAtom* parent) {
    for (Slot& slot : slots) slot = Slot();
    usable = false;
    // At most half the slots are filled, so the probing here and in Find always meets an empty
    // slot and ends.
    if (parent->GetChildAtomCount() > (kMask + 1) / 2) return;
    for (M4AAtom* child : parent->GetChildAtoms()) {
        uint32_t folded = 0;
        if (!child->GetFoldedType(&folded)) return;
        uint32_t slot = SlotOf(folded);
        while (slots[slot].atom && slots[slot].type != folded) slot = (slot + 1) & kMask;
        // The first child of a type keeps the slot; later ones of that type are left out.
        if (!slots[slot].atom) slots[slot] = {folded, child};
    }
    usable = true;
}

M4AAtom* M4ARootAtom::ChildTypeIndex::Find(uint32_t folded) const {
    for (uint32_t slot = SlotOf(folded);; slot = (slot + 1) & kMask) {
        if (!slots[slot].atom || slots[slot].type == folded) return slots[slot].atom;
    }
}

void M4ARootAtom::IndexChildren(const char* parentPath) {
    indexedPath = parentPath;
    indexedVersion = shapeVersion;
    indexedParent = FindRememberedAtom(parentPath);
    // Without a parent the old index stays in place, so indexedParent must be tested before
    // childIndex is used.
    if (indexedParent) childIndex.Build(indexedParent);
}

M4AAtom* M4ARootAtom::FindIndexedChild(const char* parentPath, const char* type) {
    if (parentPath != indexedPath || indexedVersion != shapeVersion) IndexChildren(parentPath);
    if (!indexedParent) return nullptr;
    // Four bytes and the end, tested before any byte past the end is read.
    uint32_t component = 0;
    bool plain = type[0] && type[1] && type[2] && type[3] && !type[4] && FoldFourReadable(type, &component);
    // Types that are not exactly four readable characters, and parents that could not be indexed,
    // take the slower search.
    if (!plain || !childIndex.IsUsable()) return indexedParent->FindChildAtom(type);
    return childIndex.Find(component);
}
