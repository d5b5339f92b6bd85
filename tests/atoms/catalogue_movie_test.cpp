// Movie, track and media atoms: layouts that depend on the version, on the
// body size, on flags and on where the atom sits.

#include <gtest/gtest.h>

#include "SyntheticMovie.h"
#include "catalogue_support.h"
#include "platform/Platform.h"

namespace {

// Builds atoms byte by byte, loads them below the parents named by a path, and checks field values
// and the bytes written back. Tests of one rule run over a table of cases whose sizes or flags
// select the layout. Atoms made through NewAtoms have no source, so they are compared with
// expected default bytes. kUnityMatrix holds the 36 bytes that a new movie header and a new track
// header must both carry.
const ByteVector kUnityMatrix =
    AtomBuilder().U32(0x10000).U32(0).U32(0).U32(0).U32(0x10000).U32(0).U32(0).U32(0).U32(0x40000000).Bytes();

// The body of a loaded atom as written back, without its header.
ByteVector Body(const ByteVector& atom) { return ByteVector(atom.begin() + 8, atom.end()); }

}  // namespace

TEST(VersionedLayout, FieldWidthsFollowTheVersion) {
    struct Case {
        const char* parents;
        const char* type;
        uint8_t version;
        size_t bodySize;
        const char* fieldAfterTimes;  // the first field after the two times
        size_t fieldOffset;
    };
    // Version 1 widens both times and the duration from 4 to 8 bytes, so each body grows by 12 and
    // the field behind the times moves from 4 + 2 * 4 = 12 to 4 + 2 * 8 = 20. Version 2 of "mvhd"
    // is laid out like version 0.
    const Case cases[] = {
        {"moov", "mvhd", 0, 100, "timeScale", 12},
        {"moov", "mvhd", 1, 112, "timeScale", 20},
        {"moov", "mvhd", 2, 100, "timeScale", 12},
        {"moov.trak", "tkhd", 0, 84, "trackId", 12},
        {"moov.trak", "tkhd", 1, 96, "trackId", 20},
        {"moov.trak.mdia", "mdhd", 0, 24, "timeScale", 12},
        {"moov.trak.mdia", "mdhd", 1, 36, "timeScale", 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " version " + std::to_string(c.version));
        AtomBuilder b;
        // The marker lands exactly at fieldOffset, as version and flags already fill 4 bytes. For
        // "mvhd" version 1 that is 4 + 16 + 4 + 88 = 112 bytes.
        b.Begin(c.type).VersionFlags(c.version, 0).Zeros(c.fieldOffset - 4).U32(0x12345678);
        b.Zeros(c.bodySize - c.fieldOffset - 4).End();
        LoadedTree tree(Inside(c.parents, b.Bytes()));
        M4AAtom* atom = tree.Find((std::string(c.parents) + "." + c.type).c_str());
        ASSERT_NE(atom, nullptr);
        EXPECT_FALSE(atom->IsOpaque());
        EXPECT_EQ(atom->GetKeptByteCount(), 0u);
        EXPECT_EQ(IntegerAt(atom, (std::string(c.type) + "." + c.fieldAfterTimes).c_str()), 0x12345678u);
        EXPECT_EQ(WriteAtomBytes(tree.File(), atom), b.Bytes());
    }
}

TEST(VersionedLayout, EditListColumnsFollowTheVersion) {
    for (uint8_t version : {0, 1}) {
        SCOPED_TRACE(version);
        AtomBuilder b;
        b.Begin("elst").VersionFlags(version, 0).U32(2);
        for (uint32_t row = 0; row < 2; row++) {
            if (version == 1) {
                // A version 1 row takes 20 bytes and a version 0 row 12. The media time here needs
                // more than 32 bits, so a narrow read would lose its upper half.
                b.U64(1000 + row).U64(0x100000000ull + row);
            } else {
                b.U32(1000 + row).U32(row);
            }
            b.U16(1).U16(0);
        }
        b.End();
        LoadedTree tree(Inside("moov.trak.edts", b.Bytes()));
        M4AAtom* list = tree.Find("moov.trak.edts.elst");
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(IntegerAt(list, "elst.entries[1].segmentDuration"), 1001u);
        EXPECT_EQ(IntegerAt(list, "elst.entries[1].mediaTime"), version == 1 ? 0x100000001ull : 1u);
        EXPECT_EQ(IntegerAt(list, "elst.entries[1].mediaRate"), 1u);
        EXPECT_EQ(WriteAtomBytes(tree.File(), list), b.Bytes());
    }
}

