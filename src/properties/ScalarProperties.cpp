// Integers, bit fields, floats, strings and byte blocks: reading and writing one
// row at a time through the file object, and the rules of changing values.

#include <algorithm>
#include <cstring>

#include "../file/M4AFile.h"
#include "M4APath.h"
#include "M4AProperty.h"
#include "OwnedBlock.h"

namespace {

// A zero-filled block of allocation bytes whose first size bytes come from the
// file; none for an empty block. Nothing leaks when the read fails.
uint8_t* ReadNewBlock(M4AFile* file, uint32_t size, size_t allocation) {
    if (allocation == 0) return nullptr;
    OwnedBlock block(allocation);
    file->ReadBytes(block.Get(), size);
    return block.Release();
}

// Frees what the slot held and gives it the new value. Callers make the new value
// first, so that a value may be replaced by a copy of itself.
template <class T>
void ReplaceBlock(T*& slot, T* value) {
    M4AFree(slot);
    slot = value;
}

template <class T>
void FreeRowsFrom(M4AArray<T*>& values, uint32_t first) {
    for (uint32_t row = first; row < values.GetCount(); row++) M4AFree(values[row]);
}

template <class T>
void ClearRowsFrom(M4AArray<T*>& values, uint32_t first) {
    for (uint32_t row = first; row < values.GetCount(); row++) values[row] = nullptr;
}

}  // namespace

namespace {

// False when the path's first character already rules the property out: every
// kind matches its name from the first character on, save a wildcard, an empty
// component and a descriptor list without a name of its own.
bool MayFind(const M4AProperty* property, const char* path) {
    const char* name = property->GetName();
    if (!name || !*name || !path) return true;
    char first = *path;
    return first == '*' || first == '.' || first == '[' || FoldCase(first) == FoldCase(*name);
}

}  // namespace

bool FindInProperties(const M4APropertyList& properties, const char* path, M4AProperty** property, uint32_t* row) {
    for (M4AProperty* candidate : properties) {
        if (MayFind(candidate, path) && candidate->FindProperty(path, property, row)) return true;
    }
    return false;
}

bool M4AProperty::FindProperty(const char* path, M4AProperty** property, uint32_t*) {
    // The first characters settle most calls without one to the full comparison,
    // which the declared name itself needs not.
    if (!name || !path || FoldCase(*path) != FoldCase(*name)) return false;
    if (path != name && !SameNameIgnoringCase(path, name)) return false;
    if (property) *property = this;
    return true;
}

template <class T, M4APropertyType TypeCode, uint32_t Width>
void M4ASizedIntegerProperty<T, TypeCode, Width>::Read(M4AFile* file, uint32_t row) {
    if (implicit) return;
    T& slot = values[row];
    if constexpr (Width == 1) slot = file->ReadUInt8();
    if constexpr (Width == 2) slot = file->ReadUInt16();
    if constexpr (Width == 3) slot = file->ReadUInt24();
    if constexpr (Width == 4) slot = file->ReadUInt32();
    if constexpr (Width == 8) slot = file->ReadUInt64();
}

template <class T, M4APropertyType TypeCode, uint32_t Width>
void M4ASizedIntegerProperty<T, TypeCode, Width>::Write(M4AFile* file, uint32_t row) {
    if (implicit) return;
    T value = values[row];
    if constexpr (Width == 1) file->WriteUInt8(value);
    if constexpr (Width == 2) file->WriteUInt16(value);
    if constexpr (Width == 3) file->WriteUInt24(value);
    if constexpr (Width == 4) file->WriteUInt32(value);
    if constexpr (Width == 8) file->WriteUInt64(value);
}

template class M4ASizedIntegerProperty<uint8_t, UInt8, 1>;
template class M4ASizedIntegerProperty<uint16_t, UInt16, 2>;
template class M4ASizedIntegerProperty<uint32_t, UInt24, 3>;
template class M4ASizedIntegerProperty<uint32_t, UInt32, 4>;
template class M4ASizedIntegerProperty<uint64_t, UInt64, 8>;

void M4ABitFieldProperty::Read(M4AFile* file, uint32_t row) {
    if (implicit) return;
    uint64_t& slot = values[row];
    slot = file->ReadBits(bitWidth);
}

void M4ABitFieldProperty::Write(M4AFile* file, uint32_t row) {
    if (implicit) return;
    file->WriteBits(values[row], bitWidth);
}

