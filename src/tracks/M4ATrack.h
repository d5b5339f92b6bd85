#pragma once
// A view of one trak atom: binds the header and sample table properties once and
// answers questions that span several tables (sample times, chunk sizes, bitrates).

#include <cstdint>

#include "../properties/M4AProperty.h"

class M4AFile;
class M4AAtom;

class M4ATrack {
public:
    M4ATrack(M4AFile* file, M4AAtom* trakAtom);
    virtual ~M4ATrack() = default;
    virtual void Finish();

    uint32_t GetTrackId() const { return trackId; }
    M4AAtom* GetTrakAtom() const { return trakAtom; }
    const char* GetHandlerType() const;
    uint32_t GetTimeScale() const;
    uint32_t GetMaxSampleSize() const;
    uint64_t GetTotalSampleBytes() const;
    void GetSampleTime(uint32_t sample, uint64_t* startTime, uint32_t* duration) const;
    uint32_t GetChunkCount() const;
    int64_t GetChunkEntryIndex(uint32_t chunk) const;
    uint64_t GetChunkTime(uint32_t chunk) const;
    uint32_t GetChunkSize(uint32_t chunk) const;
    void ReadChunk(uint32_t chunk, uint8_t** buffer, uint32_t* size);
    void WriteChunk(uint32_t chunk, const uint8_t* buffer, uint32_t size);
    uint32_t ComputeAvgBitrate() const;
    uint32_t ComputeMaxBitrate() const;

private:
    M4AFile* file;
    M4AAtom* trakAtom;
    uint32_t trackId = 0;
    M4AStringProperty* handlerType = nullptr;
    M4AIntegerProperty* timeScale = nullptr;
    M4AIntegerProperty* mediaDuration = nullptr;
    M4AIntegerProperty* sampleSize = nullptr;
    M4AIntegerProperty* sampleCount = nullptr;
    M4AIntegerProperty* sampleSizes = nullptr;
    M4AIntegerProperty* stscEntryCount = nullptr;
    M4AIntegerProperty* firstChunk = nullptr;
    M4AIntegerProperty* samplesPerChunk = nullptr;
    M4AIntegerProperty* firstSample = nullptr;
    M4AIntegerProperty* chunkOffset = nullptr;
    M4AIntegerProperty* sttsEntryCount = nullptr;
    M4AIntegerProperty* sttsSampleCount = nullptr;
    M4AIntegerProperty* sampleDelta = nullptr;
};

uint64_t ConvertTimeScale(uint64_t value, uint32_t oldScale, uint32_t newScale);
uint32_t BitsNeeded(uint64_t value);
