/*
 * Declares descriptors whose constructors lay out their fields, with overrides only where a plain
 * sequence is not enough. Generate gives starting values, ApplyConditions derives the presence of
 * fields from flags, and Read is replaced where reading has to stop and decide midway. Classes
 * based on M4ABlockDescriptor end in a block of bytes that has no stored length of its own.
 */
#pragma once
// Object descriptors (inside "iods"), the elementary stream descriptor (inside
// "esds") and the descriptors nested in them.

#include "DescriptorSupport.h"

// Tags 1 and 17.
class M4AObjectDescriptor : public M4ADescriptor {
public:
    explicit M4AObjectDescriptor(uint8_t tag = 17);
    void Generate() override;
    void ApplyConditions() override;
};

// Tags 2 and 16.
class M4AInitialObjectDescriptor : public M4ADescriptor {
public:
    explicit M4AInitialObjectDescriptor(uint8_t tag = 16);
    void Generate() override;
    void ApplyConditions() override;
};

// Tag 3. Three flags in its fixed part decide which of three optional fields follow.
class M4AESDescriptor : public M4ADescriptor {
public:
    M4AESDescriptor();
    void ApplyConditions() override;

private:
    // Each flag makes the field after it present.
    struct FlaggedField {
        M4AIntegerProperty* flag;
        M4AProperty* field;
    };
    // Borrowed pointers, filled by the constructor; the property list owns the properties.
    FlaggedField flaggedFields[3] = {};
};

// Tag 4, nested in the "decConfigDescr" list of M4AESDescriptor.
class M4ADecoderConfigDescriptor : public M4ADescriptor {
public:
    M4ADecoderConfigDescriptor();
    void Generate() override;
};

// Tag 6. A non-zero "predefined" replaces the custom fields, and ApplyConditions then supplies the
// values that layouts 1 and 2 imply.
class M4ASLConfigDescriptor : public M4ADescriptor {
public:
    M4ASLConfigDescriptor();
    void Generate() override;
    void Read(M4AFile* file) override;
    void ApplyConditions() override;

private:
    // The fields the presence rules read and set, bound as they are declared.
    M4AIntegerProperty* predefined = nullptr;
    M4AIntegerProperty* useTimeStampsFlag = nullptr;
    M4AIntegerProperty* durationFlag = nullptr;
    M4AIntegerProperty* timeStampResolution = nullptr;
    M4AIntegerProperty* timeStampLength = nullptr;
    M4AIntegerProperty* reserved = nullptr;
    // Kept as bit fields because their width is set at run time from timeStampLength.
    M4ABitFieldProperty* startTimeStamps[2] = {};
};

// Tag 7. Fields past "compatibility" are read only when that is 0.
class M4AContentIdDescriptor : public M4ADescriptor {
public:
    M4AContentIdDescriptor();
    void Read(M4AFile* file) override;
    void ApplyConditions() override;
};

class M4ADecoderSpecificInfo : public M4ABlockDescriptor {
public:
    M4ADecoderSpecificInfo();
};

class M4ASupplContentIdDescriptor : public M4ADescriptor {
public:
    M4ASupplContentIdDescriptor();
};

class M4AIPIPointerDescriptor : public M4ADescriptor {
public:
    M4AIPIPointerDescriptor();
};

class M4AIPMPPointerDescriptor : public M4ADescriptor {
public:
    M4AIPMPPointerDescriptor();
};

class M4AIPMPDescriptor : public M4ABlockDescriptor {
public:
    M4AIPMPDescriptor();
};

class M4ARegistrationDescriptor : public M4ABlockDescriptor {
public:
    M4ARegistrationDescriptor();
};

// Tag 14, the "esIds" entry of an initial object descriptor.
class M4AESIDIncDescriptor : public M4ADescriptor {
public:
    M4AESIDIncDescriptor();
};

// Tag 15, the "esIds" entry of a plain object descriptor.
class M4AESIDRefDescriptor : public M4ADescriptor {
public:
    M4AESIDRefDescriptor();
};

class M4AExtProfileLevelDescriptor : public M4ADescriptor {
public:
    M4AExtProfileLevelDescriptor();
};
