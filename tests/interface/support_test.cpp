// The test-side atom builder, which every subsystem's fixtures rely on.

#include <gtest/gtest.h>

#include "AtomBuilder.h"

namespace {

TEST(AtomBuilder, PatchesSizesOfNestedAndLargeAtoms) {
    AtomBuilder b;
    // The type is passed as UTF-8, five bytes here, and stored as four, with C2 A9 reduced to the
    // single byte A9.
    b.Begin("moov").Begin("\xC2\xA9nam").VersionFlags(1, 0x000203).U16(0x0405).End();
    // The last End closes "moov", whose size can be known only then: 8 + 14 + 19 = 41, or 0x29.
    b.Begin64("mdat").U24(0x060708).End().End();
    const ByteVector expected = {
        0, 0, 0, 0x29, 'm', 'o', 'o', 'v',                      // 8 + 14 + 19
        0, 0, 0, 0x0E, 0xA9, 'n', 'a', 'm', 1, 0, 2, 3, 4, 5,  // 8 + 6
        // 64-bit form: size field 1, then 8 + 8 + 3
        0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 0x13, 6, 7, 8,
    };
    EXPECT_EQ(b.Bytes(), expected);
}

TEST(AtomBuilder, RejectsMalformedUse) {
    AtomBuilder b;
    EXPECT_THROW(b.Begin("toolong"), std::invalid_argument);
    EXPECT_THROW(b.End(), std::logic_error);
    b.Begin("free");
    // "free" is still open, so its size is not final and the bytes are refused.
    EXPECT_THROW(b.Bytes(), std::logic_error);
}

TEST(TempFile, HoldsBytesUntilDestroyed) {
    std::string path;
    {
        TempFile file({1, 2, 3});
        // The path is copied out because it is needed after the file object is gone.
        path = file.Path();
        EXPECT_EQ(ReadFileBytes(path), ByteVector({1, 2, 3}));
        file.Write({9});
        EXPECT_EQ(file.Read(), ByteVector({9}));
    }
    EXPECT_THROW(ReadFileBytes(path), std::runtime_error);
}

TEST(RunCommand, CapturesOutputAndStatus) {
    int status = -2;
    // The shell sees \n with one backslash, which printf turns into a line break. The status must
    // be the command's own exit code, 3.
    EXPECT_EQ(RunCommand("printf 'a\\nb'; exit 3", &status), "a\nb");
    EXPECT_EQ(status, 3);
    EXPECT_TRUE(HaveTool("sh"));
    EXPECT_FALSE(HaveTool("no-such-tool-anywhere"));
}

}  // namespace
