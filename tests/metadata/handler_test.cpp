// Where items live: creating the user data and its handler, leaving a foreign
// metadata handler alone, removing all metadata, and what a read-only handle
// may change.

#include <gtest/gtest.h>

#include "SavedFile.h"
#include "SyntheticMovie.h"
#include "file/M4AFile.h"

namespace {

// The crafted movies carry twelve zero bytes here, so "appl" in front shows that the library has
// written to the handler.
const ByteVector kStampedReserved = {'a', 'p', 'p', 'l', 0, 0, 0, 0, 0, 0, 0, 0};

TEST(Handler, FileWithoutUserDataGetsTheWholePath) {
    SavedFile saved(MovieWithItems({}, "mdir", {}, false));
    ASSERT_TRUE(saved.Edit([](m4a_handle h) {
        // An empty text, a zero number and an empty custom value are requests to remove. They
        // succeed with nothing to remove, while DeleteMeta reports false.
        EXPECT_TRUE(SetText(h, M4A_ITEM_TITLE, ""));
        EXPECT_TRUE(SetNumber(h, M4A_ITEM_TRACK, 0, 0));
        EXPECT_TRUE(SetCustom(h, "MOOD", 0, 0, nullptr));
        EXPECT_FALSE(DeleteMeta(h));
    }));
    EXPECT_FALSE(saved.Raw().hasUserData) << "removing nothing creates nothing";

    ASSERT_TRUE(saved.Edit([](m4a_handle h) { EXPECT_TRUE(SetText(h, M4A_ITEM_TITLE, "Title")); }));
    RawMetadata raw = saved.Raw();
    ASSERT_TRUE(raw.hasMeta);
    // The handler has to come before the item list in a newly created "meta".
    EXPECT_EQ(raw.metaChildren, (std::vector<std::string>{"hdlr", "ilst"}));
    EXPECT_EQ(raw.handlerType, "mdir");
    EXPECT_EQ(raw.handlerReserved, kStampedReserved);
    ASSERT_EQ(raw.ItemTypes(), std::vector<std::string>{"\xA9nam"});
    EXPECT_EQ(raw.items[0].children[0].value, TextBytes("Title"));
}

TEST(Handler, ExistingHandlerIsStampedWhenAnItemIsCreated) {
    SavedFile saved(MovieWithItems({}));
    // The movie already has an "mdir" handler with zero reserved bytes and an empty list. Adding
    // the tempo item is what triggers the stamp.
    ASSERT_TRUE(saved.Edit([](m4a_handle h) { EXPECT_TRUE(SetNumber(h, M4A_ITEM_TEMPO, 90)); }));
    RawMetadata raw = saved.Raw();
    EXPECT_EQ(raw.handlerType, "mdir");
    EXPECT_EQ(raw.handlerReserved, kStampedReserved);
}

// A "meta" keyed by a "keys" atom, its item named by key index 1.
ByteVector KeyedMovie() {
    AtomBuilder keys;
    // One key follows, with an entry size of 13 that counts itself: 4 for the size, 4 for "mdta"
    // and 5 for "title".
    keys.Begin("keys").VersionFlags(0, 0).U32(1).U32(13).Str("mdtatitle").End();
    AtomBuilder data;
    data.Begin("data").VersionFlags(0, 1).U32(0).Str("Keyed").End();
    AtomBuilder item;
    // The header is written by hand because the type field holds the number 1, not four letters.
    // The data atom is 8 + 8 + 5 = 21 bytes, so the item's size is 29.
    item.U32(uint32_t(8 + data.Size())).U32(1).Raw(data.Bytes());
    return MovieWithItems(item.Bytes(), "mdta", keys.Bytes());
}

TEST(Handler, ForeignHandlerIsNeverRestampedNorGivenNewItems) {
    SavedFile saved(KeyedMovie());
    RawMetadata before = saved.Raw();
    ASSERT_EQ(before.handlerType, "mdta");
    ASSERT_EQ(before.items.size(), 1u);
    const ByteVector picture = {0xFF, 0xD8, 0xFF, 0xE0};
    // Edit must still return true: refused setters do not make the later close fail.
    ASSERT_TRUE(saved.Edit([&](m4a_handle h) {
        EXPECT_FALSE(SetText(h, M4A_ITEM_TITLE, "Title"));
        EXPECT_FALSE(SetNumber(h, M4A_ITEM_TRACK, 1, 2));
        EXPECT_FALSE(SetNumber(h, M4A_ITEM_GENRE, 3));
        EXPECT_FALSE(SetCustom(h, "cover", 0, uint32_t(picture.size()), picture.data()));
        EXPECT_FALSE(SetCustom(h, "MOOD", 0, 4, reinterpret_cast<const uint8_t*>("calm")));
        // The file does hold a title, but under a key index, so it is not reported as a title
        // item.
        EXPECT_EQ(GetText(h, M4A_ITEM_TITLE), std::nullopt);
        EXPECT_EQ(CoverCount(h), 0);
    }));
    RawMetadata after = saved.Raw();
    EXPECT_EQ(after.handlerType, "mdta");
    // These are the zeros the movie was built with, so the stamp was not applied.
    EXPECT_EQ(after.handlerReserved, ByteVector(12, 0));
    EXPECT_EQ(after.metaChildren, before.metaChildren);
    ASSERT_EQ(after.items.size(), 1u);
    EXPECT_EQ(after.items[0].body, before.items[0].body);

    // Removal is allowed under a foreign handler, since it takes the whole "meta" and adds nothing
    // to it.
    ASSERT_TRUE(saved.Edit([](m4a_handle h) { EXPECT_TRUE(DeleteMeta(h)); }));
    EXPECT_FALSE(saved.Raw().hasMeta);
}

TEST(DeleteMeta, RemovesOnlyTheMetadataAtom) {
    AtomBuilder notice;
    notice.Begin("cprt").VersionFlags(0, 0).U16(0x55C4).Str("Movie notice").U8(0).End();
    ByteVector items = DataItem("©nam", 1, TextBytes("Title"));
    SyntheticFile movie;
    AtomBuilder udta;
    // The notice sits directly in "udta", next to "meta", so it must survive the removal.
    udta.Begin("udta").Raw(notice.Bytes());
    udta.Begin("meta").VersionFlags(0, 0);
    udta.Begin("hdlr").VersionFlags(0, 0).U32(0).Str("mdir").Zeros(12).U8(0).End();
    udta.Begin("ilst").Raw(items).End();
    udta.End().End();
    movie.extraMovieChildren = udta.Bytes();
    SavedFile withNotice(BuildFile(movie));

    ASSERT_TRUE(withNotice.Edit([](m4a_handle h) {
        EXPECT_TRUE(DeleteMeta(h));
        // The first call has already removed the atom, so the second finds nothing and says so.
        EXPECT_FALSE(DeleteMeta(h));
        EXPECT_EQ(GetText(h, M4A_ITEM_TITLE), std::nullopt);
        EXPECT_EQ(CoverCount(h), 0);
    }));
    RawMetadata raw = withNotice.Raw();
    EXPECT_EQ(raw.userDataChildren, std::vector<std::string>{"cprt"});

    ASSERT_TRUE(withNotice.Edit([](m4a_handle h) { EXPECT_TRUE(SetText(h, M4A_ITEM_ARTIST, "Artist")); }));
    raw = withNotice.Raw();
    // The new "meta" is appended after the notice, which keeps its place.
    EXPECT_EQ(raw.userDataChildren, (std::vector<std::string>{"cprt", "meta"}));
    EXPECT_EQ(raw.handlerType, "mdir");
    // The literal is split because A is a hex digit and would otherwise be read as part of the
    // \xA9 escape.
    EXPECT_EQ(raw.ItemTypes(), std::vector<std::string>{"\xA9" "ART"});
}

// Every setter changes the tree in memory, the replacement of an existing
// freeform value and of a notice included; closing saves none of it.
TEST(ReadHandle, EverySetterChangesMemoryOnly) {
    AtomBuilder notice;
    notice.Begin("cprt").VersionFlags(0, 0).U16(0).Str("Notice").U8(0).End();
    // Here the notice is placed inside the item list, not directly in "udta" as in the test above.
    ByteVector items = notice.Bytes();
    ByteVector mood = CraftedFreeform("MOOD", TextBytes("calm"));
    items.insert(items.end(), mood.begin(), mood.end());
    SavedFile file(MovieWithItems(items));
    ByteVector original = file.Read();

    Handle h = Handle::Read(file.Path());
    ASSERT_TRUE(h);
    EXPECT_TRUE(SetText(h.Get(), M4A_ITEM_TITLE, "In memory"));
    EXPECT_EQ(GetText(h.Get(), M4A_ITEM_TITLE), "In memory");
    EXPECT_TRUE(SetCustom(h.Get(), "NEW", 0, 1, reinterpret_cast<const uint8_t*>("v")));
    EXPECT_EQ(GetCustomBytes(h.Get(), "NEW"), TextBytes("v"));
    // The new value is one byte shorter than "calm", so a leftover byte or an old size would show
    // in the next check.
    EXPECT_TRUE(SetCustom(h.Get(), "MOOD", 0, 3, reinterpret_cast<const uint8_t*>("sad")));
    EXPECT_EQ(GetCustomBytes(h.Get(), "MOOD"), TextBytes("sad"));
    EXPECT_TRUE(SetText(h.Get(), M4A_ITEM_COPYRIGHT, "Other"));
    EXPECT_EQ(GetText(h.Get(), M4A_ITEM_COPYRIGHT), "Other");
    // The changes in memory must not leave an error on the file object behind the handle.
    EXPECT_EQ(h.File().GetErrorCode(), 0);

    EXPECT_TRUE(DeleteMeta(h.Get()));
    // The handle is closed explicitly so that the comparison below sees the file as the close left
    // it.
    ASSERT_TRUE(h.Close());
    EXPECT_EQ(file.Read(), original);
}

}  // namespace
