// What layout optimization makes of real and crafted files: the movie atom and
// user data first, one media data atom in playing order, every chunk still
// where its table says, and the optimized file under the source's name.

#include <gtest/gtest.h>

#include <filesystem>

#include "SyntheticMovie.h"
#include "TreeIO.h"
#include "m4a.h"
#include "optimize_support.h"
#include "platform/Platform.h"

namespace {

// Media data last, with only the file type, the movie and user data before it.
void ExpectOptimizedLayout(const ByteVector& image, size_t userDataAtoms, const std::string& context) {
    std::vector<std::string> expected = {"ftyp", "moov"};
    expected.insert(expected.end(), userDataAtoms, "udta");
    expected.push_back("mdat");
    EXPECT_EQ(TopLevelTypes(image), expected) << context;
}

// The same bytes behind every chunk, whatever their new positions.
void ExpectSameChunks(const std::vector<TrakChunks>& before, const std::vector<TrakChunks>& after,
                      const std::string& context) {
    ASSERT_EQ(before.size(), after.size()) << context;
    for (size_t trak = 0; trak < before.size(); trak++) {
        EXPECT_EQ(before[trak].bytes, after[trak].bytes) << context << " trak " << trak;
    }
}

SyntheticTrack ChunkPerSample(uint32_t trackId, uint32_t timeScale, std::vector<uint32_t> sizes,
                              std::vector<std::pair<uint32_t, uint32_t>> timeToSample) {
    SyntheticTrack track;
    track.trackId = trackId;
    track.timeScale = timeScale;
    track.sampleSizes = std::move(sizes);
    track.timeToSample = std::move(timeToSample);
    track.samplesPerChunk = 1;
    return track;
}

ByteVector UserData(const char* childType, uint8_t fill) {
    AtomBuilder b;
    b.Begin("udta").Begin(childType).Zeros(3).U8(fill).End().End();
    return b.Bytes();
}

}  // namespace

TEST(OptimizeLayout, RealFilesKeepTheirMediaAndPlayTheSame) {
    const char* fixtures[] = {"aac-44k-stereo.m4a", "aac-faststart.mp4", "video-audio.mp4",
                              "two-audio.m4a",      "tagged.m4a",        "aac-48k-5.1.m4a"};
    bool haveTools = HaveTool("ffmpeg") && HaveTool("ffprobe");
    for (const char* fixture : fixtures) {
        ScratchDir scratch;
        std::string source = scratch.File(fixture);
        std::string intermediate = scratch.File("intermediate.tmp");
        std::filesystem::copy_file(FixturePath(fixture), source);
        std::vector<TrakChunks> before = ReadAllChunks(source);
        std::string digest = haveTools ? DecodedDigest(source) : "";

        ASSERT_EQ(OptimizeM4A(source.c_str(), intermediate.c_str()), 1) << fixture;
        ExpectOptimizedLayout(ReadFileBytes(source), 0, fixture);
        ExpectSameChunks(before, ReadAllChunks(source), fixture);
        EXPECT_EQ(scratch.Entries(), std::vector<std::string>{fixture}) << fixture;
        if (!haveTools) continue;
        ASSERT_FALSE(digest.empty()) << fixture;
        EXPECT_EQ(DecodedDigest(source), digest) << fixture;
        EXPECT_TRUE(ProbeSeesMovieFirst(source)) << fixture;
    }
    if (!haveTools) GTEST_SKIP() << "ffmpeg or ffprobe missing: decoding and probing not checked";
}

