#include "M4AAtom.h"

#include <cstring>

#include "../file/M4AFile.h"
#include "../properties/BigEndian.h"
#include "../properties/M4APath.h"

namespace {

constexpr uint32_t kPlainHeaderSize = 8;
constexpr uint32_t kLargeHeaderSize = 16;
constexpr uint32_t kExtendedTypeSize = 16;

uint64_t MinimumAtomSize(bool largeSize, bool isUuid) {
    return (largeSize ? kLargeHeaderSize : kPlainHeaderSize) + (isUuid ? kExtendedTypeSize : 0);
}

}  // namespace

M4AAtom::~M4AAtom() {
    for (M4AProperty* property : properties) delete property;
    for (M4AAtom* child : childAtoms) delete child;
    if (keptBytes) M4AFree(keptBytes);
}

// Only the top of the tree keeps anything: it is told at once, without a call
// at each level on the way.
void M4AAtom::NoteShapeChange() {
    M4AAtom* top = this;
    while (top->parent) top = top->parent;
    if (top != this) top->NoteShapeChange();
}

void M4AAtom::AddVersionAndFlags() {
    AddProperty(new M4AUInt8Property("version"));
    AddProperty(new M4AUInt24Property("flags"));
}

void M4AAtom::AddReserved(const char* name, uint32_t reservedSize) {
    M4ABytesProperty* reserved = new M4ABytesProperty(name, reservedSize);
    reserved->SetReadOnly(true);
    AddProperty(reserved);
}

const ChildAtomInfo* M4AAtom::FindChildAtomInfo(const char* childType) const {
    uint32_t code = AtomTypeCode(childType);
    for (const ChildAtomInfo& info : expectedChildren) {
        if (info.code == code) return &info;
    }
    return nullptr;
}

// The declared name is found by its address, as FindNamedProperty finds it.
static M4AIntegerProperty* NamedIntegerAt(M4APropertyList& properties, uint32_t index, const char* name) {
    M4AProperty* property = properties[index];
    const char* propertyName = property->GetName();
    if (propertyName != name && strcmp(propertyName ? propertyName : "", name) != 0) return nullptr;
    return AsInteger(property);
}

uint32_t M4AAtom::GetVersion() {
    M4AIntegerProperty* version = NamedIntegerAt(properties, 0, "version");
    return version ? uint32_t(version->GetValue()) : 0;
}

void M4AAtom::SetVersion(uint32_t value) {
    if (M4AIntegerProperty* version = NamedIntegerAt(properties, 0, "version")) version->SetValue(value);
}

uint32_t M4AAtom::GetFlags() {
    M4AIntegerProperty* flags = NamedIntegerAt(properties, 1, "flags");
    return flags ? uint32_t(flags->GetValue()) : 0;
}

void M4AAtom::SetFlags(uint32_t value) {
    if (M4AIntegerProperty* flags = NamedIntegerAt(properties, 1, "flags")) flags->SetValue(value);
}

void M4AAtom::InsertChildAtom(M4AAtom* child, uint32_t index) {
    child->SetParent(this);
    child->SetFile(file);
    InsertOwned(childAtoms, std::unique_ptr<M4AAtom>(child), index);
    NoteShapeChange();
}

M4AAtom* M4AAtom::CreateChildAtom(const char* childType, uint32_t index) {
    M4AAtom* child = CreateAtom(nullptr, childType);
    InsertChildAtom(child, index);
    child->Generate();
    return child;
}

void DetachAndDestroy(M4AAtom* atom) {
    std::unique_ptr<M4AAtom> owned(atom);
    if (M4AAtom* parent = atom->GetParent()) parent->DeleteChildAtom(atom);
}

void M4AAtom::DeleteChildAtom(M4AAtom* child) {
    for (uint32_t i = 0; i < childAtoms.GetCount(); i++) {
        if (childAtoms[i] == child) {
            childAtoms.Delete(i);
            NoteShapeChange();
            return;
        }
    }
}

M4AProperty* M4AAtom::FindOwnProperty(const char* name) { return FindNamedProperty(properties, name); }

M4AIntegerProperty* M4AAtom::FindIntegerProperty(const char* name) { return AsInteger(FindOwnProperty(name)); }

namespace {

// Lifts a read-only mark for the lifetime of the guard.
class WritableScope {
public:
    explicit WritableScope(M4AProperty* property) : property(property), wasReadOnly(property->IsReadOnly()) {
        property->SetReadOnly(false);
    }
    ~WritableScope() { property->SetReadOnly(wasReadOnly); }

private:
    M4AProperty* property;
    bool wasReadOnly;
};

}  // namespace

