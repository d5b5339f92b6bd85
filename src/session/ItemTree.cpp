// The item list as the atom tree holds it. Types the catalogue models are
// typed atoms with "data", "mean" and "name" children; any other type is kept
// as one block of body bytes, which is parsed here and built here on writing.

#include <cstring>
#include <memory>

#include "atoms/M4AAtom.h"
#include "file/M4AFile.h"
#include "metadata/ItemAccess.h"
#include "properties/BigEndian.h"
#include "SessionInternal.h"

namespace m4a {

namespace {

constexpr const char* kMetaPath = "moov.udta.meta";
constexpr const char* kItemListPath = "moov.udta.meta.ilst";
constexpr const char* kMetadataHandler = "mdir";
// What a body block is called when the catalogue does not model the atom.
constexpr const char* kBodyProperty = "data";
// Where a modelled "data", "mean" or "name" atom holds its value.
constexpr const char* kValueProperty = "metadata";
constexpr uint32_t kIndicatorMask = 0xFFFFFF;

using Bytes = std::vector<uint8_t>;

// A child atom of an item, its value bytes where the tree holds them.
struct ChildView {
    const char* type = nullptr;  // four bytes
    uint32_t flags = 0;
    const uint8_t* payload = nullptr;
    size_t size = 0;
};

uint32_t LoadBigEndian32(const uint8_t* bytes) { return uint32_t(LoadBigEndian(bytes, 4)); }

bool Is(const ChildView& child, const char* type) { return memcmp(child.type, type, 4) == 0; }

std::string TextOf(const ChildView& child) {
    return std::string(reinterpret_cast<const char*>(child.payload), child.size);
}

// "data" has version, flags and four reserved bytes before its value; "mean"
// and "name" version and flags only.
size_t ValueOffset(const char* type) { return memcmp(type, "data", 4) == 0 ? 8 : 4; }

ChildView ChildFromBody(const char* type, const uint8_t* body, size_t size) {
    size_t offset = ValueOffset(type);
    if (size < offset) return {type, 0, body, size};
    return {type, LoadBigEndian32(body), body + offset, size - offset};
}

// Visits the atoms a body block holds; parsing stops at the first that does
// not fit. The number visited.
template <class Visit>
size_t ParseChildren(const uint8_t* body, size_t size, Visit visit) {
    size_t at = 0;
    size_t visited = 0;
    while (size - at >= 8) {
        uint64_t atomSize = LoadBigEndian32(body + at);
        size_t header = 8;
        if (atomSize == 1 && size - at >= 16) {
            atomSize = LoadBigEndian(body + at + 8, 8);
            header = 16;
        }
        if (atomSize == 0) atomSize = size - at;
        if (atomSize < header || atomSize > size - at) break;
        visit(ChildFromBody(reinterpret_cast<const char*>(body + at + 4), body + at + header, size_t(atomSize) - header));
        visited++;
        at += size_t(atomSize);
    }
    return visited;
}

M4ABytesProperty* BodyOf(M4AAtom* atom) { return AsBytes(atom->FindOwnProperty(kBodyProperty)); }

// An atom's type is four bytes: compared in place, with no text made of it.
bool HasType(M4AAtom* atom, const std::string& type) {
    return type.size() == 4 && memcmp(atom->GetType(), type.data(), 4) == 0;
}

ChildView ReadTypedChild(M4AAtom* atom) {
    const char* type = atom->GetType();
    if (atom->IsUnrecognised()) {
        M4ABytesProperty* body = BodyOf(atom);
        if (!body || !body->GetBlock()) return {type};
        return ChildFromBody(type, body->GetBlock(), body->GetValueSize());
    }
    ChildView child{type, atom->GetFlags()};
    if (M4ABytesProperty* value = AsBytes(atom->FindOwnProperty(kValueProperty))) {
        child.payload = value->GetBlock();
        child.size = child.payload ? value->GetValueSize() : 0;
    }
    return child;
}

template <class Visit>
void ForEachChild(M4AAtom* item, Visit visit) {
    if (item->IsUnrecognised()) {
        M4ABytesProperty* body = BodyOf(item);
        if (!body || !body->GetBlock()) return;
        // A body that holds no atoms is shown as one value of its own bytes.
        if (ParseChildren(body->GetBlock(), body->GetValueSize(), visit) == 0)
            visit(ChildView{"data", 0, body->GetBlock(), body->GetValueSize()});
        return;
    }
    for (uint32_t i = 0; i < item->GetChildAtomCount(); i++) visit(ReadTypedChild(item->GetChildAtom(i)));
}

// Adds the item's key and references to its values to list.
void ReferItem(M4AAtom* item, StoredListRef& list) {
    ItemRef& stored = list.items.emplace_back();  // filled in place: keys are not moved
    stored.key.type.assign(item->GetType(), 4);
    stored.firstValue = list.values.size();
    bool freeform = IsFreeform(stored.key);
    ForEachChild(item, [&](const ChildView& child) {
        if (freeform && Is(child, "mean") && stored.key.mean.empty()) {
            stored.key.mean = TextOf(child);
        } else if (freeform && Is(child, "name") && stored.key.name.empty()) {
            stored.key.name = TextOf(child);
        } else if (Is(child, "data")) {
            list.values.push_back({child.flags & kIndicatorMask, child.payload, child.size});
        }
    });
    stored.valueCount = list.values.size() - stored.firstValue;
}

ItemKey KeyOf(M4AAtom* item) {
    StoredListRef one;
    ReferItem(item, one);
    return std::move(one.items.front().key);
}

// Under another handler ("mdta" with "keys", say) the list's types are key
// numbers, not item types: that list is not ours to show or change.
bool HasOwnHandler(const char* handler) { return !handler || !*handler || std::strcmp(handler, kMetadataHandler) == 0; }

// The handler of the metadata atom that holds list, found from there.
bool ListHasOwnHandler(M4AAtom* list) {
    M4AAtom* handler = list->GetParent()->FindChildAtom("hdlr");
    M4AStringProperty* type = handler ? AsString(handler->FindOwnProperty("handlerType")) : nullptr;
    return HasOwnHandler(type ? type->GetValue(0) : nullptr);
}

// Atom paths match types ignoring case: a list reached through a "udTa" would
// be one that no reader, this one included, finds again.
bool PathHasExactTypes(M4AFile& engine) {
    std::string path;
    for (const char* type : {"moov", "udta", "meta", "ilst"}) {
        path += (path.empty() ? "" : ".") + std::string(type);
        M4AAtom* atom = engine.FindAtomByPath(path.c_str());
        if (!atom) return true;
        if (!atom->IsType(type)) return false;
    }
    return true;
}

// A list found lies below the first atom of each type on the way, which are
// its parents: their types as stored are the path's when the path is exact.
bool ListPathHasExactTypes(M4AAtom* list) {
    M4AAtom* atom = list;
    for (const char* type : {"ilst", "meta", "udta", "moov"}) {
        if (!atom || !atom->IsType(type)) return false;
        atom = atom->GetParent();
    }
    return true;
}

M4AAtom* FindItemList(M4AFile& engine) {
    M4AAtom* list = engine.FindAtomByPath(kItemListPath);
    return list && ListPathHasExactTypes(list) && ListHasOwnHandler(list) ? list : nullptr;
}

[[noreturn]] void RefuseNewItems(M4AFile& engine, const char* why) {
    throw Error(kErrorForeignMetadata,
                std::string(engine.GetFileName() ? engine.GetFileName() : "") + ": " + why + "; no item can be added");
}

// Bytes of the metadata atom that formed no atom mean it is damaged (a handler
// of impossible size, say); a list written in front of them could not be read.
bool MetaIsDamaged(M4AFile& engine) {
    M4AAtom* meta = engine.FindAtomByPath(kMetaPath);
    return meta && (meta->IsOpaque() || meta->GetKeptByteCount() > 0);
}

M4AAtom* MakeItemList(M4AFile& engine) {
    if (!PathHasExactTypes(engine)) RefuseNewItems(engine, "an atom on the way to the item list is misnamed");
    if (MetaIsDamaged(engine)) RefuseNewItems(engine, "the metadata atom is damaged");
    if (M4AAtom* list = MakeItemListAtom(engine, "")) return list;
    RefuseNewItems(engine, "the metadata belongs to another handler");
}

void SetPayload(M4AAtom* child, const std::string& type, const uint8_t* bytes, size_t size) {
    std::string path = type + ".metadata";
    M4ABytesProperty* value = FindValueProperty(child, path.c_str());
    if (!value) ThrowError("%s: the item holds no value to set", path.c_str());
    value->SetValue(bytes, uint32_t(size));
}

void SetTextChild(M4AAtom* item, const char* type, const std::string& text) {
    M4AAtom* child = item->FindChildAtom(type);
    if (!child) ThrowError("%s: the item lacks its \"%s\" atom", item->GetType(), type);
    SetPayload(child, type, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void FillTypedItem(M4AFile& engine, M4AAtom* item, const ItemKey& key, const std::vector<RawValue>& values) {
    if (IsFreeform(key)) {
        SetTextChild(item, "mean", key.mean);
        SetTextChild(item, "name", key.name);
    }
    std::vector<M4AAtom*> existing;
    for (uint32_t i = 0; i < item->GetChildAtomCount(); i++) {
        if (item->GetChildAtom(i)->IsType("data")) existing.push_back(item->GetChildAtom(i));
    }
    for (size_t i = 0; i < values.size(); i++) {
        M4AAtom* data = i < existing.size() ? existing[i] : engine.AddChildAtom(item, "data");
        data->SetFlags(values[i].indicator & kIndicatorMask);
        SetPayload(data, "data", values[i].bytes.data(), values[i].bytes.size());
    }
}

void AppendValueAtom(Bytes& body, const RawValue& value) {
    AppendBigEndian(body, 16 + value.bytes.size(), 4);
    body.insert(body.end(), {'d', 'a', 't', 'a'});
    AppendBigEndian(body, value.indicator & kIndicatorMask, 4);
    AppendBigEndian(body, 0, 4);
    body.insert(body.end(), value.bytes.begin(), value.bytes.end());
}

M4AAtom* MakeBodyItem(const ItemKey& key, const std::vector<RawValue>& values) {
    Bytes body;
    for (const RawValue& value : values) AppendValueAtom(body, value);
    std::unique_ptr<M4AAtom> item(CreateUnrecognisedAtom(key.type.c_str()));
    std::unique_ptr<M4ABytesProperty> property(new M4ABytesProperty(kBodyProperty));
    property->SetValue(body.data(), uint32_t(body.size()));
    item->AddProperty(property.release());
    return item.release();
}

void InsertItem(M4AFile& engine, M4AAtom* list, uint32_t position, const ItemKey& key,
                const std::vector<RawValue>& values) {
    if (list->FindChildAtomInfo(key.type.c_str())) {
        FillTypedItem(engine, engine.CreateChildAtom(list, key.type.c_str(), position), key, values);
        return;
    }
    M4AAtom* item = MakeBodyItem(key, values);
    list->InsertChildAtom(item, position);
}

}  // namespace

StoredListRef ReferItemList(M4AFile& engine, const std::string* onlyType) {
    StoredListRef refs;
    M4AAtom* list = FindItemList(engine);
    if (list && !onlyType) {
        refs.items.reserve(list->GetChildAtomCount());
        refs.values.reserve(list->GetChildAtomCount());  // most items hold one value
    }
    for (uint32_t i = 0; list && i < list->GetChildAtomCount(); i++) {
        M4AAtom* item = list->GetChildAtom(i);
        if (!onlyType || HasType(item, *onlyType)) ReferItem(item, refs);
    }
    return refs;
}

bool StoreItem(M4AFile& engine, const ItemKey& key, const std::vector<RawValue>& values) {
    M4AAtom* list = values.empty() ? FindItemList(engine) : MakeItemList(engine);
    if (!list) return false;
    bool matched = false;
    uint32_t position = list->GetChildAtomCount();
    for (uint32_t i = list->GetChildAtomCount(); i > 0; i--) {
        M4AAtom* item = list->GetChildAtom(i - 1);
        if (!HasType(item, key.type)) continue;
        if (IsFreeform(key) && !SameItem(KeyOf(item), key)) continue;
        matched = true;
        position = i - 1;
        DetachAndDestroy(item);
    }
    if (!values.empty()) InsertItem(engine, list, position, key, values);
    return matched;
}

bool ClearItemList(M4AFile& engine) {
    M4AAtom* list = FindItemList(engine);
    if (!list || list->GetChildAtomCount() == 0) return false;
    while (list->GetChildAtomCount() > 0) DetachAndDestroy(list->GetChildAtom(list->GetChildAtomCount() - 1));
    return true;
}

}  // namespace m4a
