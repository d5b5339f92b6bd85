// Sample table and sample description atoms: tables whose presence, row count
// or columns are derived rather than stored, and the defaults of new entries.

#include <gtest/gtest.h>

#include "catalogue_support.h"

namespace {

// Loads one atom placed in a sample table and checks that it comes back unchanged.
struct SampleTableChild {
    // Throws when the atom did not load, so a test fails by exception here and its body can use
    // atom without a null check.
    SampleTableChild(const ByteVector& bytes, const char* type)
        : tree(Inside(kSampleTablePath, bytes)), atom(tree.Find((kSampleTablePath + "." + type).c_str())) {
        if (!atom) throw std::runtime_error(std::string("not loaded: ") + type);
    }
    // Writes the one atom without the parents it was loaded in, which is why the result compares
    // directly with the bytes the test built.
    ByteVector Written() { return WriteAtomBytes(tree.File(), atom); }

    // Must stay declared before atom: members are initialised in declaration order, and atom is
    // looked up in the tree.
    LoadedTree tree;
    M4AAtom* atom;
};

}  // namespace

TEST(SampleSize, TableOnlyWithoutACommonSize) {
    struct Case {
        uint32_t sampleSize;
        size_t bodySize;
    };
    // With a common size the body is 4 bytes of version and flags, 4 of size and 4 of count, 12 in
    // all. A size of 0 adds 500 rows of 4 bytes, giving 2012.
    for (const Case& c : {Case{1024, 12}, Case{0, 2012}}) {
        SCOPED_TRACE(c.sampleSize);
        AtomBuilder b;
        b.Begin("stsz").VersionFlags(0, 0).U32(c.sampleSize).U32(500);
        if (c.sampleSize == 0) {
            for (uint32_t i = 0; i < 500; i++) b.U32(100 + i);
        }
        b.End();
        ASSERT_EQ(b.Size(), 8 + c.bodySize);
        SampleTableChild table(b.Bytes(), "stsz");
        EXPECT_EQ(table.atom->GetKeptByteCount(), 0u);
        M4ATableProperty* entries = static_cast<M4ATableProperty*>(PropertyAt(table.atom, "stsz.entries"));
        // The stored count is 500 in both cases, but a common size leaves the column without rows,
        // so the row count cannot be taken from the count field alone.
        EXPECT_EQ(entries->GetColumn(0)->GetCount(), c.sampleSize == 0 ? 500u : 0u);
        if (c.sampleSize == 0) {
            // Rows hold 100 + i, so the last one, 499, holds 599.
            EXPECT_EQ(IntegerAt(table.atom, "stsz.entries[499].sampleSize"), 599u);
        }
        EXPECT_EQ(table.Written(), b.Bytes());
    }
}

TEST(SampleSize, CommonSizeSetLaterDropsTheTable) {
    AtomBuilder b;
    b.Begin("stsz").VersionFlags(0, 0).U32(0).U32(2).U32(5).U32(6).End();
    SampleTableChild table(b.Bytes(), "stsz");
    // Setting a size other than 0 must drop both rows on writing, while the sample count of 2
    // stays: the body shrinks from 20 bytes to 12.
    static_cast<M4AIntegerProperty*>(PropertyAt(table.atom, "stsz.sampleSize"))->SetValue(5);
    AtomBuilder expected;
    expected.Begin("stsz").VersionFlags(0, 0).U32(5).U32(2).End();
    EXPECT_EQ(table.Written(), expected.Bytes());
}

