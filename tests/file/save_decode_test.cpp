// Saved files stay playable: ffmpeg decodes the same audio from them as from
// the originals, and ffprobe still reads their duration.

#include <gtest/gtest.h>

#include "AtomBuilder.h"
#include "m4a.h"
#include "save_support.h"

namespace {

std::string DecodedAudioDigest(const std::string& path) {
    int status = -1;
    std::string digest =
        RunCommand("ffmpeg -v error -xerror -i '" + path + "' -map 0:a -f md5 - 2>/dev/null", &status);
    return status == 0 ? digest : "failed: " + digest;
}

std::string ProbedDuration(const std::string& path) {
    return RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'");
}

}  // namespace

TEST(SavedFiles, DecodeLikeTheOriginals) {
    if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
    for (const char* fixture : {"aac-44k-stereo.m4a", "aac-faststart.mp4", "tagged.m4a", "video-audio.mp4",
                                "aac-48k-5.1.m4a", "aac-22k-mono.m4a", "two-audio.m4a"}) {
        TempFile copy(ReadFileBytes(FixturePath(fixture)));
        std::string before = DecodedAudioDigest(copy.Path());
        std::string duration = ProbedDuration(copy.Path());
        ASSERT_EQ(before.rfind("MD5=", 0), 0u) << fixture << ": " << before;

        // Twice: the second save meets the layout the first one left.
        ASSERT_TRUE(SaveWithTitle(copy.CPath(), "A new title")) << fixture;
        ASSERT_TRUE(SaveWithTitle(copy.CPath(), "A longer title than the one before")) << fixture;
        EXPECT_EQ(DecodedAudioDigest(copy.Path()), before) << fixture;
        EXPECT_EQ(ProbedDuration(copy.Path()), duration) << fixture;
    }
}
