// The summary both opens give the caller: duration, bitrates, channels, sample
// rate, sample count, codec codes and track positions.

#include <cstring>
#include <string>
#include <vector>
#include <strings.h>

#include "../atoms/M4AAtom.h"
#include "../descriptors/M4ADescriptor.h"
#include "../properties/BigEndian.h"
#include "../file/M4AFile.h"
#include "M4AStreamSummary.h"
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

// Offsets in the body of an audio sample entry, behind its 8-byte header.
constexpr uint32_t kEntryChannelsOffset = 16;
constexpr uint32_t kEntrySampleRateOffset = 24;  // integer part of the 16.16 rate

// The integer that the last component of a path finds in the atom the path
// reached, 0 without one: the summary finds the atoms child by child, as their
// paths would, none of the atoms on the way holding a property.
uint64_t ContainedInteger(M4AAtom* atom, const char* name) {
    M4AProperty* property = nullptr;
    uint32_t row = 0;
    if (!atom || !atom->FindContainedProperty(name, &property, &row)) return 0;
    M4AIntegerProperty* integer = AsInteger(property);
    return integer ? integer->GetValue(row) : 0;
}

// A header field by its declared name, in an atom whose class declares no two
// fields of one name ignoring case and no table or list before it: what the
// last component of a path finds there.
uint64_t DeclaredInteger(M4AAtom* atom, const char* name) {
    M4AIntegerProperty* integer = atom ? atom->FindIntegerProperty(name) : nullptr;
    return integer ? integer->GetValue() : 0;
}

M4AAtom* ChildOf(M4AAtom* atom, const char* type) { return atom ? atom->FindChildAtom(type) : nullptr; }

// The decoder configuration list of an "esds" atom, found once for the several
// fields read from it. A field it holds is what the whole path from the atom
// finds, as no property before the list can match a path that goes on below
// it; one it lacks is looked for along the whole path, which may go on to a
// later elementary stream descriptor.
class DecoderConfig {
public:
    explicit DecoderConfig(M4AAtom* decoder = nullptr) : decoder(decoder) {
        list = AsDescriptorList(FindConfigList(decoder));
        first = FirstDescriptorOf(list, kDecoderConfigTag);
    }

    M4AProperty* Find(const char* pathBelow, uint32_t* row) const {
        M4AProperty* property = nullptr;
        if (list && list->FindContainedProperty(pathBelow, &property, row)) return property;
        return FindPropertyAt(decoder, (std::string("esds.decConfigDescr.") + pathBelow).c_str(), row);
    }

    // A field of the configuration by its name.
    uint64_t Integer(const char* name) const {
        uint32_t row = 0;
        M4AIntegerProperty* property = AsInteger(first ? first->FindOwnProperty(name) : nullptr);
        if (!property) property = AsInteger(Find(name, &row));
        return property ? property->GetValue(row) : 0;
    }

    // What "decSpecificInfo[0].info" finds.
    M4ABytesProperty* SpecificInfo(uint32_t* row) const {
        M4AProperty* infoList = first ? first->FindOwnProperty("decSpecificInfo") : nullptr;
        M4ADescriptor* info = FirstDescriptorOf(AsDescriptorList(infoList), kSpecificInfoTag);
        if (M4ABytesProperty* bytes = AsBytes(info ? info->FindOwnProperty("info") : nullptr)) return bytes;
        return AsBytes(Find("decSpecificInfo[0].info", row));
    }

private:
    static constexpr uint8_t kStreamTag = 3;
    static constexpr uint8_t kDecoderConfigTag = 4;
    static constexpr uint8_t kSpecificInfoTag = 5;

