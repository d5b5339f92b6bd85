// The item list under "moov.udta.meta.ilst": creating and removing items,
// stamping the metadata handler, and removing the whole metadata atom.

#include <cstdlib>
#include <cstring>

#include "../atoms/M4AAtom.h"
#include "../file/M4AFile.h"
#include "ItemAccess.h"
#include "ItemCodes.h"

namespace {

constexpr const char* kMetaPath = "moov.udta.meta";
constexpr const char* kItemListPath = "moov.udta.meta.ilst";
constexpr const char* kHandlerPath = "moov.udta.meta.hdlr";
constexpr const char* kItemListBelowMovie = "udta.meta.ilst";
// Enough for the list's path, a freeform item with its index and the longest suffix.
constexpr size_t kItemPathRoom = 64;
constexpr const char* kMetadataHandler = "mdir";

// "appl" and eight zero bytes: the handler's reserved field as other writers
// fill it and some readers insist on.
constexpr uint8_t kHandlerReserved[12] = {0x61, 0x70, 0x70, 0x6C, 0, 0, 0, 0, 0, 0, 0, 0};

constexpr uint8_t kIndicatorInteger = 21;

// Type indicator of a value atom we create; 0 leaves the atom's own.
uint8_t NewValueIndicator(const char* type) {
    if (static_cast<uint8_t>(type[0]) == 0xA9) return kIndicatorText;
    const ItemCode* item = FindItemCodeByType(type);
    if (!item) return 0;
    switch (item->kind) {
        case ItemKind::Text: return kIndicatorText;
        case ItemKind::Flag:
        case ItemKind::Number16:
        case ItemKind::Number32: return kIndicatorInteger;
        case ItemKind::Rating: return std::strcmp(type, "rtng") == 0 ? kIndicatorInteger : 0;
        case ItemKind::Pair:
        case ItemKind::Genre: return 0;
    }
    return 0;
}

// An existing "meta" of another handler (e.g. "mdta" with "keys") indexes its
// items differently; restamping it would make other readers drop every tag.
bool MetaAcceptsNewItems(M4AFile& file) {
    if (!file.FindAtomByPath(kMetaPath)) return true;
    const char* handler = file.GetStringProperty("moov.udta.meta.hdlr.handlerType");
    return !handler || !*handler || std::strcmp(handler, kMetadataHandler) == 0;
}

void StampMetadataHandler(M4AFile& file) {
    M4AAtom* handler = file.FindAtomByPath(kHandlerPath);
    if (!handler) return;
    uint32_t row = 0;
    if (M4AStringProperty* type = AsString(FindPropertyAt(handler, "hdlr.handlerType", &row))) {
        type->SetValue(kMetadataHandler, row);
    }
    M4AAtom::SetProtectedBytes(AsBytes(FindPropertyAt(handler, "hdlr.reserved2")), kHandlerReserved,
                               sizeof(kHandlerReserved));
}

}  // namespace

const uint8_t kFreeformNamespace[16] = {0x63, 0x6F, 0x6D, 0x2E, 0x61, 0x70, 0x70, 0x6C,
                                        0x65, 0x2E, 0x69, 0x54, 0x75, 0x6E, 0x65, 0x73};

// Built in one block: every item read makes one of these.
std::string ItemPath(const char* item, const char* suffix) {
    std::string path;
    path.reserve(kItemPathRoom);
    path.append("moov.").append(kItemListBelowMovie).append(".").append(item).append(suffix);
    return path;
}

std::string FreeformItem(uint32_t index) {
    return "----[" + std::to_string(index) + "]";
}

M4ABytesProperty* FindValueProperty(M4AAtom* atom, const char* path) {
    return AsBytes(FindPropertyAt(atom, path));
}

// The item as the path "ilst.TYPE" finds it, from the root's index of the
// list: every get passes here.
M4AAtom* FindItemAtom(M4AFile& file, const char* type) {
    M4ARootAtom* root = file.GetRootAtom();
    return root ? root->FindIndexedChild(kItemListPath, type) : nullptr;
}

// The value atom's own property by its exact name: the one "data.metadata" finds.
ValueView FindItemValue(M4AFile& file, const char* type) {
    M4AAtom* item = FindItemAtom(file, type);
    M4AAtom* value = item ? item->FindChildAtom("data") : nullptr;
    M4ABytesProperty* property = value ? AsBytes(value->FindOwnProperty("metadata")) : nullptr;
    ValueView view;
    if (!property) return view;
    view.bytes = property->GetBlock(0);
    view.size = property->GetValueSize(0);
    return view;
}

char* CopyOut(const uint8_t* bytes, uint32_t size) {
    char* copy = static_cast<char*>(std::malloc(size_t(size) + 1));
    if (!copy) ThrowError("out of memory: %zu bytes of a value cannot be had", size_t(size) + 1);
    if (size) std::memcpy(copy, bytes, size);
    copy[size] = 0;
    return copy;
}

M4AAtom* MakeItemListAtom(M4AFile& file, const std::string& belowList) {
    if (!MetaAcceptsNewItems(file)) return nullptr;
    std::string path = belowList.empty() ? kItemListBelowMovie : std::string(kItemListBelowMovie) + "." + belowList;
    M4AAtom* atom = file.MakeAtomPathAt("moov", path.c_str());
    if (atom) StampMetadataHandler(file);
    return atom;
}

void DropLaterValues(M4AAtom* value) {
    M4AAtom* item = value ? value->GetParent() : nullptr;
    if (!item) return;
    for (uint32_t i = item->GetChildAtomCount(); i > 0; i--) {
        M4AAtom* child = item->GetChildAtom(i - 1);
        if (child == value) return;
        if (child->IsType("data")) DetachAndDestroy(child);
    }
}

bool M4AFile::CreateItem(const char* type) {
    if (!type || !*type) return false;
    M4AAtom* value = MakeItemListAtom(*this, std::string(type) + ".data");
    if (!value) return false;
    if (uint8_t indicator = NewValueIndicator(type)) value->SetFlags(indicator);
    return true;
}

M4AAtom* FindOrCreateItemValue(M4AFile& file, const char* type) {
    std::string valuePath = ItemPath(type, ".data");
    if (M4AAtom* value = file.FindAtomByPath(valuePath.c_str())) return value;
    if (!file.CreateItem(type)) return nullptr;
    return file.FindAtomByPath(valuePath.c_str());
}

bool M4AFile::RemoveItem(const char* name) {
    if (!name || !*name) return false;
    M4AAtom* item = FindAtomByPath(ItemPath(name).c_str());
    if (!item) return false;
    DetachAndDestroy(item);
    return true;
}

bool M4AFile::DeleteMetadata() {
    M4AAtom* meta = FindAtomByPath(kMetaPath);
    if (!meta) return false;
    DetachAndDestroy(meta);
    return true;
}
