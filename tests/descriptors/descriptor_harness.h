#pragma once
// Reads descriptor bytes from a temporary file through a nameless descriptor list,
// the way "esds" and "iods" hold theirs, and writes the list back to another file.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "AtomBuilder.h"
#include "descriptors/M4ADescriptor.h"
#include "file/M4AFile.h"
#include "properties/M4AProperty.h"

// tag, the length in its 4-byte form, body.
ByteVector LongForm(uint8_t tag, const ByteVector& body);
// tag, a one-byte length, body.
ByteVector ShortForm(uint8_t tag, const ByteVector& body);
ByteVector Join(std::initializer_list<ByteVector> parts);
// A one-byte count followed by the text's bytes.
ByteVector Counted(const std::string& text);
ByteVector Repeat(uint8_t value, size_t count);

class DescriptorHarness {
public:
    explicit DescriptorHarness(uint8_t lowest, uint8_t highest = 0, bool mandatory = false, bool onlyOne = false);

    // False when reading raised; ErrorCode then tells the file object's code.
    bool Load(const ByteVector& bytes);
    ByteVector Save();

    uint16_t ErrorCode() const { return errorCode; }
    uint64_t EndPosition() const { return endPosition; }
    M4ADescriptorProperty& List() { return list; }

    // The property at path below the list; a failure is recorded when there is none.
    M4AProperty* Find(const char* path, uint32_t* row = nullptr);
    uint64_t Integer(const char* path);
    std::string Text(const char* path);
    ByteVector Block(const char* path);

private:
    M4ADescriptorProperty list;
    uint16_t errorCode = 0;
    uint64_t endPosition = 0;
};

// Bytes read through a list of the given tag range, the fields they must give,
// and the bytes the list writes back (the input itself when none are given).
struct RoundTripCase {
    const char* name;
    uint8_t lowest;
    uint8_t highest;
    ByteVector input;
    ByteVector expected = {};
    std::vector<std::pair<const char*, uint64_t>> integers = {};
    std::vector<std::pair<const char*, std::string>> texts = {};
    std::vector<std::pair<const char*, ByteVector>> blocks = {};
};

// Paths start with "list", the harness list's name.
void CheckRoundTrip(const RoundTripCase& testCase);

inline std::string Hex(const ByteVector& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : bytes) {
        if (!text.empty()) text += ' ';
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}
