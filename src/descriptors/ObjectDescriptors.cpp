/*
 * Builds each descriptor by adding its properties in the constructor, in stream order, and the
 * field positions used in the rules below follow from that order. Where a field's presence hangs
 * on a flag, ApplyConditions marks it implicit (absent) or present from the current flag values,
 * so it has to run once the flags are known and before the dependent fields are handled.
 * M4ASLConfigDescriptor and M4AContentIdDescriptor override Read to stage this themselves, while
 * the object, initial object and elementary stream descriptors declare a leading count that takes
 * in their flags. Generate gives starting values to a few fields.
 */
#include "ObjectDescriptors.h"

#include "../file/M4AFile.h"

namespace {

constexpr uint8_t kProfileLevelUnspecified = 255;

// The lists after an object descriptor's URL; the last, "extDescr", is never
// subject to the URL rule.
void AddObjectLists(M4ADescriptor* descriptor, uint8_t esIdTag) {
    // The caller picks the entry tag: 15 holds M4AESIDRefDescriptor entries with a 16-bit index,
    // 14 holds M4AESIDIncDescriptor entries with a 32-bit id.
    descriptor->AddProperty(NewDescriptorList("esIds", esIdTag, 0, kMandatory));
    descriptor->AddProperty(NewDescriptorList("ociDescr", kFirstOciTag, kLastOciTag));
    descriptor->AddProperty(NewDescriptorList("ipmpDescrPtr", 10));
    // Has to remain the last property added, because ApplyUrlRule spares it by position and not by
    // name.
    descriptor->AddProperty(NewDescriptorList("extDescr", kFirstPrivateTag, kLastPrivateTag));
}

// An object given by URL is described elsewhere: the fields between the URL and
// the extension descriptors (the last property) are then absent.
void ApplyUrlRule(M4ADescriptor* descriptor, uint32_t urlIndex) {
    bool hasUrl = FieldValue(descriptor, "URLFlag") != 0;
    // The URL string follows the flag directly, the opposite way round from the fields after it.
    descriptor->GetProperty(urlIndex)->SetImplicit(!hasUrl);
    // The end index is exclusive. With urlIndex 3 and eight properties the range is 4 up to 7, so
    // esIds, ociDescr and ipmpDescrPtr are switched and extDescr at 7 is left alone.
    SetFieldsImplicit(descriptor, urlIndex + 1, descriptor->GetPropertyCount() - 1, hasUrl);
}

}  // namespace

M4AObjectDescriptor::M4AObjectDescriptor(uint8_t tag) : M4ADescriptor(tag) {
    // The three bit fields take 10 + 1 + 5 = 16 bits, so the URL starts on a byte boundary.
    AddProperty(new M4ABitFieldProperty("objectDescriptorId", 10));
    AddProperty(new M4ABitFieldProperty("URLFlag", 1));
    AddProperty(new M4ABitFieldProperty("reserved", 5));
    AddProperty(NewCountedString("URL"));
    AddObjectLists(this, 15);
    // The first two properties reach as far as URLFlag, the only value ApplyConditions needs.
    SetLeadingCount(2);
}

// 31 sets all five reserved bits.
void M4AObjectDescriptor::Generate() { SetFieldValue(this, "reserved", 31); }

// 3 is the position of "URL" in the constructor; a property added ahead of it moves this index.
void M4AObjectDescriptor::ApplyConditions() { ApplyUrlRule(this, 3); }

static const char* const kProfileLevelFields[] = {"ODProfileLevelId", "sceneProfileLevelId", "audioProfileLevelId",
                                                  "visualProfileLevelId", "graphicsProfileLevelId"};

M4AInitialObjectDescriptor::M4AInitialObjectDescriptor(uint8_t tag) : M4ADescriptor(tag) {
    AddProperty(new M4ABitFieldProperty("objectDescriptorId", 10));
    AddProperty(new M4ABitFieldProperty("URLFlag", 1));
    // This flag takes one bit from the reserved field, which is 4 bits wide here, so the group
    // still fills 16 bits.
    AddProperty(new M4ABitFieldProperty("includeInlineProfileLevelFlag", 1));
    AddProperty(new M4ABitFieldProperty("reserved", 4));
    AddProperty(NewCountedString("URL"));
    // These five bytes land at positions 5 to 9, between the URL and the lists, so an object given
    // by URL loses them too.
    for (const char* name : kProfileLevelFields) AddProperty(new M4AUInt8Property(name));
    AddObjectLists(this, 14);
    SetLeadingCount(2);
}

// Sets all four reserved bits and marks every profile level as unspecified until a real value is
// stored.
void M4AInitialObjectDescriptor::Generate() {
    SetFieldValue(this, "objectDescriptorId", 1);
    SetFieldValue(this, "reserved", 15);
    for (const char* name : kProfileLevelFields) SetFieldValue(this, name, kProfileLevelUnspecified);
}

