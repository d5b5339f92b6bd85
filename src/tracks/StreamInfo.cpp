// The summary both opens give the caller: duration, bitrates, channels, sample
// rate, sample count, codec codes and track positions.

#include <cstring>
#include <string>
#include <vector>
#include <strings.h>

#include "../../include/m4a.h"
#include "../atoms/M4AAtom.h"
#include "../properties/BigEndian.h"
#include "../file/M4AFile.h"
#include "M4ATrack.h"

namespace {

constexpr uint8_t kMpeg4AudioObjectType = 0x40;

// Reads bits most significant first from a block, giving 0 past its end.
class BitCursor {
public:
    BitCursor(const uint8_t* data, uint32_t size) : data(data), size(size) {}
    uint32_t Take(uint32_t count) {
        uint32_t value = 0;
        for (uint32_t i = 0; i < count; i++, position++) {
            uint32_t byte = position / 8;
            uint32_t bit = byte < size ? (data[byte] >> (7 - position % 8)) & 1 : 0;
            value = value << 1 | bit;
        }
        return value;
    }
    bool Exhausted() const { return position > uint64_t(size) * 8; }

private:
    const uint8_t* data;
    uint32_t size;
    uint64_t position = 0;
};

// The channel configuration of an AAC decoder-specific information, 0 when absent.
uint32_t ChannelConfiguration(const uint8_t* info, uint32_t size) {
    BitCursor bits(info, size);
    if (bits.Take(5) == 31) bits.Take(6);
    if (bits.Take(4) == 15) bits.Take(24);
    uint32_t configuration = bits.Take(4);
    return bits.Exhausted() ? 0 : configuration;
}

uint32_t CodecForSampleEntry(const char* type) {
    struct Entry {
        const char* type;
        uint32_t codec;
    };
    static const Entry entries[] = {{"avc1", 4082}, {"jpeg", 108}, {"drms", 4083}};
    for (const Entry& entry : entries) {
        if (strncasecmp(type, entry.type, 4) == 0) return entry.codec;
    }
    return 4081;
}

std::string DecoderConfigPath(const char* field) {
    return std::string("mdia.minf.stbl.stsd.*.esds.decConfigDescr.") + field;
}
const char* kDecoderInfoPath = "mdia.minf.stbl.stsd.*[0].esds.decConfigDescr.decSpecificInfo[0].info";

// Offsets in the body of an audio sample entry, behind its 8-byte header.
constexpr uint32_t kEntryChannelsOffset = 16;
constexpr uint32_t kEntrySampleRateOffset = 24;  // integer part of the 16.16 rate

}  // namespace

uint32_t M4AFile::TrackIdAtPosition(uint32_t position) {
    if (position == 0 || position > tracks.GetCount()) return 0;
    M4ATrack* track = tracks[position - 1];
    return track ? track->GetTrackId() : 0;
}

uint64_t M4AFile::ConvertTrackTime(uint32_t trackId, uint64_t value, uint32_t newScale) {
    return ConvertTimeScale(value, tracks[FindTrackIndex(trackId)]->GetTimeScale(), newScale);
}

const char* M4AFile::GetSampleEntryType(uint32_t trackId) {
    M4AAtom* descriptions = FindAtomByPath(MakeTrackPath(trackId, "mdia.minf.stbl.stsd"));
    if (!descriptions || descriptions->GetChildAtomCount() != 1) return nullptr;
    return descriptions->GetChildAtom(0)->GetType();
}

uint32_t M4AFile::GetTrackBitrate(uint32_t trackId, uint32_t duration, uint32_t fallbackBytes) {
    std::string path = DecoderConfigPath("avgBitrate");
    uint32_t average = uint32_t(GetTrackIntegerProperty(trackId, path.c_str()));
    uint32_t rounded = (average + 500) / 1000;
    if (rounded != 0) return rounded;
    M4AAtom* media = FindAtomByPath("mdat");
    uint32_t bits = media ? uint32_t(media->GetEnd() - media->GetStart()) * 8 : fallbackBytes * 8;
    uint64_t milliseconds = ConvertTrackTime(trackId, duration, 1000);
    return milliseconds == 0 ? 0 : uint32_t(bits / milliseconds);
}

std::vector<uint8_t> M4AFile::GetAudioSpecificConfig(uint32_t trackId) {
    std::string objectTypePath = DecoderConfigPath("objectTypeId");
    if (uint8_t(GetTrackIntegerProperty(trackId, objectTypePath.c_str())) != kMpeg4AudioObjectType) return {};
    uint8_t* info = nullptr;
    uint32_t size = 0;
    GetBytesProperty(MakeTrackPath(trackId, kDecoderInfoPath), &info, &size);
    std::vector<uint8_t> config(info, info + (info ? size : 0));
    M4AFree(info);
    return config;
}

uint32_t M4AFile::GetAudioObjectType(uint32_t trackId) {
    std::vector<uint8_t> config = GetAudioSpecificConfig(trackId);
    return config.empty() ? 0 : config[0] >> 3;
}

