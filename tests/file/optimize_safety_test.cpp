// Layout optimization as a user's machine meets it: a process killed at any
// moment leaves the file whole and no copy behind, neither beside the file nor
// in the working directory; the file keeps its owner, group and mode; a symbolic
// link stays a link and the file it names is the one optimized.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <grp.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "SyntheticMovie.h"
#include "child_process.h"
#include "m4a.h"
#include "optimize_support.h"

namespace {

const std::vector<std::string> kOptimizedLayout = {"ftyp", "moov", "mdat"};

// Several MB of AAC from ffmpeg, movie atom last, made once for all the tests.
const ByteVector& LargeFfmpegFile() {
    static ScratchDir directory;
    static ByteVector image = [] {
        std::string path = directory.File("large.m4a");
        RunCommand("ffmpeg -nostdin -v error -y -f lavfi "
                   "-i 'anoisesrc=d=200:c=pink:r=44100:a=0.3:seed=7,aformat=channel_layouts=stereo' "
                   "-c:a aac -b:a 192k '" + path + "'");
        return std::filesystem::exists(path) ? ReadFileBytes(path) : ByteVector();
    }();
    return image;
}

// The image with the movie header's modification time, the one byte range two
// optimizations of one file differ in, set to zero.
ByteVector WithoutModificationTime(ByteVector image) {
    long offset = MovieModificationTimeOffset(image);
    if (offset < 0 || size_t(offset) + 4 > image.size()) return image;
    std::fill(image.begin() + offset, image.begin() + offset + 4, 0);
    return image;
}

struct Ownership {
    uid_t uid;
    gid_t gid;
    mode_t mode;
};

Ownership OwnershipOf(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return {uid_t(-1), gid_t(-1), 0};
    return {status.st_uid, status.st_gid, mode_t(status.st_mode & 07777)};
}

void ExpectOwnership(const Ownership& actual, const Ownership& expected, const char* name) {
    EXPECT_EQ(actual.uid, expected.uid) << name;
    EXPECT_EQ(actual.gid, expected.gid) << name;
    EXPECT_EQ(actual.mode, expected.mode) << std::oct << name;
}

}  // namespace

// A child optimizes a several-MB file while the test kills it after a random
// delay, from before the copy starts to after it ends. Every time the file is
// either the original or the complete optimized file, and the child's working
// directory (another file system where there is one) stays empty. Beside the file
// nothing is left, with one exception that no rename-based replacement avoids: a
// kill between the two system calls that name the finished copy and rename it
// over the file leaves that complete copy under its temporary name. That gap is
// microseconds wide; a partial copy left anywhere is a fault.
TEST(OptimizeSafety, AKillAtAnyMomentLeavesNothingBehind) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    const ByteVector& original = LargeFfmpegFile();
    ASSERT_GT(original.size(), size_t(3) << 20);
    ScratchDir directory;
    ScratchDir workingDirectory(std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp");
    std::string source = directory.File("song.m4a");
    auto optimizeInChild = [&] {
        return StartChild([&] {
            if (chdir(workingDirectory.Path().c_str()) != 0) return 2;
            return OptimizeM4A(source.c_str(), nullptr) == 1 ? 0 : 1;
        });
    };

    // The shortest of a few whole runs: syncing makes some runs far longer than others.
    auto whole = std::chrono::microseconds::max();
    int status = 0;
    for (int run = 0; run < 3; run++) {
        WriteFileBytes(source, original);
        auto started = std::chrono::steady_clock::now();
        waitpid(optimizeInChild(), &status, 0);
        auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        whole = std::min(whole, took);
    }
    ByteVector optimized = WithoutModificationTime(ReadFileBytes(source));
    ASSERT_EQ(TopLevelTypes(optimized), kOptimizedLayout);

    std::random_device seeds;
    unsigned seed = seeds();
    SCOPED_TRACE("seed " + std::to_string(seed) + ", a whole run " + std::to_string(whole.count()) + " us");
    std::mt19937 random(seed);
    long longestDelay = whole.count() * 6 / 5;
    int killed = 0;
    int completeCopiesLeft = 0;
    for (int round = 0; round < 30; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        WriteFileBytes(source, original);
        long microseconds = std::uniform_int_distribution<long>(0, longestDelay)(random);
        pid_t child = optimizeInChild();
        std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        killed += WIFSIGNALED(status);
        // A run that ended before the kill was shorter than the delays drawn.
        if (!WIFSIGNALED(status)) longestDelay = longestDelay * 3 / 4;

        ByteVector after = ReadFileBytes(source);
        EXPECT_TRUE(after == original || WithoutModificationTime(after) == optimized)
            << "killed after " << microseconds << " us";
        EXPECT_TRUE(workingDirectory.Entries().empty());
        for (const std::string& name : directory.Entries()) {
            if (name == "song.m4a") continue;
            ByteVector left = ReadFileBytes(directory.File(name));
            bool completeCopy = after == original && WithoutModificationTime(left) == optimized;
            EXPECT_TRUE(completeCopy) << name << " left after " << microseconds << " us";
            completeCopiesLeft += completeCopy;
            std::filesystem::remove(directory.File(name));
        }
    }
    EXPECT_LE(completeCopiesLeft, 1);
    // Most kills must land inside a run, or the test shows nothing.
    EXPECT_GE(killed, 15);
}

