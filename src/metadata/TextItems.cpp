// Text items (codes 12 to 49): raw bytes in the "data" child, no terminator,
// no conversion. "cprt" may instead hold its text in the notice form.

#include <cstring>

#include "../atoms/M4AAtom.h"
#include "../file/M4AFile.h"
#include "ItemAccess.h"
#include "ItemCodes.h"

namespace {

constexpr const char* kCopyright = "cprt";

const char* TextItemType(uint8_t code) {
    const ItemCode* item = FindItemCode(code);
    return item && item->kind == ItemKind::Text ? item->type : nullptr;
}

// Item types are four characters and a NUL: five bytes tell them apart without a call.
bool IsCopyright(const char* type) { return std::memcmp(type, kCopyright, 5) == 0; }

// The notice of a "cprt" item in its user-data form: what the path
// "moov.udta.meta.ilst.cprt.notice" finds, without the path made.
const char* CopyrightNotice(M4AFile& file) {
    M4AAtom* item = FindItemAtom(file, kCopyright);
    M4AProperty* property = nullptr;
    uint32_t row = 0;
    if (!item || !item->FindContainedProperty("notice", &property, &row)) return nullptr;
    M4AStringProperty* notice = AsString(property);
    return notice ? notice->GetValue(row) : nullptr;
}

}  // namespace

// Shared with the textual genre: stores `length` bytes as the value of `type`,
// creating the item when it is missing. Every text is marked UTF-8, also when
// it replaces a value read with another indicator, so that other readers take it.
bool StoreTextValue(M4AFile& file, const char* type, const char* text, uint32_t length) {
    M4AAtom* value = FindOrCreateItemValue(file, type);
    M4ABytesProperty* property = FindValueProperty(value, "data.metadata");
    if (!property) return false;
    value->SetFlags(kIndicatorText);
    property->SetValue(reinterpret_cast<const uint8_t*>(text), length);
    DropLaterValues(value);
    return true;
}

bool M4AFile::GetTextItem(uint8_t code, char** text, uint32_t* length) {
    const char* type = TextItemType(code);
    if (!type || !text || !length) return false;
    if (IsCopyright(type)) {
        if (const char* notice = CopyrightNotice(*this)) {
            if (!*notice) return false;
            *length = uint32_t(std::strlen(notice));
            *text = CopyOut(reinterpret_cast<const uint8_t*>(notice), *length);
            return true;
        }
    }
    ValueView value = FindItemValue(*this, type);
    if (value.size == 0) return false;
    *text = CopyOut(value.bytes, value.size);
    *length = value.size;
    return true;
}

bool M4AFile::SetTextItem(const char* text, uint8_t code) {
    const char* type = TextItemType(code);
    if (!type) return false;
    uint32_t length = text ? uint32_t(std::strlen(text)) : 0;
    M4AAtom* existing = FindAtomByPath(ItemPath(type, IsCopyright(type) ? "" : ".data").c_str());
    if (length == 0) return existing ? RemoveItem(type) : true;
    if (existing && IsCopyright(type)) {
        uint32_t row = 0;
        if (M4AStringProperty* notice = AsString(FindPropertyAt(existing, "cprt.notice", &row))) {
            notice->SetValue(text, row);
            return true;
        }
    }
    return StoreTextValue(*this, type, text, length);
}
