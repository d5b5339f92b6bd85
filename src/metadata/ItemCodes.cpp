/*
 * Maps item codes and item types to the value layout each item uses, through one constant table. A
 * code is looked up by position and a type by content, and both give a pointer to the same static
 * entry, which callers never free.
 */
#include "ItemCodes.h"

#include <cstring>

namespace {

// An entry's position is its code, so reordering or inserting shifts the codes after it: "trkn" is
// 0, "gnre" 11, "\xA9nam" 12. Literals such as "\xA9" "ART" are split because a hex escape would
// swallow the A as another digit.
const ItemCode kItemCodes[] = {
    {"trkn", ItemKind::Pair},      {"disk", ItemKind::Pair},
    {"cpil", ItemKind::Flag},      {"pcst", ItemKind::Flag},
    {"mmrt", ItemKind::Rating},    {"rati", ItemKind::Rating},
    {"rtng", ItemKind::Rating},    {"tmpo", ItemKind::Number16},
    {"tvsn", ItemKind::Number32},  {"tves", ItemKind::Number32},
    {"pgap", ItemKind::Flag},      {"gnre", ItemKind::Genre},
    {"\xA9nam", ItemKind::Text},   {"\xA9" "ART", ItemKind::Text},
    {"\xA9" "alb", ItemKind::Text}, {"\xA9" "cmt", ItemKind::Text},
    {"\xA9" "day", ItemKind::Text}, {"\xA9" "wrt", ItemKind::Text},
    {"\xA9" "too", ItemKind::Text}, {"\xA9" "lyr", ItemKind::Text},
    {"\xA9" "grp", ItemKind::Text}, {"\xA9" "url", ItemKind::Text},
    {"\xA9" "ope", ItemKind::Text}, {"\xA9" "cpy", ItemKind::Text},
    {"\xA9" "enc", ItemKind::Text}, {"cprt", ItemKind::Text},
    {"lyrt", ItemKind::Text},      {"olyr", ItemKind::Text},
    {"aART", ItemKind::Text},      {"cond", ItemKind::Text},
    {"rnam", ItemKind::Text},      {"furl", ItemKind::Text},
    {"aurl", ItemKind::Text},      {"surl", ItemKind::Text},
    {"rurl", ItemKind::Text},      {"burl", ItemKind::Text},
    {"mood", ItemKind::Text},      {"isrc", ItemKind::Text},
    {"labl", ItemKind::Text},      {"cat#", ItemKind::Text},
    {"desc", ItemKind::Text},      {"catg", ItemKind::Text},
    {"keyw", ItemKind::Text},      {"tvnn", ItemKind::Text},
    {"tvsh", ItemKind::Text},      {"tven", ItemKind::Text},
    {"purd", ItemKind::Text},      {"purl", ItemKind::Text},
    {"ldes", ItemKind::Text},      {"apID", ItemKind::Text},
};

constexpr unsigned kCodeCount = sizeof(kItemCodes) / sizeof(kItemCodes[0]);
// Catches an added or dropped entry, but not two that changed places.
static_assert(kCodeCount == 50, "item codes run from 0 to 49");

}  // namespace

const ItemCode* FindItemCode(uint8_t code) {
    // The code is unsigned, so the upper bound suffices: 49 gives "apID", 50 gives null.
    return code < kCodeCount ? &kItemCodes[code] : nullptr;
}

// A type taken from the table itself, as the host calls pass it, is found by
// its address (the types are all different); for another, the first byte
// settles most entries without a call.
const ItemCode* FindItemCodeByType(const char* type) {
    if (!type) return nullptr;
    for (const ItemCode& entry : kItemCodes) {
        if (entry.type == type) return &entry;
    }
    for (const ItemCode& entry : kItemCodes) {
        if (entry.type[0] == type[0] && std::strcmp(entry.type, type) == 0) return &entry;
    }
    // "\xA9gen" ends here too, having no entry of its own.
    return nullptr;
}

// Case matters, and a shorter name such as "cov" fails at its terminator; name must not be null.
bool IsCoverName(const char* name) { return std::strncmp(name, "cover", 5) == 0; }
