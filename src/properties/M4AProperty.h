#pragma once
// Typed fields of atoms and descriptors. A property holds one value per row:
// ordinary fields have row 0 only, table columns one row per table row.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "M4AArena.h"
#include "M4AArray.h"

class M4AFile;
class M4AAtom;
class M4ADescriptor;
class M4AProperty;
class M4ATableProperty;

enum M4APropertyType {
    UInt8 = 0,
    UInt16 = 1,
    UInt24 = 2,
    UInt32 = 3,
    UInt64 = 4,
    Float = 5,
    String = 6,
    Bytes = 7,
    Table = 8,
    Descriptor = 9,
};

inline bool IsIntegerType(int type) { return type >= UInt8 && type <= UInt64; }

// The properties of one atom or descriptor: most have at most eight, which
// then take no block of their own.
using M4APropertyList = M4AArray<M4AProperty*, 8>;

template <uint32_t InlineCount>
M4AProperty* FindNamedProperty(const M4AArray<M4AProperty*, InlineCount>& properties, const char* name);

class M4AProperty : public M4AArenaObject {
public:
    explicit M4AProperty(const char* name) : name(name) {}
    virtual ~M4AProperty() = default;
    M4AProperty(const M4AProperty&) = delete;
    M4AProperty& operator=(const M4AProperty&) = delete;

    // Inline, as every property of a load is given its atom.
    void SetParentAtom(M4AAtom* atom) {
        parentAtom = atom;
        if (holdsProperties) PassParentAtom(atom);
    }
    virtual M4APropertyType GetType() const = 0;
    virtual uint32_t GetCount() const = 0;
    virtual void SetCount(uint32_t count) = 0;
    virtual void Generate() {}
    virtual void Read(M4AFile* file, uint32_t row = 0) = 0;
    virtual void Write(M4AFile* file, uint32_t row = 0) = 0;
    // Scalars match when the whole path equals the name, ignoring case.
    virtual bool FindProperty(const char* path, M4AProperty** property, uint32_t* row);

    const char* GetName() const { return name; }
    // Tables and descriptor lists.
    bool HoldsProperties() const { return holdsProperties; }
    M4AAtom* GetParentAtom() const { return parentAtom; }
    void SetReadOnly(bool value = true) { readOnly = value; }
    bool IsReadOnly() const { return readOnly; }
    void SetImplicit(bool value = true) { implicit = value; }
    bool IsImplicit() const { return implicit; }
    // Bytes a Read of a property that is not implicit moves the position by,
    // when every read takes the same; 0 otherwise. Known without a call, as a
    // load asks it after each field.
    uint32_t GetFixedReadWidth() const { return fixedReadWidth; }

protected:
    // Tables and descriptor lists, which set holdsProperties, pass the atom on
    // to the properties they hold.
    virtual void PassParentAtom(M4AAtom*) {}

    const char* name;
    M4AAtom* parentAtom = nullptr;
    bool holdsProperties = false;
    bool readOnly = false;
    bool implicit = false;
    uint8_t fixedReadWidth = 0;
};

// Common view of the five integer kinds and the bit field.
class M4AIntegerProperty : public M4AProperty {
public:
    using M4AProperty::M4AProperty;
    virtual uint64_t GetValue(uint32_t row = 0) const = 0;
    virtual void SetValue(uint64_t value, uint32_t row = 0) = 0;
    // Bytes one row takes in the file; 0 for kinds without a fixed byte width.
    virtual uint32_t GetByteWidth() const = 0;
    // Stores a decoded value without the read-only test; used by table decoding.
    virtual void StoreValue(uint64_t value, uint32_t row) = 0;

    // A column of a table whose rows are still in the file: the first use of its
    // rows has the table read them.
    void SetPendingTable(M4ATableProperty* table) { pendingTable = table; }

protected:
    // Inline: every row access passes here.
    void LoadPendingRows() const {
        if (pendingTable) LoadTableRows(pendingTable);
    }
    static void LoadTableRows(M4ATableProperty* table);

    M4ATableProperty* pendingTable = nullptr;
};