// With the URL at 4 and 14 properties, the rule covers positions 5 to 12: the five profile levels
// and the first three lists.
void M4AInitialObjectDescriptor::ApplyConditions() { ApplyUrlRule(this, 4); }

M4AESDescriptor::M4AESDescriptor() : M4ADescriptor(3) {
    properties.Reserve(17);  // the fields below, in one block
    AddProperty(new M4AUInt16Property("ESID"));
    // The flags and the 5-bit priority share one byte. Their pointers are kept so that
    // ApplyConditions needs no lookup by name; the property list still owns them.
    M4AIntegerProperty* dependenceFlag = Add(new M4ABitFieldProperty("streamDependenceFlag", 1));
    M4AIntegerProperty* urlFlag = Add(new M4ABitFieldProperty("URLFlag", 1));
    M4AIntegerProperty* ocrFlag = Add(new M4ABitFieldProperty("OCRstreamFlag", 1));
    AddProperty(new M4ABitFieldProperty("streamPriority", 5));
    // The pairs are filled while the fields are added, so these three lines also fix the stream
    // order of the optional fields.
    flaggedFields[0] = {dependenceFlag, Add(new M4AUInt16Property("dependsOnESID"))};
    flaggedFields[1] = {urlFlag, Add(NewCountedString("URL"))};
    flaggedFields[2] = {ocrFlag, Add(new M4AUInt16Property("OCRESID"))};
    AddProperty(NewDescriptorList("decConfigDescr", 4, 0, kMandatory | kOnlyOne));
    AddProperty(NewDescriptorList("slConfigDescr", 6, 0, kMandatory | kOnlyOne));
    AddProperty(NewDescriptorList("ipiPtr", 9, 0, kOnlyOne));
    AddProperty(NewDescriptorList("ipIds", 7, 8));
    AddProperty(NewDescriptorList("ipmpDescrPtr", 10));
    AddProperty(NewDescriptorList("langDescr", 0x43));
    AddProperty(NewDescriptorList("qosDescr", 12, 0, kOnlyOne));
    AddProperty(NewDescriptorList("regDescr", 13, 0, kOnlyOne));
    AddProperty(NewDescriptorList("extDescr", kFirstPrivateTag, kLastPrivateTag));
    // ESID, the three flags and streamPriority, 3 bytes in all, come before the first field that
    // depends on a flag.
    SetLeadingCount(5);
}

void M4AESDescriptor::ApplyConditions() {
    // With URLFlag 1 and the other two flags 0, URL is present while dependsOnESID and OCRESID are
    // implicit.
    for (const FlaggedField& flagged : flaggedFields) flagged.field->SetImplicit(flagged.flag->GetValue() == 0);
}

M4ADecoderConfigDescriptor::M4ADecoderConfigDescriptor() : M4ADescriptor(4) {
    properties.Reserve(9);  // the fields below, in one block
    AddProperty(new M4AUInt8Property("objectTypeId"));
    // The next three fields fill one byte (6 + 1 + 1 bits) and bufferSizeDB takes three more, so
    // the fixed part is 1 + 1 + 3 + 4 + 4 = 13 bytes ahead of the nested descriptors.
    AddProperty(new M4ABitFieldProperty("streamType", 6));
    AddProperty(new M4ABitFieldProperty("upStream", 1));
    AddProperty(new M4ABitFieldProperty("reserved", 1));
    AddProperty(new M4ABitFieldProperty("bufferSizeDB", 24));
    AddProperty(new M4AUInt32Property("maxBitrate"));
    AddProperty(new M4AUInt32Property("avgBitrate"));
    AddProperty(NewDescriptorList("decSpecificInfo", 5, 0, kOnlyOne));
    AddProperty(NewDescriptorList("profileLevelIndicationIndexDescr", 19));
}

void M4ADecoderConfigDescriptor::Generate() { SetFieldValue(this, "reserved", 1); }

namespace {

// Positions in the sync layer configuration: the custom layout, then the fields
// that flags inside it make present.
constexpr uint32_t kFirstCustomField = 1;
// Covers positions 1 to 18, from useAccessUnitStartFlag to reserved. These constants have to
// change together with the order of fields in the constructor.
constexpr uint32_t kCustomFieldCount = 18;
constexpr uint32_t kFirstDurationField = 19;
// One past compositionUnitDuration at 21; the two start time stamps follow at 22 and 23.
constexpr uint32_t kDurationFieldEnd = 22;
constexpr uint8_t kLongestTimeStamp = 64;

const char* const kStartTimeStamps[] = {"startDecodingTimeStamp", "startCompositionTimeStamp"};

}  // namespace

