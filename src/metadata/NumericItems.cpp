// Numbers, flags, ratings and the genre (codes 0 to 11). Each item has one
// value atom with a fixed big-endian layout; the operations translate between
// those bytes and the 16-bit numbers of the request record.

#include <cstring>
#include <vector>

#include "../atoms/M4AAtom.h"
#include "../file/M4AFile.h"
#include "ItemAccess.h"
#include "ItemCodes.h"

namespace {

const char* const kGenreNumber = "gnre";
const char* const kGenreText = "\xA9gen";

bool Is(const char* type, const char* other) { return std::strcmp(type, other) == 0; }

uint16_t BigEndian16(const uint8_t* bytes) { return uint16_t(bytes[0] << 8 | bytes[1]); }

// "rtng" is one byte as other writers store it; the two-byte form is still read.
bool IsOneByteRating(const char* type) { return Is(type, "rtng"); }

// Whether this value asks for the item to be removed. The flags "cpil" and
// "pcst" look at the low byte only.
bool IsRemoval(const ItemCode& item, uint16_t value, uint16_t total) {
    if (item.kind == ItemKind::Pair) return value == 0 && total == 0;
    if (Is(item.type, "cpil") || Is(item.type, "pcst")) return (value & 0xFF) == 0;
    return value == 0;
}

std::vector<uint8_t> EncodeValue(const ItemCode& item, uint16_t value, uint16_t total) {
    uint8_t high = uint8_t(value >> 8);
    uint8_t low = uint8_t(value);
    switch (item.kind) {
        case ItemKind::Pair: return {0, 0, high, low, uint8_t(total >> 8), uint8_t(total), 0, 0};
        case ItemKind::Flag: return {uint8_t(value & 1)};
        case ItemKind::Rating:
            if (IsOneByteRating(item.type)) return {low};
            return {0, low};
        case ItemKind::Number16: return {high, low};
        case ItemKind::Number32: return {0, 0, high, low};
        case ItemKind::Text:
        case ItemKind::Genre: break;
    }
    return {};
}

// Reads a value of an accepted length into value, and total for the pairs.
// False, outputs untouched, for any other length.
bool DecodeValue(const ItemCode& item, const ValueView& stored, uint16_t* value, uint16_t* total) {
    const uint8_t* bytes = stored.bytes;
    uint32_t size = stored.size;
    switch (item.kind) {
        case ItemKind::Pair: {
            // Some writers store "disk" in a short six-byte form.
            bool accepted = Is(item.type, "disk") ? size >= 6 : size == 8;
            if (!accepted) return false;
            *value = BigEndian16(bytes + 2);
            *total = BigEndian16(bytes + 4);
            return true;
        }
        case ItemKind::Flag:
            if (size != 1) return false;
            *value = bytes[0];
            return true;
        case ItemKind::Rating:
            if (size == 2) *value = bytes[1];
            else if (size == 1 && IsOneByteRating(item.type)) *value = bytes[0];
            else return false;
            return true;
        case ItemKind::Number16:
            if (size != 2) return false;
            *value = BigEndian16(bytes);
            return true;
        case ItemKind::Number32:
            if (size != 4) return false;
            *value = BigEndian16(bytes + 2);
            return true;
        case ItemKind::Text:
        case ItemKind::Genre: break;
    }
    return false;
}

bool IsNumericKind(ItemKind kind) { return kind != ItemKind::Text && kind != ItemKind::Genre; }

// Removes item `type` when it holds a value; one without a value atom is left
// as it stands. Nothing to remove is success too.
bool RemoveValuedItem(M4AFile& file, const char* type) {
    if (!file.FindAtomByPath(ItemPath(type, ".data").c_str())) return true;
    return file.RemoveItem(type);
}

}  // namespace

bool M4AFile::GetNumericItem(const char* type, uint16_t* value, uint16_t* total) {
    const ItemCode* item = FindItemCodeByType(type);
    if (!item || !IsNumericKind(item->kind) || !value || !total) return false;
    return DecodeValue(*item, FindItemValue(*this, type), value, total);
}

bool M4AFile::SetNumericItem(const char* type, uint16_t value, uint16_t total) {
    const ItemCode* item = FindItemCodeByType(type);
    if (!item || !IsNumericKind(item->kind)) return false;
    if (IsRemoval(*item, value, total)) return RemoveValuedItem(*this, type);
    M4AAtom* atom = FindOrCreateItemValue(*this, type);
    M4ABytesProperty* property = FindValueProperty(atom, "data.metadata");
    if (!property) return false;
    std::vector<uint8_t> bytes = EncodeValue(*item, value, total);
    property->SetValue(bytes.data(), uint32_t(bytes.size()));
    DropLaterValues(atom);
    return true;
}

bool M4AFile::GetGenre(char** text, uint32_t* length) {
    if (!text || !length) return false;
    if (FindItemAtom(*this, kGenreNumber)) {
        ValueView number = FindItemValue(*this, kGenreNumber);
        if (number.size != 2) return false;
        if (uint16_t genre = BigEndian16(number.bytes)) {
            *text = nullptr;
            *length = genre;
            return true;
        }
    }
    ValueView named = FindItemValue(*this, kGenreText);
    if (named.size == 0) return false;
    *text = CopyOut(named.bytes, named.size);
    *length = named.size;
    return true;
}

// A number goes into "gnre" and drops any textual genre; number 0 stores the
// text in "\xA9gen" and drops the number, so at most one of the two remains.
bool M4AFile::SetGenre(const char* text, uint16_t number) {
    if (number > 0) {
        M4AAtom* numberValue = FindOrCreateItemValue(*this, kGenreNumber);
        M4ABytesProperty* property = FindValueProperty(numberValue, "data.metadata");
        if (!property) return false;
        const uint8_t bytes[2] = {uint8_t(number >> 8), uint8_t(number)};
        property->SetValue(bytes, sizeof(bytes));
        DropLaterValues(numberValue);
        RemoveValuedItem(*this, kGenreText);
        return true;
    }
    RemoveValuedItem(*this, kGenreNumber);
    uint32_t length = text ? uint32_t(std::strlen(text)) : 0;
    if (length == 0) return RemoveValuedItem(*this, kGenreText);
    return StoreTextValue(*this, kGenreText, text, length);
}
