// The operating system layer: clock, case-insensitive compare, the directory of a
// path, and new files that replace old ones.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace {

// Checks the platform layer against facts obtained independently: the system clock, tables of
// strings, and the real contents of a directory under /tmp. The ReplacementFiles tests share one
// sequence: create a file in the fixture's directory, write to its stream, then either Replace a
// target or let the object be destroyed, and afterwards list the directory and read the target
// back. Naming and CreateAs put the unnamed and the named way of creating through the same steps.
TEST(Clock, CountsSecondsFrom1904) {
    // 66 years of 365 days plus the 17 leap days of 1904 to 1968 make 24107 days, and 24107 *
    // 86400 = 2082844800.
    const uint64_t kFrom1904To1970 = 2082844800;
    // The clock may tick between two calls, so the value is held between a reading before and a
    // reading after instead of being compared for equality.
    uint64_t before = uint64_t(time(nullptr)) + kFrom1904To1970;
    uint64_t now = GetMp4Time();
    uint64_t after = uint64_t(time(nullptr)) + kFrom1904To1970;
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

// The size of a strcmp-like result carries no meaning, so it is reduced to -1, 0 or 1 before
// comparing.
int Sign(int value) { return (value > 0) - (value < 0); }

TEST(CompareIgnoringCase, OrdersLikeLowerCaseStrcmp) {
    struct Case {
        const char* left;
        const char* right;
        int sign;
    };
    // "B" (0x42) against "a" shows that both sides are folded, since the raw bytes would order the
    // other way. "[" (0x5B) sorts before "a" (0x61) but after "A" (0x41), so folding to upper case
    // would fail. 0xA9 has to count as 169, not as a negative char. The literal "\xA9" "a" is
    // split because the a would otherwise be read as another hex digit.
    const Case cases[] = {
        {"moov", "MOOV", 0},     {"", "", 0},           {"\xA9nam", "\xA9NAM", 0},
        {"trak", "trakx", -1},   {"trakx", "TRAK", 1},  {"abc", "ABD", -1},
        {"B", "a", 1},           {"[", "a", -1},        {"\xA9" "a", "a", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(Sign(CompareIgnoringCase(c.left, c.right)), c.sign) << c.left << " vs " << c.right;
}

// Runs each test in a directory of its own, so the names made there are seen alone.
class ReplacementFiles : public ::testing::Test {
protected:
    // mkdtemp writes the chosen name into the array itself. If it fails, the fatal assertion keeps
    // the test body from running.
    void SetUp() override { ASSERT_NE(mkdtemp(directory), nullptr); }
    void TearDown() override { std::filesystem::remove_all(directory); }

    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        // The iterator leaves out "." and ".." and gives entries in no fixed order, hence the sort
        // before returning.
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            names.push_back(entry.path().filename());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string In(const char* name) const { return std::string(directory) + "/" + name; }

    // This must be a writable array ending in six X characters, which mkdtemp replaces.
    char directory[32] = "/tmp/m4a-names-XXXXXX";
};

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before the function returns.
void WriteWhole(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

bool LooksLikeTempName(const std::string& name) {
    // Prefix and suffix take 7 characters, so at least one must stand between them. The size test
    // comes first because size() - 4 would wrap around for a shorter name.
    if (name.size() <= 7 || name.compare(0, 3, "mp4") != 0 || name.compare(name.size() - 4, 4, ".tmp") != 0) return false;
    for (size_t i = 3; i < name.size() - 4; i++) {
        if (!isxdigit(static_cast<unsigned char>(name[i]))) return false;
    }
    return true;
}

enum class Naming { Unnamed, Named };

const char* NamingName(Naming naming) { return naming == Naming::Unnamed ? "unnamed" : "named"; }

bool CreateAs(ReplacementFile& file, Naming naming, const std::string& directory) {
    return naming == Naming::Unnamed ? file.CreateUnnamed(directory) : file.CreateNamed(directory);
}

// While it is written the new file is invisible (unnamed) or under a fresh
// temporary name; once it replaces the old file, only the old file's name is left.
TEST_F(ReplacementFiles, TakeTheOldFilesPlaceAndLeaveNothingElse) {
    for (Naming naming : {Naming::Unnamed, Naming::Named}) {
        SCOPED_TRACE(NamingName(naming));
        std::string target = In("song.m4a");
        WriteWhole(target, "old contents");
        // The mask is set to a known value because 0666 without 022 gives the 0644 checked below,
        // whatever mask the test was started with. It is put back before the assertion, which
        // could leave the function early.
        mode_t mask = umask(022);
        ReplacementFile file;
        bool created = CreateAs(file, naming, directory);
        umask(mask);
        ASSERT_TRUE(created);
        ASSERT_GE(fputs("new contents", file.Stream()), 0);
        if (naming == Naming::Unnamed) {
            EXPECT_TRUE(file.Path().empty());
            EXPECT_EQ(Entries(), std::vector<std::string>{"song.m4a"});
        } else {
            EXPECT_EQ(DirectoryOf(file.Path().c_str()), directory);
            std::string name = file.Path().substr(strlen(directory) + 1);
            EXPECT_TRUE(LooksLikeTempName(name)) << name;
            struct stat status {};
            // lstat does not follow links, so a symbolic link under the temporary name would fail
            // the regular file check.
            ASSERT_EQ(lstat(file.Path().c_str(), &status), 0);
            EXPECT_TRUE(S_ISREG(status.st_mode));
            EXPECT_EQ(status.st_mode & 0777, 0644u);
        }
        ASSERT_TRUE(file.Replace(target));
        // The object is still alive here, so Replace itself must have brought the buffered text
        // into the file.
        EXPECT_EQ(ReadWhole(target), "new contents");
        EXPECT_EQ(Entries(), std::vector<std::string>{"song.m4a"});
    }
}

// Abandoned, or unable to take the place, the new file goes and the old one stays.
TEST_F(ReplacementFiles, FailuresLeaveTheOldFileAlone) {
    for (Naming naming : {Naming::Unnamed, Naming::Named}) {
        for (bool abandoned : {true, false}) {
            SCOPED_TRACE(std::string(NamingName(naming)) + (abandoned ? ", abandoned" : ", no target"));
            std::string target = In("song.m4a");
            WriteWhole(target, "old contents");
            {
                // The inner block ends the object's life before the checks, so they see the
                // directory after its destructor has run.
                ReplacementFile file;
                ASSERT_TRUE(CreateAs(file, naming, directory));
                fputs("new contents", file.Stream());
                if (!abandoned) {
                    EXPECT_FALSE(file.Replace(In("missing/song.m4a")));
                }
            }
            EXPECT_EQ(ReadWhole(target), "old contents");
            EXPECT_EQ(Entries(), std::vector<std::string>{"song.m4a"});
        }
    }
}

TEST_F(ReplacementFiles, CannotBeMadeWhereNoFileCanBeCreated) {
    // The first place exists but accepts no new files, the second does not exist. After a failed
    // Create the stream is null and Replace reports failure.
    for (const char* where : {"/proc", "/nonexistent/directory"}) {
        ReplacementFile file;
        EXPECT_FALSE(file.Create(where)) << where;
        EXPECT_EQ(file.Stream(), nullptr) << where;
        EXPECT_FALSE(file.Replace(In("song.m4a"))) << where;
    }
}

// Temporary names never collide: each one is claimed exclusively.
TEST_F(ReplacementFiles, NamedFilesGetDistinctNames) {
    ReplacementFile first, second;
    ASSERT_TRUE(first.CreateNamed(directory));
    ASSERT_TRUE(second.CreateNamed(directory));
    EXPECT_NE(first.Path(), second.Path());
    EXPECT_EQ(Entries().size(), 2u);
}

TEST(DirectoryOf, KeepsEverythingBeforeTheLastSlash) {
    // With no slash the answer is the current directory, and a slash in first place is kept as the
    // root. A trailing slash counts as the last one, so "a/b/" gives "a/b".
    const std::pair<const char*, const char*> cases[] = {
        {"song.m4a", "."}, {"/song.m4a", "/"}, {"/music/a/song.m4a", "/music/a"}, {"a/b/", "a/b"}, {"", "."}};
    for (const auto& [path, directory] : cases) EXPECT_EQ(DirectoryOf(path), directory) << path;
}

}  // namespace
