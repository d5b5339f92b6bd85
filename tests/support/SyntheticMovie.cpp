/*
 * Turns track descriptions into the bytes of a complete MPEG-4 file held in memory. BuildFile puts
 * the media of the tracks into one mdat, track after track, and has BuildMovie lay out the moov;
 * BuildMovie passes BuildTrak the absolute offset where that track's media begins. Media and chunk
 * offsets both derive from sampleSizes, so the two walks over the tracks must keep the same order
 * and byte counts. MatchDecoderConfig changes a track's description and has to run before
 * building. The remaining functions look up positions and values in a finished image.
 */
#include "SyntheticMovie.h"

#include <algorithm>
#include <cstring>

namespace {

const uint32_t kMatrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};

void Matrix(AtomBuilder& b) {
    for (uint32_t value : kMatrix) b.U32(value);
}

// A descriptor with its length in the four-byte form.
void Descriptor(AtomBuilder& b, uint8_t tag, const ByteVector& body) {
    uint32_t length = uint32_t(body.size());
    // Seven length bits go into each byte, high bits first, and 0x80 marks that another length
    // byte follows. A body of 2 bytes is written as 80 80 80 02.
    b.U8(tag).U8(0x80 | ((length >> 21) & 0x7F)).U8(0x80 | ((length >> 14) & 0x7F)).U8(0x80 | ((length >> 7) & 0x7F));
    b.U8(length & 0x7F).Raw(body);
}

// Built from the inside out, because a descriptor's length precedes its body: 0x05 goes into 0x04,
// and 0x04 and 0x06 go into 0x03.
ByteVector Esds(const SyntheticTrack& track) {
    AtomBuilder info, config, stream, sl;
    Descriptor(info, 0x05, track.decoderInfo);
    config.U8(track.objectTypeId).U8(0x15).U24(track.bufferSize).U32(track.maxBitrate).U32(track.avgBitrate);
    config.Raw(info.Bytes());
    AtomBuilder configDescriptor;
    Descriptor(configDescriptor, 0x04, config.Bytes());
    Descriptor(sl, 0x06, {0x02});
    stream.U16(0).U8(0).Raw(configDescriptor.Bytes()).Raw(sl.Bytes());
    AtomBuilder esds;
    esds.Begin("esds").VersionFlags(0, 0);
    Descriptor(esds, 0x03, stream.Bytes());
    esds.End();
    return esds.Bytes();
}

uint32_t TotalDuration(const SyntheticTrack& track) {
    uint32_t total = 0;
    for (auto& row : track.timeToSample) total += row.first * row.second;
    return total;
}

void SampleEntry(AtomBuilder& b, const SyntheticTrack& track) {
    if (track.handler == "hint") {
        b.Begin("rtp ").Zeros(6).U16(1).U16(1).U16(1).U32(1450);
        b.Begin("tims").U32(track.timeScale).End().End();
        return;
    }
    if (track.handler != "soun") {
        b.Begin("avc1").Zeros(6).U16(1).End();
        return;
    }
    b.Begin("mp4a").Zeros(6).U16(1).Zeros(8).U16(track.channels).U16(16).Zeros(4);
    // The rate field is 16.16 fixed point with 16 bits for whole hertz, so a time scale of 96000
    // is written as 65535. The second U16 is the fraction.
    b.U16(uint16_t(std::min<uint32_t>(track.timeScale, 0xFFFF))).U16(0);
    if (track.withEsds) b.Raw(Esds(track));
    b.End();
}