// The mode comes over whatever the umask; the owner and group come over where the
// process may set them: always as root, the group for an owner that belongs to
// it, and otherwise the new file is the process's own, as a copy would be.
TEST(OptimizeSafety, KeepsOwnerGroupAndMode) {
    struct Case {
        const char* name;
        Ownership source;
        bool asOrdinaryUser;  // uid 1234, groups 5678 (first) and 5679
        Ownership expected;
    };
    const uid_t self = geteuid();
    const gid_t group = getegid();
    std::vector<Case> cases = {
        {"private", {self, group, 0600}, false, {self, group, 0600}},
        {"group readable", {self, group, 0640}, false, {self, group, 0640}},
        {"read only", {self, group, 0444}, false, {self, group, 0444}},
        {"executable", {self, group, 0755}, false, {self, group, 0755}},
    };
    if (self == 0) {
        cases.push_back({"root on a user's file", {1234, 5678, 0640}, false, {1234, 5678, 0640}});
        cases.push_back({"root on a set-group-ID file", {1234, 5678, 02750}, false, {1234, 5678, 02750}});
        cases.push_back({"owner in the file's second group", {1234, 5679, 0664}, true, {1234, 5679, 0664}});
        cases.push_back({"owner outside the file's group", {1234, 9999, 0644}, true, {1234, 5678, 0644}});
    }
    for (const Case& c : cases) {
        ScratchDir directory;
        std::string source = directory.File("song.m4a");
        WriteFileBytes(source, BuildFile(SyntheticFile()));
        ASSERT_EQ(chown(source.c_str(), c.source.uid, c.source.gid), 0) << c.name;
        ASSERT_EQ(chmod(source.c_str(), c.source.mode), 0) << c.name;
        if (c.asOrdinaryUser) {
            ASSERT_EQ(chown(directory.Path().c_str(), 1234, 5678), 0) << c.name;
        }
        int result = ResultWithin(std::chrono::seconds(20), [&] {
            const gid_t groups[] = {5678, 5679};
            if (c.asOrdinaryUser && (setgroups(2, groups) != 0 || setgid(5678) != 0 || setuid(1234) != 0)) return 2;
            umask(077);
            return OptimizeM4A(source.c_str(), nullptr) == 1 ? 0 : 1;
        });
        ASSERT_EQ(result, 0) << c.name;
        EXPECT_EQ(TopLevelTypes(ReadFileBytes(source)), kOptimizedLayout) << c.name;
        ExpectOwnership(OwnershipOf(source), c.expected, c.name);
        EXPECT_EQ(directory.Entries(), std::vector<std::string>{"song.m4a"}) << c.name;
    }
    if (self != 0) GTEST_SKIP() << "owners and groups of other users need root; modes were checked";
}

// The link stays a link with the same text, the file it finally names is the one
// optimized, and no directory on the way gets anything new.
TEST(OptimizeSafety, WorksOnTheFileASymbolicLinkNames) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // (link in the link directory, its text)
    };
    ScratchDir music;
    ScratchDir links;
    const std::string target = music.File("song.m4a");
    const std::vector<Case> cases = {
        {"absolute", {{"song.m4a", target}}},
        {"relative", {{"song.m4a", "../" + std::filesystem::path(music.Path()).filename().string() + "/song.m4a"}}},
        {"chain of two", {{"first.m4a", links.File("second.m4a")}, {"second.m4a", target}}},
    };
    for (const Case& c : cases) {
        WriteFileBytes(target, BuildFile(SyntheticFile()));
        for (const auto& [name, text] : c.links) {
            ASSERT_EQ(symlink(text.c_str(), links.File(name).c_str()), 0) << c.name;
        }
        std::vector<std::string> linkEntries = links.Entries();

        ASSERT_EQ(OptimizeM4A(links.File(c.links.front().first).c_str(), nullptr), 1) << c.name;
        for (const auto& [name, text] : c.links) {
            std::error_code error;
            EXPECT_TRUE(std::filesystem::is_symlink(links.File(name), error)) << c.name << ": " << name;
            EXPECT_EQ(std::filesystem::read_symlink(links.File(name), error), text) << c.name << ": " << name;
        }
        EXPECT_EQ(TopLevelTypes(ReadFileBytes(target)), kOptimizedLayout) << c.name;
        EXPECT_EQ(links.Entries(), linkEntries) << c.name;
        EXPECT_EQ(music.Entries(), std::vector<std::string>{"song.m4a"}) << c.name;
        for (const auto& link : c.links) std::filesystem::remove(links.File(link.first));
    }
}