// Writers put 2 into the sample entry whatever the audio holds; the AAC
// configuration carries the real count.
uint16_t M4AFile::GetChannelCount(uint32_t trackId) {
    std::vector<uint8_t> config = GetAudioSpecificConfig(trackId);
    uint32_t configuration = ChannelConfiguration(config.data(), uint32_t(config.size()));
    if (configuration >= 1 && configuration <= 7) return uint16_t(configuration == 7 ? 8 : configuration);
    if (uint16_t channels = uint16_t(GetTrackIntegerProperty(trackId, "mdia.minf.stbl.stsd.*[0].channels"))) {
        return channels;
    }
    return GetUnmodelledAudioEntryField(trackId, kEntryChannelsOffset);
}

uint16_t M4AFile::GetSampleRate(uint32_t trackId) {
    if (uint16_t rate = uint16_t(GetTrackIntegerProperty(trackId, "mdia.minf.stbl.stsd.*[0].timeScale"))) return rate;
    return GetUnmodelledAudioEntryField(trackId, kEntrySampleRateOffset);
}

uint16_t M4AFile::GetUnmodelledAudioEntryField(uint32_t trackId, uint32_t offset) {
    const char* handler = tracks[FindTrackIndex(trackId)]->GetHandlerType();
    if (!handler || strcmp(handler, "soun") != 0) return 0;
    M4AAtom* entry = FindAtomByPath(MakeTrackPath(trackId, "mdia.minf.stbl.stsd.*[0]"));
    M4ABytesProperty* body = entry && entry->IsUnrecognised() ? AsBytes(entry->FindOwnProperty("data")) : nullptr;
    if (!body || !body->GetBlock() || body->GetValueSize() < offset + 2) return 0;
    return uint16_t(LoadBigEndian(body->GetBlock() + offset, 2));
}

void M4AFile::FillReadSummary(clinic_info_t* info) {
    info->video_codec = 0;
    info->video_track = 0;
    info->track_count = uint16_t(tracks.GetCount());
    uint32_t audioPosition = 0;
    for (uint32_t i = 0; i < tracks.GetCount(); i++) {
        M4ATrack* track = tracks[i];
        if (!track) continue;
        const char* handler = track->GetHandlerType();
        if (!handler) continue;
        if (audioPosition == 0 && strcmp(handler, "soun") == 0) {
            audioPosition = i + 1;
            continue;
        }
        if (info->video_track == 0 && strcmp(handler, "vide") == 0) {
            info->video_track = uint16_t(i + 1);
            info->video_codec = uint16_t(GetVideoCodec(track->GetTrackId()));
        }
    }
    uint32_t position = audioPosition ? audioPosition : 1;
    uint32_t id = TrackIdAtPosition(position);
    info->audio_track = uint16_t(position);
    info->file_size = uint32_t(fileSize);
    if (id == 0) {
        info->duration = 0;
        info->bitrate = info->channels = info->object_type_id = info->audio_object_type = 0;
        info->max_bitrate = info->sample_rate = info->sample_count = 0;
        return;
    }
    uint32_t duration = uint32_t(GetTrackIntegerProperty(id, "mdia.mdhd.duration"));
    info->duration = double(uint32_t(ConvertTrackTime(id, duration, 1)));
    info->bitrate = GetTrackBitrate(id, duration, uint32_t(fileSize));
    info->channels = GetChannelCount(id);
    info->object_type_id =
        uint8_t(GetTrackIntegerProperty(id, "mdia.minf.stbl.stsd.mp4a.esds.decConfigDescr.objectTypeId"));
    info->audio_object_type = uint16_t(GetAudioObjectType(id));
    std::string path = DecoderConfigPath("maxBitrate");
    info->max_bitrate = uint32_t((GetTrackIntegerProperty(id, path.c_str()) + 500) / 1000);
    info->sample_rate = GetSampleRate(id);
    info->sample_count = uint32_t(GetTrackIntegerProperty(id, "mdia.minf.stbl.stsz.sampleCount"));
}

uint32_t M4AFile::GetVideoCodec(uint32_t trackId) {
    std::string path = DecoderConfigPath("objectTypeId");
    uint8_t objectType = uint8_t(GetTrackIntegerProperty(trackId, path.c_str()));
    if (objectType != 0) return objectType;
    const char* entryType = GetSampleEntryType(trackId);
    return entryType ? CodecForSampleEntry(entryType) : 0;
}

// Summarises the first track that is not a hint track.
void M4AFile::FillModifySummary(clinic_info_t* info) {
    uint32_t id = 0;
    for (uint32_t i = 0; i < tracks.GetCount(); i++) {
        if (!tracks[i]) continue;
        id = tracks[i]->GetTrackId();
        break;
    }
    info->file_size = uint32_t(fileSize);
    if (id == 0) {
        info->duration = 0;
        info->bitrate = info->channels = 0;
        return;
    }
    uint32_t duration = uint32_t(GetTrackIntegerProperty(id, "mdia.mdhd.duration"));
    info->duration = double(uint32_t(ConvertTrackTime(id, duration, 1)));
    info->bitrate = GetTrackBitrate(id, duration, info->file_size);
    info->channels = GetChannelCount(id);
}
