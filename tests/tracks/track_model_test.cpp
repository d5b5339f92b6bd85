// The track model on hand-made sample tables: sizes, times, chunks, bitrates,
// the refresh of the decoder configuration, refusal of incomplete traks and the
// chunk reads and writes.

#include <gtest/gtest.h>

#include <random>

#include "SyntheticMovie.h"
#include "TrackTables.h"

namespace {

// A track of samples of one size, and the same track with a size table that
// repeats that size, which is walked sample by sample.
struct OneSizeTrack {
    OneSizeTrack(uint32_t scale, uint32_t size, const Rows& times, uint32_t samples)
        : repeated(Tables(std::vector<uint32_t>(samples, size), times)) {
        repeated.timeScale = scale;
        common = repeated;
        common.sampleSizes.clear();
        common.fixedSampleSize = size;
        common.sampleCount = samples;
    }

    TrackTables common;
    TrackTables repeated;
};

// Samples of one size in one chunk, timed by the runs.
TrackTables OneSizeInOneChunk(uint32_t size, uint32_t samples, const Rows& times) {
    TrackTables tables;
    tables.fixedSampleSize = size;
    tables.sampleCount = samples;
    tables.timeToSample = times;
    tables.sampleToChunk = {{1, samples}};
    tables.chunkOffsets = {0};
    return tables;
}

::testing::AssertionResult MaximumIsTheWalks(const OneSizeTrack& track) {
    LoadedTrack common(track.common), repeated(track.repeated);
    uint32_t fromRuns = common.Track().ComputeMaxBitrate();
    uint32_t walked = repeated.Track().ComputeMaxBitrate();
    if (fromRuns == walked) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << fromRuns << " where the walk gives " << walked << ", scale "
                                         << track.common.timeScale << ", size " << track.common.fixedSampleSize;
}

OneSizeTrack RandomOneSizeTrack(std::mt19937& random) {
    auto between = [&](uint64_t low, uint64_t high) {
        return uint32_t(std::uniform_int_distribution<uint64_t>(low, high)(random));
    };
    const uint32_t scales[] = {1, between(2, 12), 1000, between(2, UINT32_MAX), UINT32_MAX};
    uint32_t scale = scales[between(0, 4)];
    // Small sizes never wrap a window's 32-bit sum; large ones wrap from two samples on.
    uint32_t size = between(0, 1) ? between(1, 100) : between(1u << 31, UINT32_MAX);
    Rows times;
    uint64_t covered = 0;
    for (uint32_t row = 0, rows = between(1, 6); row < rows; row++) {
        uint64_t wide = scale;
        uint64_t beyond = std::min<uint64_t>(wide + 1, UINT32_MAX);
        const uint32_t deltas[] = {0,
                                   std::max(1u, scale / between(1, 9)),  // the scale's remainder often 0
                                   between(1, std::max<uint64_t>(1, wide - 1)),
                                   scale,
                                   between(beyond, std::min<uint64_t>(3 * wide, UINT32_MAX))};
        uint32_t count = between(0, 40);
        times.push_back({count, deltas[between(0, 4)]});
        covered += count;
    }
    if (covered == 0) times.back().first = covered = 1;
    // Often fewer samples than the rows time, so that the last run used is cut short.
    uint32_t samples = between(0, 1) ? uint32_t(covered) : between(1, covered);
    return {scale, size, times, samples};
}

uint64_t MovieDecoderValue(M4AFile& file, const char* field) {
    std::string path = std::string("moov.trak.mdia.minf.stbl.stsd.mp4a.esds.decConfigDescr.") + field;
    M4AProperty* property = file.FindPropertyByPath(path.c_str());
    return property ? static_cast<M4AIntegerProperty*>(property)->GetValue() : ~0ull;
}

}  // namespace

