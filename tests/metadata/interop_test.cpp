// Files tagged by other software read correctly here, and files tagged here
// read correctly elsewhere (python3-mutagen and ffprobe, run as black boxes).

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "SavedFile.h"

namespace {

// These files are read while the program starts, before any test runs. ReadFileBytes throws on a
// missing file, which at that point ends the whole test program.
const ByteVector kPlainFile = SavedFile::Fixture("aac-44k-stereo.m4a");
const ByteVector kJpeg = SavedFile::Fixture("cover.jpg");
const ByteVector kPng = SavedFile::Fixture("cover.png");

// A set drops order and repeats, which suits presence checks; a test that needs a count must go
// back to the text.
std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.insert(line);
    return lines;
}

void ExpectLines(const std::set<std::string>& got, const std::vector<std::string>& wanted) {
    // Extra lines are accepted, so other tags a tool prints don't matter.
    for (const std::string& line : wanted) EXPECT_TRUE(got.count(line)) << "missing: " << line;
}

// Keeps a path with spaces together as one shell argument.
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

const char* const kMutagenTagger = R"(
import sys
from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
f = MP4(sys.argv[1])
f["\xa9nam"] = ["Mutagen Title"]
f["\xa9ART"] = ["Mutagen \u00c4rtist"]
f["aART"] = ["Mutagen Album Artist"]
f["trkn"] = [(5, 11)]
f["disk"] = [(2, 4)]
f["\xa9gen"] = ["Jazz"]
f["cpil"] = True
f["tmpo"] = [128]
f["rtng"] = [4]
f["covr"] = [MP4Cover(open(sys.argv[2], "rb").read(), imageformat=MP4Cover.FORMAT_PNG)]
f["----:%s:MOOD" % sys.argv[3]] = [MP4FreeForm(b"calm")]
f.save()
)";

TEST(OtherWriters, MutagenTagsReadBack) {
    SavedFile file(kPlainFile);
    std::optional<std::string> output = RunMutagen(kMutagenTagger, {file.Path(), FixturePath("cover.png"), FreeformNamespace()});
    if (!output) GTEST_SKIP() << "python3-mutagen not installed";
    // RunMutagen records a failed script but still returns its output. Stopping here avoids a run
    // of misleading mismatches on a file that was never tagged.
    ASSERT_FALSE(HasFailure());

    Handle h = file.Reopen();
    ASSERT_TRUE(h);
    EXPECT_EQ(GetText(h.Get(), M4A_ITEM_TITLE), "Mutagen Title");
    EXPECT_EQ(GetText(h.Get(), M4A_ITEM_ARTIST), "Mutagen \xC3\x84rtist");
    EXPECT_EQ(GetText(h.Get(), M4A_ITEM_ALBUM_ARTIST), "Mutagen Album Artist");
    NumberResult track = GetNumber(h.Get(), M4A_ITEM_TRACK);
    EXPECT_EQ(track.value, 5);
    EXPECT_EQ(track.total, 11);
    NumberResult disc = GetNumber(h.Get(), M4A_ITEM_DISC);
    EXPECT_EQ(disc.value, 2);
    EXPECT_EQ(disc.total, 4);
    // This genre was written as text, so the name is expected and not a "#" number.
    EXPECT_EQ(GetGenreText(h.Get()), "Jazz");
    EXPECT_EQ(GetNumber(h.Get(), M4A_ITEM_COMPILATION).value, 1);
    EXPECT_EQ(GetNumber(h.Get(), M4A_ITEM_TEMPO).value, 128);
    EXPECT_EQ(GetNumber(h.Get(), M4A_ITEM_RATING).value, 4);
    EXPECT_EQ(CoverCount(h.Get()), 1);
    EXPECT_EQ(GetCustomBytes(h.Get(), "cover", 0), kPng);
    EXPECT_EQ(GetCustomBytes(h.Get(), "MOOD"), TextBytes("calm"));
}

