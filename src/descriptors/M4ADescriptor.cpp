/*
 * Reads, writes and creates MPEG-4 descriptors, each a tag byte, a length and a body of
 * properties. CreateDescriptor picks the class for a tag; Read then takes the header again from
 * the stream and checks each property's start against the body it announces. Reading and writing
 * both call ApplyConditions, which lets a class decide which fields are present from the values of
 * others. Block descriptors instead size their last field from the header. The helpers at the end
 * reach fields by name for those presence rules.
 */
#include "M4ADescriptor.h"

#include "../file/M4AFile.h"
#include "DescriptorSupport.h"
#include "ObjectDescriptors.h"
#include "QosDescriptors.h"

namespace {

// The length is written in four bytes of seven bits each, and 28 bits hold at most 268435455.
constexpr uint32_t kLargestBody = 0xFFFFFFF;

// Bytes of the body left at the current position; negative once past its end.
// Taken on 32-bit values, as the length field itself is.
int32_t RemainingBody(M4AFile* file, uint64_t start, uint32_t size) {
    // A body of 20 bytes at offset 100 leaves 10 at position 110 and -3 at position 123. The
    // signed result is what lets callers see an overrun.
    return int32_t(uint32_t(start + size) - uint32_t(file->GetPosition()));
}

}  // namespace

M4ADescriptor::~M4ADescriptor() {
    // The descriptor owns its properties, so one that was added must not be deleted elsewhere.
    for (M4AProperty* property : properties) delete property;
}

// A descriptor being made has no atom yet, nor have its new fields: they are
// told theirs when the descriptor joins a list.
void M4ADescriptor::SetParentAtom(M4AAtom* atom) {
    parentAtom = atom;
    for (M4AProperty* property : properties) property->SetParentAtom(atom);
}

M4AProperty* M4ADescriptor::FindOwnProperty(const char* name) { return FindNamedProperty(properties, name); }

bool M4ADescriptor::FindProperty(const char* path, M4AProperty** property, uint32_t* row) {
    return FindInProperties(properties, path, property, row);
}

void M4ADescriptor::Generate() {
    for (uint32_t i = 0; i < properties.GetCount(); i++) properties[i]->Generate();
}

void M4ADescriptor::ReadHeader(M4AFile* file) {
    // Replaces the tag given at construction with the one in the stream.
    tag = file->ReadUInt8();
    size = file->ReadMpegLength();
    // Taken after the length, whose own size can vary, so that start marks the first byte of the
    // body.
    start = file->GetPosition();
}

void M4ADescriptor::ReadProperties(M4AFile* file, uint32_t first, uint32_t count) {
    uint32_t total = properties.GetCount();
    // The separate test of count catches a sum that wraps: with 5 properties, first 2 and count
    // 0xFFFFFFFF the sum would be 1, yet the end is correctly 5.
    uint32_t last = count > total || first + count > total ? total : first + count;
    for (uint32_t i = first; i < last; i++) {
        // In range by the bounds above: no test per field.
        M4AProperty* property = properties.begin()[i];
        int32_t remaining = RemainingBody(file, start, size);
        if (property->GetType() == Descriptor) {
            // A nested list may use what is left of the body, and is absent when nothing is.
            if (remaining <= 0) continue;
            // Keeps the nested list from reading into whatever follows this descriptor.
            static_cast<M4ADescriptorProperty*>(property)->SetSizeLimit(uint64_t(remaining));
        } else if (remaining < 0) {
            // A remainder of exactly 0 does not get here, as a field that takes up no bytes may
            // still stand at the end of the body.
            ThrowCodedError(kErrorDescriptorOverrun,
                            "%s: past the end of descriptor 0x%02X, whose %u-byte body is at offset %" PRIu64,
                            property->GetName(), tag, size, start);
        }
        property->Read(file);
    }
}

void M4ADescriptor::Read(M4AFile* file) {
    ReadHeader(file);
    // The leading fields are the ones the conditions depend on, so they must be read before
    // ApplyConditions can decide about the rest.
    ReadProperties(file, 0, leadingCount);
    ApplyConditions();
    ReadProperties(file, leadingCount);
    // Drops the unread bits of a last, partly used byte, so the next read starts on a whole one.
    file->ResetBits();
}

void M4ADescriptor::Write(M4AFile* file) {
    // Values may have been set since the last read, so presence is decided anew before the fields
    // go out.
    ApplyConditions();
    if (properties.GetCount() == 0) return;
    file->WriteUInt8(tag);
    uint64_t lengthPosition = file->GetPosition();
    // Holds the place of the length until the body is written. It must take as many bytes as the
    // final one, so both calls pass the same second argument.
    file->WriteMpegLength(0, false);
    uint64_t bodyStart = file->GetPosition();
    for (uint32_t i = 0; i < properties.GetCount(); i++) properties[i]->Write(file);
    // Bits still pending must be written out before the end is taken, or the length would miss
    // them.
    file->PadBits(false);
    uint64_t end = file->GetPosition();
    if (end - bodyStart > kLargestBody)
        ThrowError("descriptor 0x%02X: a body of %" PRIu64 " bytes does not fit its length", tag, end - bodyStart);
    file->SetPosition(lengthPosition);
    file->WriteMpegLength(uint32_t(end - bodyStart), false);
    // Back behind the body, where the next write belongs.
    file->SetPosition(end);
}

