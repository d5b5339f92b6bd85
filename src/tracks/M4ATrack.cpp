// The track model: sample times, chunk sizes and positions, and the bitrates
// derived from the sample tables of one trak atom.

#include "M4ATrack.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "../atoms/M4AAtom.h"
#include "../file/M4AFile.h"
#include "../properties/OwnedBlock.h"

namespace {

M4AIntegerProperty* FindInteger(M4AAtom* trak, const char* path) { return AsInteger(FindPropertyAt(trak, path)); }

// The atom's own integer of that declared name; none for a null atom.
M4AIntegerProperty* OwnInteger(M4AAtom* atom, const char* name) {
    return atom ? atom->FindIntegerProperty(name) : nullptr;
}

// A column of the atom's table of entries, by its declared name: the columns
// of a sample table are integers whose names differ ignoring case, so that the
// column of that name is the one a path names.
M4AIntegerProperty* EntryColumn(M4AAtom* atom, const char* name) {
    M4AProperty* table = atom ? atom->FindOwnProperty("entries") : nullptr;
    if (!table || table->GetType() != Table) return nullptr;
    return AsInteger(static_cast<M4ATableProperty*>(table)->FindColumn(name));
}

// A header or table atom of the track by its type, which a message names; the
// atom is null when the track has none.
struct TrackAtom {
    M4AAtom* atom;
    const char* type;
};

// Binds the properties of one header or table atom of the track by the names
// its class declares, and remembers the first required one that was missing or
// of the wrong kind. A missing atom has none.
class PropertyBinder {
public:
    explicit PropertyBinder(std::string& missing) : missing(missing) {}

    M4AIntegerProperty* Integer(TrackAtom in, const char* name) { return Note(OwnInteger(in.atom, name), in, name); }
    M4AIntegerProperty* Column(TrackAtom in, const char* name) { return Note(EntryColumn(in.atom, name), in, name); }
    M4AStringProperty* Text(TrackAtom in, const char* name) {
        return Note(AsString(in.atom ? in.atom->FindOwnProperty(name) : nullptr), in, name);
    }
    static bool Has(TrackAtom in, const char* name) { return OwnInteger(in.atom, name) != nullptr; }

private:
    template <class Property>
    Property* Note(Property* property, TrackAtom in, const char* name) {
        if (!property && missing.empty()) missing = std::string(in.type) + "." + name;
        return property;
    }

    std::string& missing;
};

[[noreturn]] void RefuseTrak(M4AAtom* trak, const char* missing) {
    ThrowError("trak at offset %" PRIu64 ": %s is missing or not of its kind", trak->GetStart(), missing);
}

// The first child of that type, as a path through it would find; null for a null atom.
M4AAtom* ChildOf(M4AAtom* atom, const char* type) { return atom ? atom->FindChildAtom(type) : nullptr; }

TrackAtom Child(M4AAtom* atom, const char* type) { return {ChildOf(atom, type), type}; }

bool FitsByteWidth(uint64_t value, uint32_t width) {
    return width == 0 || width >= 8 || value >> (8 * width) == 0;
}

uint32_t Value32(const M4AIntegerProperty* property, uint32_t row = 0) {
    return uint32_t(property->GetValue(row));
}

uint64_t CeilDiv(uint64_t value, uint64_t divisor) { return value / divisor + (value % divisor != 0); }

// The busiest aligned window of samples that share one size, found a run of the
// time table at a time rather than sample by sample, so that a table of billions
// of samples costs no more than its rows. A window's bytes add up in 32 bits and
// wrap as a walk's sum would, so the largest count is not always the busiest:
// every count that occurs is weighed.
class OneSizeWindows {
public:
    OneSizeWindows(uint32_t size, uint32_t scale) : size(size), scale(scale) {}

    // A run of count (> 0) samples from start on, delta apart; starts never go back.
    void AddRun(uint64_t start, uint64_t count, uint64_t delta) {
        uint64_t first = start / scale;
        if (delta == 0) return Join(first, count);
        uint64_t firstEnd = (first + 1) * scale;
        uint64_t inFirst = std::min(count, CeilDiv(firstEnd - start, delta));
        Join(first, inFirst);
        if (inFirst == count) return;
        uint64_t last = (start + (count - 1) * delta) / scale;
        // A delta of a window or more leaves every later sample alone in its
        // window, as the last one is, whose window is weighed in any case.
        if (delta < scale && last - first > 1)
            WeighInnerWindows(start + inFirst * delta - firstEnd, last - first - 1, delta);
        Join(last, count - CeilDiv(last * scale - start, delta));
    }