void M4AAtom::SetProtectedValue(M4AIntegerProperty* property, uint64_t value) {
    if (!property) return;
    WritableScope scope(property);
    property->SetValue(value);
}

void M4AAtom::SetProtectedBytes(M4ABytesProperty* property, const uint8_t* data, uint32_t length) {
    if (!property) return;
    WritableScope scope(property);
    property->SetValue(data, length);
}

static bool IsFreeSpaceType(const char* type) { return strcmp(type, "free") == 0 || strcmp(type, "skip") == 0; }

M4AAtom* M4AAtom::ReadAtom(M4AFile* file, M4AAtom* parent, bool* expected) {
    uint64_t position = file->GetPosition();
    uint64_t available = parent->GetEnd() > position ? parent->GetEnd() - position : 0;
    if (available < kPlainHeaderSize) {
        file->SetPosition(position);
        return nullptr;
    }
    // Size and type in one read: a header cut short by the end of the file is no atom.
    uint8_t header[kPlainHeaderSize];
    if (file->ReadBytes(header, kPlainHeaderSize) == 0) {
        file->SetPosition(position);
        return nullptr;
    }
    uint64_t atomSize = LoadBigEndianOf<4>(header);
    char atomType[5] = {0, 0, 0, 0, 0};
    memcpy(atomType, header + 4, 4);
    bool largeSize = atomSize == 1;
    bool isUuid = memcmp(atomType, "uuid", 4) == 0;
    uint64_t minimum = MinimumAtomSize(largeSize, isUuid);
    if (available < minimum) {
        file->SetPosition(position);
        return nullptr;
    }
    if (largeSize) atomSize = file->ReadUInt64();
    uint8_t extendedType[kExtendedTypeSize] = {};
    if (isUuid) file->ReadBytes(extendedType, kExtendedTypeSize);
    bool runsToEndOfFile = atomSize == 0;
    if (runsToEndOfFile) atomSize = file->GetSize() - position;
    // A size below its own header would step back into bytes already read.
    if (atomSize < minimum || atomSize > available) {
        file->SetPosition(position);
        return nullptr;
    }

    // A known type where its parent does not expect it (a "meta" directly in
    // "moov", say) is kept as it stands rather than lost; only free space is
    // let go there.
    bool typeExpected = parent->FindChildAtomInfo(atomType) != nullptr;
    std::unique_ptr<M4AAtom> atom(typeExpected || IsFreeSpaceType(atomType) ? CreateAtom(file, atomType)
                                                                            : CreateUnrecognisedAtom(atomType));
    // The class gives the type; the lookup is made again only if it differs.
    *expected = memcmp(atom->type, atomType, 4) == 0 ? typeExpected : parent->FindChildAtomInfo(atom->type) != nullptr;
    atom->start = position;
    atom->file = file;
    atom->end = position + atomSize;
    atom->runsToEndOfFile = runsToEndOfFile;
    atom->size = atomSize - minimum;
    if (isUuid) memcpy(atom->extendedType, extendedType, kExtendedTypeSize);
    atom->parent = parent;
    bool topLevel = !parent->GetParent() && AtomTypeCode(parent->type) == 0;
    if (atom->unrecognised && atom->size > 0) {
        // Top-level bodies are never written back from the tree, so they are not held.
        if (topLevel) {
            file->SetPosition(atom->end);
            return atom.release();
        }
        if (atom->size > 0xFFFFFFFFu)
            ThrowError("%s at offset %" PRIu64 ": a body of %" PRIu64 " bytes is too large to hold", atomType, position,
                       atomSize - minimum);
        atom->AddProperty(new M4ABytesProperty("data", uint32_t(atom->size)));
    }
    // The movie atom's hundreds of small fields are then read from memory.
    bool windowed = topLevel && atom->IsType("moov") && file->BeginReadWindow(position, atom->end);
    try {
        atom->Read();
    } catch (...) {
        if (windowed) file->EndReadWindow();
        throw;
    }
    if (windowed) file->EndReadWindow();
    return atom.release();
}

void M4AAtom::Read() {
    if (!file) return;
    if (!ReadProperties()) {
        BecomeOpaque();
        return;
    }
    if (expectedChildren.GetCount() > 0) ReadChildAtoms();
    Skip();
}