// The 8.8 form wins when both fixed-point forms are set.
void M4AFloatProperty::Read(M4AFile* file, uint32_t row) {
    if (implicit) return;
    double& slot = values[row];
    if (fixed16) {
        slot = file->ReadFixed16();
    } else if (fixed32) {
        slot = file->ReadFixed32();
    } else {
        slot = file->ReadFloat();
    }
}

void M4AFloatProperty::Write(M4AFile* file, uint32_t row) {
    if (implicit) return;
    double value = values[row];
    if (fixed16) {
        file->WriteFixed16(value);
    } else if (fixed32) {
        file->WriteFixed32(value);
    } else {
        file->WriteFloat(float(value));
    }
}

void M4AFloatProperty::SetValue(double value, uint32_t row) {
    if (readOnly) ThrowReadOnlyError(name);
    values[row] = value;
}

M4AStringProperty::M4AStringProperty(const char* name, bool counted, bool twoByteCharacters)
    : M4AProperty(name), counted(counted), twoByteCharacters(twoByteCharacters), values(nullptr), byteLengths(0) {}

M4AStringProperty::~M4AStringProperty() { FreeRowsFrom(values, 0); }

void M4AStringProperty::SetCount(uint32_t count) {
    uint32_t oldCount = values.GetCount();
    if (count < oldCount) FreeRowsFrom(values, count);
    values.Resize(count);
    byteLengths.Resize(count);
    if (count > oldCount) ClearRowsFrom(values, oldCount);
    for (uint32_t row = oldCount; row < count; row++) byteLengths[row] = 0;
}

void M4AStringProperty::Read(M4AFile* file, uint32_t row) {
    if (implicit) return;
    char*& slot = values[row];
    char* text;
    uint32_t length = 0;
    if (counted) {
        text = file->ReadCountedString(twoByteCharacters ? 2 : 1, expandedCount, &length);
    } else if (fixedLength > 0) {
        text = reinterpret_cast<char*>(ReadNewBlock(file, fixedLength, size_t(fixedLength) + 1));
        length = fixedLength;
    } else {
        text = file->ReadString();
        length = uint32_t(strlen(text));
    }
    ReplaceBlock(slot, text);
    byteLengths[row] = length;
}

// A fixed-length row always takes its n bytes, padded with zeros, so that the
// fields after it stay in place even when the row holds no text.
void M4AStringProperty::Write(M4AFile* file, uint32_t row) {
    if (implicit) return;
    const char* text = values[row];
    if (counted) {
        file->WriteCountedString(text, twoByteCharacters ? 2 : 1, expandedCount, byteLengths[row]);
    } else if (fixedLength > 0) {
        OwnedBlock field(fixedLength);
        if (text) memcpy(field.Get(), text, std::min(fixedLength, byteLengths[row]));
        file->WriteBytes(field.Get(), fixedLength);
    } else {
        file->WriteString(text);
    }
}

void M4AStringProperty::SetValue(const char* text, uint32_t row) {
    if (readOnly) ThrowError("%s: the property is read-only", name);
    char*& slot = values[row];
    char* copy = nullptr;
    if (fixedLength > 0) {
        copy = static_cast<char*>(M4ACalloc(size_t(fixedLength) + 1));
        if (text) strncpy(copy, text, fixedLength);
    } else {
        copy = M4AStrdup(text);
    }
    ReplaceBlock(slot, copy);
    byteLengths[row] = copy ? uint32_t(strlen(copy)) : 0;
}

// An empty value holds no block: most are sized only when read, which then
// makes the block.
M4ABytesProperty::M4ABytesProperty(const char* name, uint32_t initialSize)
    : M4AProperty(name), sizes(initialSize), values(nullptr) {
    if (initialSize > 0) values[0] = NewBlock(0, initialSize);
}

M4ABytesProperty::~M4ABytesProperty() { ReleaseBlocksFrom(0); }

uint8_t* M4ABytesProperty::NewBlock(uint32_t row, uint32_t size, bool zeroed) {
    if (row > 0 || size > kInlineBytes) return static_cast<uint8_t*>(zeroed ? M4ACalloc(size) : M4AMalloc(size));
    memset(inlineBlock, 0, sizeof inlineBlock);
    return inlineBlock;
}

