// Every byte the engine reads or writes: big-endian integers, fixed-point and
// float forms, the two string forms, the bit reader and writer and the MPEG-4
// descriptor length. Positions are 64-bit. The stream does the moving of bytes;
// its failures become errors here.

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "../properties/BigEndian.h"
#include "../properties/OwnedBlock.h"
#include "M4AFile.h"

namespace {

constexpr uint32_t kStringStartSize = 64;
constexpr uint32_t kLargestMpegLength = 0xFFFFFFF;
constexpr uint8_t kCountContinues = 255;
// A movie atom larger than this is read field by field: its sample tables,
// which loading skips, would only fill memory.
constexpr uint64_t kLargestReadWindow = 1024 * 1024;

void WriteBigEndian(M4AFile* file, uint64_t value, uint32_t width) {
    uint8_t bytes[8];
    StoreBigEndian(bytes, value, width);
    file->WriteBytes(bytes, width);
}

// Fixed-point values are cut toward zero into an integer part that is then
// narrowed to the field; NaN and values too negative to cut are refused too.
bool FitsFixedPoint(double value, double limit) { return value < limit && value > -2147483648.0; }

// Appends one byte to a growing text block, doubling the block when it is full.
char* AppendByte(char* text, uint32_t* capacity, uint32_t length, char byte) {
    if (length == *capacity) {
        *capacity *= 2;
        text = static_cast<char*>(M4ARealloc(text, *capacity));
    }
    text[length] = byte;
    return text;
}

}  // namespace

// The position where GetPosition cannot tell it inline: on the stream a
// ScopedStream points at, or with no stream open.
uint64_t M4AFile::GetStreamPosition() {
    uint64_t position = 0;
    bool told = target ? target->GetPosition(&position) : file && file->GetPosition(&position);
    if (!told) ThrowError("cannot tell the position in the file: %s", strerror(errno));
    return position;
}

void M4AFile::SetPosition(uint64_t position) {
    if (!RequireStream().SetPosition(position)) ThrowError("cannot seek to offset %" PRIu64, position);
}

// 0 when nothing was asked, there is no stream, or the stream ended first; a
// failure other than the end is an error.
uint32_t M4AFile::ReadBytesFromStream(uint8_t* destination, uint32_t count) {
    return ReadAvailable(destination, count) == count ? count : 0;
}

void M4AFile::ReadBytesOrZerosFromStream(uint8_t* destination, uint32_t count) {
    uint32_t got = ReadAvailable(destination, count);
    if (got < count) memset(destination + got, 0, count - got);
}

uint32_t M4AFile::ReadAvailable(uint8_t* destination, uint32_t count) {
    if (count == 0 || !Current()) return 0;
    int64_t got = target ? target->Read(destination, count) : file->Read(destination, count);
    if (got < 0) ThrowError("cannot read %u bytes: %s", count, strerror(errno));
    return uint32_t(got);
}

// Inside the read window a peek is a copy; like any peek it forgets the end
// of the file, as the stream forgets it when the position comes back.
uint32_t M4AFile::PeekBytes(uint8_t* destination, uint32_t count) {
    DescriptorStream* direct = DirectFile();
    if (const uint8_t* bytes = direct ? direct->PeekInWindow(count) : nullptr) {
        memcpy(destination, bytes, count);
        direct->ForgetEnd();
        return count;
    }
    int64_t got = RequireStream().Peek(destination, count);
    if (got < 0) ThrowError("cannot read %u bytes: %s", count, strerror(errno));
    return uint64_t(got) == count ? count : 0;
}

void M4AFile::WriteBytes(const uint8_t* source, uint32_t count) {
    if (!source || count == 0) return;
    if (!RequireStream().Write(source, count)) ThrowError("cannot write %u bytes: %s", count, strerror(errno));
}

void M4AFile::ReadToEndOfFile() {
    ByteStream* stream = Current();
    if (!stream) return;
    SetPosition(GetSize());
    uint8_t past;
    stream->Read(&past, 1);
}

bool M4AFile::BeginReadWindow(uint64_t start, uint64_t end) {
    if (!file || end <= start || end - start > kLargestReadWindow) return false;
    return file->BeginReadWindow(start, end);
}

void M4AFile::EndReadWindow() {
    if (file) file->EndReadWindow();
}

