// Walks over samples and chunks that resume from a cursor give the same answers
// as the tables spelled out sample by sample, in any order of lookups.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "TrackTables.h"
#include "TreeIO.h"
#include "tracks/M4ATrack.h"

namespace {

// The tables of a random track and, independently, what they mean.
struct RandomTrack {
    TrackTables tables;
    std::vector<uint64_t> sampleStart;  // index 0 is sample 1
    // Indexed by chunk number minus one, while the value held is a sample number counted from 1.
    std::vector<uint32_t> chunkFirstSample;
    std::vector<uint32_t> chunkSamples;
};

// Fills the tables and the expected answers in the same loops, so the answers never come from
// reading the tables back. The seed drives every choice, which lets a failing seed be run again.
RandomTrack MakeRandomTrack(uint32_t seed) {
    std::mt19937 random(seed);
    auto between = [&](uint32_t low, uint32_t high) {
        return std::uniform_int_distribution<uint32_t>(low, high)(random);
    };
    RandomTrack track;
    TrackTables& tables = track.tables;
    tables.timeScale = between(1, 3) * 1000;

    uint32_t chunk = 1;
    uint32_t sample = 1;
    for (uint32_t row = 0, rows = between(1, 40); row < rows; row++) {
        uint32_t perChunk = between(1, 6);
        // A row stands for the whole run of chunks that follows it. With rows {1, 3} and {3, 5},
        // chunks 1 and 2 start at samples 1 and 4, and chunk 3 starts at sample 7.
        tables.sampleToChunk.push_back({chunk, perChunk});
        for (uint32_t run = between(1, 8); run > 0; run--, chunk++) {
            track.chunkFirstSample.push_back(sample);
            track.chunkSamples.push_back(perChunk);
            sample += perChunk;
        }
    }
    uint32_t samples = sample - 1;
    // The offsets can all be zero because this test reads no chunk data; only their number counts,
    // as the number of chunks.
    tables.chunkOffsets.assign(chunk - 1, 0);
    for (uint32_t i = 0; i < samples; i++) tables.sampleSizes.push_back(between(1, 2000));

    // Runs of any length, empty ones included, until every sample has a time.
    uint64_t time = 0;
    while (track.sampleStart.size() < samples) {
        uint32_t count = between(0, 30);
        uint32_t delta = between(0, 2500);
        tables.timeToSample.push_back({count, delta});
        // A delta of 0 gives neighbouring samples the same start, and a count of 0 leaves the time
        // unchanged.
        for (uint32_t i = 0; i < count; i++, time += delta) track.sampleStart.push_back(time);
    }
    // The last run may time more samples than exist, so the surplus starts are dropped here while
    // the table keeps its full count.
    track.sampleStart.resize(samples);
    return track;
}

// Adds up the bytes of samples by the window they start in. One pass is enough because starts
// never decrease.
uint32_t ExpectedMaxBitrate(const RandomTrack& track) {
    uint64_t scale = track.tables.timeScale;
    uint64_t windowStart = 0, windowBytes = 0, maxBytes = 0;
    for (size_t i = 0; i < track.sampleStart.size(); i++) {
        uint64_t start = track.sampleStart[i];
        uint32_t size = track.tables.sampleSizes[i];
        if (start < windowStart + scale) {
            windowBytes += size;
        } else {
            maxBytes = std::max(maxBytes, windowBytes);
            // Windows begin on whole seconds, not at the sample that opens them: at scale 1000 a
            // start of 2500 opens the window at 2000.
            windowStart = start / scale * scale;
            windowBytes = size;
        }
    }
    // The last window is never closed inside the loop, so it is compared here. At most 1920
    // samples of 2000 bytes keep the bits within 32 bits.
    return uint32_t(8 * std::max(maxBytes, windowBytes));
}

uint32_t ExpectedChunkSize(const RandomTrack& track, uint32_t chunk) {
    uint32_t first = track.chunkFirstSample[chunk - 1];
    uint32_t total = 0;
    for (uint32_t s = first; s < first + track.chunkSamples[chunk - 1]; s++) total += track.tables.sampleSizes[s - 1];
    return total;
}

}  // namespace

TEST(TrackWalk, CursorWalksMatchTheSpelledOutTables) {
    for (uint32_t seed : {1u, 7u, 42u, 1234u, 99991u}) {
        RandomTrack expected = MakeRandomTrack(seed);
        LoadedTree tree(BuildTrackFile(expected.tables));
        M4ATrack track(&tree.File(), tree.Find("moov.trak"));
        uint32_t chunks = track.GetChunkCount();
        // This has to stop the test, since the chunk numbers below index the expected lists.
        ASSERT_EQ(chunks, expected.chunkFirstSample.size()) << seed;

        EXPECT_EQ(track.ComputeMaxBitrate(), ExpectedMaxBitrate(expected)) << seed;

        // Forwards, backwards and shuffled, each order through one cursor.
        std::vector<uint32_t> order(chunks);
        for (uint32_t i = 0; i < chunks; i++) order[i] = i + 1;
        std::vector<std::vector<uint32_t>> orders = {order, {order.rbegin(), order.rend()}, order};
        std::shuffle(orders[2].begin(), orders[2].end(), std::mt19937(seed));
        for (const std::vector<uint32_t>& visit : orders) {
            // Time and size lookups share the cursor, so each call starts from what the previous
            // one left, and the backward order makes it return to earlier chunks.
            M4ATrack::Cursor cursor;
            for (uint32_t chunk : visit) {
                uint64_t time = expected.sampleStart[expected.chunkFirstSample[chunk - 1] - 1];
                ASSERT_EQ(track.GetChunkTime(chunk, cursor), time) << seed << " chunk " << chunk;
                ASSERT_EQ(track.GetChunkSize(chunk, cursor), ExpectedChunkSize(expected, chunk)) << seed;
                // The lookup without a cursor must agree, whatever was asked before.
                ASSERT_EQ(track.GetChunkTime(chunk), time) << seed << " chunk " << chunk;
            }
        }
    }
}
