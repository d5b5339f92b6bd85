// Object content information descriptors and QoS qualifiers: read into typed
// fields and written back unchanged.

#include "descriptor_harness.h"

namespace {

// The harness list takes a tag range and not one tag, so a single list can hold descriptors of
// different kinds, as the two-byte keyword case does with 0x41 followed by 0x43.
constexpr uint8_t kFirstOci = 0x40;
constexpr uint8_t kLastOci = 0x5F;
constexpr uint8_t kQos = 12;

// Two-byte characters without zero bytes (the counted writer measures the text
// up to its first zero byte).
const std::string kWideText = "\x30\x42\x30\x44";

// The count is in characters, not bytes: the four bytes of kWideText get the count 2. The text
// needs an even number of bytes, since an odd last byte would be copied but not counted.
ByteVector WideCounted(const std::string& bytes) {
    ByteVector counted = {uint8_t(bytes.size() / 2)};
    counted.insert(counted.end(), bytes.begin(), bytes.end());
    return counted;
}

TEST(ContentInfoDescriptors, CharacterWidths) {
    // 300 does not fit in one count byte; Counted would cut it to 44. The case that uses this text
    // therefore spells out its count bytes by hand, 255 + 45 = 300.
    const std::string longText(300, 'x');
    // The byte after a language code picks the character width: 0x80 goes with one-byte and 0x00
    // with two-byte characters. In the Japanese keyword the count 3 therefore covers six bytes.
    // The creator case puts both widths in one descriptor, so the width has to be taken per row.
    const RoundTripCase cases[] = {
        {"keywords of one-byte characters", kFirstOci, kLastOci,
         LongForm(0x41, Join({{'e', 'n', 'g', 0x80, 2}, Counted("ab"), Counted("cde")})), {},
         {{"list.keywordCount", 2}}, {{"list.keywords[0].string", "ab"}, {"list.keywords[1].string", "cde"}}},
        {"a keyword of three two-byte characters reads six bytes", kFirstOci, kLastOci,
         Join({LongForm(0x41, Join({{'j', 'p', 'n', 0x00, 1}, {3, 0x30, 0x42, 0x30, 0x44, 0x30, 0x46}})),
               LongForm(0x43, {'j', 'p', 'n'})}),
         {}, {}, {{"list.keywords.string", "\x30\x42\x30\x44\x30\x46"}}, {{"list[1].languageCode", {'j', 'p', 'n'}}}},
        {"short textual of two-byte characters", kFirstOci, kLastOci,
         LongForm(0x44, Join({{'j', 'p', 'n', 0x00}, WideCounted(kWideText), WideCounted("\x4E\x2D")})), {}, {},
         {{"list.eventName", kWideText}, {"list.eventText", "\x4E\x2D"}}},
        {"creator rows choose their own width", kFirstOci, kLastOci,
         LongForm(0x46, Join({{2, 'e', 'n', 'g', 0x80}, Counted("ab"), {'j', 'p', 'n', 0x00}, WideCounted(kWideText)})),
         {}, {{"list.creators[0].isUTF8String", 1}, {"list.creators[1].isUTF8String", 0}},
         {{"list.creators[0].name", "ab"}, {"list.creators[1].name", kWideText}},
         {{"list.creators[1].languageCode", {'j', 'p', 'n'}}}},
        {"information creators keep tag 0x48", kFirstOci, kLastOci,
         LongForm(0x48, Join({{1, 'd', 'e', 'u', 0x80}, Counted("Max")})), {}, {{"list.creatorCount", 1}},
         {{"list.creators.name", "Max"}}},
        {"a non-item text of 300 characters has the count bytes 255, 45", kFirstOci, kLastOci,
         LongForm(0x45, Join({{'e', 'n', 'g', 0x80, 1}, Counted("d"), Counted("t"), {0xFF, 0x2D},
                                ByteVector(longText.begin(), longText.end())})),
         {}, {{"list.itemCount", 1}},
         {{"list.items.itemDescription", "d"}, {"list.items.itemText", "t"}, {"list.nonItemText", longText}}},
    };
    // A failed ASSERT inside CheckRoundTrip leaves only that call, so the remaining cases still
    // run.
    for (const RoundTripCase& testCase : cases) CheckRoundTrip(testCase);
}

TEST(ContentInfoDescriptors, FixedLayouts) {
    // Numbers are big-endian. The classification body has eight bytes: four for the entity, two
    // for the table, and the last two are the data. The rating body has seven, which leaves one.
    // Each camera row takes five bytes, an id and a four-byte value, so 0, 0, 1, 0 gives 256. The
    // unrecognised tag goes in with a one-byte length and comes back with the four-byte one.
    const RoundTripCase cases[] = {
        {"classification data is the body less six bytes", kFirstOci, kLastOci,
         LongForm(0x40, {0, 0, 0, 1, 0, 2, 0xAA, 0xBB}), {},
         {{"list.classificationEntity", 1}, {"list.classificationTable", 2}}, {},
         {{"list.contentClassificationData", {0xAA, 0xBB}}}},
        {"rating", kFirstOci, kLastOci, LongForm(0x42, {0, 0, 0, 3, 0, 4, 9}), {},
         {{"list.ratingEntity", 3}, {"list.ratingCriteria", 4}}, {}, {{"list.ratingInfo", {9}}}},
        {"creation date under tag 0x49", kFirstOci, kLastOci, LongForm(0x49, {1, 2, 3, 4, 5}), {},
         {{"list.contentCreationDate", 0x0102030405}}},
        {"camera position parameters", kFirstOci, kLastOci, LongForm(0x4A, {2, 1, 0, 0, 0, 5, 2, 0, 0, 1, 0}), {},
         {{"list.parameters[0].id", 1}, {"list.parameters[0].value", 5}, {"list.parameters[1].value", 256}}},
        {"an unrecognised tag is kept byte for byte", kFirstOci, kLastOci, ShortForm(0x50, {5, 4, 3, 2, 1}),
         LongForm(0x50, {5, 4, 3, 2, 1}), {}, {}, {{"list.data", {5, 4, 3, 2, 1}}}},
    };
    for (const RoundTripCase& testCase : cases) CheckRoundTrip(testCase);
}

TEST(QosDescriptor, Qualifiers) {
    // A first body byte of 1 stands alone, while 0 is followed by qualifiers that each carry their
    // own tag and length. Bytes 0, 0, 2, 0 under tag 0x41 give 512. In the last case the body
    // shrinks from 11 bytes to 10 on writing, because the ending zero is not written back.
    const RoundTripCase cases[] = {
        {"predefined 1 alone", kQos, kQos, ShortForm(kQos, {1}), LongForm(kQos, {1}),
         {{"list.predefined", 1}}},
        {"known and unrecognised qualifiers", kQos, kQos,
         LongForm(kQos, Join({{0}, LongForm(0x01, {0, 0, 0, 40}), LongForm(0x03, {0x3F, 0, 0, 0}),
                                LongForm(0x10, {1, 2, 3, 4, 5, 6}), LongForm(0x41, {0, 0, 2, 0})})),
         {}, {{"list.qualifiers.maxDelay", 40}, {"list.qualifiers.maxAUSize", 512}}, {},
         {{"list.qualifiers.data", {1, 2, 3, 4, 5, 6}}}},
        // The zero byte is left unread by the qualifier list and ends the outer list too.
        {"a zero tag ends the qualifiers", kQos, kQos, LongForm(kQos, Join({{0}, LongForm(0x02, {0, 0, 0, 9}), {0}})),
         LongForm(kQos, Join({{0}, LongForm(0x02, {0, 0, 0, 9})})), {{"list.qualifiers.prefMaxDelay", 9}}},
    };
    for (const RoundTripCase& testCase : cases) CheckRoundTrip(testCase);
}

TEST(QosDescriptor, LossProbabilityIsAFloat) {
    DescriptorHarness harness(kQos);
    // 0x3F000000 is the IEEE single with exponent field 126 and an empty fraction, so 2^-1 = 0.5.
    // That value is exact in binary, which allows the plain equality below.
    ASSERT_TRUE(harness.Load(LongForm(kQos, Join({{0}, LongForm(0x03, {0x3F, 0, 0, 0})}))));
    M4AProperty* property = harness.Find("list.qualifiers.lossProb");
    ASSERT_NE(property, nullptr);
    // The cast below checks nothing at run time, so a property of another type has to end the test
    // here.
    ASSERT_EQ(property->GetType(), Float);
    EXPECT_EQ(static_cast<M4AFloatProperty*>(property)->GetValue(), 0.5f);
}

}  // namespace
