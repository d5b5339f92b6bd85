#pragma once
// A movie with one trak whose sample tables are given row by row, for tests of
// the track arithmetic on tables that ordinary writers would never produce.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "AtomBuilder.h"

using Rows = std::vector<std::pair<uint32_t, uint32_t>>;

struct TrackTables {
    uint32_t trackId = 1;
    uint32_t timeScale = 1000;
    uint32_t mediaDuration = 0;
    uint32_t fixedSampleSize = 0;          // when not 0, sampleCount samples of this size
    uint32_t sampleCount = 0;
    std::vector<uint32_t> sampleSizes;     // used when fixedSampleSize is 0
    Rows timeToSample;                     // (sampleCount, sampleDelta)
    Rows sampleToChunk;                    // (firstChunk, samplesPerChunk)
    std::vector<uint64_t> chunkOffsets;
    bool largeOffsets = false;             // "co64" instead of "stco"
    std::vector<std::string> omittedAtoms; // atom types left out of the trak
};

// ftyp, an empty mdat and a moov holding the movie header and the one trak.
ByteVector BuildTrackFile(const TrackTables& tables);
