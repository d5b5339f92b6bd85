/*
 * Builds descriptor bytes by hand, passes them through a descriptor list and compares what the
 * list holds and writes. Load puts the bytes in a temporary file and reads the list from it; the
 * lookups then fetch values by path, and Save writes the same list to a second file and returns
 * its bytes. CheckRoundTrip runs these steps in that order for one table row. Load has to come
 * first, since the lookups and Save work on the list it filled.
 */
#include "descriptor_harness.h"

// The length is split into four groups of seven bits, highest first, and the top bit of the first
// three says that another byte follows. A body of 300 bytes gets 0x80 0x80 0x82 0x2C, as 2 * 128 +
// 44 = 300. Lengths up to 2^28 - 1 fit.
ByteVector LongForm(uint8_t tag, const ByteVector& body) {
    uint32_t length = uint32_t(body.size());
    ByteVector bytes = {tag,
                        uint8_t(0x80 | ((length >> 21) & 0x7F)),
                        uint8_t(0x80 | ((length >> 14) & 0x7F)),
                        uint8_t(0x80 | ((length >> 7) & 0x7F)),
                        uint8_t(length & 0x7F)};
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// Holds for bodies of up to 127 bytes; from 128 on the top bit would be set and announce a further
// length byte.
ByteVector ShortForm(uint8_t tag, const ByteVector& body) {
    ByteVector bytes = {tag, uint8_t(body.size())};
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

ByteVector Join(std::initializer_list<ByteVector> parts) {
    ByteVector bytes;
    for (const ByteVector& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

// One count byte limits the text to 255 bytes.
ByteVector Counted(const std::string& text) {
    ByteVector bytes = {uint8_t(text.size())};
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

ByteVector Repeat(uint8_t value, size_t count) { return ByteVector(count, value); }

DescriptorHarness::DescriptorHarness(uint8_t lowest, uint8_t highest, bool mandatory, bool onlyOne)
    : list("list", lowest, highest, mandatory, onlyOne) {}

bool DescriptorHarness::Load(const ByteVector& bytes) {
    TempFile source(bytes);
    M4AFile file;
    file.SetFileName(source.CPath());
    file.SetMode('r');
    if (!file.Open("rb")) {
        ADD_FAILURE() << "cannot open " << source.Path();
        return false;
    }
    bool loaded = true;
    try {
        list.Read(&file);
        // Reached only when the read did not raise, so after a failed first load the position is
        // still 0.
        endPosition = file.GetPosition();
    } catch (M4AError* error) {
        // As the open's caller does: the error's code lands in the file object.
        file.RecordError(error);
        // The error arrives as a pointer that this handler has to release, and only after
        // RecordError has used it.
        ReleaseError(error);
        loaded = false;
    }
    errorCode = file.GetErrorCode();
    file.CloseStream();
    return loaded;
}

ByteVector DescriptorHarness::Save() {
    TempFile destination;
    M4AFile file;
    file.SetFileName(destination.CPath());
    file.SetMode('w');
    if (!file.Open("wb")) {
        ADD_FAILURE() << "cannot create " << destination.Path();
        return {};
    }
    try {
        list.Write(&file);
    } catch (M4AError* error) {
        ReleaseError(error);
        ADD_FAILURE() << "writing the descriptors raised";
    }
    // Closed before the file is read back, so the result does not depend on what the stream may
    // still hold.
    file.CloseStream();
    return destination.Read();
}

M4AProperty* DescriptorHarness::Find(const char* path, uint32_t* row) {
    M4AProperty* property = nullptr;
    uint32_t foundRow = 0;
    if (!list.FindProperty(path, &property, &foundRow)) {
        ADD_FAILURE() << "no property at " << path;
        return nullptr;
    }
    // Left alone on failure, which is why the callers start their row at 0.
    if (row) *row = foundRow;
    return property;
}

uint64_t DescriptorHarness::Integer(const char* path) {
    uint32_t row = 0;
    M4AProperty* property = Find(path, &row);
    // All bits set stands for a missing or non-integer value, so a comparison with an ordinary
    // expected number fails as well.
    if (!property) return ~uint64_t(0);
    if (!IsIntegerType(property->GetType())) {
        ADD_FAILURE() << path << " is not an integer";
        return ~uint64_t(0);
    }
    return static_cast<M4AIntegerProperty*>(property)->GetValue(row);
}

std::string DescriptorHarness::Text(const char* path) {
    uint32_t row = 0;
    M4AProperty* property = Find(path, &row);
    // A missing path records two failures, one in Find and one here.
    if (!property || property->GetType() != String) {
        ADD_FAILURE() << path << " is not a string";
        return {};
    }
    const char* value = static_cast<M4AStringProperty*>(property)->GetValue(row);
    return value ? value : "";
}

ByteVector DescriptorHarness::Block(const char* path) {
    uint32_t row = 0;
    M4AProperty* property = Find(path, &row);
    if (!property || property->GetType() != Bytes) {
        ADD_FAILURE() << path << " is not a byte block";
        return {};
    }
    M4ABytesProperty* bytes = static_cast<M4ABytesProperty*>(property);
    const uint8_t* block = bytes->GetBlock(row);
    // A null block gives an empty vector, the same result as a failed lookup; only the recorded
    // failure tells them apart.
    return block ? ByteVector(block, block + bytes->GetValueSize(row)) : ByteVector();
}

void CheckRoundTrip(const RoundTripCase& testCase) {
    SCOPED_TRACE(testCase.name);
    DescriptorHarness harness(testCase.lowest, testCase.highest);
    ASSERT_TRUE(harness.Load(testCase.input));
    for (const auto& [path, value] : testCase.integers) EXPECT_EQ(harness.Integer(path), value) << path;
    for (const auto& [path, text] : testCase.texts) EXPECT_EQ(harness.Text(path), text) << path;
    // Compared as hex text so that a mismatch prints readable bytes.
    for (const auto& [path, block] : testCase.blocks) EXPECT_EQ(Hex(harness.Block(path)), Hex(block)) << path;
    // An empty expectation means the input itself, so a row cannot ask for an empty output.
    const ByteVector& expected = testCase.expected.empty() ? testCase.input : testCase.expected;
    EXPECT_EQ(Hex(harness.Save()), Hex(expected));
}
