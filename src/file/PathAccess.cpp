// Finding and creating atoms, and reading and writing properties, by dotted paths
// from the root; tracks are addressed through "moov.trak[%u]" by their track ID.

#include <cstring>
#include <string>

#include "../atoms/M4AAtom.h"
#include "../properties/M4APath.h"
#include "../tracks/M4ATrack.h"
#include "M4AFile.h"

namespace {

// Item lookups all pass through the item list: it is found once and then again
// only after the tree changes shape.
constexpr const char* kItemListPath = "moov.udta.meta.ilst";
constexpr size_t kItemListPathLength = 19;
constexpr size_t kItemListTypeOffset = 15;  // where "ilst" starts in the path

// The part of a path from the item list on ("ilst..."), or null for a path that
// does not pass through it.
const char* FromItemList(const char* path) {
    if (!path || strncmp(path, kItemListPath, kItemListPathLength) != 0) return nullptr;
    char next = path[kItemListPathLength];
    return next == '\0' || next == '.' ? path + kItemListTypeOffset : nullptr;
}

class ComponentText {
public:
    explicit ComponentText(const char* path) : text(CopyComponent(path)) {
        for (int i = 0; i < 4 && text[i] && text[i] != '['; i++) type[i] = text[i];
    }
    ~ComponentText() { M4AFree(text); }
    const char* Get() const { return text; }
    // The component's atom type, padded to four bytes.
    const char* Type() const { return type; }

private:
    char* text;
    char type[5] = {0, 0, 0, 0, 0};
};

}  // namespace

M4AAtom* M4AFile::FindItemList() {
    return rootAtom ? rootAtom->FindRememberedAtom(kItemListPath) : nullptr;
}

M4AAtom* M4AFile::FindAtomByPath(const char* path) {
    if (!rootAtom) return nullptr;
    if (!path || !*path) return rootAtom;
    if (const char* fromList = FromItemList(path)) {
        M4AAtom* list = FindItemList();
        return list ? list->FindAtom(fromList) : nullptr;
    }
    return rootAtom->FindAtom(path);
}

M4AAtom* M4AFile::CreateChildAtom(M4AAtom* parent, const char* type, uint32_t index) {
    return parent ? parent->CreateChildAtom(type, index) : nullptr;
}

M4AAtom* M4AFile::AddChildAtom(M4AAtom* parent, const char* type) {
    return CreateChildAtom(parent, type, parent ? parent->GetChildAtomCount() : 0);
}

M4AAtom* M4AFile::MakeAtomPath(M4AAtom* start, const char* path) {
    if (!start || !path || !*path) return nullptr;
    M4AAtom* current = start;
    for (const char* component = path; component; component = NextComponent(component)) {
        ComponentText name(component);
        M4AAtom* child = current->FindChildAtom(name.Get());
        if (!child) child = AddChildAtom(current, name.Type());
        current = child;
    }
    return current;
}

M4AAtom* M4AFile::MakeAtomPathAt(const char* basePath, const char* path) {
    M4AAtom* start = FindAtomByPath(basePath);
    return MakeAtomPath(start, path);
}

M4AProperty* M4AFile::FindPropertyByPath(const char* path, uint32_t* row) {
    if (const char* fromList = FromItemList(path)) return FindPropertyAt(FindItemList(), fromList, row);
    return FindPropertyAt(rootAtom, path, row);
}

void M4AFile::SetIntegerProperty(const char* path, uint64_t value) {
    CheckWritable("SetIntegerProperty");
    uint32_t row = 0;
    if (M4AIntegerProperty* property = AsInteger(FindPropertyByPath(path, &row))) property->SetValue(value, row);
}

void M4AFile::SetStringProperty(const char* path, const char* text) {
    CheckWritable("SetStringProperty");
    uint32_t row = 0;
    if (M4AStringProperty* property = AsString(FindPropertyByPath(path, &row))) property->SetValue(text, row);
}

void M4AFile::SetBytesProperty(const char* path, const uint8_t* data, uint32_t length) {
    CheckWritable("SetBytesProperty");
    uint32_t row = 0;
    if (M4ABytesProperty* property = AsBytes(FindPropertyByPath(path, &row))) property->SetValue(data, length, row);
}

const char* M4AFile::GetStringProperty(const char* path) {
    uint32_t row = 0;
    M4AStringProperty* property = AsString(FindPropertyByPath(path, &row));
    return property ? property->GetValue(row) : nullptr;
}

bool M4AFile::FindBytesProperty(const char* path, M4ABytesProperty** property, uint32_t* row) {
    if (row) *row = 0;
    M4ABytesProperty* found = AsBytes(FindPropertyByPath(path, row));
    if (!found) return false;
    if (property) *property = found;
    return true;
}

void M4AFile::GetBytesProperty(const char* path, uint8_t** block, uint32_t* size) {
    uint32_t row = 0;
    M4ABytesProperty* property = nullptr;
    if (!FindBytesProperty(path, &property, &row)) return;
    property->GetValue(block, size, row);
}

uint32_t M4AFile::FindTrackIndex(uint32_t trackId) {
    for (uint32_t i = 0; i < tracks.GetCount() && i <= 0xFFFF; i++) {
        if (tracks[i] && tracks[i]->GetTrackId() == trackId) return i;
    }
    ThrowCodedError(kErrorNoSuchTrack, "moov.trak: no track has the ID %u", trackId);
}

uint32_t M4AFile::FindTrakIndex(uint32_t trackId) {
    if (trackId != 0) {
        for (uint32_t i = 0; i < trackIds.GetCount(); i++) {
            if (trackIds[i] == trackId) return i;
        }
    }
    ThrowCodedError(kErrorNoSuchTrack, "moov.trak: no trak atom has the track ID %u", trackId);
}

// Valid until the next MakeTrackPath on the same file object.
const char* M4AFile::MakeTrackPath(uint32_t trackId, const char* subPath) {
    unsigned index = uint16_t(FindTrakIndex(trackId));
    trackPath = "moov.trak[" + std::to_string(index) + "]";
    if (subPath && *subPath) trackPath.append(".").append(subPath);
    return trackPath.c_str();
}

// From the trak atom itself: the same lookup as through its path from the root,
// which holds no property on the way.
uint64_t M4AFile::GetTrackIntegerProperty(uint32_t trackId, const char* subPath) {
    M4AAtom* trak = FindAtomByPath(MakeTrackPath(trackId, nullptr));
    M4AProperty* property = nullptr;
    uint32_t row = 0;
    if (!trak || !subPath || !trak->FindContainedProperty(subPath, &property, &row)) return 0;
    M4AIntegerProperty* integer = AsInteger(property);
    return integer ? integer->GetValue(row) : 0;
}