uint8_t* M4AFile::ReadInPlace(uint32_t count) {
    DescriptorStream* direct = DirectFile();
    if (!direct) return nullptr;
    uint8_t* bytes = direct->TakeFromWindow(count);
    // The block is kept once, however many values point into it.
    const std::shared_ptr<uint8_t[]>& block = direct->WindowBlock();
    if (bytes && (keptWindows.empty() || keptWindows.back() != block)) keptWindows.push_back(block);
    return bytes;
}

// Missing bytes at the end of the file read as 0.
uint64_t M4AFile::ReadBigEndianFromStream(uint32_t width) {
    uint8_t bytes[8] = {};
    ReadBytesOrZerosFromStream(bytes, width);
    return LoadBigEndian(bytes, width);
}

void M4AFile::WriteUInt8(uint8_t value) { WriteBigEndian(this, value, 1); }
void M4AFile::WriteUInt16(uint16_t value) { WriteBigEndian(this, value, 2); }
void M4AFile::WriteUInt24(uint32_t value) { WriteBigEndian(this, value, 3); }
void M4AFile::WriteUInt32(uint32_t value) { WriteBigEndian(this, value, 4); }
void M4AFile::WriteUInt64(uint64_t value) { WriteBigEndian(this, value, 8); }

double M4AFile::ReadFixed16() {
    uint16_t bits = ReadUInt16();
    return double(bits >> 8) + double(bits & 0xFF) / 256.0;
}

double M4AFile::ReadFixed32() {
    uint32_t bits = ReadUInt32();
    return double(bits >> 16) + double(bits & 0xFFFF) / 65536.0;
}

void M4AFile::WriteFixed16(double value) {
    if (!FitsFixedPoint(value, 256.0)) ThrowError("%g does not fit an 8.8 fixed-point field", value);
    int64_t integer = int64_t(value);
    int64_t fraction = int64_t((value - double(integer)) * 256.0);
    WriteUInt16(uint16_t((uint64_t(integer) & 0xFF) << 8 | (uint64_t(fraction) & 0xFF)));
}

void M4AFile::WriteFixed32(double value) {
    if (!FitsFixedPoint(value, 65536.0)) ThrowError("%g does not fit a 16.16 fixed-point field", value);
    int64_t integer = int64_t(value);
    int64_t fraction = int64_t((value - double(uint16_t(integer))) * 65536.0);
    WriteUInt32(uint32_t((uint64_t(integer) & 0xFFFF) << 16 | (uint64_t(fraction) & 0xFFFF)));
}