    // What "esds.decConfigDescr" finds. An "esds" atom holds its version, its
    // flags and a list without a name, which a path passes through to the
    // elementary stream descriptors in it; in the first, no field before the
    // configuration list bears its name. Any other atom is searched as the path
    // would search it.
    static M4AProperty* FindConfigList(M4AAtom* decoder) {
        if (!decoder) return nullptr;
        M4ADescriptor* stream = FirstDescriptorOf(StreamList(decoder), kStreamTag);
        if (M4AProperty* list = stream ? stream->FindOwnProperty("decConfigDescr") : nullptr) return list;
        M4AProperty* found = nullptr;
        decoder->FindContainedProperty("decConfigDescr", &found, nullptr);
        return found;
    }

    // The list of an "esds" atom as its class declares it, third after the
    // version and the flags; null for an atom of another form.
    static M4ADescriptorProperty* StreamList(M4AAtom* decoder) {
        const uint32_t kListIndex = 2;
        bool declared = decoder->GetPropertyCount() == kListIndex + 1 && decoder->IsType("esds");
        M4ADescriptorProperty* list = declared ? AsDescriptorList(decoder->GetProperty(kListIndex)) : nullptr;
        const char* name = list ? list->GetName() : nullptr;
        return name && *name ? nullptr : list;
    }

    static M4ADescriptorProperty* AsDescriptorList(M4AProperty* property) {
        return property && property->GetType() == Descriptor ? static_cast<M4ADescriptorProperty*>(property) : nullptr;
    }

    // The list's first descriptor when it has that tag. The classes of these
    // tags name each field apart from every other ignoring case, and none of
    // the fields before the ones asked for holds descriptors: a field found
    // there by its declared name is what a path through the list finds.
    static M4ADescriptor* FirstDescriptorOf(M4ADescriptorProperty* descriptors, uint8_t tag) {
        bool any = descriptors && descriptors->GetCount() > 0;
        M4ADescriptor* descriptor = any ? descriptors->GetDescriptor(0) : nullptr;
        return descriptor && descriptor->GetTag() == tag ? descriptor : nullptr;
    }

    M4AAtom* decoder;
    M4ADescriptorProperty* list = nullptr;
    M4ADescriptor* first = nullptr;
};

// The atoms of one track that the summary reads below, each found once. A path
// from one of them reaches what the same path from the root reaches, as no
// atom on the way holds a property of those names; "*" and "*[0]" both take
// the first sample entry.
struct TrackTree {
    uint32_t id = 0;
    M4AAtom* trak = nullptr;
    M4AAtom* media = nullptr;         // "mdia"
    M4AAtom* tables = nullptr;        // "stbl"
    M4AAtom* descriptions = nullptr;  // "stsd"
    M4AAtom* decoder = nullptr;       // "esds" of the first sample entry
    DecoderConfig config;             // its decoder configuration
};

TrackTree FindTrackTree(M4AFile& file, uint32_t id) {
    TrackTree tree;
    tree.id = id;
    // What the path "moov.trak[N]" that MakeTrackPath makes finds, refused alike.
    uint16_t index = uint16_t(file.FindTrakIndex(id));
    M4AAtom* movie = ChildOf(file.GetRootAtom(), "moov");
    tree.trak = movie ? movie->FindChildAtom("trak", index) : nullptr;
    tree.media = ChildOf(tree.trak, "mdia");
    tree.tables = ChildOf(tree.media, "minf.stbl");
    tree.descriptions = ChildOf(tree.tables, "stsd");
    tree.decoder = ChildOf(tree.descriptions, "*.esds");
    tree.config = DecoderConfig(tree.decoder);
    return tree;
}

constexpr const char* kObjectType = "objectTypeId";
constexpr const char* kAverageBitrate = "avgBitrate";
constexpr const char* kMaximumBitrate = "maxBitrate";

const char* SampleEntryType(const TrackTree& tree) {
    if (!tree.descriptions || tree.descriptions->GetChildAtomCount() != 1) return nullptr;
    return tree.descriptions->GetChildAtom(0)->GetType();
}

