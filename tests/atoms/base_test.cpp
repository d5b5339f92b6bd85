// The generic atom machinery: headers, keeping what it does not understand,
// the factory, the root's write passes and path lookup.

#include <gtest/gtest.h>

#include <typeinfo>

#include "TreeIO.h"

namespace {

// Builds small atom files in memory, loads them as trees and checks what the atoms report, write
// back or yield to a path; the last test reads a fixture instead. MovieFile puts the movie header
// first in moov, so a test's own children start at index 1. Round trips compare written bytes with
// the source, while the write pass test compares what the root emits. Errors arrive as M4AError
// pointers, and the catching test must hand them to ReleaseError.
ByteVector MovieHeaderBody() {
    AtomBuilder b;
    // The body is 4 + 5 * 4 + 2 + 70 + 4 = 100 bytes, the full length of a version 0 "mvhd", so
    // nothing is left over unless a test adds it.
    b.VersionFlags(0, 0).U32(1).U32(2).U32(1000).U32(5000).U32(0x00010000).U16(0x0100).Zeros(70).U32(2);
    return b.Bytes();
}

// ftyp + moov(mvhd + extra) + mdat, with the given children appended to moov.
ByteVector MovieFile(const ByteVector& extraMovieChildren) {
    AtomBuilder b;
    b.Begin("ftyp").Str("M4A ").U32(0).Str("M4A ").End();
    b.Begin("moov").Begin("mvhd").Raw(MovieHeaderBody()).End().Raw(extraMovieChildren).End();
    b.Begin("mdat").Zeros(16).End();
    return b.Bytes();
}

}  // namespace

TEST(AtomHeader, ReadsEveryHeaderForm) {
    struct Case {
        const char* name;
        ByteVector atom;
        uint64_t bodySize;
    };
    // The headers take 8, 16, 24 and 32 bytes: a 64-bit size adds 8, and the extended type of a
    // "uuid" adds 16. The first 16 zeros in the "uuid" atoms are that type, so only the 3 after
    // them count as body.
    AtomBuilder plain, large, uuid, largeUuid;
    plain.Begin("abcd").Zeros(5).End();
    large.Begin64("abcd").Zeros(5).End();
    uuid.Begin("uuid").Zeros(16).Zeros(3).End();
    largeUuid.Begin64("uuid").Zeros(16).Zeros(3).End();
    const Case cases[] = {
        {"32-bit size", plain.Bytes(), 5},
        {"64-bit size", large.Bytes(), 5},
        {"uuid", uuid.Bytes(), 3},
        {"uuid with 64-bit size", largeUuid.Bytes(), 3},
    };
    for (const Case& c : cases) {
        LoadedTree tree(MovieFile(c.atom));
        M4AAtom* movie = tree.Find("moov");
        ASSERT_NE(movie, nullptr) << c.name;
        ASSERT_EQ(movie->GetChildAtomCount(), 2u) << c.name;
        M4AAtom* atom = movie->GetChildAtom(1);
        EXPECT_TRUE(atom->IsUnrecognised()) << c.name;
        EXPECT_EQ(atom->GetSize(), c.bodySize) << c.name;
        EXPECT_EQ(atom->GetEnd() - atom->GetStart(), c.atom.size()) << c.name;
    }
}

TEST(AtomHeader, SizeZeroRunsToEndOfFile) {
    ByteVector image = MovieFile({});
    AtomBuilder tail;
    // Written without Begin and End so that the size field really holds 0. Size and type take 8
    // bytes, leaving a body of 40.
    tail.U32(0).Str("mdat").Zeros(40);
    image.insert(image.end(), tail.Bytes().begin(), tail.Bytes().end());
    LoadedTree tree(image);
    M4AAtom* root = tree.Root();
    // MovieFile already ends in an "mdat", and a path without an index finds the first, so the
    // appended atom is taken by position.
    M4AAtom* last = root->GetChildAtom(root->GetChildAtomCount() - 1);
    EXPECT_TRUE(last->IsType("mdat"));
    EXPECT_EQ(last->GetEnd(), image.size());
    EXPECT_EQ(last->GetSize(), 40u);
}

