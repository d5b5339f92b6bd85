// Saves through the exports give the very bytes the kept files hold (see
// golden_saves.h), the movie header's modification time aside.

#include <gtest/gtest.h>

#include "golden_saves.h"

namespace {

// The modification time is the clock's at the save; it is the one field allowed to differ.
ByteVector WithoutModificationTime(ByteVector image) {
    long offset = MovieModificationTimeOffset(image);
    if (offset >= 0) std::fill(image.begin() + offset, image.begin() + offset + 4, 0);
    return image;
}

TEST(GoldenSave, ExportsSaveTheBytesKeptFromEarlierBuilds) {
    ByteVector picture = ReadFileBytes(FixturePath("cover.png"));
    for (const GoldenSave& save : GoldenSaves()) {
        SCOPED_TRACE(save.saved);
        TempFile file(save.fixture ? ReadFileBytes(FixturePath(save.fixture)) : GoldenSyntheticMovie());
        clinic_info_t info{};
        info.file_name = file.CPath();
        ASSERT_TRUE(WriteM4A(&info));
        save.edit(info.handle, picture);
        ASSERT_TRUE(CloseM4A(info.handle));
        ByteVector kept = ReadFileBytes(FixturePath((std::string("saved/") + save.saved).c_str()));
        ASSERT_GE(MovieModificationTimeOffset(kept), 0);
        EXPECT_TRUE(WithoutModificationTime(file.Read()) == WithoutModificationTime(kept));
    }
}

}  // namespace