uint32_t TrackBitrate(M4AFile& file, const TrackTree& tree, uint32_t duration, uint32_t fallbackBytes) {
    uint32_t average = uint32_t(tree.config.Integer(kAverageBitrate));
    uint32_t rounded = (average + 500) / 1000;
    if (rounded != 0) return rounded;
    M4AAtom* media = file.FindAtomByPath("mdat");
    uint32_t bits = media ? uint32_t(media->GetEnd() - media->GetStart()) * 8 : fallbackBytes * 8;
    uint64_t milliseconds = file.ConvertTrackTime(tree.id, duration, 1000);
    return milliseconds == 0 ? 0 : uint32_t(bits / milliseconds);
}

uint8_t ObjectType(const DecoderConfig& config) { return uint8_t(config.Integer(kObjectType)); }

// The AAC decoder-specific information, empty unless the track's object type
// is MPEG-4 audio.
std::vector<uint8_t> AudioSpecificConfig(const TrackTree& tree, uint8_t objectType) {
    if (objectType != kMpeg4AudioObjectType) return {};
    uint32_t row = 0;
    M4ABytesProperty* property = tree.config.SpecificInfo(&row);
    if (!property) return {};
    // The stored bytes themselves, without a copy made for the copy; a row
    // without a block holds zeros.
    const uint8_t* info = property->GetBlock(row);
    uint32_t size = property->GetValueSize(row);
    return info ? std::vector<uint8_t>(info, info + size) : std::vector<uint8_t>(size, 0);
}

// What "stsd.*[0]" finds: the first entry whatever its type.
M4AAtom* FirstSampleEntry(const TrackTree& tree) {
    return tree.descriptions ? tree.descriptions->FindChildAtom("*", 0) : nullptr;
}

// A 16-bit field of an audio track's first sample entry when the catalogue does
// not model that entry ("alac", "fLaC", "Opus" and the like), read from its kept
// body; 0 otherwise.
uint16_t UnmodelledAudioEntryField(M4AFile& file, const TrackTree& tree, uint32_t offset) {
    const char* handler = file.GetTrack(file.FindTrackIndex(tree.id))->GetHandlerType();
    if (!handler || strcmp(handler, "soun") != 0) return 0;
    M4AAtom* entry = FirstSampleEntry(tree);
    M4ABytesProperty* body = entry && entry->IsUnrecognised() ? AsBytes(entry->FindOwnProperty("data")) : nullptr;
    if (!body || !body->GetBlock() || body->GetValueSize() < offset + 2) return 0;
    return uint16_t(LoadBigEndian(body->GetBlock() + offset, 2));
}

// Writers put 2 into the sample entry whatever the audio holds; the AAC
// configuration carries the real count.
uint16_t ChannelCount(M4AFile& file, const TrackTree& tree, const std::vector<uint8_t>& config) {
    uint32_t configuration = ChannelConfiguration(config.data(), uint32_t(config.size()));
    if (configuration >= 1 && configuration <= 7) return uint16_t(configuration == 7 ? 8 : configuration);
    if (uint16_t channels = uint16_t(ContainedInteger(FirstSampleEntry(tree), "channels"))) return channels;
    return UnmodelledAudioEntryField(file, tree, kEntryChannelsOffset);
}

uint16_t SampleRate(M4AFile& file, const TrackTree& tree) {
    if (uint16_t rate = uint16_t(ContainedInteger(FirstSampleEntry(tree), "timeScale"))) return rate;
    return UnmodelledAudioEntryField(file, tree, kEntrySampleRateOffset);
}

uint32_t VideoCodec(const TrackTree& tree) {
    uint8_t objectType = ObjectType(tree.config);
    if (objectType != 0) return objectType;
    const char* entryType = SampleEntryType(tree);
    return entryType ? CodecForSampleEntry(entryType) : 0;
}