void M4ABlockDescriptor::Read(M4AFile* file) {
    ReadHeader(file);
    // The block has to be the last property added, since it is found by position and cast without
    // a check.
    M4AProperty* block = properties[properties.GetCount() - 1];
    // Must come before the properties are read, as the block has no stored size. With a 10-byte
    // body and 2 fixed bytes it gets 8.
    SizeBlockToBody(file, this, static_cast<M4ABytesProperty*>(block), bytesBeforeBlock);
    ReadProperties(file);
}

M4APrivateDescriptor::M4APrivateDescriptor(uint8_t tag) : M4ABlockDescriptor(tag, 0) {
    AddProperty(new M4ABytesProperty("data"));
}

void SizeBlockToBody(M4AFile* file, M4ADescriptor* descriptor, M4ABytesProperty* block, uint32_t bytesBeforeBlock) {
    uint32_t body = descriptor->GetSize();
    if (body < bytesBeforeBlock)
        ThrowError("descriptor 0x%02X: its %u-byte body at offset %" PRIu64 " is shorter than its %u fixed bytes",
                   descriptor->GetTag(), body, descriptor->GetStart(), bytesBeforeBlock);
    // A corrupt length must not turn into a large allocation for bytes that are not
    // there: the read ends at the end of the file, as any reader's does, and the
    // atom holding the descriptor is then kept as it stands.
    if (file->GetMode() == 'r' && descriptor->GetStart() + body > file->GetSize()) {
        block->SetValueSize(0);
        file->ReadToEndOfFile();
        return;
    }
    // Cannot wrap, because shorter bodies were refused above; a body of just the fixed fields
    // gives an empty block.
    block->SetValueSize(body - bytesBeforeBlock);
}

M4ADescriptorProperty* NewDescriptorList(const char* name, uint8_t lowest, uint8_t highest, int flags) {
    // The flags combine: kMandatory | kOnlyOne asks for exactly one descriptor.
    return new M4ADescriptorProperty(name, lowest, highest, (flags & kMandatory) != 0, (flags & kOnlyOne) != 0);
}

M4AProperty* NamedField(M4ADescriptor* descriptor, const char* name) {
    M4AProperty* property = descriptor->FindOwnProperty(name);
    // Raising here lets the helpers below use the result without a null test.
    if (!property) ThrowError("descriptor 0x%02X: has no field %s", descriptor->GetTag(), name);
    return property;
}

M4AIntegerProperty* IntegerField(M4ADescriptor* descriptor, const char* name) {
    M4AIntegerProperty* property = AsInteger(NamedField(descriptor, name));
    if (!property) ThrowError("descriptor 0x%02X: %s is not an integer", descriptor->GetTag(), name);
    return property;
}

uint64_t FieldValue(M4ADescriptor* descriptor, const char* name) { return IntegerField(descriptor, name)->GetValue(); }

void SetFieldValue(M4ADescriptor* descriptor, const char* name, uint64_t value) {
    IntegerField(descriptor, name)->SetValue(value);
}

void SetFieldImplicit(M4ADescriptor* descriptor, const char* name, bool implicit) {
    NamedField(descriptor, name)->SetImplicit(implicit);
}

void SetFieldsImplicit(M4ADescriptor* descriptor, uint32_t first, uint32_t last, bool implicit) {
    // Stops at the last property the descriptor has, so a range reaching beyond it is cut short.
    for (uint32_t i = first; i < last && i < descriptor->GetPropertyCount(); i++) {
        descriptor->GetProperty(i)->SetImplicit(implicit);
    }
}

// Returns a new object for the caller to own, or null for a tag outside the cases and ranges, such
// as 18 or 0x60. Tags 16 and 17 are the forms of 2 and 1 used inside MP4 files; each pair shares a
// class, which is told the tag.
M4ADescriptor* CreateDescriptor(uint8_t tag) {
    switch (tag) {
    case 1:
    case 17:
        return new M4AObjectDescriptor(tag);
    case 2:
    case 16:
        return new M4AInitialObjectDescriptor(tag);
    case 3:
        return new M4AESDescriptor();
    case 4:
        return new M4ADecoderConfigDescriptor();
    case 5:
        return new M4ADecoderSpecificInfo();
    case 6:
        return new M4ASLConfigDescriptor();
    case 7:
        return new M4AContentIdDescriptor();
    case 8:
        return new M4ASupplContentIdDescriptor();
    case 9:
        return new M4AIPIPointerDescriptor();
    case 10:
        return new M4AIPMPPointerDescriptor();
    case 11:
        return new M4AIPMPDescriptor();
    case 12:
        return new M4AQosDescriptor();
    case 13:
        return new M4ARegistrationDescriptor();
    case 14:
        return new M4AESIDIncDescriptor();
    case 15:
        return new M4AESIDRefDescriptor();
    case 19:
        return new M4AExtProfileLevelDescriptor();
    default:
        break;
    }
    if (tag >= kFirstOciTag && tag <= kLastOciTag) return CreateOciDescriptor(tag);
    if (tag >= kFirstPrivateTag && tag <= kLastPrivateTag) return new M4APrivateDescriptor(tag);
    return nullptr;
}