TEST(SampleToChunk, FirstSampleOfEachRun) {
    AtomBuilder b;
    b.Begin("stsc").VersionFlags(0, 0).U32(3);
    // Each row gives a first chunk, the samples per chunk and a description index.
    b.U32(1).U32(10).U32(1).U32(5).U32(7).U32(1).U32(9).U32(3).U32(1);
    b.End();
    SampleTableChild table(b.Bytes(), "stsc");
    // A run lasts until the next row's first chunk. Chunks 1 to 4 hold 10 samples each, so the
    // second run starts at 1 + 4 * 10 = 41; chunks 5 to 8 hold 7 each, so the third starts at 41 +
    // 4 * 7 = 69.
    const uint64_t expected[] = {1, 41, 69};
    for (uint32_t row = 0; row < 3; row++) {
        std::string path = "stsc.entries[" + std::to_string(row) + "].firstSample";
        EXPECT_EQ(IntegerAt(table.atom, path.c_str()), expected[row]) << row;
    }
    // firstSample is derived, so it must not turn up as a fourth column in the written rows.
    EXPECT_EQ(table.Written(), b.Bytes());
}

TEST(DegradationPriority, CountComesFromTheBodySize) {
    struct Case {
        size_t bodySize;
        uint32_t priorities;
    };
    // After 4 bytes of version and flags each priority takes 2 bytes: 14 gives 10 / 2 = 5, 15
    // gives 5 with one byte over, and 4 gives none.
    for (const Case& c : {Case{14, 5}, Case{15, 5}, Case{4, 0}}) {
        SCOPED_TRACE(c.bodySize);
        AtomBuilder b;
        b.Begin("stdp").VersionFlags(0, 0);
        for (size_t i = 4; i < c.bodySize; i++) b.U8(uint8_t(i));
        b.End();
        SampleTableChild table(b.Bytes(), "stdp");
        EXPECT_EQ(IntegerAt(table.atom, "stdp.entryCount"), c.priorities);
        // For the 15-byte body this also proves that the odd last byte is written back.
        EXPECT_EQ(table.Written(), b.Bytes());
    }
}

TEST(DegradationPriority, BodyShorterThanItsHeaderIsKeptAsItIs) {
    AtomBuilder b;
    b.Begin("stdp").U8(0).U8(1).U8(2).End();
    // The atom that follows supplies bytes to read by mistake: a reader that took the full 4-byte
    // header from this 3-byte body would run into it.
    ByteVector followed = AtomBuilder().Raw(b.Bytes()).Begin("stco").VersionFlags(0, 0).U32(0).End().Bytes();
    SampleTableChild table(followed, "stdp");
    // The count must not come from an unsigned 3 - 4, which would wrap to a huge number.
    EXPECT_EQ(IntegerAt(table.atom, "stdp.entryCount"), 0u);
    EXPECT_EQ(table.Written(), b.Bytes());
}

TEST(SampleDescription, EntryCountIsTheNumberOfEntries) {
    AtomBuilder entries;
    entries.Begin("mp4a").Zeros(6).U16(1).Zeros(8).U16(2).U16(16).Zeros(4).U16(44100).Zeros(2).End();
    // Seven bytes are fewer than the 8-byte header of a sample entry, yet the atom still counts as
    // an entry and is written back unchanged.
    entries.Begin("alac").Raw(ByteVector{1, 2, 3, 4, 5, 6, 7}).End();
    // The stored count of 5 is wrong on purpose; the two entries present decide both the value
    // read and the one written.
    ByteVector stored = AtomBuilder().Begin("stsd").VersionFlags(0, 0).U32(5).Raw(entries.Bytes()).End().Bytes();
    SampleTableChild description(stored, "stsd");
    EXPECT_EQ(IntegerAt(description.atom, "stsd.entryCount"), 2u);
    EXPECT_EQ(IntegerAt(description.atom, "stsd.mp4a.timeScale"), 44100u);
    ByteVector expected = AtomBuilder().Begin("stsd").VersionFlags(0, 0).U32(2).Raw(entries.Bytes()).End().Bytes();
    EXPECT_EQ(description.Written(), expected);
}

