// Layout optimization never loses or damages the source: early stops write
// nothing, failures remove the intermediate file, a failed replacement keeps the
// source, and chunks that no ordinary track describes are not left behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

#include "SyntheticMovie.h"
#include "TreeIO.h"
#include "m4a.h"
#include "optimize_support.h"

namespace {

ByteVector OrdinaryMovie() { return BuildFile(SyntheticFile()); }

// Points the first chunk of the first 32-bit offset table past the end of the file.
ByteVector ChunkBeyondTheEnd() {
    ByteVector image = OrdinaryMovie();
    const char type[] = "stco";
    size_t table = std::search(image.begin(), image.end(), type, type + 4) - image.begin();
    uint32_t offset = uint32_t(image.size()) + 100;
    // type, version and flags, entry count, then the first offset
    for (int i = 0; i < 4; i++) image[table + 12 + i] = uint8_t(offset >> (24 - 8 * i));
    return image;
}

bool SameDevice(const std::string& left, const std::string& right) {
    struct stat a {}, b {};
    return stat(left.c_str(), &a) == 0 && stat(right.c_str(), &b) == 0 && a.st_dev == b.st_dev;
}

}  // namespace

// Nothing written, nothing created, the source as it was, and a true result.
TEST(OptimizeFaults, EarlyStopsLeaveEveryFileAlone) {
    struct Case {
        const char* name;
        ByteVector source;
        bool destinationIsSource;
        bool destinationDirectoryMissing;
    };
    AtomBuilder noMovie;
    noMovie.Begin("ftyp").Str("M4A ").U32(0).End().Begin("mdat").Zeros(64).End();
    const Case cases[] = {
        {"fragmented", ReadFileBytes(FixturePath("fragmented.m4a")), false, false},
        {"no movie atom", noMovie.Bytes(), false, false},
        {"destination is the source", OrdinaryMovie(), true, false},
        {"destination cannot be created", OrdinaryMovie(), false, true},
    };
    for (const Case& c : cases) {
        ScratchDir scratch;
        WorkingDirectory inside(scratch.Path());
        std::string source = scratch.File("movie.m4a");
        WriteFileBytes(source, c.source);
        std::string destination = c.destinationIsSource ? source
                                  : c.destinationDirectoryMissing ? scratch.File("missing/out.mp4")
                                                                  : scratch.File("out.mp4");
        EXPECT_EQ(OptimizeM4A(source.c_str(), destination.c_str()), 1) << c.name;
        EXPECT_EQ(ReadFileBytes(source), c.source) << c.name;
        EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"movie.m4a"}) << c.name;
    }

    ScratchDir scratch;
    WorkingDirectory inside(scratch.Path());
    EXPECT_EQ(OptimizeM4A(scratch.File("absent.m4a").c_str(), nullptr), 1);
    EXPECT_TRUE(scratch.Entries().empty());
}

// Failures once the intermediate file exists: false, the intermediate removed,
// the source byte for byte as it was.
TEST(OptimizeFaults, FailuresRemoveTheIntermediateAndKeepTheSource) {
    struct Case {
        const char* name;
        ByteVector source;
    };
    const Case cases[] = {
        {"no media data atom", RenameFirstAtom(OrdinaryMovie(), "mdat", "junk")},
        {"chunk beyond the end of the file", ChunkBeyondTheEnd()},
    };
    for (const Case& c : cases) {
        for (bool withDestination : {true, false}) {
            ScratchDir scratch;
            WorkingDirectory inside(scratch.Path());
            std::string source = scratch.File("movie.m4a");
            WriteFileBytes(source, c.source);
            std::string destination = scratch.File("out.mp4");
            EXPECT_EQ(OptimizeM4A(source.c_str(), withDestination ? destination.c_str() : nullptr), 0) << c.name;
            EXPECT_EQ(ReadFileBytes(source), c.source) << c.name;
            EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"movie.m4a"}) << c.name;
        }
    }
}

// A destination on another file system puts the intermediate file where it
// cannot be renamed over the source: the source stays, the intermediate goes, and
// the failure carries code 15. A working directory there is no obstacle: without
// a destination the new file is made beside the source.
TEST(OptimizeFaults, AnotherFileSystemForTheIntermediate) {
    ScratchDir sourceDir;
    ScratchDir elsewhere("/dev/shm");
    if (SameDevice(sourceDir.Path(), elsewhere.Path())) GTEST_SKIP() << "/dev/shm is not another file system here";
    std::string source = sourceDir.File("movie.m4a");
    ByteVector original = OrdinaryMovie();
    WriteFileBytes(source, original);
    WorkingDirectory inside(elsewhere.Path());

    std::string destination = elsewhere.File("out.mp4");
    M4AFile file;
    uint16_t code = 0;
    try {
        file.Optimize(source.c_str(), destination.c_str());
    } catch (M4AError* error) {
        code = error ? uint16_t(error->code) : 0;
        ReleaseError(error);
    }
    file.CloseStream();
    EXPECT_EQ(code, kErrorReplaceFailed);
    EXPECT_EQ(ReadFileBytes(source), original);
    EXPECT_TRUE(elsewhere.Entries().empty());

    ASSERT_EQ(OptimizeM4A(source.c_str(), nullptr), 1);
    EXPECT_EQ(TopLevelTypes(ReadFileBytes(source)), (std::vector<std::string>{"ftyp", "moov", "mdat"}));
    EXPECT_EQ(sourceDir.Entries(), std::vector<std::string>{"movie.m4a"});
    EXPECT_TRUE(elsewhere.Entries().empty());
}

// Hint tracks have no track object of their own, yet their chunks move with the
// rest and their offsets follow.
TEST(OptimizeFaults, HintTrackChunksMoveWithTheMedia) {
    ScratchDir scratch;
    std::string source = scratch.File("hinted.mp4");
    SyntheticTrack audio;
    SyntheticTrack hint;
    hint.trackId = 2;
    hint.handler = "hint";
    hint.sampleSizes = {44, 12, 70};
    hint.timeToSample = {{3, 900}};
    hint.samplesPerChunk = 1;
    SyntheticFile movie;
    movie.tracks = {audio, hint};
    WriteFileBytes(source, BuildFile(movie));
    std::vector<TrakChunks> before = ReadAllChunks(source);

    ASSERT_EQ(OptimizeM4A(source.c_str(), scratch.File("out.tmp").c_str()), 1);
    std::vector<TrakChunks> after = ReadAllChunks(source);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1].bytes, before[1].bytes);
    EXPECT_NE(after[1].offsets, before[1].offsets);
    EXPECT_EQ(after[0].bytes, before[0].bytes);
}

TEST(OptimizeFaults, KeepsThePermissionsOfTheSource) {
    ScratchDir scratch;
    std::string source = scratch.File("private.m4a");
    WriteFileBytes(source, OrdinaryMovie());
    std::filesystem::permissions(source, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_EQ(OptimizeM4A(source.c_str(), scratch.File("out.tmp").c_str()), 1);
    EXPECT_EQ(std::filesystem::status(source).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}
