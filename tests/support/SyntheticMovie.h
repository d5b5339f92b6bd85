#pragma once
// Small but complete MPEG-4 files built byte by byte: one or more tracks with
// their sample tables, the media data, and the top-level layout under test.

#include <cstdint>
#include <string>
#include <vector>

#include "AtomBuilder.h"

struct SyntheticTrack {
    uint32_t trackId = 1;
    std::string handler = "soun";
    uint32_t timeScale = 44100;
    uint32_t mediaDuration = 0;  // 0: the sum of the time-to-sample rows
    std::vector<uint32_t> sampleSizes = {100, 120, 80, 90};
    std::vector<std::pair<uint32_t, uint32_t>> timeToSample = {{4, 1024}};  // (count, delta)
    uint32_t samplesPerChunk = 2;
    uint16_t channels = 2;
    uint8_t objectTypeId = 0x40;
    ByteVector decoderInfo = {0x12, 0x10};  // AAC LC, 44.1 kHz, stereo
    uint32_t bufferSize = 0;
    uint32_t maxBitrate = 0;
    uint32_t avgBitrate = 0;
    bool withEsds = true;
};

enum class MovieLayout { MovieLast, MovieFirst };

struct SyntheticFile {
    std::vector<SyntheticTrack> tracks = {SyntheticTrack()};
    MovieLayout layout = MovieLayout::MovieLast;
    ByteVector extraMovieChildren;  // appended inside "moov"
    ByteVector trailer;             // top-level atoms after everything else
};

// Sets the decoder configuration of the track to what saving computes from its
// tables, so that a save changes nothing but the modification time.
void MatchDecoderConfig(SyntheticTrack& track);

ByteVector BuildTrak(const SyntheticTrack& track, uint64_t firstChunkOffset);
ByteVector BuildFile(const SyntheticFile& file);

// Offset of the first top-level atom of the type, or -1.
long TopLevelOffset(const ByteVector& image, const char* type);
// Offset of the 32-bit "modificationTime" of the first movie header, or -1.
long MovieModificationTimeOffset(const ByteVector& image);
uint32_t ReadBigEndian32(const ByteVector& bytes, size_t offset);