TEST(AtomReading, UnknownBytesComeBackUnchanged) {
    AtomBuilder trailing, truncated, tooSmall, unknownChild, misplacedKnownChild;
    // Bytes after the properties of an atom that expects no children.
    trailing.Begin("moov").Begin("mvhd").Raw(MovieHeaderBody()).Str("extra").End().End();
    // Properties that run past the end of their atom.
    truncated.Begin("moov").Begin("mvhd").Raw(MovieHeaderBody()).End().Begin("trak").Begin("tkhd").VersionFlags(0, 1)
        .U32(7).End().End().End();
    // A child whose size is smaller than its own header ends the children; the rest is kept.
    tooSmall.Begin("moov").Begin("mvhd").Raw(MovieHeaderBody()).End().U32(3).Str("abcd").Zeros(12).End();
    // An unrecognised child stays with its body.
    unknownChild.Begin("moov").Begin("mvhd").Raw(MovieHeaderBody()).End().Begin("xyz1").Str("hello").End().End();
    // A known type where the parent does not expect it: movie-level keyed metadata.
    misplacedKnownChild.Begin("moov").Begin("mvhd").Raw(MovieHeaderBody()).End().Begin("meta").VersionFlags(0, 0)
        .Begin("hdlr").VersionFlags(0, 0).U32(0).Str("mdta").Zeros(13).End()
        .Begin("keys").VersionFlags(0, 0).U32(1).U32(12).Str("mdtaabcd").End().End().End();
    for (const ByteVector& movie : {trailing.Bytes(), truncated.Bytes(), tooSmall.Bytes(), unknownChild.Bytes(),
                                    misplacedKnownChild.Bytes()}) {
        AtomBuilder file;
        file.Begin("ftyp").Str("M4A ").U32(0).End().Raw(movie).Begin("mdat").End();
        LoadedTree tree(file.Bytes());
        M4AAtom* moov = tree.Find("moov");
        ASSERT_NE(moov, nullptr);
        EXPECT_EQ(WriteAtomBytes(tree.File(), moov), movie);
    }
}

TEST(AtomReading, TruncatedAtomIsOpaque) {
    AtomBuilder movie;
    movie.Begin("moov").Begin("mvhd").VersionFlags(0, 0).U32(1).End().End();
    LoadedTree tree(movie.Bytes());
    M4AAtom* header = tree.Find("moov.mvhd");
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(header->IsOpaque());
    // The kept bytes include the 4 of version and flags, although those did fit: a body that ends
    // before its fields do is kept whole.
    EXPECT_EQ(header->GetKeptByteCount(), 8u);
}

TEST(AtomReading, ExpectedTypesOnlyUnderTheirParents) {
    AtomBuilder children;
    children.Begin("free").Zeros(4).End().Begin("xyz1").Zeros(2).End();
    LoadedTree tree(MovieFile(children.Bytes()));
    M4AAtom* movie = tree.Find("moov");
    // The unknown "xyz1" stays, but "free" is a known type that moov does not expect, and it is
    // dropped on loading.
    ASSERT_EQ(movie->GetChildAtomCount(), 2u);
    EXPECT_TRUE(movie->GetChildAtom(0)->IsType("mvhd"));
    EXPECT_TRUE(movie->GetChildAtom(1)->IsType("xyz1"));
}

TEST(AtomFactory, MakesTheClassOfEachType) {
    // The caller owns what CreateAtom returns. typeid on the dereferenced pointers compares
    // dynamic classes: one class serves both types, told apart by the stored type.
    std::unique_ptr<M4AAtom> skip(CreateAtom(nullptr, "skip"));
    std::unique_ptr<M4AAtom> freeSpace(CreateAtom(nullptr, "free"));
    EXPECT_TRUE(skip->IsType("skip"));
    EXPECT_EQ(typeid(*skip), typeid(*freeSpace));

    std::unique_ptr<M4AAtom> sync(CreateAtom(nullptr, "sync"));
    std::unique_ptr<M4AAtom> hint(CreateAtom(nullptr, "hint"));
    EXPECT_EQ(typeid(*sync), typeid(*hint));
    EXPECT_TRUE(sync->IsType("sync"));
    EXPECT_TRUE(hint->IsType("hint"));

    // The factory matches types by case, so "Moov" is unknown and gets the plain base class. Path
    // lookup differs: "MOOV" finds moov there.
    for (const char* unknown : {"abcd", "Moov"}) {
        std::unique_ptr<M4AAtom> atom(CreateAtom(nullptr, unknown));
        EXPECT_TRUE(atom->IsUnrecognised()) << unknown;
        EXPECT_TRUE(atom->IsType(unknown)) << unknown;
        EXPECT_EQ(typeid(*atom), typeid(M4AAtom)) << unknown;
    }
    std::unique_ptr<M4AAtom> root(CreateAtom(nullptr, nullptr));
    EXPECT_NE(dynamic_cast<M4ARootAtom*>(root.get()), nullptr);
    EXPECT_TRUE(root->IsType("\0\0\0\0"));
}

