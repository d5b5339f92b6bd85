// Cover pictures (the children of "covr", by position) and freeform items
// ("----", by the exact bytes of their "name" child). Values are opaque bytes.

#include <cstring>

#include "../atoms/M4AAtom.h"
#include "../file/M4AFile.h"
#include "ItemAccess.h"
#include "ItemCodes.h"

namespace {

// Ends the search loops below, which test for it before they go on from i + 1.
constexpr uint32_t kNoItem = 0xFFFFFFFF;

struct PictureSignature {
    const uint8_t* bytes;
    uint32_t size;
    uint8_t indicator;
};

constexpr uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF};
constexpr uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint8_t kBmp[] = {0x42, 0x4D};
// The first match wins, but the order is free: the signatures differ in their first byte, so no
// data matches two of them.
const PictureSignature kPictureSignatures[] = {
    {kJpeg, sizeof(kJpeg), 13},
    {kPng, sizeof(kPng), 14},
    {kBmp, sizeof(kBmp), 27},
};

// Readers skip pictures whose indicator does not name their format.
uint8_t PictureIndicator(const uint8_t* data, uint32_t size) {
    for (const PictureSignature& signature : kPictureSignatures) {
        // The size test comes first so that memcmp never reads past a short picture; two bytes of
        // data cannot match a three-byte signature.
        if (size >= signature.size && std::memcmp(data, signature.bytes, signature.size) == 0) {
            return signature.indicator;
        }
    }
    // Data of no listed format is not rejected: SetCoverArt stores it with flags 0.
    return 0;
}

// An empty suffix gives the path of the item itself, ".data.metadata" that of its value.
std::string FreeformPath(uint32_t index, const char* suffix) {
    return ItemPath(FreeformItem(index).c_str(), suffix);
}

// Comparing lengths first keeps memcmp inside both buffers and rules out prefixes: a stored
// "MOOD2" does not match "MOOD". Case counts.
bool NameEquals(M4ABytesProperty* stored, const char* name, size_t length) {
    return stored->GetValueSize() == length && std::memcmp(stored->GetBlock(), name, length) == 0;
}

// Index of the first freeform item from `from` on whose name is exactly `name`.
// Items without a "name" child are passed over; an empty name matches nothing.
uint32_t FindFreeformItem(M4AFile& file, const char* name, uint32_t from) {
    size_t length = std::strlen(name);
    if (length == 0) return kNoItem;
    // The index counts all freeform items, named or not, and the first index without an atom ends
    // the search. To find the next item of the same name, callers pass the last result plus one.
    for (uint32_t i = from;; i++) {
        M4AAtom* item = file.FindAtomByPath(FreeformPath(i, "").c_str());
        if (!item) return kNoItem;
        M4ABytesProperty* stored = FindValueProperty(item->FindChildAtom("name"), "name.metadata");
        if (stored && NameEquals(stored, name, length)) return i;
    }
}

M4ABytesProperty* FreeformValue(M4AFile& file, uint32_t index) {
    M4ABytesProperty* property = nullptr;
    if (!file.FindBytesProperty(FreeformPath(index, ".data.metadata").c_str(), &property, nullptr)) return nullptr;
    return property;
}

void SetChildValue(M4AAtom* item, const char* childType, const uint8_t* bytes, uint32_t size) {
    M4AAtom* child = item->FindChildAtom(childType);
    std::string path = std::string(childType) + ".metadata";
    // Fills a child that is already there and creates none; when the property is not found,
    // nothing is written and the caller is not told.
    if (M4ABytesProperty* property = FindValueProperty(child, path.c_str())) property->SetValue(bytes, size);
}

// Every new freeform item is appended, never written into an existing one.
bool AppendFreeformItem(M4AFile& file, const char* name, uint32_t size, const uint8_t* data) {
    M4AAtom* list = MakeItemListAtom(file, "");
    if (!list) return false;
    M4AAtom* item = file.AddChildAtom(list, "----");
    if (M4AAtom* value = item->FindChildAtom("data")) value->SetFlags(kIndicatorText);
    SetChildValue(item, "data", data, size);
    // The name is stored without its terminating zero, the form NameEquals compares against.
    SetChildValue(item, "name", reinterpret_cast<const uint8_t*>(name), uint32_t(std::strlen(name)));
    SetChildValue(item, "mean", kFreeformNamespace, sizeof(kFreeformNamespace));
    return true;
}

// What the path through the item list finds, without the path made.
M4AAtom* FindCover(M4AFile& file) { return FindItemAtom(file, "covr"); }

bool RemovePicture(M4AFile& file, uint8_t index) {
    M4AAtom* cover = FindCover(file);
    if (!cover || index >= cover->GetChildAtomCount()) return false;
    // Pictures are addressed by position, so later ones move down: of three, removing index 1
    // leaves the old index 2 at 1.
    DetachAndDestroy(cover->GetChildAtom(index));
    return true;
}

}  // namespace