// One class per width; T is the element type held in memory.
template <class T, M4APropertyType TypeCode, uint32_t Width>
class M4ASizedIntegerProperty : public M4AIntegerProperty {
public:
    explicit M4ASizedIntegerProperty(const char* name) : M4AIntegerProperty(name), values(T(0)) {
        fixedReadWidth = Width;
    }
    M4APropertyType GetType() const override { return TypeCode; }
    uint32_t GetCount() const override {
        LoadPendingRows();
        return values.GetCount();
    }
    void SetCount(uint32_t count) override {
        LoadPendingRows();
        values.Resize(count);
    }
    uint64_t GetValue(uint32_t row = 0) const override {
        LoadPendingRows();
        return values[row];
    }
    void SetValue(uint64_t value, uint32_t row = 0) override {
        if (readOnly) ThrowReadOnlyError(name);
        LoadPendingRows();
        values[row] = T(value);
    }
    void StoreValue(uint64_t value, uint32_t row) override { values[row] = T(value); }
    uint32_t GetByteWidth() const override { return Width; }
    void Read(M4AFile* file, uint32_t row = 0) override;
    void Write(M4AFile* file, uint32_t row = 0) override;

protected:
    M4AArray<T> values;
};

using M4AUInt8Property = M4ASizedIntegerProperty<uint8_t, UInt8, 1>;
using M4AUInt16Property = M4ASizedIntegerProperty<uint16_t, UInt16, 2>;
using M4AUInt24Property = M4ASizedIntegerProperty<uint32_t, UInt24, 3>;
using M4AUInt32Property = M4ASizedIntegerProperty<uint32_t, UInt32, 4>;
using M4AUInt64Property = M4ASizedIntegerProperty<uint64_t, UInt64, 8>;

extern template class M4ASizedIntegerProperty<uint8_t, UInt8, 1>;
extern template class M4ASizedIntegerProperty<uint16_t, UInt16, 2>;
extern template class M4ASizedIntegerProperty<uint32_t, UInt24, 3>;
extern template class M4ASizedIntegerProperty<uint32_t, UInt32, 4>;
extern template class M4ASizedIntegerProperty<uint64_t, UInt64, 8>;

// A field of bitWidth bits, read and written through the bit reader and writer.
class M4ABitFieldProperty : public M4AUInt64Property {
public:
    M4ABitFieldProperty(const char* name, uint8_t bitWidth) : M4AUInt64Property(name), bitWidth(bitWidth) {
        fixedReadWidth = 0;
    }
    void SetBitWidth(uint8_t width) { bitWidth = width; }
    uint8_t GetBitWidth() const { return bitWidth; }
    uint32_t GetByteWidth() const override { return 0; }
    void Read(M4AFile* file, uint32_t row = 0) override;
    void Write(M4AFile* file, uint32_t row = 0) override;

private:
    uint8_t bitWidth;
};

class M4AFloatProperty : public M4AProperty {
public:
    explicit M4AFloatProperty(const char* name) : M4AProperty(name), values(0.0) {}
    M4APropertyType GetType() const override { return Float; }
    uint32_t GetCount() const override { return values.GetCount(); }
    void SetCount(uint32_t count) override { values.Resize(count); }
    void Read(M4AFile* file, uint32_t row = 0) override;
    void Write(M4AFile* file, uint32_t row = 0) override;
    // Held as doubles so that 16.16 values come back exact; 32-bit floats are
    // exact in a double too.
    double GetValue(uint32_t row = 0) const { return values[row]; }
    void SetValue(double value, uint32_t row = 0);
    void SetFixed16Format(bool value = true) { fixed16 = value; }
    void SetFixed32Format(bool value = true) { fixed32 = value; }

private:
    bool fixed16 = false;
    bool fixed32 = false;
    M4AArray<double> values;
};

class M4AStringProperty : public M4AProperty {
public:
    M4AStringProperty(const char* name, bool counted = false, bool twoByteCharacters = false);
    ~M4AStringProperty() override;
    M4APropertyType GetType() const override { return String; }
    uint32_t GetCount() const override { return values.GetCount(); }
    void SetCount(uint32_t count) override;
    void Read(M4AFile* file, uint32_t row = 0) override;
    void Write(M4AFile* file, uint32_t row = 0) override;
    const char* GetValue(uint32_t row = 0) const { return values[row]; }
    // Bytes of the row as read (zero bytes included) or as set.
    uint32_t GetByteLength(uint32_t row = 0) const { return byteLengths[row]; }
    void SetValue(const char* text, uint32_t row = 0);

