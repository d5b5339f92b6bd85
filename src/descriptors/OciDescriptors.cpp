/*
 * Lays out the content information descriptors and creates them by tag. Text descriptors share a
 * base whose ApplyConditions passes one character size to every string, including those in table
 * columns. Creator names differ: each table row has its own flag, so the table sets the size again
 * before it handles each name. Tags in the range without a layout here become private descriptors.
 */
#include "OciDescriptors.h"

namespace {

constexpr uint32_t kLanguageCodeSize = 3;
// Classification entity and table, or rating entity and criteria, before the block.
constexpr uint32_t kEntityFieldBytes = 6;

M4ABytesProperty* NewLanguageCode() { return new M4ABytesProperty("languageCode", kLanguageCodeSize); }

void SetTwoByteCharacters(M4AProperty* property, bool twoByte) {
    // Properties that are not strings are passed over, so callers can hand in whatever they
    // iterate over.
    if (M4AStringProperty* text = AsString(property)) text->SetTwoByteCharacters(twoByte);
}

// Column positions; they have to match the order of the AddColumn calls in the
// M4ACreatorTableProperty constructor, since the casts below rely on them.
enum CreatorColumn : uint32_t { kCreatorLanguageCode, kCreatorIsUtf8, kCreatorReserved, kCreatorName };

}  // namespace

M4AContentClassificationDescriptor::M4AContentClassificationDescriptor()
    : M4ABlockDescriptor(0x40, kEntityFieldBytes) {
    AddProperty(new M4AUInt32Property("classificationEntity"));
    AddProperty(new M4AUInt16Property("classificationTable"));
    AddProperty(new M4ABytesProperty("contentClassificationData"));
}

M4ARatingDescriptor::M4ARatingDescriptor() : M4ABlockDescriptor(0x42, kEntityFieldBytes) {
    AddProperty(new M4AUInt32Property("ratingEntity"));
    AddProperty(new M4AUInt16Property("ratingCriteria"));
    AddProperty(new M4ABytesProperty("ratingInfo"));
}

M4ALanguageDescriptor::M4ALanguageDescriptor() : M4ADescriptor(0x43) { AddProperty(NewLanguageCode()); }

M4AOciTextDescriptor::M4AOciTextDescriptor(uint8_t tag) : M4ADescriptor(tag) {
    AddProperty(NewLanguageCode());
    AddProperty(new M4ABitFieldProperty("isUTF8String", 1));
    AddProperty(new M4ABitFieldProperty("reserved", 7));
    // The language code and isUTF8String come first, so the character size can be set before any
    // string is handled.
    SetLeadingCount(2);
}

// Walks whatever properties the derived class has added, so a new text descriptor needs no
// override of its own.
void M4AOciTextDescriptor::ApplyConditions() {
    bool twoByte = FieldValue(this, "isUTF8String") == 0;
    for (uint32_t i = 0; i < GetPropertyCount(); i++) {
        M4AProperty* property = GetProperty(i);
        SetTwoByteCharacters(property, twoByte);
        // Strings inside a table are held by its columns and not by the descriptor, so they need
        // this second pass.
        if (property->GetType() != Table) continue;
        M4ATableProperty* table = static_cast<M4ATableProperty*>(property);
        for (uint32_t column = 0; column < table->GetColumnCount(); column++) {
            SetTwoByteCharacters(table->GetColumn(column), twoByte);
        }
    }
}

M4AKeywordDescriptor::M4AKeywordDescriptor() : M4AOciTextDescriptor(0x41) {
    // The string is a table column, so the column loop in M4AOciTextDescriptor::ApplyConditions
    // gives it its character size.
    AddCountedTable(this, "keywordCount", "keywords")->AddColumn(NewCountedString("string"));
}

M4AShortTextualDescriptor::M4AShortTextualDescriptor() : M4AOciTextDescriptor(0x44) {
    AddProperty(NewCountedString("eventName"));
    AddProperty(NewCountedString("eventText"));
}

// Holds strings at both levels: the item strings are reached as table columns, nonItemText as a
// direct property.
M4AExpandedTextualDescriptor::M4AExpandedTextualDescriptor() : M4AOciTextDescriptor(0x45) {
    M4ATableProperty* items = AddCountedTable(this, "itemCount", "items");
    items->AddColumn(NewCountedString("itemDescription"));
    items->AddColumn(NewCountedString("itemText"));
    M4AStringProperty* nonItemText = NewCountedString("nonItemText");
    nonItemText->SetExpandedCount();
    AddProperty(nonItemText);
}