float M4AFile::ReadFloat() {
    uint32_t bits = ReadUInt32();
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

void M4AFile::WriteFloat(float value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    WriteUInt32(bits);
}

// Reads up to and including a NUL; a text cut off by the end of the file still
// comes back terminated.
char* M4AFile::ReadString() {
    if (char* text = ReadStringInWindow()) return text;
    uint32_t capacity = kStringStartSize;
    uint32_t length = 0;
    char* text = static_cast<char*>(M4AMalloc(capacity));
    try {
        uint8_t byte = 1;
        while (byte != 0) {
            if (ReadBytes(&byte, 1) == 0) byte = 0;
            text = AppendByte(text, &capacity, length++, char(byte));
        }
        return static_cast<char*>(M4ARealloc(text, length));
    } catch (...) {
        M4AFree(text);
        throw;
    }
}

// A text whose NUL the read window holds is copied whole, in a block of its size.
char* M4AFile::ReadStringInWindow() {
    size_t available = 0;
    DescriptorStream* direct = DirectFile();
    const uint8_t* bytes = direct ? direct->WindowFromPosition(&available) : nullptr;
    const void* nul = bytes ? memchr(bytes, 0, available) : nullptr;
    if (!nul) return nullptr;
    uint32_t length = uint32_t(static_cast<const uint8_t*>(nul) - bytes) + 1;
    char* text = static_cast<char*>(M4AMalloc(length));
    memcpy(text, direct->TakeFromWindow(length), length);
    return text;
}

void M4AFile::WriteString(const char* text) {
    if (!text) {
        WriteUInt8(0);
        return;
    }
    WriteBytes(reinterpret_cast<const uint8_t*>(text), uint32_t(strlen(text) + 1));
}

char* M4AFile::ReadCountedString(uint8_t characterSize, bool expandedCount, uint32_t* byteLength) {
    uint8_t byte = ReadUInt8();
    uint64_t count = byte;
    while (expandedCount && byte == kCountContinues) {
        byte = ReadUInt8();
        count += byte;
    }
    uint64_t length = count * characterSize;
    // A count larger than the rest of the file would only read zeros: take what is there.
    if (mode == 'r') {
        uint64_t position = GetPosition();
        uint64_t left = sizeAtOpen > position ? sizeAtOpen - position : 0;
        if (length > left) length = left;
    }
    OwnedBlock text(size_t(length) + 1);
    ReadBytes(text.Get(), uint32_t(length));
    if (byteLength) *byteLength = uint32_t(length);
    return reinterpret_cast<char*>(text.Release());
}

void M4AFile::WriteCountedString(const char* text, uint8_t characterSize, bool expandedCount) {
    WriteCountedString(text, characterSize, expandedCount, text ? uint32_t(strlen(text)) : 0);
}

void M4AFile::WriteCountedString(const char* text, uint8_t characterSize, bool expandedCount, uint32_t length) {
    if (!text) length = 0;
    uint32_t count = length / (characterSize ? characterSize : 1);
    if (!expandedCount && count > kCountContinues)
        ThrowError("a text of %u characters does not fit its one-byte count", count);
    for (; expandedCount && count >= kCountContinues; count -= kCountContinues) WriteUInt8(kCountContinues);
    WriteUInt8(uint8_t(count));
    WriteBytes(reinterpret_cast<const uint8_t*>(text), length);
}

// Without a stream there are no bytes, and so only zero bits.
uint64_t M4AFile::ReadBits(uint8_t count) {
    if (!Current()) return 0;
    BitState& bits = Current()->bits;
    uint64_t value = 0;
    // As many bits at a time as the byte being consumed still holds.
    while (count > 0) {
        if (bits.readBitsLeft == 0) {
            bits.readByte = ReadUInt8();
            bits.readBitsLeft = 8;
        }
        uint8_t taken = count < bits.readBitsLeft ? count : bits.readBitsLeft;
        bits.readBitsLeft = uint8_t(bits.readBitsLeft - taken);
        uint32_t mask = (1u << taken) - 1;
        value = (value << taken) | ((uint32_t(bits.readByte) >> bits.readBitsLeft) & mask);
        count = uint8_t(count - taken);
    }
    return value;
}

void M4AFile::ResetBits() {
    if (ByteStream* stream = Current()) stream->bits.readBitsLeft = 0;
}

void M4AFile::WriteBits(uint64_t value, uint8_t count) {
    BitState& bits = RequireStream().bits;
    for (uint8_t i = count; i > 0; i--) {
        uint8_t bitNumber = i - 1;
        uint8_t bit = bitNumber < 64 ? uint8_t((value >> bitNumber) & 1) : 0;
        bits.writeBitCount++;
        bits.writeByte |= uint8_t(bit << (8 - bits.writeBitCount));
        if (bits.writeBitCount < 8) continue;
        uint8_t complete = bits.writeByte;
        bits.writeBitCount = 0;
        bits.writeByte = 0;
        WriteUInt8(complete);
    }
}

void M4AFile::PadBits(bool fill) {
    ByteStream* stream = Current();
    if (!stream || stream->bits.writeBitCount == 0) return;
    WriteBits(fill ? ~uint64_t(0) : 0, uint8_t(8 - stream->bits.writeBitCount));
}

uint32_t M4AFile::ReadMpegLength() {
    uint32_t value = 0;
    for (int i = 0; i < 4; i++) {
        uint8_t byte = ReadUInt8();
        value = (value << 7) | (byte & 0x7F);
        if ((byte & 0x80) == 0) break;
    }
    return value;
}

void M4AFile::WriteMpegLength(uint32_t value, bool compact) {
    if (value > kLargestMpegLength) ThrowError("a descriptor length of %u does not fit in 28 bits", value);
    uint32_t byteCount = 4;
    if (compact) byteCount = value <= 0x7F ? 1 : value <= 0x3FFF ? 2 : value <= 0x1FFFFF ? 3 : 4;
    uint8_t bytes[4];
    for (uint32_t i = 0; i < byteCount; i++) {
        uint32_t shift = 7 * (byteCount - 1 - i);
        bytes[i] = uint8_t((value >> shift) & 0x7F) | (i + 1 < byteCount ? 0x80 : 0);
    }
    WriteBytes(bytes, byteCount);
}