void SampleTables(AtomBuilder& b, const SyntheticTrack& track, uint64_t firstChunkOffset) {
    uint32_t samples = uint32_t(track.sampleSizes.size());
    b.Begin("stbl");
    b.Begin("stsd").VersionFlags(0, 0).U32(1);
    SampleEntry(b, track);
    b.End();
    b.Begin("stts").VersionFlags(0, 0).U32(uint32_t(track.timeToSample.size()));
    for (auto& row : track.timeToSample) b.U32(row.first).U32(row.second);
    b.End();
    b.Begin("stsz").VersionFlags(0, 0).U32(0).U32(samples);
    for (uint32_t size : track.sampleSizes) b.U32(size);
    b.End();
    uint32_t perChunk = track.samplesPerChunk;
    // samplesPerChunk must not be 0. Five samples at 2 per chunk give two full chunks and a rest
    // of 1: rows (1, 2, 1) and (3, 1, 1) here, and three offsets below. Without samples both
    // tables are empty.
    uint32_t fullChunks = samples / perChunk;
    uint32_t rest = samples % perChunk;
    b.Begin("stsc").VersionFlags(0, 0).U32((fullChunks > 0) + (rest > 0));
    if (fullChunks > 0) b.U32(1).U32(perChunk).U32(1);
    if (rest > 0) b.U32(fullChunks + 1).U32(rest).U32(1);
    b.End();
    uint32_t chunks = fullChunks + (rest > 0);
    b.Begin("stco").VersionFlags(0, 0).U32(chunks);
    uint64_t offset = firstChunkOffset;
    for (uint32_t chunk = 0; chunk < chunks; chunk++) {
        b.U32(uint32_t(offset));
        // Moves the offset past the samples of this chunk. Sizes 100, 120, 80, 90 at 2 per chunk
        // put the second chunk 220 bytes after the first.
        for (uint32_t s = chunk * perChunk; s < std::min(samples, (chunk + 1) * perChunk); s++) {
            offset += track.sampleSizes[s];
        }
    }
    b.End();
    b.End();
}

ByteVector MediaBytes(const SyntheticTrack& track) {
    ByteVector media;
    // Fills a sample with its 1-based number, so misplaced data shows up in a comparison; the
    // value wraps to 0 at the 256th sample.
    for (size_t i = 0; i < track.sampleSizes.size(); i++) media.insert(media.end(), track.sampleSizes[i], uint8_t(i + 1));
    return media;
}

ByteVector BuildMovie(const SyntheticFile& file, uint64_t mediaStart) {
    AtomBuilder b;
    b.Begin("moov");
    b.Begin("mvhd").VersionFlags(0, 0).U32(100).U32(200).U32(1000).U32(0).U32(0x00010000).U16(0x0100).Zeros(10);
    Matrix(b);
    b.Zeros(24).U32(uint32_t(file.tracks.size() + 1)).End();
    uint64_t offset = mediaStart;
    for (const SyntheticTrack& track : file.tracks) {
        b.Raw(BuildTrak(track, offset));
        offset += MediaBytes(track).size();
    }
    b.Raw(file.extraMovieChildren);
    b.End();
    return b.Bytes();
}

}  // namespace

void MatchDecoderConfig(SyntheticTrack& track) {
    uint32_t largest = 0;
    uint64_t total = 0;
    for (uint32_t size : track.sampleSizes) {
        largest = std::max(largest, size);
        total += size;
    }
    track.bufferSize = largest;
    uint64_t windowStart = 0, windowBytes = 0, maxBytes = 0, time = 0;
    size_t sample = 0;
    for (auto& row : track.timeToSample) {
        for (uint32_t i = 0; i < row.first && sample < track.sampleSizes.size(); i++, sample++) {
            uint32_t size = track.sampleSizes[sample];
            // Windows last one second and start on whole seconds; they do not slide. At 1000 units
            // per second, samples at 0 and 600 share a window, and one at 1200 opens the window
            // that starts at 1000.
            if (time < windowStart + track.timeScale) {
                windowBytes += size;
            } else {
                maxBytes = std::max(maxBytes, windowBytes);
                windowStart = time - time % track.timeScale;
                windowBytes = size;
            }
            time += row.second;
        }
    }
    // The last window is not closed inside the loop, so it is compared here.
    track.maxBitrate = uint32_t(8 * std::max(windowBytes, maxBytes));
    uint32_t duration = track.mediaDuration ? track.mediaDuration : TotalDuration(track);
    // Rounds up to whole seconds, and timeScale must not be 0. The default track has 4096 units at
    // 44100, which count as 1 second, so its 390 bytes average 3120 bits per second.
    uint64_t seconds = duration / track.timeScale + (duration % track.timeScale != 0);
    track.avgBitrate = duration == 0 ? 0 : uint32_t(total * 8 / seconds);
}