M4ACreatorTableProperty::M4ACreatorTableProperty(const char* name, M4AIntegerProperty* countProperty)
    : M4ATableProperty(name, countProperty) {
    M4ABytesProperty* languageCode = NewLanguageCode();
    // The length is fixed for the column, as rows store no size for their language code.
    languageCode->SetFixedSize(kLanguageCodeSize);
    AddColumn(languageCode);
    AddColumn(new M4ABitFieldProperty("isUTF8String", 1));
    AddColumn(new M4ABitFieldProperty("reserved", 7));
    AddColumn(NewCountedString("name"));
}

void M4ACreatorTableProperty::ReserveLanguageCode(uint32_t row) {
    static_cast<M4ABytesProperty*>(GetColumn(kCreatorLanguageCode))->SetValue(nullptr, 0, row);
}

// The character size belongs to the whole name column, not to a row. If row 0 has the flag set and
// row 1 has it clear, the column goes from one-byte to two-byte characters between them, so this
// has to run before each name is read or written.
void M4ACreatorTableProperty::UseRowCharacterSize(uint32_t row) {
    bool isUtf8 = static_cast<M4AIntegerProperty*>(GetColumn(kCreatorIsUtf8))->GetValue(row) != 0;
    static_cast<M4AStringProperty*>(GetColumn(kCreatorName))->SetTwoByteCharacters(!isUtf8);
}

// Goes column by column, because the row's flag must be read before the name's character size can
// be chosen.
void M4ACreatorTableProperty::ReadEntry(M4AFile* file, uint32_t row) {
    ReserveLanguageCode(row);
    GetColumn(kCreatorLanguageCode)->Read(file, row);
    GetColumn(kCreatorIsUtf8)->Read(file, row);
    UseRowCharacterSize(row);
    GetColumn(kCreatorReserved)->Read(file, row);
    GetColumn(kCreatorName)->Read(file, row);
}

// The flag already has its value here, so the size can be set up front and the base class can
// write the columns.
void M4ACreatorTableProperty::WriteEntry(M4AFile* file, uint32_t row) {
    ReserveLanguageCode(row);
    UseRowCharacterSize(row);
    M4ATableProperty::WriteEntry(file, row);
}

M4ACreatorNameDescriptor::M4ACreatorNameDescriptor(uint8_t tag) : M4ADescriptor(tag) {
    AddCountedTable<M4ACreatorTableProperty>(this, "creatorCount", "creators");
}

M4ACreationDateDescriptor::M4ACreationDateDescriptor(uint8_t tag) : M4ADescriptor(tag) {
    // 40 bits, so the body is 5 bytes.
    AddProperty(new M4ABitFieldProperty("contentCreationDate", 40));
}

M4ACameraPositionDescriptor::M4ACameraPositionDescriptor() : M4ADescriptor(0x4A) {
    M4ATableProperty* parameters = AddCountedTable(this, "parameterCount", "parameters");
    parameters->AddColumn(new M4AUInt8Property("id"));
    parameters->AddColumn(new M4AUInt32Property("value"));
}

// The caller gets a new descriptor, or null for a tag outside the range.
M4ADescriptor* CreateOciDescriptor(uint8_t tag) {
    switch (tag) {
    case 0x40:
        return new M4AContentClassificationDescriptor();
    case 0x41:
        return new M4AKeywordDescriptor();
    case 0x42:
        return new M4ARatingDescriptor();
    case 0x43:
        return new M4ALanguageDescriptor();
    case 0x44:
        return new M4AShortTextualDescriptor();
    case 0x45:
        return new M4AExpandedTextualDescriptor();
    // Paired tags share a layout, so the tag is passed on to keep the two apart.
    case 0x46:
    case 0x48:
        return new M4ACreatorNameDescriptor(tag);
    case 0x47:
    case 0x49:
        return new M4ACreationDateDescriptor(tag);
    case 0x4A:
        return new M4ACameraPositionDescriptor();
    default:
        break;
    }
    // A tag in the range but without a case, such as 0x4B, is kept as a private descriptor instead
    // of being refused.
    if (tag >= kFirstOciTag && tag <= kLastOciTag) return new M4APrivateDescriptor(tag);
    return nullptr;
}
