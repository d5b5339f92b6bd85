// Object, elementary stream, decoder and sync layer descriptors and their
// flag-dependent fields.

#include <algorithm>
#include <cstring>

#include "TreeIO.h"
#include "atoms/M4AAtom.h"
#include "descriptor_harness.h"

namespace {

using Form = ByteVector (*)(uint8_t, const ByteVector&);

// Object type 0x40 (MPEG-4 audio), stream type 5, buffer 0, both bitrates 48421.
const ByteVector kAudioConfigFields = {0x40, 0x15, 0, 0, 0, 0, 0, 0xBD, 0x25, 0, 0, 0xBD, 0x25};
// AAC LC, 44100 Hz, two channels.
const ByteVector kAacSetup = {0x12, 0x10};

// The form applies to the outer and the nested descriptor alike, so AacStream(ShortForm) has
// one-byte lengths at every level.
ByteVector AudioConfig(Form form) { return form(4, Join({kAudioConfigFields, form(5, kAacSetup)})); }

// The first three bytes are the 16-bit stream id 1 and a flag byte of 0, so no optional field
// stands between them and the decoder configuration. The sync layer body is the single byte for
// predefined 2.
ByteVector AacStream(Form form) { return form(3, Join({{0, 1, 0}, AudioConfig(form), form(6, {0x02})})); }

// Stream type and reserved bit share the byte 0x15, binary 000101 0 1: six bits of type give 5,
// then comes a zero bit, then the reserved 1.
const std::vector<std::pair<const char*, uint64_t>> kAacFields = {
    {"list.ESID", 1},
    {"list.decConfigDescr.objectTypeId", 0x40},
    {"list.decConfigDescr.streamType", 5},
    {"list.decConfigDescr.reserved", 1},
    {"list.decConfigDescr.avgBitrate", 0xBD25},
    {"list.slConfigDescr.predefined", 2},
};

// The optional fields follow the flag byte in a fixed order: the stream depended on, the URL, the
// OCR stream. The byte 0xE3 is binary 111 00011, so all three flags are set and the low five bits
// give priority 3. With 0x40 only the URL is there, and the decoder configuration must start
// directly behind its text.
TEST(ElementaryStreamDescriptor, RoundTrips) {
    // In the time stamp case both stamps are five bits long. The bytes 0xAA 0xBF are binary 10101
    // 01010 111111: the first stamp is 21, the second 10, and six bits are left over. Those come
    // back as zeros, which turns 0xBF into 0x80. The descriptor under tag 7 follows to show that
    // the next read starts on a fresh byte: leftover one bits would otherwise show up in its
    // compatibility, which must be 0.
    const RoundTripCase cases[] = {
        {"an AAC stream as ffmpeg writes it", 3, 3, AacStream(LongForm), {}, kAacFields, {},
         {{"list.decConfigDescr.decSpecificInfo[0].info", kAacSetup}}},
        {"one-byte lengths come back in the four-byte form", 3, 3, AacStream(ShortForm), AacStream(LongForm),
         kAacFields},
        {"all three flags make their fields present", 3, 3,
         LongForm(3, Join({{0, 7, 0xE3, 0, 2}, Counted("u"), {0, 9}, AudioConfig(LongForm), LongForm(6, {2})})),
         {},
         {{"list.streamPriority", 3}, {"list.dependsOnESID", 2}, {"list.OCRESID", 9},
          {"list.decConfigDescr.objectTypeId", 0x40}},
         {{"list.URL", "u"}}},
        {"the URL flag alone puts the URL before the decoder configuration", 3, 3,
         LongForm(3, Join({{0, 7, 0x40}, Counted("rtsp"), AudioConfig(LongForm), LongForm(6, {2})})), {},
         {{"list.URLFlag", 1}, {"list.decConfigDescr.avgBitrate", 0xBD25}}, {{"list.URL", "rtsp"}}},
        {"every nested list", 3, 3,
         LongForm(3, Join({{0, 1, 0},
                             LongForm(4, Join({kAudioConfigFields, LongForm(5, kAacSetup),
                                                 LongForm(19, {1, 2, 3, 4, 5, 6, 7})})),
                             LongForm(6, {2}),
                             LongForm(9, {0, 5}),
                             LongForm(7, {0x20, 7}),
                             LongForm(8, Join({{'e', 'n', 'g'}, Counted("t"), Counted("v")})),
                             LongForm(10, {3}),
                             LongForm(0x43, {'d', 'e', 'u'}),
                             LongForm(12, {1}),
                             LongForm(13, {'m', 'p', '4', 'a', 9, 8}),
                             LongForm(0x81, {7})})),
         {},
         {{"list.decConfigDescr.profileLevelIndicationIndexDescr.audioProfileLevelIndication", 4},
          {"list.ipiPtr.IPIESId", 5},
          {"list.ipIds.contentType", 7},
          {"list.ipmpDescrPtr.IPMPDescriptorId", 3},
          {"list.qosDescr.predefined", 1},
          {"list.regDescr.formatIdentifier", 0x6D703461}},
         {{"list.ipIds.title", "t"}, {"list.ipIds.value", "v"}},
         {{"list.langDescr.languageCode", {'d', 'e', 'u'}},
          {"list.regDescr.additionalIdentificationInfo", {9, 8}},
          {"list.extDescr.data", {7}}}},
        // 5-bit start stamps end inside a byte: its last bits are dropped on reading,
        // written as zeros, and the content identification after it reads its own bits.
        {"time stamps ending inside a byte", 3, 3,
         LongForm(3, Join({{0, 1, 0},
                             LongForm(6, {0, 0x80, 0, 0, 3, 0xE8, 0, 0, 0, 0, 5, 0, 0, 0, 0, 3, 0xAA, 0xBF}),
                             LongForm(7, {0x20, 7})})),
         LongForm(3, Join({{0, 1, 0},
                             LongForm(6, {0, 0x80, 0, 0, 3, 0xE8, 0, 0, 0, 0, 5, 0, 0, 0, 0, 3, 0xAA, 0x80}),
                             LongForm(7, {0x20, 7})})),
         {{"list.slConfigDescr.startDecodingTimeStamp", 21},
          {"list.slConfigDescr.startCompositionTimeStamp", 10},
          {"list.ipIds.compatibility", 0},
          {"list.ipIds.contentType", 7}}},
    };
    for (const RoundTripCase& testCase : cases) CheckRoundTrip(testCase);
}

// Predefined 1 and 2 give fields that are not in the bytes: the resolution of 1000, the stamp
// length of 32 and the time stamp flag come from the predefined value. Writing must leave them out
// again, or the body would grow.
TEST(SyncLayerDescriptor, PredefinedLayouts) {
    // In the flag byte 0xE1 the lowest bit brings the time scale and the two unit durations,
    // 0xAC44 = 44100 and 0x0400 = 1024; with 0x80 they are absent. The stamp length 70 is more
    // than a 64-bit value can hold, so each stamp takes eight bytes, while the 70 itself is
    // written back unchanged. With length 0 the body ends after the fixed fields, and the second
    // descriptor in the list shows that reading went on at the right byte.
    const RoundTripCase cases[] = {
        {"predefined 2 is a single byte", 6, 6, LongForm(6, {2}), {}, {{"list.useTimeStampsFlag", 1}}},
        {"predefined 1 carries two 32-bit start stamps", 6, 6, LongForm(6, {1, 0, 0, 0, 10, 0, 0, 0, 11}), {},
         {{"list.timeStampResolution", 1000},
          {"list.timeStampLength", 32},
          {"list.startDecodingTimeStamp", 10},
          {"list.startCompositionTimeStamp", 11}}},
        {"predefined 0 with durations and a stamp length above 64", 6, 6,
         LongForm(6, {0,    0xE1, 0,    0,    3,    0xE8, 0,    0,    0,    0,    70,   0,    0,    0,
                        0,    3,    0,    0,    0xAC, 0x44, 4,    0,    4,    0,    1,    2,    3,    4,
                        5,    6,    7,    8,    0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}),
         {},
         {{"list.useRandomAccessPointFlag", 1},
          {"list.durationFlag", 1},
          {"list.timeScale", 44100},
          {"list.accessUnitDuration", 1024},
          {"list.startDecodingTimeStamp", 0x0102030405060708},
          {"list.startCompositionTimeStamp", 0x1112131415161718}}},
        {"predefined 0 with a stamp length of 0 has no stamps", 6, 6,
         Join({LongForm(6, {0, 0x80, 0, 0, 3, 0xE8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}), LongForm(6, {2})}), {},
         {{"list.useAccessUnitStartFlag", 1}, {"list.timeStampResolution", 1000}, {"list[1].predefined", 2}}},
    };
    for (const RoundTripCase& testCase : cases) CheckRoundTrip(testCase);
}

TEST(ContentIdDescriptor, FlagsDecideTheFields) {
    // The top two bits of the first byte are the compatibility, so 0x40 gives 1. Below them 0x20
    // announces the content type and 0x10 the identifier; 0x30 has both. The identifier has no
    // count of its own and takes what is left of the body: of six bytes, the flags, the type and
    // the identifier type use three, which leaves A, B, C. In the last case the second descriptor
    // is only found if the first stopped after one byte.
    const RoundTripCase cases[] = {
        {"type and identifier", 7, 8, LongForm(7, {0x30, 5, 2, 'A', 'B', 'C'}), {},
         {{"list.contentType", 5}, {"list.contentIdType", 2}}, {}, {{"list.contentId", {'A', 'B', 'C'}}}},
        {"identifier only", 7, 8, LongForm(7, {0x10, 2, 'X', 'Y'}), {}, {{"list.contentIdType", 2}}, {},
         {{"list.contentId", {'X', 'Y'}}}},
        {"a compatibility other than 0 ends the body after its first byte", 7, 8,
         Join({LongForm(7, {0x40}), LongForm(7, {0x20, 7})}), {},
         {{"list.compatibility", 1}, {"list[1].contentTypeFlag", 1}, {"list[1].contentType", 7}}},
    };
    for (const RoundTripCase& testCase : cases) CheckRoundTrip(testCase);
}

TEST(ObjectDescriptor, UrlFlagDecidesTheFields) {
    // The first 16 bits hold a ten-bit id, the URL flag and the remaining bits. 0x007F is id 1,
    // flag 1 and 31 in the five reserved bits; 0x005F has the same id with the flag clear. In the
    // initial descriptor the bit after the URL flag is the inline profile flag, so 0x005F sets it
    // there. One range from 1 to 17 covers the four tags used here, and each has to be written
    // back as it was read.
    const RoundTripCase cases[] = {
        {"object descriptor with a URL", 1, 17,
         LongForm(1, Join({{0x00, 0x7F}, Counted("http://a"), LongForm(0x80, {1, 2})})), {},
         {{"list.objectDescriptorId", 1}, {"list.URLFlag", 1}, {"list.reserved", 31}}, {{"list.URL", "http://a"}},
         {{"list.extDescr.data", {1, 2}}}},
        {"object descriptor without a URL keeps tag 17 and its lists", 1, 17,
         LongForm(17, Join({{0x00, 0x5F}, LongForm(15, {0, 1}), LongForm(0x50, {0xAA, 0xBB, 0xCC}),
                              LongForm(10, {5}), LongForm(0x90, {1, 2, 3})})),
         {}, {{"list.esIds.refIndex", 1}, {"list.ipmpDescrPtr.IPMPDescriptorId", 5}}, {},
         {{"list.ociDescr.data", {0xAA, 0xBB, 0xCC}}, {"list.extDescr.data", {1, 2, 3}}}},
        {"initial object descriptor without a URL", 1, 17,
         LongForm(16, Join({{0x00, 0x5F, 0xFF, 0xFE, 0x29, 0xFF, 0xFF}, LongForm(14, {0, 0, 0, 2})})), {},
         {{"list.includeInlineProfileLevelFlag", 1},
          {"list.sceneProfileLevelId", 0xFE},
          {"list.audioProfileLevelId", 0x29},
          {"list.esIds.id", 2}}},
        {"initial object descriptor with a URL has no profile levels", 1, 17,
         LongForm(2, Join({{0x00, 0x6F}, Counted("x")})), {}, {{"list.URLFlag", 1}}, {{"list.URL", "x"}}},
    };
    for (const RoundTripCase& testCase : cases) CheckRoundTrip(testCase);
}

TEST(BlockDescriptors, BlocksAreSizedFromTheBody) {
    // The IPMP body has ten bytes: one for the id, two for the type, and the remaining seven are
    // the data.
    const RoundTripCase cases[] = {
        {"IPMP data is the body less three bytes", 11, 11, LongForm(11, {1, 0, 2, 1, 2, 3, 4, 5, 6, 7}), {},
         {{"list.IPMPDescriptorId", 1}, {"list.IPMPSType", 2}}, {}, {{"list.IPMPData", {1, 2, 3, 4, 5, 6, 7}}}},
        {"a decoder setup of two bytes", 5, 5, ShortForm(5, kAacSetup), LongForm(5, kAacSetup), {}, {},
         {{"list.info", kAacSetup}}},
    };
    for (const RoundTripCase& testCase : cases) CheckRoundTrip(testCase);
}

// The elementary stream descriptor of an "esds" atom in a committed fixture.
ByteVector EsdsDescriptor(const char* fixture) {
    ByteVector file = ReadFileBytes(FixturePath(fixture));
    static const uint8_t kType[] = {'e', 's', 'd', 's'};
    // Starts at 4 because the atom's size stands in the four bytes before its type, and stops
    // while a whole type still fits.
    for (size_t i = 4; i + 4 <= file.size(); i++) {
        if (memcmp(&file[i], kType, 4) != 0) continue;
        size_t size = size_t(file[i - 4]) << 24 | size_t(file[i - 3]) << 16 | size_t(file[i - 2]) << 8 | file[i - 1];
        // An atom needs at least 12 bytes here: size, type, and the version and flags that come
        // before the descriptor. A size below that, or one that runs past the file, ends the
        // search in the failure below.
        if (size < 12 || i - 4 + size > file.size()) break;
        // From the type, 4 + 4 bytes lead past the type and the version and flags to the
        // descriptor. Its end is counted from the atom's start at i - 4.
        return ByteVector(file.begin() + long(i + 8), file.begin() + long(i - 4 + size));
    }
    ADD_FAILURE() << "no esds in " << fixture;
    return {};
}

TEST(ElementaryStreamDescriptor, FfmpegFilesComeBackByteForByte) {
    // The two setup bytes pack five bits of object type, four of sampling rate index and four of
    // channel configuration. 0x12 0x10 gives 2, 4, 2: AAC LC, 44100 Hz, stereo. 0x13 0x88 gives 2,
    // 7, 1 for 22050 Hz mono, and 0x11 0xB0 gives 2, 3, 6 for 48000 Hz with 5.1 channels.
    const struct {
        const char* fixture;
        ByteVector setupStart;
    } cases[] = {
        {"aac-44k-stereo.m4a", {0x12, 0x10}},
        {"aac-22k-mono.m4a", {0x13, 0x88}},
        {"aac-48k-5.1.m4a", {0x11, 0xB0}},
        {"video-audio.mp4", {0x12, 0x10}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.fixture);
        ByteVector descriptor = EsdsDescriptor(testCase.fixture);
        DescriptorHarness harness(3, 3);
        ASSERT_TRUE(harness.Load(descriptor));
        // The list must consume the descriptor to its last byte; bytes left over would point to a
        // nested length read wrongly.
        EXPECT_EQ(harness.EndPosition(), descriptor.size());
        EXPECT_EQ(harness.Integer("list.decConfigDescr.objectTypeId"), 0x40u);
        ByteVector setup = harness.Block("list.decConfigDescr.decSpecificInfo[0].info");
        // The setup may be longer than the two bytes compared, but a shorter one would put the
        // range below past its end.
        ASSERT_GE(setup.size(), 2u);
        EXPECT_EQ(Hex(ByteVector(setup.begin(), setup.begin() + 2)), Hex(testCase.setupStart));
        // The list writes four-byte lengths, so this equality also requires that the fixture uses
        // that form throughout.
        EXPECT_EQ(Hex(harness.Save()), Hex(descriptor));
    }
}

// A length that runs past the end of the file (a corrupt or cut file) must
// neither allocate for it nor fail the load: the atom is kept as it stands.
TEST(ElementaryStreamDescriptor, BlockPastTheEndOfTheFileKeepsItsAtom) {
    ByteVector image = ReadFileBytes(FixturePath("aac-44k-stereo.m4a"));
    ByteVector esds = EsdsDescriptor("aac-44k-stereo.m4a");
    // Tag 5 and the first three bytes of a four-byte length below 128. The last length byte is
    // left out because it depends on the setup's size.
    const uint8_t setupHeader[] = {0x05, 0x80, 0x80, 0x80};
    auto esdsAt = std::search(image.begin(), image.end(), esds.begin(), esds.end());
    ASSERT_NE(esdsAt, image.end());
    // Searched only within the esds, as the same four bytes could also turn up elsewhere in the
    // file.
    auto setupAt = std::search(esdsAt, esdsAt + long(esds.size()), std::begin(setupHeader), std::end(setupHeader));
    ASSERT_NE(setupAt, esdsAt + long(esds.size()));
    // Seven one bits in each of the four bytes give 2^28 - 1 = 268435455, the largest length this
    // form can hold and far more than the fixture has.
    const uint8_t hugeLength[] = {0xFF, 0xFF, 0xFF, 0x7F};
    // Starts behind the tag and replaces the four length bytes in place, so no atom changes its
    // size and only this length is wrong.
    std::copy(std::begin(hugeLength), std::end(hugeLength), setupAt + 1);

    LoadedTree tree(image);
    M4AAtom* atom = tree.Find("moov.trak.mdia.minf.stbl.stsd.mp4a.esds");
    ASSERT_NE(atom, nullptr);
    EXPECT_TRUE(atom->IsOpaque());
    // The comparison is with the altered image, so the wrong length itself has to come back
    // unchanged.
    EXPECT_EQ(Hex(WriteAtomBytes(tree.File(), tree.Find("moov"))), Hex(TopLevelAtomBytes(image, "moov")));
}

}  // namespace
