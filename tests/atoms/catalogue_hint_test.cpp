// Hint-track and fragment atoms: layouts chosen by placement and by flags, and
// texts that run to the end of their atom.

#include <gtest/gtest.h>

#include "catalogue_support.h"

namespace {

// Loads hint and fragment atoms under chosen parents, reads fields by path and compares the bytes
// written back with the source. The helpers build two different atoms that share the type "rtp ",
// a description under "hnti" and a sample entry under "stsd", so the parent decides which layout
// applies. The fragment tests derive the expected layout of "tfhd" and "trun" from their flag
// bits. Atoms made new are checked apart, since their defaults can differ from what loading
// yields.
const char kSdp[] = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns";  // 30 characters

// The body is the 4-byte format followed by the bare text. Str adds no zero byte, so the atom's
// size alone marks the end of the text.
ByteVector RtpDescription(const char* text) {
    return AtomBuilder().Begin("rtp ").Str("sdp ").Str(text).End().Bytes();
}

// The fixed part is 6 + 2 + 2 + 2 + 4 = 16 bytes and must precede the children. With two children
// of 12 bytes each and its own header, the entry is 48 bytes long.
ByteVector HintSampleEntry() {
    AtomBuilder b;
    b.Begin("rtp ").Zeros(6).U16(1).U16(1).U16(1).U32(1450);
    b.Begin("tims").U32(90000).End().Begin("tsro").U32(17).End();
    return b.End().Bytes();
}

}  // namespace

