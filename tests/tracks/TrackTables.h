#pragma once
// A movie with one trak whose sample tables are given row by row, for tests of
// the track arithmetic on tables that ordinary writers would never produce.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "AtomBuilder.h"
#include "TreeIO.h"
#include "tracks/M4ATrack.h"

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

// Tables with a chunk per sample unless sampleToChunk says otherwise; every chunk
// offset 0.
TrackTables Tables(std::vector<uint32_t> sizes, Rows timeToSample, Rows sampleToChunk = {{1, 1}});

// Sample sizes 1, 2, ... count.
std::vector<uint32_t> Ascending(uint32_t count);

// True when the action raises an engine error (which is released).
bool Raises(const std::function<void()>& action);

// A loaded one-track movie and a track view of its trak.
class LoadedTrack {
public:
    explicit LoadedTrack(const TrackTables& tables) : image(BuildTrackFile(tables)), tree(image) {}
    M4ATrack Track() { return M4ATrack(&tree.File(), tree.Find("moov.trak")); }
    M4AFile& File() { return tree.File(); }
    const ByteVector& Image() const { return image; }

private:
    ByteVector image;
    LoadedTree tree;
};
