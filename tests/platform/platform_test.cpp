// The operating system layer: clock, case-insensitive compare, temporary names.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <string>

#include "platform/Platform.h"

namespace {

TEST(Clock, CountsSecondsFrom1904) {
    const uint64_t kFrom1904To1970 = 2082844800;
    uint64_t before = uint64_t(time(nullptr)) + kFrom1904To1970;
    uint64_t now = GetMp4Time();
    uint64_t after = uint64_t(time(nullptr)) + kFrom1904To1970;
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

int Sign(int value) { return (value > 0) - (value < 0); }

TEST(CompareIgnoringCase, OrdersLikeLowerCaseStrcmp) {
    struct Case {
        const char* left;
        const char* right;
        int sign;
    };
    const Case cases[] = {
        {"moov", "MOOV", 0},     {"", "", 0},           {"\xA9nam", "\xA9NAM", 0},
        {"trak", "trakx", -1},   {"trakx", "TRAK", 1},  {"abc", "ABD", -1},
        {"B", "a", 1},           {"[", "a", -1},        {"\xA9" "a", "a", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(Sign(CompareIgnoringCase(c.left, c.right)), c.sign) << c.left << " vs " << c.right;
}

// Runs each test in a directory of its own, so the names made there are seen alone.
class TempNames : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
        ASSERT_NE(mkdtemp(directory), nullptr);
        ASSERT_EQ(chdir(directory), 0);
    }
    void TearDown() override {
        for (const std::string& name : made) unlink(name.c_str());
        EXPECT_EQ(chdir(previous), 0);
        rmdir(directory);
    }

    bool Make(std::string* name) {
        char buffer[260];
        if (!CreateTempFileName(buffer, sizeof buffer)) return false;
        made.push_back(*name = buffer);
        return true;
    }

    char previous[4096];
    char directory[32] = "/tmp/m4a-names-XXXXXX";
    std::vector<std::string> made;
};

bool LooksLikeTempName(const std::string& name) {
    if (name.size() <= 7 || name.compare(0, 3, "mp4") != 0 || name.compare(name.size() - 4, 4, ".tmp") != 0) return false;
    for (size_t i = 3; i < name.size() - 4; i++) {
        if (!isxdigit(static_cast<unsigned char>(name[i]))) return false;
    }
    return true;
}

TEST_F(TempNames, CreatesDistinctEmptyFilesInTheCurrentDirectory) {
    mode_t mask = umask(022);
    std::string first, second;
    ASSERT_TRUE(Make(&first));
    ASSERT_TRUE(Make(&second));
    umask(mask);
    EXPECT_NE(first, second);
    for (const std::string& name : {first, second}) {
        EXPECT_TRUE(LooksLikeTempName(name)) << name;
        struct stat status;
        ASSERT_EQ(lstat(name.c_str(), &status), 0) << name;
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_size, 0);
        EXPECT_EQ(status.st_mode & 0777, 0644u);
    }
}

TEST_F(TempNames, RefusesABufferTooSmallForTheName) {
    char buffer[8];
    EXPECT_FALSE(CreateTempFileName(buffer, sizeof buffer));
}

TEST_F(TempNames, FailsInADirectoryItCannotWrite) {
    ASSERT_EQ(chdir("/proc"), 0);
    char buffer[260];
    EXPECT_FALSE(CreateTempFileName(buffer, sizeof buffer));
    ASSERT_EQ(chdir(directory), 0);
}

}  // namespace