TEST(OtherWriters, FfmpegTagsReadBack) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    // The temporary file already exists, which is why the command passes -y to let ffmpeg
    // overwrite it. The -f mp4 option fixes the container whatever the file's name.
    TempFile tagged;
    // The second input is mapped as a video stream, and the attached_pic disposition makes it a
    // cover. With -c copy the JPEG is not encoded again, so the last check can compare it byte for
    // byte.
    std::string command = "ffmpeg -v error -y -i " + Quoted(FixturePath("aac-44k-stereo.m4a")) + " -i " +
                          Quoted(FixturePath("cover.jpg")) +
                          " -map 0 -map 1 -c copy -disposition:v:0 attached_pic"
                          " -metadata title='FF Title' -metadata artist='FF Artist' -metadata album_artist='FF AA'"
                          " -metadata track=4/9 -metadata disc=2/3 -metadata genre=Trance -metadata compilation=1"
                          " -metadata tmpo=96 -metadata season_number=5 -metadata episode_sort=6"
                          " -metadata description='FF Desc' -f mp4 " + Quoted(tagged.Path()) + " 2>&1";
    int status = 0;
    std::string output = RunCommand(command, &status);
    ASSERT_EQ(status, 0) << output;

    Handle h = Handle::Read(tagged.Path());
    ASSERT_TRUE(h);
    EXPECT_EQ(GetText(h.Get(), M4A_ITEM_TITLE), "FF Title");
    EXPECT_EQ(GetText(h.Get(), M4A_ITEM_ARTIST), "FF Artist");
    EXPECT_EQ(GetText(h.Get(), M4A_ITEM_ALBUM_ARTIST), "FF AA");
    EXPECT_EQ(GetText(h.Get(), M4A_ITEM_DESCRIPTION), "FF Desc");
    NumberResult track = GetNumber(h.Get(), M4A_ITEM_TRACK);
    EXPECT_EQ(track.value, 4);
    EXPECT_EQ(track.total, 9);
    NumberResult disc = GetNumber(h.Get(), M4A_ITEM_DISC);
    EXPECT_EQ(disc.value, 2);
    EXPECT_EQ(disc.total, 3);
    EXPECT_EQ(GetGenreText(h.Get()), "Trance");
    EXPECT_EQ(GetNumber(h.Get(), M4A_ITEM_COMPILATION).value, 1);
    EXPECT_EQ(GetNumber(h.Get(), M4A_ITEM_TEMPO).value, 96);
    EXPECT_EQ(GetNumber(h.Get(), M4A_ITEM_TV_SEASON).value, 5);
    // ffmpeg stores episode_sort as the TV episode number and season_number as the season.
    EXPECT_EQ(GetNumber(h.Get(), M4A_ITEM_TV_EPISODE).value, 6);
    EXPECT_EQ(GetCustomBytes(h.Get(), "cover", 0), kJpeg);
}

// Tags set through the exports on a plain file, as the readers below should see them.
void TagEverything(m4a_handle h) {
    EXPECT_TRUE(SetText(h, M4A_ITEM_TITLE, "Our Title"));
    EXPECT_TRUE(SetText(h, M4A_ITEM_ARTIST, "Our \xC3\x84rtist"));
    EXPECT_TRUE(SetText(h, M4A_ITEM_ALBUM_ARTIST, "Our Album Artist"));
    EXPECT_TRUE(SetText(h, M4A_ITEM_DESCRIPTION, "Our Description"));
    EXPECT_TRUE(SetNumber(h, M4A_ITEM_TRACK, 7, 10));
    EXPECT_TRUE(SetNumber(h, M4A_ITEM_DISC, 1, 2));
    // The genre is given as a number, yet mutagen lists it as text under its ©gen key, where the
    // expected lines look for it.
    EXPECT_TRUE(SetNumber(h, M4A_ITEM_GENRE, 18));
    EXPECT_TRUE(SetNumber(h, M4A_ITEM_COMPILATION, 1));
    EXPECT_TRUE(SetNumber(h, M4A_ITEM_RATING, 2));
    EXPECT_TRUE(SetNumber(h, M4A_ITEM_TV_SEASON, 3));
    EXPECT_TRUE(SetNumber(h, M4A_ITEM_TV_EPISODE, 12));
    EXPECT_TRUE(SetNumber(h, M4A_ITEM_TEMPO, 140));
    EXPECT_TRUE(SetCustom(h, "cover", 0, uint32_t(kJpeg.size()), kJpeg.data()));
    // Index 1 equals the number of covers present at this point, so the picture is added after the
    // first one.
    EXPECT_TRUE(SetCustom(h, "cover", 1, uint32_t(kPng.size()), kPng.data()));
    EXPECT_TRUE(SetCustom(h, "MOOD", 0, 4, reinterpret_cast<const uint8_t*>("calm")));
}