void M4ABytesProperty::ResizeBlock(uint32_t row, uint32_t size) {
    uint8_t*& slot = values[row];
    if (OwnsBlock(slot)) {
        slot = static_cast<uint8_t*>(M4ARealloc(slot, size));
        return;
    }
    uint8_t* block = size > 0 ? static_cast<uint8_t*>(M4AMalloc(size)) : nullptr;
    uint32_t kept = IsInline(slot) ? kInlineBytes : sizes[row];
    if (block) memcpy(block, slot, std::min(size, kept));
    slot = block;
}

void M4ABytesProperty::ReleaseBlock(uint32_t row) {
    uint8_t*& slot = values[row];
    if (IsInPlace(slot)) {
        inPlaceBlock = nullptr;
    } else if (slot && OwnsBlock(slot)) {
        M4AFree(slot);
    }
    slot = nullptr;
}

void M4ABytesProperty::ReleaseBlocksFrom(uint32_t first) {
    for (uint32_t row = first; row < values.GetCount(); row++) ReleaseBlock(row);
}

void M4ABytesProperty::SetCount(uint32_t count) {
    uint32_t oldCount = values.GetCount();
    if (count < oldCount) ReleaseBlocksFrom(count);
    values.Resize(count);
    if (count > oldCount) ClearRowsFrom(values, oldCount);
    sizes.Resize(count);
    for (uint32_t row = oldCount; row < count; row++) sizes[row] = 0;
}

// A block already held is exactly the row's size, so it takes the bytes in place
// of a new one.
void M4ABytesProperty::Read(M4AFile* file, uint32_t row) {
    if (implicit) return;
    uint32_t size = sizes[row];
    if (row == 0 && size > kInlineBytes && ReadInPlace(file, size)) return;
    uint8_t*& slot = values[row];
    if (!slot || size == 0) {
        ReleaseBlock(row);
        if (size == 0) return;
        slot = NewBlock(row, size, false);
    }
    file->ReadBytesOrZeros(slot, size);
}

// A large value inside the read window stays where the window read it, which
// saves its copy and its block.
bool M4ABytesProperty::ReadInPlace(M4AFile* file, uint32_t size) {
    uint8_t* bytes = file->ReadInPlace(size);
    if (!bytes) return false;
    ReleaseBlock(0);
    values[0] = inPlaceBlock = bytes;
    return true;
}

// A row whose block is missing still takes its recorded size, as zeros.
void M4ABytesProperty::Write(M4AFile* file, uint32_t row) {
    if (implicit) return;
    const uint8_t* block = values[row];
    uint32_t size = sizes[row];
    if (block || size == 0) {
        file->WriteBytes(block, size);
        return;
    }
    OwnedBlock zeros(size);
    file->WriteBytes(zeros.Get(), size);
}

void M4ABytesProperty::GetValue(uint8_t** block, uint32_t* size, uint32_t row) const {
    const uint8_t* stored = values[row];
    uint32_t storedSize = sizes[row];
    uint8_t* copy = static_cast<uint8_t*>(M4ACalloc(storedSize));
    if (stored && storedSize > 0) memcpy(copy, stored, storedSize);
    if (size) *size = storedSize;
    if (!block) {
        M4AFree(copy);
        return;
    }
    *block = copy;
}

void M4ABytesProperty::SetValue(const uint8_t* data, uint32_t length, uint32_t row) {
    if (readOnly) ThrowError("%s: the property is read-only", name);
    uint8_t*& slot = values[row];
    uint32_t& size = sizes[row];
    if (fixedSize == 0) {
        uint8_t* copy = nullptr;
        if (data && length > 0) {
            copy = static_cast<uint8_t*>(M4AMalloc(length));
            memcpy(copy, data, length);
        }
        ReleaseBlock(row);
        slot = copy;
        size = data ? length : 0;
        return;
    }
    if (length > fixedSize) ThrowError("%s: %u bytes do not fit its %u", name, length, fixedSize);
    if (!slot || size != fixedSize) {
        uint32_t kept = slot ? (size < fixedSize ? size : fixedSize) : 0;
        ResizeBlock(row, fixedSize);
        memset(slot + kept, 0, fixedSize - kept);
        size = fixedSize;
    }
    if (data && length > 0) memcpy(slot, data, length);
}

void M4ABytesProperty::SetValueSize(uint32_t size, uint32_t row) {
    if (fixedSize > 0) ThrowError("%s: its size is fixed at %u bytes", name, fixedSize);
    if (values[row]) ResizeBlock(row, size);
    sizes[row] = size;
}
