/*
 * Writes a single trak straight from caller-supplied table rows, without checking that they agree
 * with one another. BuildTrackFile hands that trak to BuildFile as an extra child of moov, so the
 * movie header and file layout come from there. The tables are emitted as given, which lets a test
 * describe contradictory or missing ones.
 */
#include "TrackTables.h"

#include <algorithm>

#include "SyntheticMovie.h"

namespace {

class TrakBuilder {
public:
    explicit TrakBuilder(const TrackTables& tables) : tables(tables) {}

    ByteVector Build() {
        // The result is ignored for containers, so omitting one does not drop its children:
        // without "minf", stbl lands directly in mdia.
        Begin("trak");
        if (Begin("tkhd")) {
            b.VersionFlags(0, 7).U32(100).U32(200).U32(tables.trackId).Zeros(4).U32(Duration()).Zeros(8);
            b.U16(0).U16(0).U16(0x0100).Zeros(2).U32(0x00010000).Zeros(12).U32(0x00010000).Zeros(12).U32(0x40000000);
            b.U32(0).U32(0);
            End("tkhd");
        }
        Begin("mdia");
        if (Begin("mdhd")) {
            b.VersionFlags(0, 0).U32(100).U32(200).U32(tables.timeScale).U32(Duration()).U16(0x55C4).U16(0);
            End("mdhd");
        }
        if (Begin("hdlr")) {
            b.VersionFlags(0, 0).U32(0).Str("soun").Zeros(12).U8(0);
            End("hdlr");
        }
        Begin("minf");
        Begin("stbl");
        if (Begin("stsd")) {
            b.VersionFlags(0, 0).U32(0);
            End("stsd");
        }
        SampleTables();
        End("stbl");
        End("minf");
        End("mdia");
        End("trak");
        return b.Bytes();
    }

private:
    bool Omitted(const char* type) const {
        return std::find(tables.omittedAtoms.begin(), tables.omittedAtoms.end(), type) != tables.omittedAtoms.end();
    }
    bool Begin(const char* type) {
        if (Omitted(type)) return false;
        b.Begin(type);
        return true;
    }
    void End(const char* type) {
        // Must ask the same question as Begin. Closing an atom that was not opened would close its
        // parent instead.
        if (!Omitted(type)) b.End();
    }
    uint32_t Duration() const {
        // As in SyntheticTrack, 0 means the sum of the rows; rows (2, 10) and (1, 5) give 25.
        if (tables.mediaDuration) return tables.mediaDuration;
        uint32_t total = 0;
        for (auto& row : tables.timeToSample) total += row.first * row.second;
        return total;
    }

    void SampleTables() {
        if (Begin("stts")) {
            b.VersionFlags(0, 0).U32(uint32_t(tables.timeToSample.size()));
            for (auto& row : tables.timeToSample) b.U32(row.first).U32(row.second);
            End("stts");
        }
        if (Begin("stsz")) {
            // A non-zero common size replaces the list: the count then comes from sampleCount and
            // sampleSizes is ignored.
            bool fixed = tables.fixedSampleSize != 0;
            uint32_t count = fixed ? tables.sampleCount : uint32_t(tables.sampleSizes.size());
            b.VersionFlags(0, 0).U32(tables.fixedSampleSize).U32(count);
            if (!fixed) {
                for (uint32_t size : tables.sampleSizes) b.U32(size);
            }
            End("stsz");
        }
        if (Begin("stsc")) {
            b.VersionFlags(0, 0).U32(uint32_t(tables.sampleToChunk.size()));
            for (auto& row : tables.sampleToChunk) b.U32(row.first).U32(row.second).U32(1);
            End("stsc");
        }
        // Omission goes by the type actually written, so listing "stco" has no effect when
        // largeOffsets is set.
        const char* offsets = tables.largeOffsets ? "co64" : "stco";
        if (Begin(offsets)) {
            b.VersionFlags(0, 0).U32(uint32_t(tables.chunkOffsets.size()));
            for (uint64_t offset : tables.chunkOffsets) {
                if (tables.largeOffsets) {
                    b.U64(offset);
                } else {
                    b.U32(uint32_t(offset));
                }
            }
            End(offsets);
        }
    }

    const TrackTables& tables;
    AtomBuilder b;
};

}  // namespace

ByteVector BuildTrackFile(const TrackTables& tables) {
    SyntheticFile file;
    // Removes the default track, leaving the mdat empty and the supplied trak as the movie's sole
    // one.
    file.tracks.clear();
    file.extraMovieChildren = TrakBuilder(tables).Build();
    return BuildFile(file);
}

TrackTables Tables(std::vector<uint32_t> sizes, Rows timeToSample, Rows sampleToChunk) {
    TrackTables tables;
    tables.sampleSizes = std::move(sizes);
    tables.timeToSample = std::move(timeToSample);
    tables.sampleToChunk = std::move(sampleToChunk);
    // One offset per sample matches the default row {1, 1}. With more samples per chunk, a test
    // that needs an exact chunk count sets chunkOffsets itself.
    tables.chunkOffsets.assign(tables.sampleSizes.size(), 0);
    return tables;
}

std::vector<uint32_t> Ascending(uint32_t count) {
    std::vector<uint32_t> sizes;
    for (uint32_t i = 1; i <= count; i++) sizes.push_back(i);
    return sizes;
}

bool Raises(const std::function<void()>& action) {
    try {
        action();
    } catch (M4AError* error) {
        ReleaseError(error);
        return true;
    }
    return false;
}