    uint32_t Busiest() const { return std::max(busiest, Bytes(openSamples)); }

private:
    uint32_t Bytes(uint64_t samples) const { return uint32_t(samples * size); }
    void Weigh(uint64_t samples) { busiest = std::max(busiest, Bytes(samples)); }

    // The run's samples in the window; a window it does not continue is done.
    void Join(uint64_t window, uint64_t samples) {
        if (window == openWindow) {
            openSamples += samples;
            return;
        }
        Weigh(openSamples);
        openWindow = window;
        openSamples = samples;
    }

    // The windows wholly inside a run of a delta below the scale, the first of
    // them with its first sample offset ticks past its start. With scale =
    // q * delta + m, a window whose first sample lies r past its start holds
    // q + 1 samples if r < m, else q, and the next window's r is (r - m) mod delta:
    // from r >= m it drops by m a window and is below m after r / m windows; from
    // r < m it rises by delta - m and reaches m after (m - 1 - r) / (delta - m) + 1.
    void WeighInnerWindows(uint64_t offset, uint64_t windows, uint64_t delta) {
        uint64_t perWindow = scale / delta;
        uint64_t rest = scale % delta;
        if (rest != 0 && offset / rest < windows) Weigh(perWindow + 1);
        if (offset >= rest || (rest - 1 - offset) / (delta - rest) + 1 < windows) Weigh(perWindow);
    }

    uint32_t size;
    uint64_t scale;
    uint64_t openWindow = 0;
    uint64_t openSamples = 0;
    uint32_t busiest = 0;
};

}  // namespace

// Every trak the track list hands over must carry all of its headers and tables:
// a trak missing one of them is refused whatever its track ID, so that no track
// exists with unbound properties.
// Each header and table atom is found once, child by child, and each property
// in it by its declared name: what the path from the trak finds, as every atom
// on the way holds no property of those names.
M4ATrack::M4ATrack(M4AFile* file, M4AAtom* trakAtom) : file(file), trakAtom(trakAtom) {
    M4AAtom* media = ChildOf(trakAtom, "mdia");
    M4AAtom* tables = ChildOf(ChildOf(media, "minf"), "stbl");
    TrackAtom trackHeader = Child(trakAtom, "tkhd");
    TrackAtom mediaHeader = Child(media, "mdhd");
    TrackAtom sizes = Child(tables, "stsz");
    std::string missing;
    PropertyBinder headers(missing);
    M4AIntegerProperty* id = headers.Integer(trackHeader, "trackId");
    timeScale = headers.Integer(mediaHeader, "timeScale");
    headers.Integer(trackHeader, "duration");
    mediaDuration = headers.Integer(mediaHeader, "duration");
    headers.Integer(trackHeader, "modificationTime");
    headers.Integer(mediaHeader, "modificationTime");
    handlerType = headers.Text(Child(media, "hdlr"), "handlerType");
    sampleSize = headers.Integer(sizes, "sampleSize");
    if (id) trackId = Value32(id);
    if (!missing.empty()) RefuseTrak(trakAtom, missing.c_str());

    PropertyBinder rows(missing);
    sampleCount = rows.Integer(sizes, "sampleCount");
    sampleSizes = rows.Column(sizes, "sampleSize");
    TrackAtom chunks = Child(tables, "stsc");
    stscEntryCount = rows.Integer(chunks, "entryCount");
    firstChunk = rows.Column(chunks, "firstChunk");
    samplesPerChunk = rows.Column(chunks, "samplesPerChunk");
    rows.Column(chunks, "sampleDescriptionIndex");
    firstSample = rows.Column(chunks, "firstSample");
    TrackAtom offsets = Child(tables, "stco");
    if (PropertyBinder::Has(offsets, "entryCount")) {
        chunkOffset = rows.Column(offsets, "chunkOffset");
    } else {
        offsets = Child(tables, "co64");
        rows.Integer(offsets, "entryCount");
        chunkOffset = rows.Column(offsets, "chunkOffset");
    }
    TrackAtom times = Child(tables, "stts");
    sttsEntryCount = rows.Integer(times, "entryCount");
    sttsSampleCount = rows.Column(times, "sampleCount");
    sampleDelta = rows.Column(times, "sampleDelta");
    TrackAtom offsetsInTime = Child(tables, "ctts");
    if (PropertyBinder::Has(offsetsInTime, "entryCount")) {
        rows.Column(offsetsInTime, "sampleCount");
        rows.Column(offsetsInTime, "sampleOffset");
    }
    TrackAtom syncSamples = Child(tables, "stss");
    if (PropertyBinder::Has(syncSamples, "entryCount")) rows.Column(syncSamples, "sampleNumber");
    if (!missing.empty()) RefuseTrak(trakAtom, missing.c_str());
}