M4ASLConfigDescriptor::M4ASLConfigDescriptor() : M4ADescriptor(6) {
    properties.Reserve(24);  // the fields below, in one block
    predefined = Add(new M4AUInt8Property("predefined"));
    const char* flags[] = {"useAccessUnitStartFlag", "useAccessUnitEndFlag", "useRandomAccessPointFlag",
                           "hasRandomAccessUnitsOnlyFlag", "usePaddingFlag"};
    for (const char* name : flags) AddProperty(new M4ABitFieldProperty(name, 1));
    useTimeStampsFlag = Add(new M4ABitFieldProperty("useTimeStampsFlag", 1));
    AddProperty(new M4ABitFieldProperty("useIdleFlag", 1));
    durationFlag = Add(new M4ABitFieldProperty("durationFlag", 1));
    timeStampResolution = Add(new M4AUInt32Property("timeStampResolution"));
    AddProperty(new M4AUInt32Property("OCRResolution"));
    timeStampLength = Add(new M4AUInt8Property("timeStampLength"));
    AddProperty(new M4AUInt8Property("OCRLength"));
    AddProperty(new M4AUInt8Property("AULength"));
    AddProperty(new M4AUInt8Property("instantBitrateLength"));
    AddProperty(new M4ABitFieldProperty("degradationPriortyLength", 4));
    AddProperty(new M4ABitFieldProperty("AUSeqNumLength", 5));
    AddProperty(new M4ABitFieldProperty("packetSeqNumLength", 5));
    reserved = Add(new M4ABitFieldProperty("reserved", 2));
    AddProperty(new M4AUInt32Property("timeScale"));
    AddProperty(new M4AUInt16Property("accessUnitDuration"));
    AddProperty(new M4AUInt16Property("compositionUnitDuration"));
    // The width is 0 until ApplyConditions takes it from timeStampLength.
    for (uint32_t i = 0; i < 2; i++) startTimeStamps[i] = Add(new M4ABitFieldProperty(kStartTimeStamps[i], 0));
}

void M4ASLConfigDescriptor::Generate() {
    // Agrees with ApplyConditions, which makes the custom fields implicit for 2 and also sets
    // useTimeStampsFlag to 1.
    predefined->SetValue(2);
    useTimeStampsFlag->SetValue(1);
    reserved->SetValue(3);
}

// Reads in stages because predefined decides whether the custom fields are in the stream, and
// those in turn decide the presence and width of what follows.
void M4ASLConfigDescriptor::Read(M4AFile* file) {
    ReadHeader(file);
    ReadProperties(file, 0, 1);
    if (predefined->GetValue() == 0) ReadProperties(file, kFirstCustomField, kCustomFieldCount);
    // Has to come before the last read: it settles which of the fields from position 19 on are
    // present and how many bits each time stamp takes.
    ApplyConditions();
    ReadProperties(file, kFirstDurationField);
    // The start time stamps may end inside a byte; the next descriptor starts afresh.
    file->ResetBits();
}

void M4ASLConfigDescriptor::ApplyConditions() {
    uint64_t layout = predefined->GetValue();
    // This range runs to the end and so takes in the duration and time stamp fields as well; the
    // steps below set those again by their own rules and must stay after it.
    SetFieldsImplicit(this, kFirstCustomField, GetPropertyCount(), layout != 0);
    // For a custom layout this replaces whatever value was read, so both reserved bits are set
    // from here on.
    if (layout == 0) reserved->SetValue(3);
    // Predefined layout 1 supplies values that are not in the stream. With the flag at 0 and a
    // length of 32, the code below makes both start time stamps present at 32 bits each.
    if (layout == 1) {
        useTimeStampsFlag->SetValue(0);
        timeStampResolution->SetValue(1000);
        timeStampLength->SetValue(32);
    }
    // Layout 2 uses time stamps, so the start time stamps become implicit below.
    if (layout == 2) useTimeStampsFlag->SetValue(1);

    SetFieldsImplicit(this, kFirstDurationField, kDurationFieldEnd, durationFlag->GetValue() == 0);

    // Read only now, as layout 1 may just have changed it. The byte can hold up to 255, so a
    // length of 200 gives a width of 64, and 0 leaves both stamps absent.
    uint64_t length = timeStampLength->GetValue();
    uint8_t width = length > kLongestTimeStamp ? kLongestTimeStamp : uint8_t(length);
    bool hasStartStamps = useTimeStampsFlag->GetValue() == 0 && width > 0;
    for (M4ABitFieldProperty* stamp : startTimeStamps) {
        stamp->SetBitWidth(width);
        stamp->SetImplicit(!hasStartStamps);
    }
}

