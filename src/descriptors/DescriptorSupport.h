#pragma once
// Building blocks shared by the descriptor families: byte blocks sized from the
// descriptor header, raw descriptors, list declarations and access to declared
// fields by name for the classes' presence rules.

#include <cstdint>

#include "M4ADescriptor.h"

// Tag ranges shared by the factory and the lists that accept them.
constexpr uint8_t kFirstOciTag = 0x40;
constexpr uint8_t kLastOciTag = 0x5F;
constexpr uint8_t kFirstPrivateTag = 0x80;
constexpr uint8_t kLastPrivateTag = 0xFE;

// A descriptor whose last property is a byte block filling the body after
// bytesBeforeBlock bytes of fixed fields; only the header tells the block's size.
class M4ABlockDescriptor : public M4ADescriptor {
public:
    M4ABlockDescriptor(uint8_t tag, uint32_t bytesBeforeBlock) : M4ADescriptor(tag), bytesBeforeBlock(bytesBeforeBlock) {}
    void Read(M4AFile* file) override;

private:
    uint32_t bytesBeforeBlock;
};

// The whole body kept as the block "data": private descriptors, and the object
// content information descriptors and QoS qualifiers this library has no class for.
class M4APrivateDescriptor : public M4ABlockDescriptor {
public:
    explicit M4APrivateDescriptor(uint8_t tag);
};

// Sizes block to the descriptor's body minus bytesBeforeBlock. A body shorter than
// its fixed fields, or one that runs past the end of the file being read, cannot
// hold the block and fails the read.
void SizeBlockToBody(M4AFile* file, M4ADescriptor* descriptor, M4ABytesProperty* block, uint32_t bytesBeforeBlock);

enum DescriptorListFlags { kAnyCount = 0, kMandatory = 1, kOnlyOne = 2 };

// A list accepting the tags lowest to highest (0: the lowest tag alone).
M4ADescriptorProperty* NewDescriptorList(const char* name, uint8_t lowest, uint8_t highest = 0, int flags = kAnyCount);

// A string of one-byte count and one-byte characters unless set otherwise.
inline M4AStringProperty* NewCountedString(const char* name) { return new M4AStringProperty(name, true); }

// A table whose row count is a new one-byte property added just before it.
template <class Table = M4ATableProperty>
Table* AddCountedTable(M4ADescriptor* descriptor, const char* countName, const char* tableName) {
    M4AUInt8Property* count = new M4AUInt8Property(countName);
    descriptor->AddProperty(count);
    Table* table = new Table(tableName, count);
    descriptor->AddProperty(table);
    return table;
}

// Declared fields by name; a name the descriptor lacks raises, and so does a
// field of another kind than asked.
M4AProperty* NamedField(M4ADescriptor* descriptor, const char* name);
M4AIntegerProperty* IntegerField(M4ADescriptor* descriptor, const char* name);
uint64_t FieldValue(M4ADescriptor* descriptor, const char* name);
void SetFieldValue(M4ADescriptor* descriptor, const char* name, uint64_t value);
void SetFieldImplicit(M4ADescriptor* descriptor, const char* name, bool implicit);
// Properties first to last - 1.
void SetFieldsImplicit(M4ADescriptor* descriptor, uint32_t first, uint32_t last, bool implicit);