const char* M4ATrack::GetHandlerType() const { return handlerType->GetValue(); }

uint32_t M4ATrack::GetTimeScale() const { return Value32(timeScale); }

uint32_t M4ATrack::SizeOfSample(uint32_t sample) const {
    uint32_t fixed = Value32(sampleSize);
    if (fixed != 0) return fixed;
    return Value32(sampleSizes, sample - 1);
}

uint32_t M4ATrack::GetMaxSampleSize() const { return SummariseSamples(true, false).largestSample; }

uint64_t M4ATrack::GetTotalSampleBytes() const { return SummariseSamples(true, false).totalBytes; }

// Sizes of one value need no pass: the busiest second then follows from the rows
// of the time table. Otherwise one pass serves every figure asked for.
M4ATrack::SampleSummary M4ATrack::SummariseSamples(bool sizes, bool busiestSecond) const {
    uint32_t fixed = Value32(sampleSize);
    uint32_t samples = busiestSecond && GetTimeScale() != 0 ? Value32(sampleCount) : 0;
    if (fixed == 0) return WalkSamples(sizes ? sampleSizes->GetCount() : 0, samples);
    SampleSummary summary;
    if (sizes) {
        summary.largestSample = fixed;
        summary.totalBytes = uint32_t(fixed * Value32(sampleCount));
    }
    if (samples > 0) summary.maxBitrate = 8 * BusiestWindowOfOneSize(fixed, samples);
    return summary;
}

// The sizes over the rows of the size table, the busiest second over the samples
// the header counts.
M4ATrack::SampleSummary M4ATrack::WalkSamples(uint32_t rows, uint32_t samples) const {
    SampleSummary summary;
    uint32_t scale = GetTimeScale();
    Cursor cursor;
    uint64_t windowStart = 0;
    uint32_t windowBytes = 0;
    uint32_t maxBytes = 0;
    for (uint64_t sample = 1, last = std::max(rows, samples); sample <= last; sample++) {
        uint32_t size = Value32(sampleSizes, uint32_t(sample - 1));
        if (sample <= rows) {
            summary.largestSample = std::max(summary.largestSample, size);
            summary.totalBytes += size;
        }
        if (sample > samples) continue;
        uint64_t start = 0;
        GetSampleTime(uint32_t(sample), &start, nullptr, cursor);
        if (start < windowStart + scale) {
            windowBytes += size;
            continue;
        }
        maxBytes = std::max(maxBytes, windowBytes);
        windowStart = start - start % scale;
        windowBytes = size;
    }
    if (samples > 0) summary.maxBitrate = 8 * std::max(windowBytes, maxBytes);
    return summary;
}

// A time table that ends early fails at once, as the walk would only after
// timing every sample the table does cover.
uint32_t M4ATrack::BusiestWindowOfOneSize(uint32_t size, uint32_t samples) const {
    CheckTimesCover(samples);
    OneSizeWindows windows(size, GetTimeScale());
    uint64_t start = 0;
    uint64_t remaining = samples;
    for (uint32_t row = 0, rows = Value32(sttsEntryCount); row < rows && remaining > 0; row++) {
        uint64_t count = std::min<uint64_t>(remaining, Value32(sttsSampleCount, row));
        uint32_t delta = Value32(sampleDelta, row);
        if (count > 0) windows.AddRun(start, count, delta);
        start += count * delta;
        remaining -= count;
    }
    return windows.Busiest();
}

// The walk's own refusal, for the first sample the rows do not cover.
void M4ATrack::CheckTimesCover(uint32_t samples) const {
    uint32_t rows = Value32(sttsEntryCount);
    if (rows == 0) ThrowError("stts of track %u: no time for sample %u in %u rows", trackId, 1u, rows);
    uint64_t covered = 0;
    for (uint32_t row = 0; row < rows && covered < samples; row++) covered += Value32(sttsSampleCount, row);
    if (covered < samples)
        ThrowError("stts of track %u: sample %u lies past its %u rows", trackId, uint32_t(covered + 1), rows);
}

