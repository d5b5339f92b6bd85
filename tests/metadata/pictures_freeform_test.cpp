// Cover pictures by index and freeform items by name, through the custom
// exports, checked on the saved bytes.

#include <gtest/gtest.h>

#include "SavedFile.h"

namespace {

const ByteVector kPlainFile = SavedFile::Fixture("aac-44k-stereo.m4a");
const ByteVector kJpeg = SavedFile::Fixture("cover.jpg");
const ByteVector kPng = SavedFile::Fixture("cover.png");
// Six bytes, no complete picture: the format has to be told from the leading "BM" for the
// indicator 27 to be set.
const ByteVector kBmp = {'B', 'M', 0x3A, 0, 0, 0};
// The signature alone as well. This format is expected to be stored unmarked, with flags 0.
const ByteVector kGif = {'G', 'I', 'F', '8', '9', 'a'};

// Empty bytes are passed as size 0 with a null pointer, which asks for removal. The pointer is
// chosen explicitly because data() of an empty vector need not be null.
bool SetPicture(m4a_handle h, uint8_t index, const ByteVector& bytes, const char* name = "cover") {
    return SetCustom(h, name, index, uint32_t(bytes.size()), bytes.empty() ? nullptr : bytes.data());
}

// The size comes from the string, so no terminator is stored and zero bytes within the value would
// be kept.
bool SetFreeform(m4a_handle h, const char* name, const std::string& value) {
    return SetCustom(h, name, 0, uint32_t(value.size()), reinterpret_cast<const uint8_t*>(value.data()));
}

// A missing "covr" and one without children both give an empty list, so tests that must tell them
// apart also ask Find.
std::vector<ByteVector> RawPictures(const RawMetadata& raw) {
    std::vector<ByteVector> pictures;
    if (const RawItem* cover = raw.Find("covr")) {
        for (const RawChild& child : cover->children) pictures.push_back(child.value);
    }
    return pictures;
}

TEST(CoverArt, EachPictureIsMarkedWithItsFormat) {
    const std::pair<ByteVector, uint32_t> cases[] = {{kJpeg, 13}, {kPng, 14}, {kBmp, 27}, {kGif, 0}};
    SavedFile saved(kPlainFile);
    ASSERT_TRUE(saved.Edit([&](m4a_handle h) {
        // Index 0xFF lies past the end at each step, so every picture is appended. The stored
        // order is then that of the table, which the loop below relies on when it compares by
        // position.
        for (auto& [bytes, indicator] : cases) EXPECT_TRUE(SetPicture(h, 0xFF, bytes));
    }));
    RawMetadata raw = saved.Raw();
    const RawItem* cover = raw.Find("covr");
    ASSERT_NE(cover, nullptr);
    ASSERT_EQ(cover->children.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(cover->children[i].type, "data");
        EXPECT_EQ(cover->children[i].value, cases[i].first);
        EXPECT_EQ(cover->children[i].flags, cases[i].second) << "picture " << i;
    }
}

// Three edits, each starting from the file the last one saved. The checks inside an edit see its
// changes before the save; those on the raw bytes confirm them after it.
TEST(CoverArt, AddReplaceRemoveByIndex) {
    SavedFile saved(kPlainFile);
    ASSERT_TRUE(saved.Edit([](m4a_handle h) {
        EXPECT_TRUE(SetPicture(h, 0, kJpeg));
        // With one picture present, index 5 does not leave a gap: the new picture gets index 1.
        // The longer name "cover art" reaches the pictures just as "cover" does.
        EXPECT_TRUE(SetPicture(h, 5, kPng, "cover art")) << "an index past the end appends";
        EXPECT_EQ(CoverCount(h), 2);
        EXPECT_EQ(GetCustomBytes(h, "cover", 1), kPng);
        EXPECT_EQ(GetCustomBytes(h, "cover", 2), std::nullopt);
    }));
    EXPECT_EQ(RawPictures(saved.Raw()), (std::vector<ByteVector>{kJpeg, kPng}));

    ASSERT_TRUE(saved.Edit([](m4a_handle h) {
        EXPECT_EQ(GetCustomBytes(h, "cover", 0), kJpeg);
        // From JPEG, PNG the replacement makes JPEG, BMP, and the removal of index 0 then leaves
        // BMP alone. Removing first would shift the indexes, and index 1 would append instead of
        // replace.
        EXPECT_TRUE(SetPicture(h, 1, kBmp));
        EXPECT_TRUE(SetPicture(h, 0, {}));
        EXPECT_EQ(GetCustomBytes(h, "cover", 0), kBmp) << "the former second picture moves up";
    }));
    RawMetadata raw = saved.Raw();
    EXPECT_EQ(RawPictures(raw), std::vector<ByteVector>{kBmp});
    // The PNG's 14 must not survive the replacement, so the indicator is worked out anew from the
    // new bytes.
    EXPECT_EQ(raw.Find("covr")->children[0].flags, 27u);

    ASSERT_TRUE(saved.Edit([](m4a_handle h) {
        EXPECT_TRUE(SetPicture(h, 0, {}));
        EXPECT_EQ(CoverCount(h), 0);
        EXPECT_FALSE(CustomHasData(h, "cover"));
    }));
    // Unlike the predefined items, which go when their text or number is cleared, "covr" remains
    // without children once its last picture is removed.
    ASSERT_NE(saved.Raw().Find("covr"), nullptr) << "the emptied item stays";
    EXPECT_TRUE(RawPictures(saved.Raw()).empty());
}

TEST(CoverArt, NoPhantomPictures) {
    SavedFile saved(kPlainFile);
    ASSERT_TRUE(saved.Edit([](m4a_handle h) {
        EXPECT_FALSE(SetPicture(h, 0, {})) << "nothing to remove";
        // A length with no bytes is refused for a picture, while for a freeform item it stores an
        // empty value.
        EXPECT_FALSE(SetCustom(h, "cover", 0, 4, nullptr));
    }));
    EXPECT_EQ(saved.Raw().Find("covr"), nullptr);

    ASSERT_TRUE(saved.Edit([](m4a_handle h) {
        EXPECT_TRUE(SetPicture(h, 2, kJpeg));
        // One picture is present, so index 3 is past the end. Appending applies only to a picture
        // with bytes; a removal there fails and must not add an empty one.
        EXPECT_FALSE(SetPicture(h, 3, {}));
        EXPECT_EQ(CoverCount(h), 1);
    }));
    EXPECT_EQ(RawPictures(saved.Raw()), std::vector<ByteVector>{kJpeg});
}

TEST(FreeformItems, CreateReplaceRemove) {
    SavedFile saved(kPlainFile);
    ASSERT_TRUE(saved.Edit([](m4a_handle h) {
        EXPECT_TRUE(SetFreeform(h, "MOOD", "calm"));
        EXPECT_TRUE(SetFreeform(h, "ARTISTS", "a;b"));
        EXPECT_TRUE(SetCustom(h, "NOTHING", 0, 0, nullptr)) << "removing an absent item";
        EXPECT_TRUE(SetCustom(h, "EMPTY", 0, 4, nullptr)) << "no bytes to copy: an empty value";
    }));
    RawMetadata raw = saved.Raw();
    // "NOTHING" had nothing to remove and adds no item, so the three are "MOOD", "ARTISTS" and
    // "EMPTY" in the order they were set.
    EXPECT_EQ(raw.ItemTypes(), (std::vector<std::string>{"----", "----", "----"}));
    EXPECT_TRUE(raw.items[2].children[2].value.empty());
    const RawItem& mood = raw.items[0];
    // A freeform item's children come in a fixed order: namespace, name, value. The other checks
    // rely on it when they read the name at index 1 and the value at index 2.
    ASSERT_EQ(mood.children.size(), 3u);
    EXPECT_EQ(mood.children[0].type, "mean");
    EXPECT_EQ(mood.children[0].value, TextBytes(FreeformNamespace()));
    EXPECT_EQ(mood.children[1].type, "name");
    EXPECT_EQ(mood.children[1].value, TextBytes("MOOD"));
    EXPECT_EQ(mood.children[2].type, "data");
    EXPECT_EQ(mood.children[2].value, TextBytes("calm"));
    EXPECT_EQ(mood.children[2].flags, 1u);

    ASSERT_TRUE(saved.Edit([](m4a_handle h) {
        EXPECT_EQ(GetCustomBytes(h, "ARTISTS"), TextBytes("a;b"));
        EXPECT_TRUE(SetFreeform(h, "MOOD", "sad"));
        // Size 0 removes the item, so "EMPTY" moves from index 2 to index 1 in the checks below.
        EXPECT_TRUE(SetCustom(h, "ARTISTS", 0, 0, nullptr));
        EXPECT_TRUE(SetFreeform(h, "EMPTY", "full"));
    }));
    raw = saved.Raw();
    ASSERT_EQ(raw.items.size(), 2u);
    EXPECT_EQ(raw.items[0].children[2].value, TextBytes("sad"));
    EXPECT_EQ(raw.items[1].children[2].value, TextBytes("full"));

    // Here the item already holds "full". A length without bytes empties the value but keeps the
    // item, where size 0 would have removed it.
    ASSERT_TRUE(saved.Edit([](m4a_handle h) { EXPECT_TRUE(SetCustom(h, "EMPTY", 0, 4, nullptr)); }));
    raw = saved.Raw();
    ASSERT_EQ(raw.items.size(), 2u);
    EXPECT_TRUE(raw.items[1].children[2].value.empty());
}

TEST(FreeformItems, NamesMatchWhole) {
    SavedFile saved(MovieWithItems(CraftedFreeform("ARTISTS", TextBytes("x"))));
    ASSERT_TRUE(saved.Edit([](m4a_handle h) {
        // A shorter name, a longer one, another case and the empty name must all miss "ARTISTS"; a
        // comparison by prefix would confuse the first two with it.
        EXPECT_EQ(GetCustomBytes(h, "ARTIST"), std::nullopt);
        EXPECT_EQ(GetCustomBytes(h, "ARTISTSS"), std::nullopt);
        EXPECT_EQ(GetCustomBytes(h, "artists"), std::nullopt);
        EXPECT_EQ(GetCustomBytes(h, ""), std::nullopt);
        // Has to create a second item. If the lookup took "ARTISTS" for a match, its value "x"
        // would be overwritten, which the raw checks below would show.
        EXPECT_TRUE(SetFreeform(h, "ARTIST", "y"));
        EXPECT_FALSE(SetFreeform(h, "", "z"));
        EXPECT_EQ(GetCustomBytes(h, "ARTISTS"), TextBytes("x"));
        EXPECT_EQ(GetCustomBytes(h, "ARTIST"), TextBytes("y"));
    }));
    RawMetadata raw = saved.Raw();
    ASSERT_EQ(raw.items.size(), 2u);
    EXPECT_EQ(raw.items[0].children[1].value, TextBytes("ARTISTS"));
    EXPECT_EQ(raw.items[0].children[2].value, TextBytes("x"));
    EXPECT_EQ(raw.items[1].children[1].value, TextBytes("ARTIST"));
}

TEST(FreeformItems, NamelessItemIsPassedOverAndNeverReused) {
    // The item without a "name" stands first, so the search for "MOOD" has to get past it rather
    // than stop or fail there.
    ByteVector items = CraftedFreeform(nullptr, TextBytes("orphan"));
    ByteVector mood = CraftedFreeform("MOOD", TextBytes("calm"));
    items.insert(items.end(), mood.begin(), mood.end());
    SavedFile saved(MovieWithItems(items));
    ASSERT_TRUE(saved.Edit([](m4a_handle h) {
        EXPECT_EQ(GetCustomBytes(h, "MOOD"), TextBytes("calm"));
        EXPECT_TRUE(SetFreeform(h, "NEW", "v"));
    }));
    RawMetadata raw = saved.Raw();
    ASSERT_EQ(raw.items.size(), 3u);
    // Still two children, with the value second: setting "NEW" must not give this item a name or a
    // value but append an item of its own at index 2.
    ASSERT_EQ(raw.items[0].children.size(), 2u);
    EXPECT_EQ(raw.items[0].children[1].value, TextBytes("orphan"));
    EXPECT_EQ(raw.items[2].children[1].value, TextBytes("NEW"));
    EXPECT_EQ(raw.items[2].children[2].value, TextBytes("v"));
}

// The two kinds of name are matched differently. "coverage" and "comments" are expected to answer
// as "cover" and "comment" do, for the pictures and the comment item, while freeform names must
// match whole, so "FUL" does not find "FULL".
TEST(CustomHasData, AsksTheRightItem) {
    AtomBuilder cover;
    cover.Begin("covr");
    // An empty picture ahead of a filled one. CustomHasData must answer false for "cover" despite
    // the JPEG at index 1, though CoverCount counts both.
    cover.Begin("data").VersionFlags(0, 0).U32(0).End();
    cover.Begin("data").VersionFlags(0, 13).U32(0).Raw(kJpeg).End();
    cover.End();
    ByteVector items = cover.Bytes();
    AtomBuilder noData;
    // Has a "name" but no "data" at all, as against "EMPTY", whose "data" is there with no bytes.
    // Both count as having no data.
    noData.Begin("----").Begin("name").VersionFlags(0, 0).Str("NODATA").End().End();
    for (const ByteVector& item : {DataItem("©cmt", 1, TextBytes("note")), CraftedFreeform("EMPTY", {}), noData.Bytes(),
                                   CraftedFreeform("FULL", TextBytes("x"))}) {
        items.insert(items.end(), item.begin(), item.end());
    }
    SavedFile file(MovieWithItems(items));
    Handle h = file.Reopen();
    ASSERT_TRUE(h);

    const std::pair<const char*, bool> cases[] = {
        {"cover", false},   {"coverage", false}, {"comment", true}, {"comments", true},
        {"EMPTY", false},   {"NODATA", false},   {"FULL", true},    {"FUL", false},
    };
    for (auto& [name, expected] : cases) EXPECT_EQ(CustomHasData(h.Get(), name), expected) << name;
    EXPECT_EQ(CoverCount(h.Get()), 2) << "empty pictures count";
    EXPECT_EQ(GetCustomBytes(h.Get(), "cover", 1), kJpeg);
    EXPECT_EQ(GetCustomBytes(h.Get(), "comment"), std::nullopt) << "a freeform name, not the comment";
    EXPECT_EQ(GetCustomBytes(h.Get(), "NODATA"), std::nullopt);
}

}  // namespace
