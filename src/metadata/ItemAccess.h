#pragma once
// Helpers shared by the item-list operations of M4AFile: building item paths,
// reaching value bytes, and creating atoms below the item list.

#include <cstdint>
#include <string>

class M4AAtom;
class M4AFile;
class M4ABytesProperty;

// Type indicator of UTF-8 text in a "data" atom.
constexpr uint8_t kIndicatorText = 1;

// Namespace identifier written into "mean" of every freeform item we create;
// other readers key freeform items by it.
extern const uint8_t kFreeformNamespace[16];

// Root path of an item-list entry: ItemPath("\xA9nam", ".data.metadata").
std::string ItemPath(const char* item, const char* suffix = "");

// Path component of freeform item number `index` (counting "----" items only).
std::string FreeformItem(uint32_t index);

// The bytes property reached from `atom` by `path` (e.g. "data.metadata"),
// or null when the atom is missing or holds no such property.
M4ABytesProperty* FindValueProperty(M4AAtom* atom, const char* path);

// The first item of a type in the item list, or null.
M4AAtom* FindItemAtom(M4AFile& file, const char* type);

// Value bytes of an item's first "data" atom, without copying; size 0 when absent.
struct ValueView {
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
};
ValueView FindItemValue(M4AFile& file, const char* type);

// A caller-owned copy (malloc) of `size` bytes followed by a zero byte.
char* CopyOut(const uint8_t* bytes, uint32_t size);

// Creates whatever is missing of "udta.meta.ilst" and then `belowList`
// ("" for the list itself) under "moov", and stamps the metadata handler.
// Null, with nothing created, when there is no movie atom or the existing
// "meta" belongs to a handler other than "mdir".
M4AAtom* MakeItemListAtom(M4AFile& file, const std::string& belowList);

// The first value atom of item `type`, creating the item when it has none;
// null when it can be neither found nor made.
M4AAtom* FindOrCreateItemValue(M4AFile& file, const char* type);

// Stores `length` text bytes as the value of item `type`, creating the item
// when missing; marks the value UTF-8.
bool StoreTextValue(M4AFile& file, const char* type, const char* text, uint32_t length);

// Removes the "data" atoms after value in its item: an item set to one value
// holds that value only, not the later values another writer stored.
void DropLaterValues(M4AAtom* value);