// Track A has chunks at 0, 2 and 4 seconds, track B (another time scale) at 0 and
// 3, in separate regions of the old media data. Chunks go in time order, and on
// equal times the track listed first goes first.
TEST(OptimizeLayout, ChunksFollowTheirStartTimesAcrossTracks) {
    SyntheticTrack a = ChunkPerSample(1, 1000, {100, 100, 100}, {{3, 2000}});
    // B's chunks hold two samples each, so that no two chunks have the same bytes.
    SyntheticTrack b = ChunkPerSample(2, 44100, {30, 30, 30, 30}, {{2, 3 * 44100 / 2}, {2, 1000}});
    b.samplesPerChunk = 2;
    struct Case {
        std::vector<SyntheticTrack> tracks;
        std::vector<std::pair<size_t, size_t>> order;  // (trak, chunk index)
    };
    const Case cases[] = {
        {{a, b}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}}},
        {{b, a}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {1, 2}}},
    };
    for (const Case& c : cases) {
        ScratchDir scratch;
        std::string source = scratch.File("two.m4a");
        SyntheticFile movie;
        movie.tracks = c.tracks;
        WriteFileBytes(source, BuildFile(movie));
        std::vector<TrakChunks> before = ReadAllChunks(source);

        ASSERT_EQ(OptimizeM4A(source.c_str(), scratch.File("out.tmp").c_str()), 1);
        ByteVector image = ReadFileBytes(source);
        ByteVector media = TopLevelAtomBytes(image, "mdat");
        ByteVector expected = {media.begin(), media.begin() + 8};
        for (auto [trak, chunk] : c.order) {
            expected.insert(expected.end(), before[trak].bytes[chunk].begin(), before[trak].bytes[chunk].end());
        }
        EXPECT_EQ(media, expected);
        ExpectSameChunks(before, ReadAllChunks(source), "two tracks");
    }
}

TEST(OptimizeLayout, DropsFreeSpaceAndKeepsEveryUserData) {
    ScratchDir scratch;
    std::string source = scratch.File("movie.m4a");
    std::string destination = scratch.File("named.mp4");
    AtomBuilder freeSpace;
    freeSpace.Begin("free").Zeros(40).End();
    ByteVector first = UserData("abcd", 1), second = UserData("wxyz", 2);
    SyntheticFile movie;
    movie.trailer = freeSpace.Bytes();
    movie.trailer.insert(movie.trailer.end(), first.begin(), first.end());
    movie.trailer.insert(movie.trailer.end(), second.begin(), second.end());
    WriteFileBytes(source, BuildFile(movie));
    std::vector<TrakChunks> before = ReadAllChunks(source);

    uint64_t called = GetMp4Time();
    ASSERT_EQ(OptimizeM4A(source.c_str(), destination.c_str()), 1);
    uint64_t returned = GetMp4Time();

    ByteVector image = ReadFileBytes(source);
    ExpectOptimizedLayout(image, 2, "free and user data");
    size_t afterMovie = TopLevelAtomBytes(image, "ftyp").size() + TopLevelAtomBytes(image, "moov").size();
    ByteVector userData(image.begin() + afterMovie, image.begin() + afterMovie + first.size() + second.size());
    first.insert(first.end(), second.begin(), second.end());
    EXPECT_EQ(userData, first);
    ExpectSameChunks(before, ReadAllChunks(source), "free and user data");
    uint32_t stamped = ReadBigEndian32(image, MovieModificationTimeOffset(image));
    EXPECT_GE(stamped, uint32_t(called));
    EXPECT_LE(stamped, uint32_t(returned));
    // The destination only chose where the intermediate file was made.
    EXPECT_FALSE(std::filesystem::exists(destination));
}

TEST(OptimizeLayout, WithoutDestinationNothingIsLeftBeside) {
    ScratchDir scratch;
    WorkingDirectory inside(scratch.Path());
    std::string source = scratch.File("movie.m4a");
    WriteFileBytes(source, BuildFile(SyntheticFile()));
    std::vector<TrakChunks> before = ReadAllChunks(source);
    ASSERT_EQ(OptimizeM4A(source.c_str(), nullptr), 1);
    ExpectOptimizedLayout(ReadFileBytes(source), 0, "no destination");
    ExpectSameChunks(before, ReadAllChunks(source), "no destination");
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"movie.m4a"});
}
