// Saves in a row: the empty "mdat" that a save puts in front of the movie atom is
// used again by the next save instead of a new one being added each time.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "SyntheticMovie.h"
#include "m4a.h"
#include "save_support.h"

namespace {

struct TopLevelAtom {
    std::string type;
    uint64_t size;
};

std::vector<TopLevelAtom> TopLevelAtoms(const ByteVector& image) {
    std::vector<TopLevelAtom> atoms;
    for (size_t position = 0; position + 8 <= image.size();) {
        uint32_t size = ReadBigEndian32(image, position);
        atoms.push_back({std::string(reinterpret_cast<const char*>(&image[position + 4]), 4), size});
        if (size < 8) break;
        position += size;
    }
    return atoms;
}

size_t CountAtoms(const ByteVector& image, const char* type, uint64_t size) {
    size_t count = 0;
    for (const TopLevelAtom& atom : TopLevelAtoms(image)) count += atom.type == type && atom.size == size;
    return count;
}

std::string ReadTitle(const std::string& path) {
    clinic_info_t info{};
    info.file_name = path.c_str();
    if (!ReadM4A(&info)) return "(unreadable)";
    meta_info_t meta{};
    meta.handle = info.handle;
    meta.code = 12;
    std::string title = GetPredefinedMeta(&meta) && meta.text ? std::string(meta.text, meta.length) : "";
    free(meta.text);
    CloseM4A(info.handle);
    return title;
}

ByteVector MovieFirstWithEmptyMediaDataLast() {
    AtomBuilder emptyMediaData;
    emptyMediaData.Begin("mdat").End();
    SyntheticFile file;
    file.layout = MovieLayout::MovieFirst;
    file.trailer = emptyMediaData.Bytes();
    return BuildFile(file);
}

}  // namespace

// Ten saves leave exactly one empty "mdat", just before the movie atom, whichever
// layout the file had; with titles of one length every save leaves the file as
// long as the first did, each save landing where the one before it did.
TEST(SavePlaceholder, TenSavesLeaveOneEmptyMediaAtom) {
    struct Case {
        const char* name;
        ByteVector image;
    };
    const Case cases[] = {
        {"movie last", ReadFileBytes(FixturePath("aac-44k-stereo.m4a"))},
        {"movie first", ReadFileBytes(FixturePath("aac-faststart.mp4"))},
        {"movie first, an empty mdat already last", MovieFirstWithEmptyMediaDataLast()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.image);
        std::vector<size_t> sizes;
        for (int save = 0; save < 10; save++) {
            std::string title = "Title " + std::to_string(save);
            ASSERT_TRUE(SaveWithTitle(file.CPath(), title.c_str())) << "save " << save;
            sizes.push_back(file.Read().size());
        }
        std::vector<TopLevelAtom> saved = TopLevelAtoms(file.Read());
        EXPECT_EQ(CountAtoms(file.Read(), "mdat", 8), 1u);
        ASSERT_GE(saved.size(), 2u);
        EXPECT_EQ(saved.back().type, "moov");
        EXPECT_EQ(saved[saved.size() - 2].type, "mdat");
        EXPECT_EQ(saved[saved.size() - 2].size, 8u);
        EXPECT_EQ(ReadTitle(file.Path()), "Title 9");
        for (size_t save = 1; save < sizes.size(); save++) EXPECT_EQ(sizes[save], sizes[0]) << "save " << save;
    }
}