TEST(RootAtom, WritePassesChooseTheirAtoms) {
    AtomBuilder b;
    b.Begin("ftyp").Str("M4A ").U32(0).End();
    b.Begin("free").Zeros(3).End();
    b.Begin("mdat").Zeros(4).End();
    b.Begin("moov").Begin("mvhd").Raw(MovieHeaderBody()).End().End();
    b.Begin("udta").End();
    LoadedTree tree(b.Bytes());
    M4ARootAtom* root = tree.Root();
    ASSERT_EQ(root->GetChildAtomCount(), 5u);
    ByteVector type = TopLevelAtomBytes(b.Bytes(), "ftyp");
    ByteVector movie = TopLevelAtomBytes(b.Bytes(), "moov");
    ByteVector userData = TopLevelAtomBytes(b.Bytes(), "udta");
    const ByteVector emptyMediaHeader = {0, 0, 0, 8, 'm', 'd', 'a', 't'};

    auto concat = [](std::initializer_list<ByteVector> parts) {
        ByteVector all;
        for (const ByteVector& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    ByteVector saved = CaptureWrites(tree.File(), [&] {
        // A plain save begins the last "mdat" itself, then FinishWrite adds moov and udta, which
        // stand behind it. "ftyp" and "free" stand before it and are not written by these calls.
        root->GetChildAtom(root->IndexOfLastMdat())->BeginWrite();
        root->FinishWrite();
    });
    EXPECT_EQ(saved, concat({emptyMediaHeader, movie, userData}));

    ByteVector optimized = CaptureWrites(tree.File(), [&] {
        // This pass includes "ftyp" and moves the media data to the end, though "mdat" precedes
        // moov in the tree. No samples are written between the two calls, so the "mdat" is a bare
        // header of size 8.
        root->BeginOptimizedWrite();
        root->FinishOptimizedWrite();
    });
    EXPECT_EQ(optimized, concat({type, movie, userData, emptyMediaHeader}));
}

TEST(RootAtom, MissingMediaDataIsAnIndexError) {
    AtomBuilder b;
    b.Begin("ftyp").Str("M4A ").U32(0).End();
    b.Begin("moov").Begin("mvhd").Raw(MovieHeaderBody()).End().End();
    LoadedTree tree(b.Bytes());
    M4ARootAtom* root = tree.Root();
    EXPECT_EQ(root->IndexOfLastMdat(), kNoChildIndex);
    try {
        // The optimized pass cannot begin without an "mdat": it raises a range error instead of
        // writing a file that has no media data.
        CaptureWrites(tree.File(), [root] { root->BeginOptimizedWrite(); });
        FAIL() << "no error raised";
    } catch (M4AError* error) {
        EXPECT_EQ(error->errorNumber, kErrorNumberRange);
        ReleaseError(error);
    }
}

// A parent takes over the child it is given, even when it cannot store it.
TEST(AtomTree, ChildThatCannotBeStoredIsDestroyed) {
    struct WatchedAtom : M4AAtom {
        explicit WatchedAtom(bool* destroyed) : M4AAtom("abcd"), destroyed(destroyed) {}
        ~WatchedAtom() override { *destroyed = true; }
        bool* destroyed;
    };
    M4AAtom parent("udta");
    bool destroyed = false;
    try {
        // Position 1 is past the end of an empty parent. The test keeps no pointer to the child,
        // so the parent must delete it before the error leaves; a caller that deleted it too would
        // free it twice.
        parent.InsertChildAtom(new WatchedAtom(&destroyed), 1);
        FAIL() << "no error raised";
    } catch (M4AError* error) {
        EXPECT_EQ(error->errorNumber, kErrorNumberRange);
        ReleaseError(error);
    }
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(parent.GetChildAtomCount(), 0u);
}

TEST(PathLookup, FindsAtomsAndProperties) {
    AtomBuilder children;
    // The children of moov become mvhd 0, trak 1, xyz1 2 and trak 3. In the second "tkhd" the 42
    // lands at offset 12, behind 4 bytes of version and flags and 8 of times.
    children.Begin("trak").Begin("tkhd").VersionFlags(0, 0).Zeros(80).End().End();
    children.Begin("xyz1").End();
    children.Begin("trak").Begin("tkhd").VersionFlags(0, 0).Zeros(8).U32(42).Zeros(68).End().End();
    LoadedTree tree(MovieFile(children.Bytes()));
    M4AAtom* movie = tree.Find("moov");
    struct AtomCase {
        const char* path;
        M4AAtom* expected;
    };
    // An index counts only atoms that match the name, so "trak[1]" is child 3. Atom names ignore
    // case and may be shortened, a missing index means 0, and a trailing dot is accepted.
    const AtomCase atoms[] = {
        {"moov", movie},
        {"MOOV", movie},
        {"moov.", movie},
        {"moov.trak[1]", movie->GetChildAtom(3)},
        {"moov.*[0]", movie->GetChildAtom(0)},
        {"moov.*", movie->GetChildAtom(0)},
        {"moov.tra.tkh", movie->GetChildAtom(1)->GetChildAtom(0)},
        {"moov.trak[2]", nullptr},
        {"moov.mdia", nullptr},
    };
    for (const AtomCase& c : atoms) EXPECT_EQ(tree.Find(c.path), c.expected) << c.path;

    struct PropertyCase {
        const char* path;
        bool found;
    };
    // Property names also ignore case but are otherwise stricter: a shortened name or a trailing
    // dot finds nothing, and neither does a path that stops at an atom.
    const PropertyCase properties[] = {
        {"moov.mvhd.timeScale", true},
        {"moov.mvhd.TIMESCALE", true},
        {"moov.mvhd", false},
        {"moov.mvhd.timeScale.", false},
        {"moov.mvhd.timeScal", false},
        {"moov.trak[1].tkhd.trackId", true},
    };
    for (const PropertyCase& c : properties) {
        EXPECT_EQ(tree.File().FindPropertyByPath(c.path) != nullptr, c.found) << c.path;
    }
    M4AProperty* trackId = tree.File().FindPropertyByPath("moov.trak[1].tkhd.trackId");
    ASSERT_NE(trackId, nullptr);
    EXPECT_EQ(static_cast<M4AIntegerProperty*>(trackId)->GetValue(), 42u);
}

TEST(PathLookup, ReachesIntoDescriptorsThroughTheirLists) {
    LoadedTree tree(ReadFileBytes(FixturePath("aac-44k-stereo.m4a")));
    M4AAtom* trak = tree.Find("moov.trak");
    ASSERT_NE(trak, nullptr);
    M4AProperty* info = nullptr;
    uint32_t row = 0;
    // A path given to an atom starts with that atom's own type. "*[0]" takes the first sample
    // entry whatever its type, and descriptors in a list are indexed the same way.
    ASSERT_TRUE(trak->FindProperty("trak.mdia.minf.stbl.stsd.*[0].esds.decConfigDescr.decSpecificInfo[0].info", &info,
                                   &row));
    ASSERT_EQ(info->GetType(), Bytes);
    M4ABytesProperty* bytes = static_cast<M4ABytesProperty*>(info);
    ASSERT_GE(bytes->GetValueSize(), 2u);
    // The object type is the top five bits of the first byte: 0x12, for example, gives 2.
    EXPECT_EQ(bytes->GetBlock()[0] >> 3, 2);  // AAC LC
    EXPECT_FALSE(trak->FindProperty("trak.mdia.minf.stbl.stsd.*[0].esds.decConfigDescr.decSpecificInfo[1].info", &info,
                                    &row));
    M4AProperty* objectType = tree.File().FindPropertyByPath("moov.trak.mdia.minf.stbl.stsd.mp4a.esds.decConfigDescr.objectTypeId");
    ASSERT_NE(objectType, nullptr);
    EXPECT_EQ(static_cast<M4AIntegerProperty*>(objectType)->GetValue(), 0x40u);
}