bool M4AFile::SetCoverArt(uint8_t index, uint32_t size, const uint8_t* data) {
    // Tested before data, so a removal may pass null data. Removing a picture that does not exist
    // returns false.
    if (size == 0) return RemovePicture(*this, index);
    if (!data) return false;
    M4AAtom* cover = FindCover(*this);
    if (!cover) cover = MakeItemListAtom(*this, "covr");
    if (!cover) return false;
    // An index past the end appends instead of leaving a gap: with two pictures, index 7 adds a
    // third, which is then found at index 2.
    M4AAtom* picture = index < cover->GetChildAtomCount() ? cover->GetChildAtom(index) : AddChildAtom(cover, "data");
    M4ABytesProperty* value = FindValueProperty(picture, "data.metadata");
    if (!value) return false;
    // Set again on each write, because the new picture may have another format than the one it
    // replaces. The value is looked up first, so a picture without one keeps its flags.
    picture->SetFlags(PictureIndicator(data, size));
    value->SetValue(data, size);
    return true;
}

// Hands out the property's own size record and block pointers, with no copy made here. Both
// outputs are nulled before the search, so a false result after that leaves no stale pointers.
bool M4AFile::GetCoverArt(uint16_t index, uint32_t** size, uint8_t** data) {
    if (!size || !data) return false;
    *size = nullptr;
    *data = nullptr;
    M4AAtom* cover = FindCover(*this);
    if (!cover || index >= cover->GetChildAtomCount()) return false;
    M4ABytesProperty* value = FindValueProperty(cover->GetChildAtom(index), "data.metadata");
    if (!value) return false;
    *size = value->GetSizeRecord();
    *data = value->GetBlock();
    return true;
}

uint16_t M4AFile::CountCoverArt() {
    M4AAtom* cover = FindCover(*this);
    if (!cover) return 0;
    uint32_t count = cover->GetChildAtomCount();
    // Clamped rather than cut to 16 bits, where 65536 pictures would come out as 0.
    return count > 0xFFFF ? 0xFFFF : uint16_t(count);
}

bool M4AFile::GetFreeformItem(const char* name, uint32_t** size, uint8_t** data) {
    if (!size || !data) return false;
    *size = nullptr;
    *data = nullptr;
    if (!name) return false;
    // Several items may share a name; those without a value property are skipped and the first
    // that has one is returned, even if its value is empty.
    for (uint32_t i = FindFreeformItem(*this, name, 0); i != kNoItem; i = FindFreeformItem(*this, name, i + 1)) {
        if (M4ABytesProperty* value = FreeformValue(*this, i)) {
            *size = value->GetSizeRecord();
            *data = value->GetBlock();
            return true;
        }
    }
    return false;
}

bool M4AFile::SetFreeformItem(const char* name, uint32_t size, const uint8_t* data) {
    if (!name || !*name) return false;
    uint32_t index = FindFreeformItem(*this, name, 0);
    // Removing an item that does not exist counts as success, unlike the removal of a missing
    // picture in SetCoverArt.
    if (index == kNoItem) return size == 0 || AppendFreeformItem(*this, name, size, data);
    // Only the first item of this name is removed; later ones with the same name stay and will be
    // found next time.
    if (size == 0) return RemoveItem(FreeformItem(index).c_str());
    if (M4ABytesProperty* value = FreeformValue(*this, index)) value->SetValue(data, size);
    DropLaterValues(FindAtomByPath(FreeformPath(index, ".data").c_str()));
    return true;
}

bool M4AFile::HasItemData(const char* name) {
    if (!name) return false;
    if (IsCoverName(name)) {
        M4ABytesProperty* first = FindValueProperty(FindAtomByPath(ItemPath("covr", ".data").c_str()), "data.metadata");
        return first && first->GetValueSize() > 0;
    }
    // Only the first seven characters are compared, so "comments" is also answered from this item
    // and never reaches the freeform search.
    if (std::strncmp(name, "comment", 7) == 0) {
        // The literal is split because a hex escape takes every hex digit that follows: unsplit,
        // the "c" of "cmt" would become part of it.
        return FindItemValue(*this, "\xA9" "cmt").size > 0;
    }
    for (uint32_t i = FindFreeformItem(*this, name, 0); i != kNoItem; i = FindFreeformItem(*this, name, i + 1)) {
        M4ABytesProperty* value = FreeformValue(*this, i);
        if (!value) return false;
        // An empty value does not settle the answer; a later item of the same name may still hold
        // data.
        if (value->GetValueSize() > 0) return true;
    }
    return false;
}