// Prints one key=value line per value, so two covers give two lines, with format and length in
// place of the picture bytes. The "covr" test must come before the bytes test, because a cover is
// a bytes object too and would fail to decode as UTF-8.
const char* const kMutagenDump = R"(
import sys
from mutagen.mp4 import MP4
f = MP4(sys.argv[1])
for key, values in f.tags.items():
    for v in values if isinstance(values, list) else [values]:
        if key == "covr":
            v = "%d:%d" % (v.imageformat, len(v))
        elif isinstance(v, tuple):
            v = "%d/%d" % v
        elif isinstance(v, bytes):
            v = v.decode("utf-8")
        print("%s=%s" % (key, v))
)";

TEST(OtherReaders, MutagenReadsOurTags) {
    SavedFile saved(kPlainFile);
    // Edit closes the handle, so the tags are in the file before the other reader opens it.
    ASSERT_TRUE(saved.Edit(TagEverything));
    std::optional<std::string> dump = RunMutagen(kMutagenDump, {saved.Path()});
    if (!dump) GTEST_SKIP() << "python3-mutagen not installed";
    // In mutagen, 13 marks a JPEG cover and 14 a PNG. The artist key is split after \xA9 because
    // the A that follows would be taken as a hex digit.
    ExpectLines(Lines(*dump), {
        "\xC2\xA9nam=Our Title",
        "\xC2\xA9" "ART=Our \xC3\x84rtist",
        "aART=Our Album Artist",
        "desc=Our Description",
        "trkn=7/10",
        "disk=1/2",
        "\xC2\xA9gen=Rock",  // genre numbers count from 1: 18 is the list's 18th entry
        "cpil=True",
        "rtng=2",
        "tvsn=3",
        "tves=12",
        "tmpo=140",
        "covr=13:" + std::to_string(kJpeg.size()),
        "covr=14:" + std::to_string(kPng.size()),
        "----:" + FreeformNamespace() + ":MOOD=calm",
    });
}

TEST(OtherReaders, FfprobeShowsTextsAndCovers) {
    if (!HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
    SavedFile saved(kPlainFile);
    ASSERT_TRUE(saved.Edit(TagEverything));
    int status = 0;
    // The nw=1 option drops the section wrappers, leaving bare key=value lines that can be matched
    // whole.
    std::string output = RunCommand("ffprobe -v error -show_entries format_tags:stream=codec_name:stream_disposition="
                                    "attached_pic -of default=nw=1 " + Quoted(saved.Path()), &status);
    ASSERT_EQ(status, 0) << output;
    std::set<std::string> lines = Lines(output);
    // Covers appear as video streams, so the JPEG shows up as codec mjpeg and the PNG as png.
    ExpectLines(lines, {
        "TAG:title=Our Title",
        "TAG:artist=Our \xC3\x84rtist",
        "TAG:album_artist=Our Album Artist",
        "TAG:description=Our Description",
        "TAG:track=7/10",
        "TAG:disc=1/2",
        "TAG:compilation=1",
        "codec_name=mjpeg",
        "codec_name=png",
    });
    // Counting needs the original output, since the set has merged the two equal lines into one.
    // Each matching line adds 1, and other lines add 0.
    std::istringstream stream(output);
    int attached = 0;
    for (std::string line; std::getline(stream, line);) attached += line == "DISPOSITION:attached_pic=1";
    EXPECT_EQ(attached, 2);
}

TEST(OtherReaders, FfmpegKeyedTagsSurviveOurRefusal) {
    if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
    TempFile keyed;
    // With use_metadata_tags ffmpeg writes the keyed form of metadata, the real counterpart of the
    // KeyedMovie built in the handler tests.
    std::string command = "ffmpeg -v error -y -i " + Quoted(FixturePath("aac-44k-stereo.m4a")) +
                          " -c copy -movflags use_metadata_tags -metadata title='Keyed Title' -f mp4 " +
                          Quoted(keyed.Path()) + " 2>&1";
    int status = 0;
    std::string output = RunCommand(command, &status);
    ASSERT_EQ(status, 0) << output;
    {
        // The block ends the handle's life before ffprobe looks at the file. The refused artist
        // must not stop the close from succeeding.
        Handle h = Handle::Write(keyed.Path());
        ASSERT_TRUE(h);
        EXPECT_FALSE(SetText(h.Get(), M4A_ITEM_ARTIST, "Artist"));
        ASSERT_TRUE(h.Close());
    }
    output = RunCommand("ffprobe -v error -show_entries format_tags=title -of default=nw=1 " + Quoted(keyed.Path()),
                        &status);
    EXPECT_EQ(status, 0);
    // The keyed title must still be readable after the open and close, which shows that the save
    // kept the foreign metadata.
    EXPECT_TRUE(Lines(output).count("TAG:title=Keyed Title")) << output;
}

}  // namespace