TEST(TimeScale, CountsBitsAndConverts) {
    const std::pair<uint64_t, uint32_t> bits[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3},
                                                  {1ull << 63, 63}, {(1ull << 63) + 1, 64}, {UINT64_MAX, 64}};
    for (auto& [value, expected] : bits) EXPECT_EQ(BitsNeeded(value), expected) << value;

    struct Conversion {
        uint64_t value;
        uint32_t from, to;
        uint64_t expected;
    };
    const Conversion conversions[] = {
        {90, 45, 1000, 2000},
        {1999, 1000, 1, 1},                    // whole units, rounded down
        {1ull << 33, 2, 1u << 31, 1ull << 63}, // the product is exactly 2^64
        {1ull << 62, 1, 8, UINT64_MAX},         // beyond 64 bits: the largest time
    };
    for (const Conversion& c : conversions) EXPECT_EQ(ConvertTimeScale(c.value, c.from, c.to), c.expected) << c.value;
    EXPECT_TRUE(Raises([] { ConvertTimeScale(5, 0, 1); }));
}

TEST(TrackSamples, SizesFromTheCommonSizeOrTheTable) {
    TrackTables fixed = Tables({}, {{4, 1024}});
    fixed.fixedSampleSize = 200;
    fixed.sampleCount = 4;
    fixed.chunkOffsets = {0, 0, 0, 0};
    LoadedTrack fixedTrack(fixed);
    EXPECT_EQ(fixedTrack.Track().GetMaxSampleSize(), 200u);
    EXPECT_EQ(fixedTrack.Track().GetTotalSampleBytes(), 800u);

    LoadedTrack varying(Tables({7, 300, 12, 5}, {{4, 1024}}));
    EXPECT_EQ(varying.Track().GetMaxSampleSize(), 300u);
    EXPECT_EQ(varying.Track().GetTotalSampleBytes(), 324u);
}

TEST(TrackSamples, TimesFollowTheTimeToSampleRuns) {
    LoadedTrack loaded(Tables(Ascending(5), {{3, 1024}, {0, 7}, {2, 512}}));
    M4ATrack track = loaded.Track();
    struct Case {
        uint32_t sample;
        uint64_t start;
        uint32_t duration;
    };
    for (const Case& c : {Case{1, 0, 1024}, Case{3, 2048, 1024}, Case{4, 3072, 512}, Case{5, 3584, 512}}) {
        uint64_t start = 0;
        uint32_t duration = 0;
        track.GetSampleTime(c.sample, &start, &duration);
        EXPECT_EQ(start, c.start) << c.sample;
        EXPECT_EQ(duration, c.duration) << c.sample;
    }
    EXPECT_TRUE(Raises([&] { track.GetSampleTime(6, nullptr, nullptr); }));

    LoadedTrack empty(Tables(Ascending(2), {}));
    EXPECT_TRUE(Raises([&] { empty.Track().GetSampleTime(1, nullptr, nullptr); }));
}

// Hours of audio frames in one run pass 2^32 ticks; the later runs start after that.
TEST(TrackSamples, TimeLineLongerThan32Bits) {
    TrackTables tables = OneSizeInOneChunk(1, 5000001, {{5000000, 1024}, {1, 512}});
    tables.timeScale = 44100;
    LoadedTrack loaded(tables);
    uint64_t start = 0;
    loaded.Track().GetSampleTime(5000001, &start, nullptr);
    EXPECT_EQ(start, 5000000ull * 1024);
}

TEST(TrackChunks, RunsOfChunksLocateTheirSamples) {
    // Chunks 1-4 hold 10 samples each, chunks from 5 on hold 7: chunk 6 is samples 48 to 54.
    TrackTables tables = Tables(Ascending(60), {{60, 10}}, {{1, 10}, {5, 7}});
    tables.chunkOffsets.assign(6, 0);
    LoadedTrack loaded(tables);
    M4ATrack track = loaded.Track();
    EXPECT_EQ(track.GetChunkCount(), 6u);
    EXPECT_EQ(track.GetChunkEntryIndex(4), 0);
    EXPECT_EQ(track.GetChunkEntryIndex(6), 1);
    EXPECT_EQ(track.GetChunkEntryIndex(0), -1);
    EXPECT_EQ(track.GetChunkTime(6), 470u);
    EXPECT_EQ(track.GetChunkSize(6), 48u + 49 + 50 + 51 + 52 + 53 + 54);

    LoadedTrack noRows(Tables(Ascending(3), {{3, 10}}, {}));
    EXPECT_EQ(noRows.Track().GetChunkEntryIndex(1), -1);
    EXPECT_TRUE(Raises([&] { noRows.Track().GetChunkTime(1); }));
}