M4AContentIdDescriptor::M4AContentIdDescriptor() : M4ADescriptor(7) {
    AddProperty(new M4ABitFieldProperty("compatibility", 2));
    AddProperty(new M4ABitFieldProperty("contentTypeFlag", 1));
    AddProperty(new M4ABitFieldProperty("contentIdFlag", 1));
    AddProperty(new M4ABitFieldProperty("protectedContent", 1));
    AddProperty(new M4ABitFieldProperty("reserved", 3));
    AddProperty(new M4AUInt8Property("contentType"));
    AddProperty(new M4AUInt8Property("contentIdType"));
    AddProperty(new M4ABytesProperty("contentId"));
}

// Reads in stages: compatibility tells whether the rest is understood, the flags tell which fields
// exist, and the body size gives the length of contentId.
void M4AContentIdDescriptor::Read(M4AFile* file) {
    ReadHeader(file);
    ReadProperties(file, 0, 1);
    // Only compatibility 0 has a known layout; the other bits of the byte are dropped.
    if (FieldValue(this, "compatibility") != 0) {
        file->ResetBits();
        return;
    }
    ReadProperties(file, 1, 4);
    // Needs the two flags just read, and has to settle presence before the fields from position 5
    // on are read.
    ApplyConditions();
    if (FieldValue(this, "contentIdFlag") != 0) {
        // Counts the body bytes ahead of contentId: the flag byte, contentIdType and, if flagged,
        // contentType. With both flags set, a 10-byte body leaves 10 - 3 = 7 bytes for contentId.
        uint32_t fixedBytes = FieldValue(this, "contentTypeFlag") != 0 ? 3 : 2;
        SizeBlockToBody(file, this, static_cast<M4ABytesProperty*>(NamedField(this, "contentId")), fixedBytes);
    }
    ReadProperties(file, 5);
}

void M4AContentIdDescriptor::ApplyConditions() {
    bool hasContentId = FieldValue(this, "contentIdFlag") != 0;
    SetFieldImplicit(this, "contentType", FieldValue(this, "contentTypeFlag") == 0);
    // contentIdType and contentId share one flag, so they are present or absent together.
    SetFieldImplicit(this, "contentIdType", !hasContentId);
    SetFieldImplicit(this, "contentId", !hasContentId);
}

// No fixed bytes come before the block, so "info" stands for the whole body.
M4ADecoderSpecificInfo::M4ADecoderSpecificInfo() : M4ABlockDescriptor(5, 0) {
    AddProperty(new M4ABytesProperty("info"));
}

M4ASupplContentIdDescriptor::M4ASupplContentIdDescriptor() : M4ADescriptor(8) {
    AddProperty(new M4ABytesProperty("languageCode", 3));
    AddProperty(NewCountedString("title"));
    AddProperty(NewCountedString("value"));
}

M4AIPIPointerDescriptor::M4AIPIPointerDescriptor() : M4ADescriptor(9) {
    AddProperty(new M4AUInt16Property("IPIESId"));
}

M4AIPMPPointerDescriptor::M4AIPMPPointerDescriptor() : M4ADescriptor(10) {
    AddProperty(new M4AUInt8Property("IPMPDescriptorId"));
}

// The 3 is the size of the fields ahead of IPMPData: one byte of id and two of type. It has to
// follow any change to them.
M4AIPMPDescriptor::M4AIPMPDescriptor() : M4ABlockDescriptor(11, 3) {
    AddProperty(new M4AUInt8Property("IPMPDescriptorId"));
    AddProperty(new M4AUInt16Property("IPMPSType"));
    AddProperty(new M4ABytesProperty("IPMPData"));
}

// The 4 matches the 32-bit formatIdentifier that precedes the block.
M4ARegistrationDescriptor::M4ARegistrationDescriptor() : M4ABlockDescriptor(13, 4) {
    AddProperty(new M4AUInt32Property("formatIdentifier"));
    AddProperty(new M4ABytesProperty("additionalIdentificationInfo"));
}

M4AESIDIncDescriptor::M4AESIDIncDescriptor() : M4ADescriptor(14) { AddProperty(new M4AUInt32Property("id")); }

M4AESIDRefDescriptor::M4AESIDRefDescriptor() : M4ADescriptor(15) { AddProperty(new M4AUInt16Property("refIndex")); }

// Seven single-byte fields; M4ADecoderConfigDescriptor lists descriptors with this tag in
// "profileLevelIndicationIndexDescr".
M4AExtProfileLevelDescriptor::M4AExtProfileLevelDescriptor() : M4ADescriptor(19) {
    const char* fields[] = {"profileLevelIndicationIndex", "ODProfileLevelIndication", "sceneProfileLevelIndication",
                            "audioProfileLevelIndication", "visualProfileLevelIndication",
                            "graphicsProfileLevelIndication", "MPEGJProfileLevelIndication"};
    for (const char* name : fields) AddProperty(new M4AUInt8Property(name));
}