void M4ATrack::GetSampleTime(uint32_t sample, uint64_t* startTime, uint32_t* duration) const {
    Cursor cursor;
    GetSampleTime(sample, startTime, duration, cursor);
}

void M4ATrack::GetSampleTime(uint32_t sample, uint64_t* startTime, uint32_t* duration, Cursor& cursor) const {
    uint32_t rows = Value32(sttsEntryCount);
    if (rows == 0 || sample == 0)
        ThrowError("stts of track %u: no time for sample %u in %u rows", trackId, sample, rows);
    Cursor::TimeToSample& at = cursor.timeToSample;
    if (sample < at.rowFirstSample || at.row >= rows) at = {};
    for (;;) {
        uint32_t count = Value32(sttsSampleCount, at.row);
        uint32_t delta = Value32(sampleDelta, at.row);
        if (sample < at.rowFirstSample + count) {
            if (startTime) *startTime = at.rowStartTime + (sample - at.rowFirstSample) * uint64_t(delta);
            if (duration) *duration = delta;
            return;
        }
        if (at.row + 1 >= rows) ThrowError("stts of track %u: sample %u lies past its %u rows", trackId, sample, rows);
        // In 64 bits: a long run (hours of audio frames) passes 2^32 ticks.
        at.rowStartTime += uint64_t(count) * delta;
        at.rowFirstSample += count;
        at.row++;
    }
}

uint32_t M4ATrack::GetChunkCount() const { return chunkOffset->GetCount(); }

int64_t M4ATrack::GetChunkEntryIndex(uint32_t chunk) const {
    Cursor cursor;
    return GetChunkEntryIndex(chunk, cursor);
}

int64_t M4ATrack::GetChunkEntryIndex(uint32_t chunk, Cursor& cursor) const {
    uint32_t rows = Value32(stscEntryCount);
    Cursor::SampleToChunk& at = cursor.sampleToChunk;
    if (chunk < at.chunk || at.rowsPassed > rows) at = {};
    at.chunk = chunk;
    while (at.rowsPassed < rows && Value32(firstChunk, at.rowsPassed) <= chunk) at.rowsPassed++;
    return int64_t(at.rowsPassed) - 1;
}

uint32_t M4ATrack::FirstSampleOfChunk(uint32_t chunk, uint32_t* row, Cursor& cursor) const {
    int64_t index = GetChunkEntryIndex(chunk, cursor);
    if (index < 0) ThrowIndexError("M4ATrack::FirstSampleOfChunk");
    *row = uint32_t(index);
    return (chunk - Value32(firstChunk, *row)) * Value32(samplesPerChunk, *row) + Value32(firstSample, *row);
}

uint64_t M4ATrack::GetChunkTime(uint32_t chunk) const {
    Cursor cursor;
    return GetChunkTime(chunk, cursor);
}

uint64_t M4ATrack::GetChunkTime(uint32_t chunk, Cursor& cursor) const {
    uint32_t row = 0;
    uint64_t start = 0;
    GetSampleTime(FirstSampleOfChunk(chunk, &row, cursor), &start, nullptr, cursor);
    return start;
}

uint32_t M4ATrack::GetChunkSize(uint32_t chunk) const {
    Cursor cursor;
    return GetChunkSize(chunk, cursor);
}

// Sizes add up in 32 bits, so a fixed sample size is a plain 32-bit product.
uint32_t M4ATrack::GetChunkSize(uint32_t chunk, Cursor& cursor) const {
    uint32_t row = 0;
    uint32_t first = FirstSampleOfChunk(chunk, &row, cursor);
    uint32_t samples = Value32(samplesPerChunk, row);
    uint32_t fixed = Value32(sampleSize);
    if (fixed != 0) return samples * fixed;
    uint32_t total = 0;
    for (uint32_t i = 0; i < samples; i++) total += SizeOfSample(first + i);
    return total;
}

uint64_t M4ATrack::GetChunkOffset(uint32_t chunk) const { return chunkOffset->GetValue(chunk - 1); }

void M4ATrack::ReadChunk(uint32_t chunk, uint8_t** buffer, uint32_t* size) {
    *size = GetChunkSize(chunk);
    *buffer = nullptr;
    OwnedBlock block(*size);
    ReadChunkBytes(chunk, block.Get(), *size);
    *buffer = block.Release();
}