TEST(TrackBitrates, AverageRoundsPartSecondsUp) {
    struct Case {
        uint32_t delta;
        uint32_t duration;  // 0: as long as the samples last
        uint32_t expected;
    };
    // 3000 bytes over a little more than two seconds count as three seconds.
    for (const Case& c : {Case{500, 2001, 8000}, Case{500, 2000, 12000}, Case{0, 0, 0}}) {
        TrackTables tables = Tables({1000, 1000, 1000}, {{3, c.delta}});
        tables.mediaDuration = c.duration;
        LoadedTrack loaded(tables);
        EXPECT_EQ(loaded.Track().ComputeAvgBitrate(), c.expected) << c.duration;
    }
}

TEST(TrackBitrates, MaximumIsTheBusiestWholeSecond) {
    // Samples start at 0, 0.5, 1 and 3 seconds: windows of 30, 5 and 40 bytes.
    LoadedTrack loaded(Tables({10, 20, 5, 40}, {{2, 500}, {1, 2000}, {1, 100}}));
    EXPECT_EQ(loaded.Track().ComputeMaxBitrate(), 320u);

    TrackTables stopped = Tables({10, 20}, {{2, 500}});
    stopped.timeScale = 0;
    stopped.mediaDuration = 1000;
    LoadedTrack zeroScale(stopped);
    EXPECT_EQ(zeroScale.Track().ComputeMaxBitrate(), 0u);
    EXPECT_TRUE(Raises([&] { zeroScale.Track().ComputeAvgBitrate(); }));

    LoadedTrack shortTable(Tables({10, 20, 30}, {{2, 500}}));
    EXPECT_TRUE(Raises([&] { shortTable.Track().ComputeMaxBitrate(); }));

    // Four billion samples of one size, timed but for the last sixteen: the
    // refusal comes before any sample is walked (a walk would take minutes).
    LoadedTrack untimed(OneSizeInOneChunk(1, 0xFFFFFFFF, {{0x7FFFFFF8, 1}, {0x7FFFFFF7, 1}}));
    EXPECT_TRUE(Raises([&] { untimed.Track().ComputeMaxBitrate(); }));
}

// Samples of one size are not walked: the busiest second follows from the runs
// of the time table, window counts wrapped in 32 bits as the walk's sums are.
TEST(TrackBitrates, MaximumOfOneSizeIsTheWalks) {
    // Runs whose inner windows all hold one count, the other one first coming in
    // the run's last window, which holds less: a window of that other count,
    // which none is, would weigh most.
    const OneSizeTrack edges[] = {
        {11, 0x60000001, {{10, 4}}, 10},  // windows of 3, 3, 3 and 1 samples
        {13, 1, {{1, 12}, {12, 6}}, 13},  // windows of 2 (a sample of each run), 2 five times, 1
    };
    for (const OneSizeTrack& edge : edges) EXPECT_TRUE(MaximumIsTheWalks(edge));

    std::mt19937 random(2026);
    for (int trial = 0; trial < 3000; trial++) ASSERT_TRUE(MaximumIsTheWalks(RandomOneSizeTrack(random))) << trial;

    // Four billion samples of 3 bytes in one run, at once where the walk took
    // minutes; the last two runs' time lines near 2^64 ticks.
    struct Endless {
        uint32_t scale, delta;
        uint32_t busiestSamples;
    };
    const Endless runs[] = {
        {44100, 1, 44100},
        {1, UINT32_MAX, 1},
        {UINT32_MAX, UINT32_MAX - 1, 2},  // the first window holds the first two samples
    };
    for (const Endless& run : runs) {
        TrackTables endless = OneSizeInOneChunk(3, UINT32_MAX, {{UINT32_MAX, run.delta}});
        endless.timeScale = run.scale;
        LoadedTrack loaded(endless);
        EXPECT_EQ(loaded.Track().ComputeMaxBitrate(), 8 * 3 * run.busiestSamples) << run.scale;
    }
}

