#pragma once
// What opening a file tells about its streams, in the units the caller's record
// uses. Opening for modification gives only the duration, bitrate, channels and
// file size; the layers above copy what they need into their own records.

#include <cstdint>

struct M4AStreamSummary {
    double duration = 0;  // whole seconds
    uint32_t bitrate = 0;  // kbit/s
    uint32_t fileSize = 0;  // low 32 bits
    uint16_t channels = 0;
    uint16_t audioTrack = 0;  // 1-based positions in the track list
    uint16_t videoCodec = 0;
    uint16_t videoTrack = 0;
    uint16_t objectTypeId = 0;
    uint16_t audioObjectType = 0;
    uint16_t trackCount = 0;
    uint32_t maxBitrate = 0;  // kbit/s
    uint32_t sampleRate = 0;
    uint32_t sampleCount = 0;
};
