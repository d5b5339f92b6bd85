#pragma once
#include <cstdint>

// The item codes of GetPredefinedMeta/SetPredefinedMeta: which item type
// a code addresses and which value layout that item uses.
enum class ItemKind {
    Text,      // codes 12..49: raw bytes of a text
    Pair,      // "trkn", "disk": number and total
    Flag,      // one byte: "cpil", "pcst", "pgap"
    Rating,    // "mmrt", "rati", "rtng"
    Number16,  // "tmpo"
    Number32,  // "tvsn", "tves"
    Genre      // "gnre" (number) or "\xA9gen" (text)
};

struct ItemCode {
    const char* type;  // four bytes, 0xA9 written as "\xA9"
    ItemKind kind;
};

// Entry of `code`, or nullptr for codes that name no item (50 and above).
const ItemCode* FindItemCode(uint8_t code);

// Entry for an item type (compared exactly), or nullptr.
const ItemCode* FindItemCodeByType(const char* type);

// Whether a name given to the custom functions addresses the cover pictures:
// any name that begins with "cover".
bool IsCoverName(const char* name);