TEST(HintInformation, ChildDependsOnWhereItSits) {
    ByteVector trackSdp = AtomBuilder().Begin("sdp ").Str("m=audio").End().Bytes();
    struct Case {
        const char* path;  // of the "hnti"
        ByteVector child;
        bool typed;  // else kept as it stands, as an unrecognised atom
    };
    // Both children are tried in both places: the movie's "hnti" knows only "rtp " of the two and
    // a track's only "sdp ". The other one is kept as unrecognised, and its bytes still come back.
    const Case cases[] = {
        {"moov.udta.hnti", RtpDescription(kSdp), true},
        {"moov.trak.udta.hnti", RtpDescription(kSdp), false},
        {"moov.trak.udta.hnti", trackSdp, true},
        {"moov.udta.hnti", trackSdp, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LoadedTree tree(Inside(c.path, c.child));
        M4AAtom* information = tree.Find(c.path);
        ASSERT_NE(information, nullptr);
        ASSERT_EQ(information->GetChildAtomCount(), 1u);
        EXPECT_EQ(information->GetChildAtom(0)->IsUnrecognised(), !c.typed);
        EXPECT_EQ(WriteAtomBytes(tree.File(), information->GetChildAtom(0)), c.child);
    }
}

TEST(RtpDescription, TextRunsToTheEndWithoutNul) {
    ASSERT_EQ(strlen(kSdp), 30u);
    ByteVector atom = RtpDescription(kSdp);
    LoadedTree tree(Inside("moov.udta.hnti", atom));
    M4AAtom* rtp = tree.Find("moov.udta.hnti.rtp ");
    ASSERT_NE(rtp, nullptr);
    // The blank belongs to the four-character type, so paths must spell it out before the dot.
    EXPECT_EQ(TextAt(rtp, "rtp .descriptionFormat"), "sdp ");
    EXPECT_EQ(TextAt(rtp, "rtp .sdpText"), kSdp);
    ByteVector written = WriteAtomBytes(tree.File(), rtp);
    // The 34 bytes are 4 of format and 30 of text; a zero byte added on writing would make them
    // 35.
    EXPECT_EQ(written.size(), 8u + 34u);
    EXPECT_EQ(written, atom);
}

TEST(RtpDescription, TrackSdpTextRunsToTheEndWithoutNul) {
    ByteVector atom = AtomBuilder().Begin("sdp ").Str("a=control:trackID=1").End().Bytes();
    LoadedTree tree(Inside("moov.trak.udta.hnti", atom));
    M4AAtom* sdp = tree.Find("moov.trak.udta.hnti.sdp ");
    ASSERT_NE(sdp, nullptr);
    EXPECT_EQ(TextAt(sdp, "sdp .sdpText"), "a=control:trackID=1");
    EXPECT_EQ(WriteAtomBytes(tree.File(), sdp), atom);
}

TEST(RtpDescription, ZeroBytesInTheTextComeBack) {
    // The lengths are given explicitly because a string made from a bare literal would end at the
    // first zero. The texts have a zero at the end, one in the middle, and nothing but zeros.
    const std::string texts[] = {std::string("a=x\0", 4), std::string("ab\0cd", 5), std::string(3, '\0')};
    for (const std::string& text : texts) {
        ByteVector trackSdp = AtomBuilder().Begin("sdp ").Raw(text.data(), text.size()).End().Bytes();
        LoadedTree track(Inside("moov.trak.udta.hnti", trackSdp));
        EXPECT_EQ(WriteAtomBytes(track.File(), track.Find("moov.trak.udta.hnti.sdp ")), trackSdp) << text.size();
        ByteVector movieRtp = AtomBuilder().Begin("rtp ").Str("sdp ").Raw(text.data(), text.size()).End().Bytes();
        LoadedTree movie(Inside("moov.udta.hnti", movieRtp));
        EXPECT_EQ(WriteAtomBytes(movie.File(), movie.Find("moov.udta.hnti.rtp ")), movieRtp) << text.size();
    }
}

TEST(RtpDescription, NewTextsWithoutValueAreOneZeroByte) {
    NewAtoms trackSdp("moov.trak.udta.hnti.sdp ");
    // A new text writes a single zero byte, so this atom is 9 bytes long. Loaded texts, in
    // contrast, get no terminator that was not in the file.
    EXPECT_EQ(trackSdp.Written(), AtomBuilder().Begin("sdp ").U8(0).End().Bytes());
    NewAtoms movieRtp("moov.udta.hnti.rtp ");
    EXPECT_EQ(movieRtp.Written(), AtomBuilder().Begin("rtp ").Str("sdp ").U8(0).End().Bytes());
}

TEST(HintSampleEntry, ReadsItsFieldsAndChildren) {
    ByteVector entry = HintSampleEntry();
    ByteVector description = AtomBuilder().Begin("stsd").VersionFlags(0, 0).U32(1).Raw(entry).End().Bytes();
    LoadedTree tree(Inside(kSampleTablePath, description));
    M4AAtom* rtp = tree.Find((kSampleTablePath + ".stsd.rtp ").c_str());
    ASSERT_NE(rtp, nullptr);
    EXPECT_EQ(IntegerAt(rtp, "rtp .maxPacketSize"), 1450u);
    EXPECT_EQ(IntegerAt(rtp, "rtp .tims.timeScale"), 90000u);
    EXPECT_EQ(IntegerAt(rtp, "rtp .tsro.offset"), 17u);
    EXPECT_EQ(WriteAtomBytes(tree.File(), rtp), entry);
}

TEST(HintSampleEntry, NewEntryHasVersionsOneAndATimeScale) {
    NewAtoms entry(kSampleTablePath + ".stsd.rtp ");
    AtomBuilder expected;
    // The three ones are the data reference index and the two versions. "tims" is made along with
    // the entry, while "tsro" is not, even though it is read when present.
    expected.Begin("rtp ").Zeros(6).U16(1).U16(1).U16(1).U32(0).Begin("tims").U32(0).End().End();
    EXPECT_EQ(entry.Written(), expected.Bytes());
}

TEST(HintStatistics, NewOneHasAllTwelveInOrder) {
    NewAtoms statistics("moov.trak.udta.hinf");
    EXPECT_EQ(ChildTypes(statistics.Atom()), "trpy nump tpyl maxr dmed dimm drep tmin tmax pmax dmax payt");
    // Twelve headers, six 64-bit counters, four 32-bit values, two in "maxr", and
    // "payt" with an empty map.
    size_t expectedSize = 8 + 12 * 8 + 6 * 8 + 4 * 4 + 2 * 4 + (4 + 1);
    // That is 8 + 96 + 48 + 16 + 8 + 5 = 181 bytes. The 5 for "payt" are its 32-bit number and the
    // length byte of the empty map.
    EXPECT_EQ(statistics.Written().size(), expectedSize);
}

TEST(HintStatistics, HintTrackComesBackByteForByte) {
    AtomBuilder b;
    b.Begin("moov");
    b.Begin("trak");
    b.Begin("tref").Begin("hint").U32(1).End().End();
    b.Begin("mdia").Begin("minf");
    b.Begin("hmhd").VersionFlags(0, 0).U16(1450).U16(900).U32(64000).U32(48000).U32(50000).End();
    b.Begin("stbl").Begin("stsd").VersionFlags(0, 0).U32(1).Raw(HintSampleEntry()).End().End();
    b.End().End();
    b.Begin("udta");
    b.Begin("hnti").Begin("sdp ").Str("a=control:trackID=2").End().End();
    b.Begin("hinf").Begin("trpy").U64(123456).End().Begin("maxr").U32(1000).U32(800).End();
    b.Begin("maxr").U32(2000).U32(1500).End().Begin("payt").U32(96).U8(4).Str("mpa/").End().End();
    b.End().End();
    // Given a single name, Inside yields just that atom around the child, here a bare "hnti" for
    // the movie's own user data.
    b.Begin("udta").Raw(Inside("hnti", RtpDescription(kSdp))).End();
    b.End();
    LoadedTree tree(b.Bytes());
    M4AAtom* movie = tree.Find("moov");
    ASSERT_NE(movie, nullptr);
    // Loading keeps what the file has, the repeated "maxr" included, and does not fill up to the
    // twelve that a new "hinf" gets.
    EXPECT_EQ(ChildTypes(tree.Find("moov.trak.udta.hinf")), "trpy maxr maxr payt");
    EXPECT_EQ(IntegerAt(movie, "moov.trak.udta.hinf.maxr[1].bytes"), 1500u);
    EXPECT_EQ(WriteAtomBytes(tree.File(), movie), b.Bytes());
}

TEST(HintStatistics, PayloadMapIsCounted) {
    // The map is a counted text: the 12 is its length byte, and no zero byte follows the
    // characters.
    ByteVector payt = AtomBuilder().Begin("payt").U32(96).U8(12).Str("MP4A-LATM/90").End().Bytes();
    LoadedTree tree(Inside("moov.trak.udta.hinf", payt));
    M4AAtom* type = tree.Find("moov.trak.udta.hinf.payt");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(TextAt(type, "payt.rtpMap"), "MP4A-LATM/90");
    EXPECT_EQ(WriteAtomBytes(tree.File(), type), payt);
}

TEST(FragmentFlags, OptionalFieldsFollowTheFlags) {
    struct Case {
        const char* type;
        uint32_t flags;
        size_t optionalBytes;  // after version, flags and the leading 32-bit field
        std::vector<const char*> present;
        std::vector<const char*> absent;
    };
    // Flags 0x39 set bits 0x01, 0x08, 0x10 and 0x20, worth 8 + 4 + 4 + 4 = 20 bytes. In "trun" the
    // low bits add single fields and bits 0x100 to 0x800 add a 4-byte column each: 0x301 gives 4 +
    // 3 * 8 = 28 bytes for three samples. With flags 0 the sample table exists but has no columns.
    const Case cases[] = {
        {"tfhd", 0x000039, 20,
         {"baseDataOffset", "defaultSampleDuration", "defaultSampleSize", "defaultSampleFlags"},
         {"sampleDescriptionIndex"}},
        {"tfhd", 0x000002, 4, {"sampleDescriptionIndex"}, {"baseDataOffset", "defaultSampleFlags"}},
        {"tfhd", 0x020000, 0, {}, {"baseDataOffset"}},
        {"trun", 0x000301, 4 + 3 * 8, {"dataOffset", "samples[2].sampleDuration", "samples[2].sampleSize"},
         {"firstSampleFlags", "samples.sampleFlags", "samples.sampleCompositionTimeOffset"}},
        {"trun", 0x000F04, 4 + 3 * 16, {"firstSampleFlags", "samples[2].sampleCompositionTimeOffset"}, {"dataOffset"}},
        {"trun", 0x000000, 0, {"samples"}, {"dataOffset", "samples.sampleSize"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " flags " + std::to_string(c.flags));
        AtomBuilder b;
        b.Begin(c.type).VersionFlags(0, c.flags).U32(3);
        // Running values instead of zeros make swapped or lost bytes visible in the comparison at
        // the end of the loop.
        for (size_t i = 0; i < c.optionalBytes; i++) b.U8(uint8_t(i + 1));
        b.End();
        LoadedTree tree(Inside("moof.traf", b.Bytes()));
        M4AAtom* atom = tree.Find((std::string("moof.traf.") + c.type).c_str());
        ASSERT_NE(atom, nullptr);
        // Not opaque and nothing kept together mean that the flags accounted for the body exactly,
        // neither too long nor too short.
        EXPECT_FALSE(atom->IsOpaque());
        EXPECT_EQ(atom->GetKeptByteCount(), 0u);
        auto has = [&](const char* name) { return HasProperty(atom, (std::string(c.type) + "." + name).c_str()); };
        for (const char* name : c.present) EXPECT_TRUE(has(name)) << name;
        for (const char* name : c.absent) EXPECT_FALSE(has(name)) << name;
        EXPECT_EQ(WriteAtomBytes(tree.File(), atom), b.Bytes());
    }
}

TEST(FragmentFlags, FieldsReadInTheirOrder) {
    AtomBuilder header;
    // The offset does not fit in 32 bits; a reader that took only half of it would also shift the
    // fields behind it.
    header.Begin("tfhd").VersionFlags(0, 0x000039).U32(1).U64(0x100000002ull).U32(1024).U32(200).U32(0x02000000).End();
    LoadedTree headerTree(Inside("moof.traf", header.Bytes()));
    M4AAtom* tfhd = headerTree.Find("moof.traf.tfhd");
    ASSERT_NE(tfhd, nullptr);
    EXPECT_EQ(IntegerAt(tfhd, "tfhd.baseDataOffset"), 0x100000002ull);
    EXPECT_EQ(IntegerAt(tfhd, "tfhd.defaultSampleDuration"), 1024u);
    EXPECT_EQ(IntegerAt(tfhd, "tfhd.defaultSampleSize"), 200u);
    EXPECT_EQ(IntegerAt(tfhd, "tfhd.defaultSampleFlags"), 0x02000000u);

    AtomBuilder run;
    run.Begin("trun").VersionFlags(0, 0x000301).U32(3).U32(0x1234);
    for (uint32_t i = 0; i < 3; i++) run.U32(1024).U32(300 + i);
    run.End();
    // The body is 4 + 4 + 4 + 3 * 8 = 36 bytes. Each row holds the duration before the size, so
    // row 2 ends in 302.
    ASSERT_EQ(run.Size(), 8u + 36u);
    LoadedTree runTree(Inside("moof.traf", run.Bytes()));
    M4AAtom* trun = runTree.Find("moof.traf.trun");
    ASSERT_NE(trun, nullptr);
    EXPECT_EQ(IntegerAt(trun, "trun.dataOffset"), 0x1234u);
    EXPECT_EQ(IntegerAt(trun, "trun.samples[2].sampleSize"), 302u);
}

TEST(FragmentFlags, RealFragmentsComeBackByteForByte) {
    ByteVector image = ReadFileBytes(FixturePath("fragmented.m4a"));
    LoadedTree tree(image);
    uint32_t fragments = 0;
    for (uint32_t i = 0; i < tree.Root()->GetChildAtomCount(); i++) {
        M4AAtom* fragment = tree.Root()->GetChildAtom(i);
        if (!fragment->IsType("moof")) continue;
        SCOPED_TRACE(fragments);
        fragments++;
        M4AAtom* run = fragment->FindAtom("moof.traf.trun");
        ASSERT_NE(run, nullptr);
        EXPECT_FALSE(run->IsOpaque());
        EXPECT_EQ(run->GetKeptByteCount(), 0u);
        EXPECT_TRUE(HasProperty(run, "trun.samples[0].sampleSize"));
        ByteVector original(image.begin() + fragment->GetStart(), image.begin() + fragment->GetEnd());
        EXPECT_EQ(WriteAtomBytes(tree.File(), fragment), original);
    }
    // Without this check a fixture with no "moof" would skip the loop's checks and still pass.
    EXPECT_GT(fragments, 1u);
}

TEST(FragmentFlags, NewFragmentAtomsHaveNoOptionalFields) {
    NewAtoms header("moof.traf.tfhd");
    EXPECT_EQ(header.Written(), AtomBuilder().Begin("tfhd").VersionFlags(0, 0).U32(0).End().Bytes());
    NewAtoms run("moof.traf.trun");
    // A new "trun" has no sample table at all, unlike one loaded with flags 0, where "samples" is
    // found.
    EXPECT_FALSE(HasProperty(run.Atom(), "trun.samples"));
    EXPECT_EQ(run.Written(), AtomBuilder().Begin("trun").VersionFlags(0, 0).U32(0).End().Bytes());
}