    void SetCounted(bool value) { counted = value; }
    bool IsCounted() const { return counted; }
    void SetExpandedCount(bool value = true) { expandedCount = value; }
    void SetTwoByteCharacters(bool value) { twoByteCharacters = value; }
    void SetFixedLength(uint32_t length) { fixedLength = length; }
    uint32_t GetFixedLength() const { return fixedLength; }

private:
    bool counted;
    bool expandedCount = false;
    bool twoByteCharacters;
    uint32_t fixedLength = 0;
    M4AArray<char*> values;
    // Byte length of each row's text; counted two-byte text and fixed-length
    // text may hold zero bytes.
    M4AArray<uint32_t> byteLengths;
};

class M4ABytesProperty : public M4AProperty {
public:
    M4ABytesProperty(const char* name, uint32_t initialSize = 0);
    ~M4ABytesProperty() override;
    M4APropertyType GetType() const override { return Bytes; }
    uint32_t GetCount() const override { return values.GetCount(); }
    void SetCount(uint32_t count) override;
    void Read(M4AFile* file, uint32_t row = 0) override;
    void Write(M4AFile* file, uint32_t row = 0) override;

    // A new copy (M4AMalloc) that the caller frees.
    void GetValue(uint8_t** block, uint32_t* size, uint32_t row = 0) const;
    void SetValue(const uint8_t* data, uint32_t length, uint32_t row = 0);
    void SetValueSize(uint32_t size, uint32_t row = 0);
    void SetFixedSize(uint32_t size) { fixedSize = size; }
    uint32_t GetFixedSize() const { return fixedSize; }

    // The stored block and the library's own record of its size, without copying.
    uint8_t* GetBlock(uint32_t row = 0) { return values[row]; }
    uint32_t* GetSizeRecord(uint32_t row = 0) { return &sizes[row]; }
    uint32_t GetValueSize(uint32_t row = 0) const { return sizes[row]; }

private:
    // The first row, when it takes no more than this, lives in the property
    // itself: reserved fields and small values then need no block of their own.
    static constexpr uint32_t kInlineBytes = 16;

    bool IsInline(const uint8_t* block) const { return block == inlineBlock; }
    // A large first row read from memory that the file object keeps points there.
    bool IsInPlace(const uint8_t* block) const { return block && block == inPlaceBlock; }
    bool OwnsBlock(const uint8_t* block) const { return !IsInline(block) && !IsInPlace(block); }
    // A block for the row, the inline room when it fits; zero-filled unless
    // the caller fills it at once.
    uint8_t* NewBlock(uint32_t row, uint32_t size, bool zeroed = true);
    // The row's block resized, its first bytes kept, as realloc would.
    void ResizeBlock(uint32_t row, uint32_t size);
    // Frees the row's block, or the blocks of the rows from first on, leaving
    // their slots empty.
    void ReleaseBlock(uint32_t row);
    void ReleaseBlocksFrom(uint32_t first);
    bool ReadInPlace(M4AFile* file, uint32_t size);

    uint32_t fixedSize = 0;
    M4AArray<uint32_t> sizes;
    M4AArray<uint8_t*> values;
    uint8_t inlineBlock[kInlineBytes] = {};
    uint8_t* inPlaceBlock = nullptr;
};

// An array of records: each column is a scalar property holding one value per row;
// the row count lives in a separate integer property that comes earlier.
class M4ATableProperty : public M4AProperty {
public:
    M4ATableProperty(const char* name, M4AIntegerProperty* countProperty);
    ~M4ATableProperty() override;
    M4APropertyType GetType() const override { return Table; }
    uint32_t GetCount() const override;
    void SetCount(uint32_t count) override;
    void Read(M4AFile* file, uint32_t row = 0) override;
    void Write(M4AFile* file, uint32_t row = 0) override;
    bool FindProperty(const char* path, M4AProperty** property, uint32_t* row) override;
    virtual void ReadEntry(M4AFile* file, uint32_t row);
    virtual void WriteEntry(M4AFile* file, uint32_t row);

    void AddColumn(M4AProperty* column);
    uint32_t GetColumnCount() const { return columns.GetCount(); }
    M4AProperty* GetColumn(uint32_t index) { return columns[index]; }
    // The first column whose name is exactly name, or null.
    M4AProperty* FindColumn(const char* name) const { return FindNamedProperty(columns, name); }
    M4AIntegerProperty* GetCountProperty() { return countProperty; }
    bool FindContainedProperty(const char* path, M4AProperty** property, uint32_t* row);