TEST(SampleEntries, NewEntriesCarryTheirDefaults) {
    struct Case {
        const char* type;
        ByteVector fields;  // the body before the first child
        const char* children;
    };
    const ByteVector entryHeader = {0, 0, 0, 0, 0, 0, 0, 1};
    auto with = [&](const ByteVector& rest) {
        ByteVector fields = entryHeader;
        fields.insert(fields.end(), rest.begin(), rest.end());
        return fields;
    };
    ByteVector visual = with(AtomBuilder().Zeros(16).U16(0).U16(0).Raw(ByteVector{0, 0x48, 0, 0, 0, 0x48, 0, 0, 0, 0,
        0, 0, 0, 1}).Zeros(32).Raw(ByteVector{0, 0x18, 0xFF, 0xFF}).Bytes());
    // The encrypted types have the same fields as their plain counterparts and differ only in the
    // extra "sinf" child.
    const Case cases[] = {
        {"mp4a", with(AtomBuilder().Zeros(8).U16(2).U16(16).Zeros(4).U16(0).Zeros(2).Bytes()), "esds"},
        {"enca", with(AtomBuilder().Zeros(8).U16(2).U16(16).Zeros(4).U16(0).Zeros(2).Bytes()), "esds sinf"},
        {"mp4s", entryHeader, "esds"},
        {"mp4v", visual, "esds"},
        {"encv", visual, "esds sinf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        NewAtoms entry(kSampleTablePath + ".stsd." + c.type);
        EXPECT_EQ(ChildTypes(entry.Atom()), c.children);
        ByteVector written = entry.Written();
        // Stops the case here, since the iterators below would otherwise run past the end of a
        // short result.
        ASSERT_GE(written.size(), 8 + c.fields.size());
        EXPECT_EQ(ByteVector(written.begin() + 8, written.begin() + 8 + c.fields.size()), c.fields);
    }
}

TEST(SampleEntries, RepeatedNameFindsTheFirstField) {
    NewAtoms entry(kSampleTablePath + ".stsd.mp4a");
    // The length shows which field was found: a later match of another size would fail.
    EXPECT_EQ(BytesAt(entry.Atom(), "mp4a.reserved2").size(), 8u);
}

TEST(SampleTable, NewTableHasFiveEmptyChildren) {
    NewAtoms table("moov.trak.mdia.minf.stbl");
    // The types are joined in child order, so this fixes the order as well as the set.
    EXPECT_EQ(ChildTypes(table.Atom()), "stsd stts stsz stsc stco");
}

TEST(ProtectionScheme, SelectiveEncryptionBitFields) {
    AtomBuilder b;
    b.Begin("iSFM").VersionFlags(0, 0).U8(0x80).U8(4).U8(8).End();
    // The fields before the first child take 6 + 2 + 16 + 2 + 2 = 28 bytes; with any other length
    // "sinf" would not start where the children are read.
    ByteVector entry = AtomBuilder().Begin("enca").Zeros(6).U16(1).Zeros(16).U16(0).Zeros(2)
        .Raw(Inside("sinf.schi", b.Bytes())).End().Bytes();
    ByteVector stsd = AtomBuilder().Begin("stsd").VersionFlags(0, 0).U32(1).Raw(entry).End().Bytes();
    SampleTableChild description(stsd, "stsd");
    M4AAtom* format = description.atom->FindAtom("stsd.enca.sinf.schi.iSFM");
    ASSERT_NE(format, nullptr);
    // The byte 0x80 is split into its top bit, 1, and seven reserved bits, 0.
    EXPECT_EQ(IntegerAt(format, "iSFM.selective-encryption"), 1u);
    EXPECT_EQ(IntegerAt(format, "iSFM.reserved"), 0u);
    EXPECT_EQ(IntegerAt(format, "iSFM.key-indicator-length"), 4u);
    EXPECT_EQ(IntegerAt(format, "iSFM.IV-length"), 8u);
    EXPECT_EQ(WriteAtomBytes(description.tree.File(), format), b.Bytes());
}
