#pragma once
// MPEG-4 Systems descriptors: a one-byte tag, a variable-length size and a body
// of declared properties, some present only under flag fields read before them.

#include <cstdint>

#include "../properties/M4AArray.h"
#include "../properties/M4AProperty.h"

class M4AFile;
class M4AAtom;

class M4ADescriptor : public M4AArenaObject {
public:
    explicit M4ADescriptor(uint8_t tag) : tag(tag) {}
    virtual ~M4ADescriptor();
    M4ADescriptor(const M4ADescriptor&) = delete;
    M4ADescriptor& operator=(const M4ADescriptor&) = delete;

    virtual void Generate();
    virtual void Read(M4AFile* file);
    virtual void Write(M4AFile* file);
    virtual void ApplyConditions() {}

    // Takes the property over; it is destroyed when it cannot be stored. Inline,
    // as every field of a descriptor being read is added here.
    void AddProperty(M4AProperty* property) {
        AddOwnedPointer(properties, property);
        if (parentAtom || property->GetParentAtom()) property->SetParentAtom(parentAtom);
    }
    void SetParentAtom(M4AAtom* atom);
    M4AAtom* GetParentAtom() const { return parentAtom; }
    bool FindProperty(const char* path, M4AProperty** property, uint32_t* row);
    void ReadHeader(M4AFile* file);
    void ReadProperties(M4AFile* file, uint32_t first = 0, uint32_t count = 0xFFFFFFFF);

    uint8_t GetTag() const { return tag; }
    uint64_t GetStart() const { return start; }
    uint32_t GetSize() const { return size; }
    uint32_t GetPropertyCount() const { return properties.GetCount(); }
    M4AProperty* GetProperty(uint32_t index) { return properties[index]; }
    M4AProperty* FindOwnProperty(const char* name);
    void SetLeadingCount(uint32_t count) { leadingCount = count; }

protected:
    // AddProperty that hands the property back, for a class that binds its fields.
    template <class P>
    P* Add(P* property) {
        AddProperty(property);
        return property;
    }

    M4AAtom* parentAtom = nullptr;
    uint8_t tag;
    uint64_t start = 0;
    uint32_t size = 0;
    M4APropertyList properties;
    uint32_t leadingCount = 0;
};

// The descriptor factory; none for tags that name no descriptor.
M4ADescriptor* CreateDescriptor(uint8_t tag);
// Object content information descriptors, tags 0x40 to 0x5F.
M4ADescriptor* CreateOciDescriptor(uint8_t tag);
// Qualifiers inside a QoS descriptor.
M4ADescriptor* CreateQosQualifier(uint8_t tag);