TEST(TrackFinish, RefreshesTheDecoderConfiguration) {
    SyntheticTrack stale;
    stale.sampleSizes = {400, 380, 120, 900, 50, 60, 700};
    stale.timeToSample = {{7, 22050}};
    stale.samplesPerChunk = 3;
    SyntheticTrack expected = stale;
    MatchDecoderConfig(expected);
    SyntheticFile movie;
    movie.tracks = {stale};
    LoadedTree tree(BuildFile(movie));
    M4ATrack(&tree.File(), tree.Find("moov.trak")).Finish();
    EXPECT_EQ(MovieDecoderValue(tree.File(), "bufferSizeDB"), expected.bufferSize);
    EXPECT_EQ(MovieDecoderValue(tree.File(), "maxBitrate"), expected.maxBitrate);
    EXPECT_EQ(MovieDecoderValue(tree.File(), "avgBitrate"), expected.avgBitrate);
}

// A trak missing any header or table is refused, even one whose track ID would
// let an incomplete header group through.
TEST(TrackConstruction, RefusesIncompleteTraks) {
    for (const char* omitted : {"tkhd", "mdhd", "hdlr", "stsz", "stsc", "stts", "stco"}) {
        TrackTables tables = Tables(Ascending(4), {{4, 10}});
        tables.trackId = 5;
        tables.omittedAtoms = {omitted};
        LoadedTrack loaded(tables);
        EXPECT_TRUE(Raises([&] { loaded.Track(); })) << omitted;
    }
    TrackTables large = Tables(Ascending(2), {{2, 10}});
    large.largeOffsets = true;
    large.chunkOffsets = {1ull << 33, 5};
    LoadedTrack loaded(large);
    EXPECT_EQ(loaded.Track().GetChunkOffset(1), 1ull << 33);
}

TEST(TrackChunkIO, ReadsChunksWhereTheTableSays) {
    TrackTables tables = Tables({3, 5}, {{2, 10}});
    tables.chunkOffsets = {4, 9};
    LoadedTrack loaded(tables);
    M4ATrack track = loaded.Track();
    M4AFile& file = loaded.File();
    const ByteVector& image = loaded.Image();

    struct Mode {
        char letter;
        uint64_t positionAfter;
    };
    // Reading for a copy leaves the position after the chunk; in write mode it comes back.
    for (const Mode& mode : {Mode{'r', 14}, Mode{'w', 2}}) {
        file.SetMode(mode.letter);
        file.SetPosition(2);
        uint8_t* bytes = nullptr;
        uint32_t size = 0;
        track.ReadChunk(2, &bytes, &size);
        ASSERT_EQ(size, 5u);
        EXPECT_EQ(ByteVector(bytes, bytes + size), ByteVector(image.begin() + 9, image.begin() + 14));
        EXPECT_EQ(file.GetPosition(), mode.positionAfter) << mode.letter;
        M4AFree(bytes);
    }

    TrackTables beyond = tables;
    beyond.chunkOffsets = {4, uint64_t(image.size()) - 2};
    LoadedTrack truncated(beyond);
    uint8_t stale = 0;
    uint8_t* bytes = &stale;
    uint32_t size = 0;
    EXPECT_TRUE(Raises([&] { truncated.Track().ReadChunk(2, &bytes, &size); }));
    EXPECT_EQ(bytes, nullptr);
}

TEST(TrackChunkIO, WritesChunksAtThePositionAndRecordsIt) {
    TrackTables tables = Tables({1, 1, 4}, {{3, 10}});
    LoadedTrack loaded(tables);
    M4ATrack track = loaded.Track();
    const uint8_t chunk[] = {9, 8, 7, 6};
    ByteVector written = CaptureWrites(loaded.File(), [&] {
        loaded.File().WriteBytes(ByteVector(800).data(), 800);
        track.WriteChunk(3, chunk, sizeof(chunk));
    });
    EXPECT_EQ(track.GetChunkOffset(3), 800u);
    EXPECT_EQ(ByteVector(written.begin() + 800, written.end()), ByteVector(chunk, chunk + 4));
}