// The object type of "stsd.mp4a.esds": the first "mp4a" entry's, whichever
// entry comes first; firstObjectType is that of the first entry's.
uint8_t Mpeg4AudioObjectType(const TrackTree& tree, uint8_t firstObjectType) {
    M4AAtom* decoder = ChildOf(tree.descriptions, "mp4a.esds");
    return decoder == tree.decoder ? firstObjectType : ObjectType(DecoderConfig(decoder));
}

uint32_t TrackDuration(const TrackTree& tree) {
    return uint32_t(DeclaredInteger(ChildOf(tree.media, "mdhd"), "duration"));
}

}  // namespace

uint32_t M4AFile::TrackIdAtPosition(uint32_t position) {
    if (position == 0 || position > tracks.GetCount()) return 0;
    M4ATrack* track = tracks[position - 1];
    return track ? track->GetTrackId() : 0;
}

uint64_t M4AFile::ConvertTrackTime(uint32_t trackId, uint64_t value, uint32_t newScale) {
    return ConvertTimeScale(value, tracks[FindTrackIndex(trackId)]->GetTimeScale(), newScale);
}

void M4AFile::FillReadSummary(M4AStreamSummary* summary) {
    summary->videoCodec = 0;
    summary->videoTrack = 0;
    summary->trackCount = uint16_t(tracks.GetCount());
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
        if (summary->videoTrack == 0 && strcmp(handler, "vide") == 0) {
            summary->videoTrack = uint16_t(i + 1);
            summary->videoCodec = uint16_t(VideoCodec(FindTrackTree(*this, track->GetTrackId())));
        }
    }
    uint32_t position = audioPosition ? audioPosition : 1;
    uint32_t id = TrackIdAtPosition(position);
    summary->audioTrack = uint16_t(position);
    summary->fileSize = uint32_t(fileSize);
    if (id == 0) {
        summary->duration = 0;
        summary->bitrate = summary->channels = summary->objectTypeId = summary->audioObjectType = 0;
        summary->maxBitrate = summary->sampleRate = summary->sampleCount = 0;
        return;
    }
    TrackTree tree = FindTrackTree(*this, id);
    uint32_t duration = TrackDuration(tree);
    summary->duration = double(uint32_t(ConvertTrackTime(id, duration, 1)));
    summary->bitrate = TrackBitrate(*this, tree, duration, uint32_t(fileSize));
    uint8_t objectType = ObjectType(tree.config);
    std::vector<uint8_t> config = AudioSpecificConfig(tree, objectType);
    summary->channels = ChannelCount(*this, tree, config);
    summary->objectTypeId = Mpeg4AudioObjectType(tree, objectType);
    summary->audioObjectType = uint16_t(config.empty() ? 0 : config[0] >> 3);
    summary->maxBitrate = uint32_t((tree.config.Integer(kMaximumBitrate) + 500) / 1000);
    summary->sampleRate = SampleRate(*this, tree);
    summary->sampleCount = uint32_t(DeclaredInteger(ChildOf(tree.tables, "stsz"), "sampleCount"));
}

// Summarises the first track that is not a hint track.
void M4AFile::FillModifySummary(M4AStreamSummary* summary) {
    uint32_t id = 0;
    for (uint32_t i = 0; i < tracks.GetCount(); i++) {
        if (!tracks[i]) continue;
        id = tracks[i]->GetTrackId();
        break;
    }
    summary->fileSize = uint32_t(fileSize);
    if (id == 0) {
        summary->duration = 0;
        summary->bitrate = summary->channels = 0;
        return;
    }
    TrackTree tree = FindTrackTree(*this, id);
    uint32_t duration = TrackDuration(tree);
    summary->duration = double(uint32_t(ConvertTrackTime(id, duration, 1)));
    summary->bitrate = TrackBitrate(*this, tree, duration, summary->fileSize);
    summary->channels = ChannelCount(*this, tree, AudioSpecificConfig(tree, ObjectType(tree.config)));
}
