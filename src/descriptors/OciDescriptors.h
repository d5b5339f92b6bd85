#pragma once
// Object content information descriptors, tags 0x40 to 0x5F: read when a file is
// loaded and written back as they were; nothing in the library interprets them.

#include "DescriptorSupport.h"

// Tag 0x40.
class M4AContentClassificationDescriptor : public M4ABlockDescriptor {
public:
    M4AContentClassificationDescriptor();
};

// Tag 0x42.
class M4ARatingDescriptor : public M4ABlockDescriptor {
public:
    M4ARatingDescriptor();
};

// Tag 0x43.
class M4ALanguageDescriptor : public M4ADescriptor {
public:
    M4ALanguageDescriptor();
};

// A language code and a one-bit "isUTF8String" choosing the character size of every
// string that follows: one byte when set, two bytes when clear.
class M4AOciTextDescriptor : public M4ADescriptor {
public:
    explicit M4AOciTextDescriptor(uint8_t tag);
    void ApplyConditions() override;
};

// Tag 0x41.
class M4AKeywordDescriptor : public M4AOciTextDescriptor {
public:
    M4AKeywordDescriptor();
};

// Tag 0x44.
class M4AShortTextualDescriptor : public M4AOciTextDescriptor {
public:
    M4AShortTextualDescriptor();
};

// Tag 0x45.
class M4AExpandedTextualDescriptor : public M4AOciTextDescriptor {
public:
    M4AExpandedTextualDescriptor();
};

// Creator rows carry their own "isUTF8String", so the name's character size is
// decided row by row.
class M4ACreatorTableProperty : public M4ATableProperty {
public:
    M4ACreatorTableProperty(const char* name, M4AIntegerProperty* countProperty);
    void ReadEntry(M4AFile* file, uint32_t row) override;
    void WriteEntry(M4AFile* file, uint32_t row) override;

private:
    // Rows added by a new row count have no language code block yet.
    void ReserveLanguageCode(uint32_t row);
    void UseRowCharacterSize(uint32_t row);
};

// Tags 0x46 (content creator) and 0x48 (information creator).
class M4ACreatorNameDescriptor : public M4ADescriptor {
public:
    explicit M4ACreatorNameDescriptor(uint8_t tag);
};

// Tags 0x47 (content creation) and 0x49 (information creation).
class M4ACreationDateDescriptor : public M4ADescriptor {
public:
    explicit M4ACreationDateDescriptor(uint8_t tag);
};

// Tag 0x4A.
class M4ACameraPositionDescriptor : public M4ADescriptor {
public:
    M4ACameraPositionDescriptor();
};