ByteVector BuildTrak(const SyntheticTrack& track, uint64_t firstChunkOffset) {
    uint32_t duration = track.mediaDuration ? track.mediaDuration : TotalDuration(track);
    AtomBuilder b;
    b.Begin("trak");
    b.Begin("tkhd").VersionFlags(0, 7).U32(100).U32(200).U32(track.trackId).Zeros(4).U32(duration).Zeros(8);
    b.U16(0).U16(0).U16(0x0100).Zeros(2);
    Matrix(b);
    b.U32(0).U32(0).End();
    // The reference names track ID 1, so a hint track belongs in a file beside a track with that
    // ID.
    if (track.handler == "hint") b.Begin("tref").Begin("hint").U32(1).End().End();
    b.Begin("mdia");
    b.Begin("mdhd").VersionFlags(0, 0).U32(100).U32(200).U32(track.timeScale).U32(duration).U16(0x55C4).U16(0).End();
    b.Begin("hdlr").VersionFlags(0, 0).U32(0).Str(track.handler.c_str()).Zeros(12).Str("Handler").U8(0).End();
    b.Begin("minf");
    if (track.handler == "soun") {
        b.Begin("smhd").VersionFlags(0, 0).U32(0).End();
    } else if (track.handler == "hint") {
        b.Begin("hmhd").VersionFlags(0, 0).U16(1450).U16(900).U32(64000).U32(48000).U32(50000).End();
    } else {
        b.Begin("vmhd").VersionFlags(0, 1).Zeros(8).End();
    }
    // Flag 1 on the "url " entry says the media is in this same file, which is why no location
    // string follows.
    b.Begin("dinf").Begin("dref").VersionFlags(0, 0).U32(1).Begin("url ").VersionFlags(0, 1).End().End().End();
    SampleTables(b, track, firstChunkOffset);
    // Closes minf and mdia; trak stays open because the hint track's udta is its direct child.
    b.End().End();
    if (track.handler == "hint") {
        b.Begin("udta");
        b.Begin("hnti").Begin("sdp ").Str("a=control:trackID=2").End().End();
        b.Begin("hinf").Begin("trpy").U64(123456).End().Begin("maxr").U32(1000).U32(800).End().End();
        b.End();
    }
    b.End();
    return b.Bytes();
}

ByteVector BuildFile(const SyntheticFile& file) {
    AtomBuilder type;
    type.Begin("ftyp").Str("M4A ").U32(0).Str("M4A ").Str("isom").End();
    ByteVector media;
    for (const SyntheticTrack& track : file.tracks) {
        ByteVector bytes = MediaBytes(track);
        media.insert(media.end(), bytes.begin(), bytes.end());
    }
    AtomBuilder mediaAtom;
    mediaAtom.Begin("mdat").Raw(media).End();

    ByteVector image = type.Bytes();
    if (file.layout == MovieLayout::MovieLast) {
        // The 8 skips the mdat header. The ftyp takes 24 bytes, so the media starts at 32.
        ByteVector movie = BuildMovie(file, image.size() + 8);
        image.insert(image.end(), mediaAtom.Bytes().begin(), mediaAtom.Bytes().end());
        image.insert(image.end(), movie.begin(), movie.end());
    } else {
        // The first pass only measures. Offsets are written as 32-bit values whatever they hold,
        // so the second pass, with the real offset, has the same size.
        size_t movieSize = BuildMovie(file, 0).size();
        ByteVector movie = BuildMovie(file, image.size() + movieSize + 8);
        image.insert(image.end(), movie.begin(), movie.end());
        image.insert(image.end(), mediaAtom.Bytes().begin(), mediaAtom.Bytes().end());
    }
    image.insert(image.end(), file.trailer.begin(), file.trailer.end());
    return image;
}

uint32_t ReadBigEndian32(const ByteVector& bytes, size_t offset) {
    return uint32_t(bytes[offset]) << 24 | uint32_t(bytes[offset + 1]) << 16 | uint32_t(bytes[offset + 2]) << 8 |
           bytes[offset + 3];
}

long TopLevelOffset(const ByteVector& image, const char* type) {
    size_t position = 0;
    while (position + 8 <= image.size()) {
        uint32_t size = ReadBigEndian32(image, position);
        if (memcmp(&image[position + 4], type, 4) == 0) return long(position);
        // A size below 8 cannot lead to a next atom, and 0 would loop forever. The type is
        // compared first, so an atom with such a size is still found.
        if (size < 8) return -1;
        position += size;
    }
    return -1;
}

long MovieModificationTimeOffset(const ByteVector& image) {
    long movie = TopLevelOffset(image, "moov");
    if (movie < 0) return -1;
    // moov header, mvhd header, version and flags, creation time.
    return movie + 8 + 8 + 4 + 4;
}