TEST(VersionedLayout, NewHeadersCarryTheirDefaults) {
    uint64_t before = GetMp4Time();
    NewAtoms movie("moov.mvhd");
    ByteVector body = Body(movie.Written());
    ASSERT_EQ(body.size(), 100u);
    EXPECT_EQ(body[0], 0);  // version 0
    uint32_t created = ReadBigEndian32(body, 4);
    // The time was taken before the atom was made, so it is a lower bound; the 5 allows for a slow
    // run. Version 0 stores 32 bits, hence the casts.
    EXPECT_GE(created, uint32_t(before));
    EXPECT_LE(created, uint32_t(before) + 5);
    EXPECT_EQ(ReadBigEndian32(body, 8), created);
    EXPECT_EQ(ReadBigEndian32(body, 12), 1000u);         // time scale
    EXPECT_EQ(ReadBigEndian32(body, 20), 0x00010000u);   // rate 1.0
    EXPECT_EQ(body[24], 1);                              // volume 1.0
    EXPECT_EQ(body[25], 0);
    EXPECT_EQ(ByteVector(body.begin() + 26, body.begin() + 36), ByteVector(10, 0));
    // The matrix follows the 10 reserved bytes, 26 to 35, and fills 36 to 71. In the track header
    // below it starts at 40 instead.
    EXPECT_EQ(ByteVector(body.begin() + 36, body.begin() + 72), kUnityMatrix);
    EXPECT_EQ(ReadBigEndian32(body, 96), 1u);            // next track ID

    NewAtoms track("moov.trak.tkhd");
    body = Body(track.Written());
    ASSERT_EQ(body.size(), 84u);
    EXPECT_GE(ReadBigEndian32(body, 4), uint32_t(before));
    EXPECT_EQ(ByteVector(body.begin() + 38, body.begin() + 40), ByteVector(2, 0));
    EXPECT_EQ(ByteVector(body.begin() + 40, body.begin() + 76), kUnityMatrix);

    NewAtoms media("moov.trak.mdia.mdhd");
    body = Body(media.Written());
    ASSERT_EQ(body.size(), 24u);
    EXPECT_GE(ReadBigEndian32(body, 8), uint32_t(before));
}

TEST(FileType, BrandCountComesFromTheBodySize) {
    struct Case {
        size_t bodySize;
        uint32_t brands;
    };
    // The first 8 bytes are not compatible brands, and each brand takes 4: (24 - 8) / 4 = 4. With
    // 14 bytes, 6 remain, which make one brand and 2 spare bytes that still come back. A body of 4
    // is shorter than the fixed part; it counts 0 brands and is also written unchanged.
    const Case cases[] = {{24, 4}, {8, 0}, {14, 1}, {4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bodySize);
        AtomBuilder b;
        b.Begin("ftyp");
        for (size_t i = 0; i < c.bodySize; i++) b.U8(uint8_t('a' + i % 26));
        b.End();
        LoadedTree tree(AtomBuilder().Raw(b.Bytes()).Begin("moov").End().Bytes());
        M4AAtom* fileType = tree.Find("ftyp");
        ASSERT_NE(fileType, nullptr);
        EXPECT_EQ(IntegerAt(fileType, "ftyp.compatibleBrandsCount"), c.brands);
        EXPECT_EQ(WriteAtomBytes(tree.File(), fileType), b.Bytes());
    }
    AtomBuilder brands;
    // The list is 12 bytes long, so it holds three brands and index 2 is the last.
    brands.Begin("ftyp").Str("M4A ").U32(0x200).Str("M4A isommp42").End();
    LoadedTree tree(brands.Bytes());
    EXPECT_EQ(TextAt(tree.Find("ftyp"), "ftyp.compatibleBrands[2].brand"), "mp42");
}

