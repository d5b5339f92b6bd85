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

    // Where a walk over samples or chunks stands in the time-to-sample and
    // sample-to-chunk rows. Each lookup resumes from it instead of searching from
    // the first row, so a walk in increasing order costs one pass over each table.
    // A fresh cursor is at the first rows; a step backwards starts over, so the
    // answers never depend on the order of the lookups.
    struct Cursor {
        struct TimeToSample {
            uint32_t row = 0;
            uint64_t rowFirstSample = 1;
            uint64_t rowStartTime = 0;
        } timeToSample;
        struct SampleToChunk {
            uint32_t rowsPassed = 0;
            uint32_t chunk = 0;
        } sampleToChunk;
    };
    void GetSampleTime(uint32_t sample, uint64_t* startTime, uint32_t* duration, Cursor& cursor) const;
    // Throws as GetSampleTime would for the first of samples 1..samples that no row of the time table covers.
    void CheckTimesCover(uint32_t samples) const;
    int64_t GetChunkEntryIndex(uint32_t chunk, Cursor& cursor) const;
    uint64_t GetChunkTime(uint32_t chunk, Cursor& cursor) const;
    uint32_t GetChunkSize(uint32_t chunk, Cursor& cursor) const;
    uint64_t GetChunkOffset(uint32_t chunk) const;
    // Reads size bytes of the chunk into a block the caller provides; the file
    // position afterwards follows the mode letter as for ReadChunk.
    void ReadChunkBytes(uint32_t chunk, uint8_t* buffer, uint32_t size);

private:
    struct SampleSummary {
        uint32_t largestSample = 0;
        uint64_t totalBytes = 0;
        uint32_t maxBitrate = 0;
    };
    SampleSummary SummariseSamples(bool sizes, bool busiestSecond) const;
    // Sample by sample: the first rows of the size table, the first samples the header counts.
    SampleSummary WalkSamples(uint32_t rows, uint32_t samples) const;
    // The bytes of the busiest aligned window of the first samples, all of one size.
    uint32_t BusiestWindowOfOneSize(uint32_t size, uint32_t samples) const;
    template <class TotalBytes>
    uint32_t AverageBitrate(TotalBytes totalBytes) const;
    // The chunk's first sample and its sample-to-chunk row.
    uint32_t FirstSampleOfChunk(uint32_t chunk, uint32_t* row, Cursor& cursor) const;
    uint32_t SizeOfSample(uint32_t sample) const;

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