// Bytes a property's Read moves the position by, when that is known without
// asking the stream: every kind skips an implicit property, and a fixed-width
// integer that is read takes exactly its width unless the file ends first,
// which the end-of-file test catches.
static bool KnownReadWidth(const M4AProperty* property, uint64_t* width) {
    *width = property->IsImplicit() ? 0 : property->GetFixedReadWidth();
    return property->IsImplicit() || *width > 0;
}

bool M4AAtom::ReadProperties(uint32_t first, uint32_t count) {
    uint32_t total = properties.GetCount();
    uint32_t last = (count > total || first + count > total) ? total : first + count;
    file->ClearEndOfFile();
    uint64_t position = file->GetPosition();
    for (uint32_t i = first; i < last; i++) {
        // In range by the bounds above: no test per field.
        M4AProperty* property = properties.begin()[i];
        property->Read(file);
        uint64_t width = 0;
        position = KnownReadWidth(property, &width) ? position + width : file->GetPosition();
        // At the end of the file a reader stops short instead of passing the end.
        if (position > end || file->ReadPastEndOfFile()) return false;
    }
    return true;
}

void M4AAtom::ReadChildAtoms() {
    NoteShapeChange();
    while (file->GetPosition() < end) {
        bool expected = false;
        std::unique_ptr<M4AAtom> child(ReadAtom(file, this, &expected));
        if (!child) return;
        // Free space where the parent does not expect it is let go.
        if (expected || child->unrecognised) AddOwnedPointer(childAtoms, child.release());
    }
}

void M4AAtom::WriteProperties(uint32_t first, uint32_t count) {
    uint32_t total = properties.GetCount();
    uint32_t last = (count > total || first + count > total) ? total : first + count;
    for (uint32_t i = first; i < last; i++) properties[i]->Write(file);
}

void M4AAtom::Skip() {
    uint64_t position = file->GetPosition();
    if (position < end) {
        KeepRemainingBytes();
        return;
    }
    if (position != end) file->SetPosition(end);
}

void M4AAtom::KeepRemainingBytes() {
    uint64_t position = file->GetPosition();
    if (position >= end) return;
    uint64_t remaining = end - position;
    if (remaining > 0xFFFFFFFFu - keptSize)
        ThrowError("%s at offset %" PRIu64 ": %" PRIu64 " unread bytes are too many to keep", GetPath().c_str(), start,
                   remaining);
    keptBytes = static_cast<uint8_t*>(M4ARealloc(keptBytes, size_t(keptSize + remaining)));
    if (file->ReadBytes(keptBytes + keptSize, uint32_t(remaining)) == 0)
        ThrowError("%s at offset %" PRIu64 ": its last %" PRIu64 " bytes cannot be read", GetPath().c_str(), start,
                   remaining);
    keptSize += uint32_t(remaining);
}

void M4AAtom::BecomeOpaque() {
    file->SetPosition(end - size);
    M4AFree(keptBytes);
    keptBytes = nullptr;
    keptSize = 0;
    opaque = true;
    KeepRemainingBytes();
}

void M4AAtom::WriteKeptBytes() {
    if (keptSize > 0) file->WriteBytes(keptBytes, keptSize);
}

void M4AAtom::Generate() {
    for (uint32_t i = 0; i < properties.GetCount(); i++) properties[i]->Generate();
    for (const ChildAtomInfo& info : expectedChildren) {
        if (info.mandatory && info.onlyOne) CreateChildAtom(info.type, childAtoms.GetCount());
    }
}

void M4AAtom::BeginWrite() {
    start = file->GetPosition();
    file->WriteUInt32(0);
    file->WriteBytes(reinterpret_cast<const uint8_t*>(type), 4);
    if (IsType("uuid")) file->WriteBytes(extendedType, kExtendedTypeSize);
}

void M4AAtom::Write() {
    if (!file) return;
    BeginWrite();
    if (!opaque) {
        WriteProperties();
        for (uint32_t i = 0; i < childAtoms.GetCount(); i++) childAtoms[i]->Write();
    }
    WriteKeptBytes();
    FinishWrite();
}

void M4AAtom::FinishWrite() {
    end = file->GetPosition();
    uint64_t total = end - start;
    if (total > 0xFFFFFFFFu) {
        size = total;
        return;
    }
    file->SetPosition(start);
    file->WriteUInt32(uint32_t(total));
    file->SetPosition(end);
    size = total - GetHeaderSize();
}