TEST(FileType, NewOneNamesMp42AndIsom) {
    NewAtoms fileType("ftyp");
    AtomBuilder expected;
    expected.Begin("ftyp").Str("mp42").U32(0).Str("mp42isom").End();
    EXPECT_EQ(fileType.Written(), expected.Bytes());
}

TEST(DataReference, LocationFollowsFlagBitZero) {
    auto reference = [](uint32_t flags, const char* location) {
        AtomBuilder b;
        b.Begin("url ").VersionFlags(0, flags);
        // A null location leaves the field out altogether, while an empty one still writes its
        // zero byte; the last case below depends on that difference.
        if (location) b.Str(location).U8(0);
        return b.End().Bytes();
    };
    struct Case {
        const char* name;
        uint32_t flagsRead;
        const char* locationRead;
        const char* locationSet;  // none: left as read
        ByteVector written;
    };
    // Setting a location clears bit 0 and leaves the other flags alone: 0x000101 becomes 0x000100.
    // An empty text counts as set too, so flags 1 become 0 and one zero byte is added.
    const Case cases[] = {
        {"same file", 0x000001, nullptr, nullptr, reference(0x000001, nullptr)},
        {"other file", 0x000000, "media.mp4", nullptr, reference(0x000000, "media.mp4")},
        {"moved to another file", 0x000101, nullptr, "x.mp4", reference(0x000100, "x.mp4")},
        {"empty location counts", 0x000001, nullptr, "", reference(0x000000, "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteVector url = reference(c.flagsRead, c.locationRead);
        ByteVector dref = AtomBuilder().Begin("dref").VersionFlags(0, 0).U32(1).Raw(url).End().Bytes();
        LoadedTree tree(Inside("moov.trak.mdia.minf.dinf", dref));
        M4AAtom* atom = tree.Find("moov.trak.mdia.minf.dinf.dref.url ");
        ASSERT_NE(atom, nullptr);
        EXPECT_EQ(atom->GetKeptByteCount(), 0u);
        // Null means the atom is left as read, so the first two cases check that writing alone
        // changes neither flags nor location.
        if (c.locationSet) static_cast<M4AStringProperty*>(PropertyAt(atom, "url .location"))->SetValue(c.locationSet);
        EXPECT_EQ(WriteAtomBytes(tree.File(), atom), c.written);
    }
}

TEST(DataReference, UrnLocationOnlyWhenBytesRemain) {
    AtomBuilder nameOnly, both;
    nameOnly.Begin("urn ").VersionFlags(0, 0).Str("urn:x").U8(0).End();
    both.Begin("urn ").VersionFlags(0, 0).Str("urn:x").U8(0).Str("here").U8(0).End();
    for (const ByteVector& urn : {nameOnly.Bytes(), both.Bytes()}) {
        ByteVector dref = AtomBuilder().Begin("dref").VersionFlags(0, 0).U32(1).Raw(urn).End().Bytes();
        LoadedTree tree(Inside("moov.trak.mdia.minf.dinf", dref));
        M4AAtom* atom = tree.Find("moov.trak.mdia.minf.dinf.dref.urn ");
        ASSERT_NE(atom, nullptr);
        EXPECT_EQ(TextAt(atom, "urn .name"), "urn:x");
        // A missing location reads as an empty text, yet it is not written: the 18-byte atom must
        // not come back as 19 bytes with an extra zero.
        EXPECT_EQ(TextAt(atom, "urn .location"), urn.size() == nameOnly.Size() ? "" : "here");
        EXPECT_EQ(WriteAtomBytes(tree.File(), atom), urn);
    }
}

TEST(TrackReference, EntryCountComesFromTheBodySize) {
    AtomBuilder b;
    // The body has no count field. Its 14 bytes give 14 / 4 = 3 entries, and the 2 spare bytes are
    // kept and written back behind them.
    b.Begin("hint").U32(3).U32(7).U32(9).Zeros(2).End();
    LoadedTree tree(Inside("moov.trak.tref", b.Bytes()));
    M4AAtom* hint = tree.Find("moov.trak.tref.hint");
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(IntegerAt(hint, "hint.entryCount"), 3u);
    EXPECT_EQ(IntegerAt(hint, "hint.entries[2].trackId"), 9u);
    EXPECT_EQ(WriteAtomBytes(tree.File(), hint), b.Bytes());
}

TEST(FreeSpace, ClaimsItsSpaceWithoutWritingIt) {
    for (const char* type : {"free", "skip"}) {
        SCOPED_TRACE(type);
        AtomBuilder b;
        b.Begin("moov").End().Begin(type).Raw(ByteVector(100, 0xEE)).End();
        LoadedTree tree(b.Bytes());
        M4AAtom* space = tree.Find(type);
        ASSERT_NE(space, nullptr);
        EXPECT_EQ(space->GetKeptByteCount(), 0u);
        EXPECT_EQ(space->GetSize(), 100u);

        // The file is first filled with 200 bytes of 0x11, and the atom goes over them at 20. Only
        // bytes 20 to 27, the header, may change; 28 to 127 must stay 0x11, neither zeroed nor
        // replaced by the 0xEE that was loaded.
        const size_t position = 20;
        ByteVector written = CaptureWrites(tree.File(), [&] {
            tree.File().WriteBytes(ByteVector(200, 0x11).data(), 200);
            tree.File().SetPosition(position);
            space->Write();
            // The position still moves past the whole atom, 8 + 100 bytes, so that whatever is
            // written next does not land in the free space.
            EXPECT_EQ(tree.File().GetPosition(), position + 108);
        });
        ByteVector expected(200, 0x11);
        AtomBuilder header;
        header.U32(108).Str(type);
        std::copy(header.Bytes().begin(), header.Bytes().end(), expected.begin() + position);
        EXPECT_EQ(written, expected);
    }
}

TEST(FreeSpace, MediaDataIsNeitherHeldNorWritten) {
    AtomBuilder b;
    b.Begin("moov").End().Begin("mdat").Raw(ByteVector(64, 0x5A)).End();
    LoadedTree tree(b.Bytes());
    M4AAtom* media = tree.Find("mdat");
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(media->GetKeptByteCount(), 0u);
    // Write emits not even a header for "mdat".
    EXPECT_TRUE(WriteAtomBytes(tree.File(), media).empty());
}

TEST(UserData, HintStatisticsOnlyInATrack) {
    ByteVector hinf = AtomBuilder().Begin("hinf").Begin("tmin").U32(5).End().End().Bytes();
    struct Case {
        const char* parents;
        const char* userData;
        bool typed;  // else kept as it stands, as an unrecognised atom
    };
    // The same bytes are a typed "hinf" below a track but an unrecognised atom below the movie, so
    // the parent chain decides and not the type alone. Either way they come back unchanged.
    const Case cases[] = {{"moov", "moov.udta", false}, {"moov.trak", "moov.trak.udta", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.userData);
        LoadedTree tree(Inside(std::string(c.parents) + ".udta", hinf));
        M4AAtom* userData = tree.Find(c.userData);
        ASSERT_NE(userData, nullptr);
        ASSERT_EQ(ChildTypes(userData), "hinf");
        EXPECT_EQ(userData->GetChildAtom(0)->IsUnrecognised(), !c.typed);
        EXPECT_EQ(WriteAtomBytes(tree.File(), userData->GetChildAtom(0)), hinf);
    }
}

TEST(MediaHeaders, NewVideoHeaderHasFlagsOne) {
    NewAtoms header("moov.trak.mdia.minf.vmhd");
    AtomBuilder expected;
    // Flags are 1 here, while the other new atoms with flags checked above start at 0.
    expected.Begin("vmhd").VersionFlags(0, 1).Zeros(8).End();
    EXPECT_EQ(header.Written(), expected.Bytes());
}