    // Rows of fixed-width integers are then not read with the table: Read notes
    // where they lie, the first use of a column reads them all, and a table still
    // unread writes its stored bytes back as they are.
    using RowsLoadedHook = void (*)(M4ATableProperty* table);
    void DeferRows(RowsLoadedHook onRowsLoaded = nullptr);
    bool HasPendingRows() const { return pendingFile != nullptr; }
    void LoadRows();

protected:
    void PassParentAtom(M4AAtom* atom) override;

private:
    // Reads all rows of fixed-width integer columns in one block and decodes them.
    bool ReadFixedWidthRows(M4AFile* file, uint32_t rows);
    bool DeferFixedWidthRows(M4AFile* file, uint32_t rows);
    void CopyPendingRows(M4AFile* file);
    void MarkColumnsPending(M4ATableProperty* table);
    void CheckRowsFit(M4AFile* file, uint32_t rows);
    void RowsLoaded();

    M4AIntegerProperty* countProperty;
    M4AArray<M4AProperty*> columns;

    bool deferRows = false;
    RowsLoadedHook onRowsLoaded = nullptr;
    // Where unread rows lie: the file object's open file stays their source even
    // while a save points the file object at memory.
    M4AFile* pendingFile = nullptr;
    uint64_t pendingOffset = 0;
    uint32_t pendingRows = 0;
};

// A list of descriptors that follow one another, accepted while their tag lies in
// [lowestTag, highestTag].
class M4ADescriptorProperty : public M4AProperty {
public:
    M4ADescriptorProperty(const char* name, uint8_t lowestTag, uint8_t highestTag, bool mandatory, bool onlyOne);
    ~M4ADescriptorProperty() override;
    M4APropertyType GetType() const override { return Descriptor; }
    uint32_t GetCount() const override { return descriptors.GetCount(); }
    void SetCount(uint32_t count) override;
    void Generate() override;
    void Read(M4AFile* file, uint32_t row = 0) override;
    void Write(M4AFile* file, uint32_t row = 0) override;
    bool FindProperty(const char* path, M4AProperty** property, uint32_t* row) override;
    virtual M4ADescriptor* CreateDescriptor(uint8_t tag);

    M4ADescriptor* AddDescriptor(uint8_t tag);
    M4ADescriptor* GetDescriptor(uint32_t index) { return descriptors[index]; }
    void SetSizeLimit(uint64_t limit) { sizeLimit = limit; }
    bool FindContainedProperty(const char* path, M4AProperty** property, uint32_t* row);

protected:
    void PassParentAtom(M4AAtom* atom) override;

private:
    uint8_t lowestTag;
    uint8_t highestTag;
    uint64_t sizeLimit = 0;
    bool mandatory;
    bool onlyOne;
    M4AArray<M4ADescriptor*> descriptors;
};

// A property as one kind, or null when it is null or of another kind.
inline M4AIntegerProperty* AsInteger(M4AProperty* property) {
    return property && IsIntegerType(property->GetType()) ? static_cast<M4AIntegerProperty*>(property) : nullptr;
}
inline M4AStringProperty* AsString(M4AProperty* property) {
    return property && property->GetType() == String ? static_cast<M4AStringProperty*>(property) : nullptr;
}
inline M4ABytesProperty* AsBytes(M4AProperty* property) {
    return property && property->GetType() == Bytes ? static_cast<M4ABytesProperty*>(property) : nullptr;
}

// The first of the properties whose name is exactly name, or null. Names are
// literals, which the linker keeps once however often they are spelt: the very
// name declared is found by its address. Any other spelling of it is compared,
// the first characters ruling out most names without a call.
template <uint32_t InlineCount>
M4AProperty* FindNamedProperty(const M4AArray<M4AProperty*, InlineCount>& properties, const char* name) {
    for (M4AProperty* property : properties) {
        if (property->GetName() == name) return property;
    }
    for (M4AProperty* property : properties) {
        const char* propertyName = property->GetName();
        if (propertyName && *propertyName == *name && strcmp(propertyName, name) == 0) return property;
    }
    return nullptr;
}
// FindProperty of each property in turn, until one finds the path.
bool FindInProperties(const M4APropertyList& properties, const char* path, M4AProperty** property, uint32_t* row);
