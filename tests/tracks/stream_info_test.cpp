// Stream information of both opens, checked against ffprobe on real files and
// against the formulas on crafted ones.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "SyntheticMovie.h"
#include "m4a.h"

namespace {

// Searched for in a built image so that a test can overwrite the sample entry's type in place.
const char kAudioEntry[] = "mp4a";

// key=value pairs ffprobe prints for one stream.
std::map<std::string, std::string> ProbeStream(const std::string& path, const char* selector) {
    // The path stands in single quotes for the shell, so it must not contain one itself.
    std::string command = "ffprobe -v error -select_streams " + std::string(selector) +
                          " -show_entries stream=index,channels,sample_rate,nb_frames,duration,codec_tag_string"
                          " -of default=noprint_wrappers=1 '" + path + "'";
    std::map<std::string, std::string> values;
    std::istringstream lines(RunCommand(command));
    for (std::string line; std::getline(lines, line);) {
        size_t equals = line.find('=');
        // Splits at the first equals sign and skips lines without one. A key that ffprobe did not
        // print later reads as an empty string.
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

unsigned ProbeCount(const std::string& path, const char* selector) {
    std::string out = RunCommand("ffprobe -v error -select_streams " + std::string(selector) +
                                 " -show_entries stream=index -of csv=p=0 '" + path + "'");
    // ffprobe prints one line per stream here, so counting newlines counts streams; no output
    // gives 0.
    return unsigned(std::count(out.begin(), out.end(), '\n'));
}

clinic_info_t Read(const std::string& path) {
    clinic_info_t info{};
    info.file_name = path.c_str();
    // On failure channels carries the error code, hence the message. EXPECT is used because ASSERT
    // cannot return from a function that yields a value.
    EXPECT_TRUE(ReadM4A(&info)) << path << " error " << info.channels;
    // The handle in the returned copy is already closed, and file_name points into the caller's
    // path; tests read just the plain values.
    if (info.handle) CloseM4A(info.handle);
    return info;
}

}  // namespace

TEST(StreamInformation, AgreesWithFfprobe) {
    if (!HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
    struct Case {
        const char* fixture;
        unsigned audioTrack;
        unsigned videoTrack;
    };
    // Track numbers are positions counted from 1, and 0 means there is no such track. With two
    // audio tracks the first one is expected.
    const Case cases[] = {
        {"aac-44k-stereo.m4a", 1, 0}, {"aac-faststart.mp4", 1, 0}, {"aac-48k-5.1.m4a", 1, 0},
        {"aac-22k-mono.m4a", 1, 0},   {"video-audio.mp4", 2, 1},   {"two-audio.m4a", 1, 0},
    };
    for (const Case& c : cases) {
        std::string path = FixturePath(c.fixture);
        clinic_info_t info = Read(path);
        std::map<std::string, std::string> audio = ProbeStream(path, "a:0");
        EXPECT_EQ(info.channels, std::stoul(audio["channels"])) << c.fixture;
        EXPECT_EQ(info.sample_rate, std::stoul(audio["sample_rate"])) << c.fixture;
        EXPECT_EQ(info.sample_count, std::stoul(audio["nb_frames"])) << c.fixture;
        // The reported duration is in whole seconds, rounded down, while ffprobe prints a
        // fraction.
        EXPECT_EQ(info.duration, std::floor(std::stod(audio["duration"]))) << c.fixture;
        EXPECT_EQ(info.object_type_id, 0x40) << c.fixture;
        EXPECT_EQ(info.audio_object_type, 2) << c.fixture;
        EXPECT_EQ(info.audio_track, c.audioTrack) << c.fixture;
        EXPECT_EQ(info.video_track, c.videoTrack) << c.fixture;
        // Adds up audio and video streams only; other kinds that ffprobe may list are left out of
        // the expected count.
        EXPECT_EQ(info.track_count, ProbeCount(path, "a") + ProbeCount(path, "v")) << c.fixture;
        if (c.videoTrack) {
            EXPECT_EQ(info.video_codec, 4082) << c.fixture;  // avc1 without esds
        }
        EXPECT_GT(info.bitrate, 0u) << c.fixture;
        EXPECT_GE(info.max_bitrate, info.bitrate) << c.fixture;
    }
}

// Codecs whose sample entries are kept as bytes still report their channels
// and sample rate from the entry's fixed audio fields.
TEST(StreamInformation, UnmodelledAudioEntriesReportChannelsAndRate) {
    if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
    const char* codecs[] = {"-c:a alac -ac 1 -ar 22050", "-c:a alac -ac 2 -ar 44100", "-c:a flac -strict -2 -ac 1"};
    for (const char* codec : codecs) {
        SCOPED_TRACE(codec);
        TempFile file;
        // Joining stderr to stdout puts ffmpeg's complaint into the assertion message below. The
        // -f mp4 option fixes the container whatever the file's suffix, and -y permits
        // overwriting.
        std::string output = RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:duration=1 " +
                                        std::string(codec) + " -f mp4 '" + file.Path() + "' 2>&1");
        std::map<std::string, std::string> audio = ProbeStream(file.Path(), "a:0");
        // Stops before std::stoul, which would throw on an empty string if the encoder or the
        // probe had failed.
        ASSERT_FALSE(audio["channels"].empty()) << output;
        clinic_info_t info = Read(file.Path());
        EXPECT_EQ(info.channels, std::stoul(audio["channels"]));
        EXPECT_EQ(info.sample_rate, std::stoul(audio["sample_rate"]));
    }
}

TEST(StreamInformation, FollowsTheFormulasOnCraftedFiles) {
    struct Case {
        const char* name;
        uint32_t avgBitrate;
        uint32_t maxBitrate;
        uint32_t expectedBitrate;
        uint32_t expectedMaxBitrate;
    };
    // Rates are configured in bits per second and reported in thousands, rounded to nearest:
    // 160400 gives 160. The last two rows put the maximum below the average, so they also show
    // that it is not raised to match.
    const Case cases[] = {
        {"rounded configuration", 128000, 160400, 128, 160},
        {"max rounds up at 500", 128000, 500, 128, 1},
        {"max rounds down at 499", 128000, 499, 128, 0},
    };
    for (const Case& c : cases) {
        SyntheticFile synthetic;
        // MatchDecoderConfig is not called, so these rates disagree with the samples on purpose.
        // The default 390 bytes in 4096 units would come to about 34 thousand bits per second, so
        // 128 has to come from the configuration.
        synthetic.tracks[0].avgBitrate = c.avgBitrate;
        synthetic.tracks[0].maxBitrate = c.maxBitrate;
        TempFile file(BuildFile(synthetic));
        clinic_info_t info = Read(file.Path());
        EXPECT_EQ(info.bitrate, c.expectedBitrate) << c.name;
        EXPECT_EQ(info.max_bitrate, c.expectedMaxBitrate) << c.name;
        EXPECT_EQ(info.audio_track, 1) << c.name;
        EXPECT_EQ(info.video_track, 0) << c.name;
        EXPECT_EQ(info.track_count, 1) << c.name;
    }
}

TEST(StreamInformation, EstimatesBitrateFromMediaSize) {
    // 62.5 s at 1000 units per second and 1,000,000 media bytes: 8,000,064 bits / 62500 ms.
    SyntheticFile synthetic;
    SyntheticTrack& track = synthetic.tracks[0];
    // The average bitrate keeps its default of 0, so there is no configured rate to report and the
    // estimate is used. The bits in the figure above include the 8-byte mdat header: (1,000,000 +
    // 8) * 8.
    track.timeScale = 1000;
    track.sampleSizes = {500000, 500000};
    // Two samples of 31250 units make 62500 units, or 62.5 seconds, which is reported as 62.
    track.timeToSample = {{2, 31250}};
    TempFile file(BuildFile(synthetic));
    clinic_info_t info = Read(file.Path());
    EXPECT_EQ(info.bitrate, 128u);
    EXPECT_EQ(info.duration, 62.0);
}

TEST(StreamInformation, TracksAreFoundByTheirOwnIds) {
    SyntheticFile synthetic;
    synthetic.tracks[0].trackId = 2;
    TempFile file(BuildFile(synthetic));
    clinic_info_t info = Read(file.Path());
    // The track's ID is 2 but it is the first of its kind, so its number is 1. The values below
    // show that its tables were still reached through the ID.
    EXPECT_EQ(info.audio_track, 1);
    EXPECT_EQ(info.sample_count, 4u);
    EXPECT_EQ(info.sample_rate, 44100u);
    EXPECT_EQ(info.channels, 2);

    clinic_info_t write{};
    write.file_name = file.CPath();
    // The open for writing fills in the summary too, and on success leaves a handle that must be
    // closed.
    ASSERT_TRUE(WriteM4A(&write));
    EXPECT_EQ(write.channels, 2);
    EXPECT_TRUE(CloseM4A(write.handle));

    // The summary stays with the first track even when its ID names no track.
    SyntheticFile unnamedFirst;
    unnamedFirst.tracks.push_back(unnamedFirst.tracks[0]);
    // The second track is a complete copy with 2 channels. Had the summary fallen back to it, the
    // channel count below would be 2 instead of 0.
    unnamedFirst.tracks[0].trackId = 0;
    unnamedFirst.tracks[1].trackId = 1;
    TempFile second(BuildFile(unnamedFirst));
    clinic_info_t summary{};
    summary.file_name = second.CPath();
    ASSERT_TRUE(WriteM4A(&summary));
    EXPECT_EQ(summary.channels, 0);
    EXPECT_EQ(summary.duration, 0.0);
    EXPECT_TRUE(CloseM4A(summary.handle));
}

TEST(StreamInformation, ChannelsComeFromTheDecoderConfiguration) {
    struct Case {
        ByteVector decoderInfo;
        uint16_t entryChannels;
        uint16_t expected;
    };
    // Except in the configuration 0 row, the sample entry's count differs from the expected one,
    // so a reader that took the entry's value would fail.
    const Case cases[] = {
        {{0x12, 0x08}, 2, 1},        // configuration 1 behind a sample entry that says 2
        {{0x11, 0xB0}, 2, 6},        // 48 kHz, configuration 6 (5.1)
        {{0x11, 0xB8}, 2, 8},        // configuration 7 means eight channels
        {{0x12, 0x00}, 2, 2},        // configuration 0: the sample entry holds
        {{0x17, 0x80, 0x56, 0x22, 0x10}, 1, 2},  // explicit 24-bit frequency, configuration 2
        {{0xF8, 0x46, 0x20}, 2, 1},  // escaped object type, index 3, configuration 1
    };
    for (const Case& c : cases) {
        SyntheticFile synthetic;
        synthetic.tracks[0].decoderInfo = c.decoderInfo;
        synthetic.tracks[0].channels = c.entryChannels;
        TempFile file(BuildFile(synthetic));
        clinic_info_t info = Read(file.Path());
        EXPECT_EQ(info.channels, c.expected) << int(c.decoderInfo[0]);
    }
}

// The object type indication is read from an "mp4a" entry only; the audio
// object type from the first entry of any type, for MPEG-4 audio only.
TEST(StreamInformation, CodecCodesFollowTheSampleEntry) {
    struct Case {
        const char* entryType;
        uint8_t objectTypeId;
        ByteVector decoderInfo;
        uint16_t expectedObjectTypeId;
        uint16_t expectedAudioObjectType;
    };
    const Case cases[] = {
        {"mp4a", 0x40, {0x12, 0x10}, 0x40, 2},
        {"enca", 0x40, {0x12, 0x10}, 0, 2},
        {"mp4a", 0x67, {0x12, 0x10}, 0x67, 0},        // MPEG-2 AAC has no audio object type
        {"mp4a", 0x40, {0xF8, 0x46, 0x20}, 0x40, 31},  // an escaped type reads as the escape
    };
    for (const Case& c : cases) {
        SyntheticFile synthetic;
        synthetic.tracks[0].objectTypeId = c.objectTypeId;
        synthetic.tracks[0].decoderInfo = c.decoderInfo;
        ByteVector image = BuildFile(synthetic);
        // The search range leaves out the terminating zero. The first match is the sample entry:
        // the brand "M4A " differs in case, and the media ahead of the moov holds just the byte
        // values 1 to 4.
        auto entry = std::search(image.begin(), image.end(), kAudioEntry, kAudioEntry + 4);
        ASSERT_NE(entry, image.end());
        // Both types are four bytes long, so atom sizes and chunk offsets stay valid. In the
        // "mp4a" rows the copy changes nothing.
        std::copy(c.entryType, c.entryType + 4, entry);
        TempFile file(image);
        clinic_info_t info = Read(file.Path());
        EXPECT_EQ(info.object_type_id, c.expectedObjectTypeId) << c.entryType << " " << int(c.objectTypeId);
        EXPECT_EQ(info.audio_object_type, c.expectedAudioObjectType) << c.entryType << " " << int(c.objectTypeId);
    }
}

TEST(StreamInformation, VideoFirstThenAudio) {
    SyntheticFile synthetic;
    SyntheticTrack video;
    video.handler = "vide";
    video.trackId = 1;
    // The ID is set before the insertion, which shifts the audio track to index 1 and puts the
    // video track at index 0.
    synthetic.tracks[0].trackId = 2;
    synthetic.tracks.insert(synthetic.tracks.begin(), video);
    TempFile file(BuildFile(synthetic));
    clinic_info_t info = Read(file.Path());
    EXPECT_EQ(info.video_track, 1);
    EXPECT_EQ(info.audio_track, 2);
    EXPECT_EQ(info.video_codec, 4082);
    EXPECT_EQ(info.track_count, 2);
}

TEST(StreamInformation, ReportsOpenFailures) {
    AtomBuilder noTrack;
    // The 96 zero bytes are the length of a version 0 movie header after its version and flags, so
    // the header is complete and the lack of a trak is what gets tested.
    noTrack.Begin("moov").Begin("mvhd").VersionFlags(0, 0).Zeros(96).End().End();
    TempFile noTracks(noTrack.Bytes());
    TempFile text(ByteVector{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'});
    SyntheticFile zeroScale;
    // Building such a file works because BuildFile does not divide by the time scale;
    // MatchDecoderConfig would.
    zeroScale.tracks[0].timeScale = 0;
    TempFile badScale(BuildFile(zeroScale));
    struct Case {
        const char* name;
        // Held by reference because TempFile cannot be copied; the files are declared before the
        // table and outlive it.
        const TempFile& file;
        uint16_t code;
    };
    const Case cases[] = {{"no track", noTracks, 22}, {"not an MPEG-4 file", text, 22}, {"time scale 0", badScale, 21}};
    for (const Case& c : cases) {
        clinic_info_t info{};
        info.file_name = c.file.CPath();
        EXPECT_FALSE(ReadM4A(&info)) << c.name;
        // A failed open leaves no handle, so there is nothing to close, and channels holds the
        // error code instead of a count.
        EXPECT_EQ(info.handle, nullptr) << c.name;
        EXPECT_EQ(info.channels, c.code) << c.name;
    }
}