// A chunk that ends beyond the end of the file is a failure, not a short read.
void M4ATrack::ReadChunkBytes(uint32_t chunk, uint8_t* buffer, uint32_t size) {
    uint64_t offset = GetChunkOffset(chunk);
    uint64_t previous = file->GetPosition();
    bool restore = file->GetMode() == 'w';
    try {
        file->SetPosition(offset);
        if (size > 0 && file->ReadBytes(buffer, size) != size)
            ThrowError("chunk %u of track %u: %u bytes at offset %" PRIu64 " run past the end of the file", chunk,
                       trackId, size, offset);
    } catch (...) {
        if (restore) file->SetPosition(previous);
        throw;
    }
    if (restore) file->SetPosition(previous);
}

// An offset that the table cannot hold is refused before anything is written,
// rather than cut to the table's width.
void M4ATrack::WriteChunk(uint32_t chunk, const uint8_t* buffer, uint32_t size) {
    uint64_t position = file->GetPosition();
    if (!FitsByteWidth(position, chunkOffset->GetByteWidth()))
        ThrowError("chunkOffset of track %u: offset %" PRIu64 " does not fit in %u bytes", trackId, position,
                   chunkOffset->GetByteWidth());
    file->WriteBytes(buffer, size);
    chunkOffset->SetValue(position, chunk - 1);
}

uint32_t M4ATrack::ComputeAvgBitrate() const {
    return AverageBitrate([this] { return GetTotalSampleBytes(); });
}

// The total is asked for only when the duration is known.
template <class TotalBytes>
uint32_t M4ATrack::AverageBitrate(TotalBytes totalBytes) const {
    uint64_t duration = mediaDuration->GetValue();
    if (duration == 0) return 0;
    uint32_t scale = GetTimeScale();
    uint64_t seconds = ConvertTimeScale(duration, scale, 1);
    if (duration % scale != 0) seconds++;
    return uint32_t(totalBytes() * 8 / seconds);
}

// The busiest window of one second, the windows aligned on whole seconds of the
// track's time line.
uint32_t M4ATrack::ComputeMaxBitrate() const { return SummariseSamples(false, true).maxBitrate; }

// The decoder configuration's buffer size and bitrates follow the tables. The
// samples are walked once, and not at all when the track has no such fields.
void M4ATrack::Finish() {
    const char* kDecoderConfig = "trak.mdia.minf.stbl.stsd.*.esds.decConfigDescr.";
    M4AIntegerProperty* bufferSize = FindInteger(trakAtom, (std::string(kDecoderConfig) + "bufferSizeDB").c_str());
    M4AIntegerProperty* maxBitrate = FindInteger(trakAtom, (std::string(kDecoderConfig) + "maxBitrate").c_str());
    M4AIntegerProperty* avgBitrate = FindInteger(trakAtom, (std::string(kDecoderConfig) + "avgBitrate").c_str());
    if (!bufferSize && !maxBitrate && !avgBitrate) return;
    SampleSummary summary = SummariseSamples(bufferSize || avgBitrate, maxBitrate);
    if (bufferSize) bufferSize->SetValue(summary.largestSample);
    if (maxBitrate) maxBitrate->SetValue(summary.maxBitrate);
    if (avgBitrate) avgBitrate->SetValue(AverageBitrate([&summary] { return summary.totalBytes; }));
}

uint32_t BitsNeeded(uint64_t value) {
    if (value <= 1) return 0;
    return 64 - uint32_t(__builtin_clzll(value - 1));
}

// Products beyond 64 bits, including one of exactly 2^64 that the bit count lets
// through, are converted in floating point, the largest time standing for any
// result that does not fit.
uint64_t ConvertTimeScale(uint64_t value, uint32_t oldScale, uint32_t newScale) {
    if (oldScale == 0) ThrowError("mdhd.timeScale: 0, so no time converts from it");
    uint64_t product = 0;
    bool fits = BitsNeeded(value) + BitsNeeded(newScale) <= 64;
    if (fits && !__builtin_mul_overflow(value, uint64_t(newScale), &product)) return product / oldScale;
    double converted = std::round(double(value) * double(newScale) / double(oldScale));
    if (converted >= 18446744073709551616.0) return UINT64_MAX;
    return uint64_t(converted);
}
