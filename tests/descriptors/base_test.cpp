// The descriptor header, the bound rule inside a body, the factory and generation.

#include "descriptor_harness.h"

namespace {

// Leaves 1 to 17, 19, 0x40 to 0x5F and 0x80 to 0xFE as the tags for which the factory must return
// a descriptor.
bool HasNoDescriptorClass(int tag) {
    return tag == 0 || tag == 18 || (tag >= 20 && tag <= 0x3F) || (tag >= 0x60 && tag <= 0x7F) || tag == 0xFF;
}

TEST(DescriptorFactory, EveryTagWithAClassKeepsItsTag) {
    // The counter is an int because a uint8_t would wrap from 0xFF to 0 and the loop would never
    // end.
    for (int tag = 0; tag <= 0xFF; tag++) {
        M4ADescriptor* descriptor = CreateDescriptor(uint8_t(tag));
        if (HasNoDescriptorClass(tag)) {
            EXPECT_EQ(descriptor, nullptr) << "tag " << tag;
        } else if (descriptor == nullptr) {
            // Records the failure without leaving the test, so the remaining tags are still
            // checked.
            ADD_FAILURE() << "no descriptor for tag " << tag;
        } else {
            EXPECT_EQ(descriptor->GetTag(), tag);
        }
        // The caller owns the descriptor; for tags without a class this deletes null, which does
        // nothing.
        delete descriptor;
    }
}

TEST(DescriptorFactory, QualifiersKeepEveryTag) {
    // Unlike the general factory, this one must return an object even for tags such as 18 and
    // 0xFF.
    for (int tag = 1; tag <= 0xFF; tag++) {
        M4ADescriptor* qualifier = CreateQosQualifier(uint8_t(tag));
        ASSERT_NE(qualifier, nullptr) << "tag " << tag;
        EXPECT_EQ(qualifier->GetTag(), tag);
        delete qualifier;
    }
}

ByteVector TwoHundredBytes() {
    ByteVector bytes(200);
    // The values 0 to 199 are all different, so a body read from a shifted position cannot compare
    // equal.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i);
    return bytes;
}

TEST(DescriptorRoundTrip, HeaderAndBounds) {
    // In the two-byte length 0x81 0x48 the high bit of the first byte says that another follows,
    // and the low seven bits of each are joined: 1 * 128 + 72 = 200. In the last case the saved
    // body takes in the string that the input left outside it.
    const RoundTripCase cases[] = {
        {"a private tag comes back byte for byte", 0x80, 0xFE, LongForm(0x90, {1, 2, 3, 4, 5}), {}, {}, {},
         {{"list.data", {1, 2, 3, 4, 5}}}},
        {"a one-byte length is written in the four-byte form", 0x80, 0xFE, ShortForm(0xFE, {1, 2, 3, 4, 5}),
         LongForm(0xFE, {1, 2, 3, 4, 5})},
        {"a two-byte length reads its 7-bit groups", 0x80, 0xFE, Join({{0x90, 0x81, 0x48}, TwoHundredBytes()}),
         LongForm(0x90, TwoHundredBytes())},
        {"an empty body keeps its tag and a zero length", 5, 5, ShortForm(5, {}), LongForm(5, {})},
        // The count of "value" is the body's last byte, so the field starts exactly at
        // the end: it is still read, from the bytes that follow.
        {"a field starting exactly at the end of the body is read", 8, 8,
         Join({LongForm(8, {'e', 'n', 'g', 0}), Counted("hi")}),
         LongForm(8, Join({{'e', 'n', 'g', 0}, Counted("hi")})), {}, {{"list.value", "hi"}}},
    };
    for (const RoundTripCase& testCase : cases) CheckRoundTrip(testCase);
}

struct FailureCase {
    const char* name;
    uint8_t lowest;
    uint8_t highest;
    ByteVector input;
    uint16_t errorCode;
};

TEST(DescriptorRead, MalformedBodiesFail) {
    // In the nested case the 12 zeros lie inside the outer body and, with 0x40, would fill the 13
    // bytes that a tag 4 descriptor takes. It must fail all the same, because the inner length of
    // 1 is the bound that counts there.
    const FailureCase cases[] = {
        // The first field takes the body's only byte, the second starts at its end and
        // is read, the third starts past it.
        {"a field starting after the body", 19, 19, Join({LongForm(19, {1}), {2, 3, 4, 5, 6, 7}}),
         kErrorDescriptorOverrun},
        {"a nested field starting after the body", 3, 3,
         LongForm(3, Join({{0, 1, 0}, LongForm(4, {0x40}), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}})),
         kErrorDescriptorOverrun},
        {"a body shorter than the fields before its block", 11, 11, LongForm(11, {1, 0}), kErrorNone},
        {"a rating shorter than its entity fields", 0x42, 0x42, LongForm(0x42, {0, 0, 0, 1, 0}), kErrorNone},
    };
    for (const FailureCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        DescriptorHarness harness(testCase.lowest, testCase.highest);
        EXPECT_FALSE(harness.Load(testCase.input));
        // The load must fail in every case, but the two bodies that are too short do so without
        // setting an error code.
        EXPECT_EQ(harness.ErrorCode(), testCase.errorCode);
    }
}

struct GenerateCase {
    const char* name;
    uint8_t tag;
    bool mandatory;
    bool onlyOne;
    ByteVector expected;
};

TEST(DescriptorGenerate, MandatorySingleListsWriteTheirDefaults) {
    // The elementary stream nests its own mandatory descriptors: 3 bytes of fields, then tag 4
    // with 5 + 13 bytes and tag 6 with 5 + 1, so the outer length is 27. With only one of the two
    // flags set, nothing is generated and the list saves as no bytes.
    const GenerateCase cases[] = {
        {"elementary stream", 3, true, true,
         LongForm(3, Join({{0, 0, 0},
                             LongForm(4, {0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                             LongForm(6, {0x02})}))},
        {"initial object", 16, true, true, LongForm(16, {0x00, 0x4F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"object", 1, true, true, LongForm(1, {0x00, 0x1F})},
        {"mandatory alone", 3, true, false, {}},
        {"only-one alone", 3, false, true, {}},
    };
    for (const GenerateCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        DescriptorHarness harness(testCase.tag, 0, testCase.mandatory, testCase.onlyOne);
        harness.List().Generate();
        EXPECT_EQ(Hex(harness.Save()), Hex(testCase.expected));
    }
}

}  // namespace
