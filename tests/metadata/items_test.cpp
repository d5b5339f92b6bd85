// Predefined items through the exports: every code survives a save with the
// value layout other readers expect, zero values remove, and the getters accept
// exactly the stored forms they should.

#include <gtest/gtest.h>

#include "SavedFile.h"

namespace {

// The fixture must hold no items of its own: RemovingAbsentItemCreatesNothing expects an empty
// item list after a save from it, and the removal tests expect Find to give null.
const ByteVector kPlainFile = SavedFile::Fixture("aac-44k-stereo.m4a");

// Item types of the text codes 12 to 49, in code order.
const char* const kTextTypes[] = {
    "©nam", "©ART", "©alb", "©cmt", "©day", "©wrt", "©too", "©lyr", "©grp", "©url",
    "©ope", "©cpy", "©enc", "cprt", "lyrt", "olyr", "aART", "cond", "rnam", "furl",
    "aurl", "surl", "rurl", "burl", "mood", "isrc", "labl", "cat#", "desc", "catg",
    "keyw", "tvnn", "tvsh", "tven", "purd", "purl", "ldes", "apID",
};
// A code's place in kTextTypes is the code minus this, so 25 gives index 13, "cprt". The table has
// 38 entries, which ends it at code 49; the loops below stop at 50 for that reason, and a new text
// code needs both the table and the bound changed.
constexpr uint8_t kFirstTextCode = 12;

// The number makes each code's text different, so a value stored under a neighbour's type shows
// up. The check mark takes three bytes in UTF-8, so a conversion to another encoding would change
// the stored bytes.
std::string TextFor(uint8_t code) { return "value \xE2\x9C\x93 " + std::to_string(code); }

TEST(TextItems, EveryCodeRoundTripsAsUtf8TextOfItsType) {
    SavedFile saved(kPlainFile);
    ASSERT_TRUE(saved.Edit([](m4a_handle h) {
        // All the codes are set in one edit, so the test also shows that no text item overwrites
        // another.
        for (uint8_t code = kFirstTextCode; code < 50; code++) EXPECT_TRUE(SetText(h, code, TextFor(code).c_str()));
    }));

    RawMetadata raw = saved.Raw();
    Handle reopened = saved.Reopen();
    ASSERT_TRUE(reopened);
    for (uint8_t code = kFirstTextCode; code < 50; code++) {
        const char* type = kTextTypes[code - kFirstTextCode];
        SCOPED_TRACE(type);
        EXPECT_EQ(GetText(reopened.Get(), code), TextFor(code));
        // The table spells © in the source as UTF-8, while other tests here pass the single byte
        // \xA9; Find has to match the stored item from either spelling.
        const RawItem* item = raw.Find(type);
        ASSERT_NE(item, nullptr);
        // Fatal, because children[0] is read right after; the value checks themselves are not, so
        // one bad code does not hide the rest of its checks.
        ASSERT_EQ(item->children.size(), 1u);
        EXPECT_EQ(item->children[0].type, "data");
        EXPECT_EQ(item->children[0].flags, 1u) << "text must be marked UTF-8";
        EXPECT_EQ(item->children[0].value, TextBytes(TextFor(code))) << "no terminator, no conversion";
    }
}

TEST(TextItems, ReplacingKeepsPlaceAndMarksTextUtf8) {
    // Stored with indicator 0, so the flags of 1 expected after the save can only come from the
    // setter, not from what was there.
    ByteVector items = DataItem("aART", 0, TextBytes("old album artist"));
    ByteVector title = DataItem("©nam", 1, TextBytes("old title"));
    items.insert(items.end(), title.begin(), title.end());
    SavedFile saved(MovieWithItems(items));
    ASSERT_TRUE(saved.Edit([](m4a_handle h) {
        // Set in the opposite order to the file's, where "aART" comes first. A setter that removed
        // and appended would leave the title in front, and the check of ItemTypes would fail.
        EXPECT_TRUE(SetText(h, M4A_ITEM_TITLE, "new title"));
        EXPECT_TRUE(SetText(h, M4A_ITEM_ALBUM_ARTIST, "new album artist"));
    }));
    RawMetadata raw = saved.Raw();
    // Types come back as stored, with © as the single byte 0xA9 and not the two bytes of UTF-8.
    EXPECT_EQ(raw.ItemTypes(), (std::vector<std::string>{"aART", "\xA9nam"}));
    ASSERT_NE(raw.Find("aART"), nullptr);
    EXPECT_EQ(raw.Find("aART")->children[0].flags, 1u);
    EXPECT_EQ(raw.Find("aART")->children[0].value, TextBytes("new album artist"));
}

// Other writers may store several "data" values in one item; setting the item
// leaves it with the one value set.
TEST(TextItems, SettingAnItemOfSeveralValuesLeavesOne) {
    // Builds one item with two "data" children that share an indicator. The zero U32 fills the
    // four bytes that stand between a "data" atom's flags and its value.
    auto twoValues = [](const char* type, uint32_t indicator, const ByteVector& first, const ByteVector& second) {
        return AtomBuilder()
            .Begin(type)
            .Begin("data").VersionFlags(0, indicator).U32(0).Raw(first).End()
            .Begin("data").VersionFlags(0, indicator).U32(0).Raw(second).End()
            .End()
            .Bytes();
    };
    AtomBuilder items;
    // The literal is split after \xA9 because a hex escape takes every hex digit that follows: the
    // "A" of "ART" would be read as part of it.
    items.Raw(twoValues("\xC2\xA9" "ART", 1, TextBytes("Artist One"), TextBytes("Artist Two")))
        .Raw(twoValues("tmpo", 21, {0, 90}, {0, 91}))
        .Raw(twoValues("\xC2\xA9" "gen", 1, TextBytes("Jazz"), TextBytes("Blues")));
    // The "mean" must be the namespace the exports use, or SetCustom below would not find "MULTI"
    // and would add a second item instead of changing this one.
    items.Begin("----")
        .Begin("mean").VersionFlags(0, 0).Str(FreeformNamespace().c_str()).End()
        .Begin("name").VersionFlags(0, 0).Str("MULTI").End()
        .Begin("data").VersionFlags(0, 1).U32(0).Str("one").End()
        .Begin("data").VersionFlags(0, 1).U32(0).Str("two").End()
        .End();
    SavedFile saved(MovieWithItems(items.Bytes()));
    ASSERT_TRUE(saved.Edit([](m4a_handle h) {
        EXPECT_TRUE(SetText(h, M4A_ITEM_ARTIST, "QA Artist"));
        EXPECT_TRUE(SetNumber(h, M4A_ITEM_TEMPO, 120));
        // The struct is filled by hand to pass genre text. The value stays zero from the braces,
        // which matters: a nonzero number would be stored in place of the text. The cast is needed
        // because the text member is a pointer to non-const.
        meta_info_t genre{};
        genre.handle = h;
        genre.code = M4A_ITEM_GENRE;
        genre.text = const_cast<char*>("Trance");
        EXPECT_TRUE(SetPredefinedMeta(&genre));
        // An array of characters rather than a string literal, so that sizeof gives 6 and no
        // terminator is stored.
        const uint8_t single[] = {'s', 'i', 'n', 'g', 'l', 'e'};
        EXPECT_TRUE(SetCustom(h, "MULTI", 0, sizeof(single), single));
    }));
    RawMetadata raw = saved.Raw();
    const std::pair<const char*, ByteVector> expected[] = {
        {"\xA9" "ART", TextBytes("QA Artist")}, {"tmpo", {0, 120}}, {"\xA9" "gen", TextBytes("Trance")}};
    for (const auto& [type, value] : expected) {
        const RawItem* item = raw.Find(type);
        ASSERT_NE(item, nullptr) << type;
        ASSERT_EQ(item->children.size(), 1u) << type;
        EXPECT_EQ(item->children[0].value, value) << type;
    }
    const RawItem* multi = raw.Find("----");
    ASSERT_NE(multi, nullptr);
    // "mean", "name" and one "data": the item went in with four children, so both old values gave
    // way to the single new one.
    ASSERT_EQ(multi->children.size(), 3u);
    EXPECT_EQ(multi->children[2].value, TextBytes("single"));
}

TEST(TextItems, GetterReportsStoredBytesAndTreatsEmptyAsAbsent) {
    // The zero byte in the middle tells a getter that reports the stored length from one that
    // stops at the first NUL, which would give "ab".
    ByteVector items = DataItem("©nam", 1, {'a', 'b', 0, 'c', 'd'});
    ByteVector empty = DataItem("©ART", 1, {});
    items.insert(items.end(), empty.begin(), empty.end());
    SavedFile file(MovieWithItems(items));
    Handle h = file.Reopen();
    ASSERT_TRUE(h);
    // The length of 5 is passed because a std::string built from the literal alone would end at
    // the embedded NUL, and the test would then compare with "ab".
    EXPECT_EQ(GetText(h.Get(), M4A_ITEM_TITLE), std::string("ab\0cd", 5));
    // The artist item exists with no value bytes, the album item does not exist; a caller gets the
    // same answer for both.
    EXPECT_EQ(GetText(h.Get(), M4A_ITEM_ARTIST), std::nullopt);
    EXPECT_EQ(GetText(h.Get(), M4A_ITEM_ALBUM), std::nullopt);
    EXPECT_FALSE(GetPredefinedMeta(nullptr));
    meta_info_t beyond{};
    beyond.handle = h.Get();
    // One past the last text code, 49. The handle is valid, so only the code can be the cause of
    // the refusal.
    beyond.code = 50;
    EXPECT_FALSE(GetPredefinedMeta(&beyond));
    EXPECT_FALSE(SetPredefinedMeta(&beyond));
}

// "cprt" in the notice form: version, flags, language, NUL-terminated text.
ByteVector NoticeCopyright(const char* text) {
    AtomBuilder b;
    // There is no "data" child: the text lies directly in the item's body, after four bytes of
    // version and flags and two of language.
    b.Begin("cprt").VersionFlags(0, 0).U16(0x55C4).Str(text).U8(0).End();
    return b.Bytes();
}

TEST(CopyrightItem, ItemFormRoundTripsAndEmptyTextRemovesIt) {
    SavedFile saved(kPlainFile);
    ASSERT_TRUE(saved.Edit([](m4a_handle h) { EXPECT_TRUE(SetText(h, M4A_ITEM_COPYRIGHT, "(c) 2024")); }));
    RawMetadata raw = saved.Raw();
    const RawItem* item = raw.Find("cprt");
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->children.size(), 1u);
    EXPECT_EQ(item->children[0].type, "data");
    EXPECT_EQ(item->children[0].flags, 1u);
    EXPECT_EQ(item->children[0].value, TextBytes("(c) 2024"));

    // A second edit works on the file the first one saved, so this removes the item just checked.
    ASSERT_TRUE(saved.Edit([](m4a_handle h) { EXPECT_TRUE(SetText(h, M4A_ITEM_COPYRIGHT, "")); }));
    EXPECT_EQ(saved.Raw().Find("cprt"), nullptr);
}

TEST(CopyrightItem, NoticeFormIsReadChangedInPlaceAndRemoved) {
    SavedFile saved(MovieWithItems(NoticeCopyright("Old notice")));
    {
        // The block ends the handle's life before the file is edited again, as the explicit Close
        // does in the genre test.
        Handle h = saved.Reopen();
        ASSERT_TRUE(h);
        EXPECT_EQ(GetText(h.Get(), M4A_ITEM_COPYRIGHT), "Old notice");
    }
    ASSERT_TRUE(saved.Edit([](m4a_handle h) { EXPECT_TRUE(SetText(h, M4A_ITEM_COPYRIGHT, "New notice")); }));
    RawMetadata raw = saved.Raw();
    const RawItem* item = raw.Find("cprt");
    ASSERT_NE(item, nullptr);
    // The first six bytes are those NoticeCopyright wrote, so the language 0x55C4 has to survive
    // the change. With the ten characters of the new text and the final zero the body is 17 bytes,
    // and it must not turn into the form with a "data" child.
    ByteVector expected = {0, 0, 0, 0, 0x55, 0xC4};
    for (char c : std::string("New notice")) expected.push_back(uint8_t(c));
    expected.push_back(0);
    EXPECT_EQ(item->body, expected);

    // Null removes just as the empty string does in the test before.
    ASSERT_TRUE(saved.Edit([](m4a_handle h) { EXPECT_TRUE(SetText(h, M4A_ITEM_COPYRIGHT, nullptr)); }));
    EXPECT_EQ(saved.Raw().Find("cprt"), nullptr);
}

TEST(CopyrightItem, EmptyNoticeIsAbsent) {
    SavedFile file(MovieWithItems(NoticeCopyright("")));
    Handle h = file.Reopen();
    ASSERT_TRUE(h);
    EXPECT_EQ(GetText(h.Get(), M4A_ITEM_COPYRIGHT), std::nullopt);
}

// One setter call and what must follow from it: the bytes and indicator of the "data" child, then
// what the getter gives back. The reported value is kept apart from the value set because a setter
// may cut bits: podcast is set to 0x0101, stored as {1} and reported as 1.
struct NumericCase {
    uint8_t code;
    const char* type;
    uint16_t value;
    uint16_t total;
    ByteVector stored;
    uint32_t indicator;
    uint16_t reportedValue;
    uint16_t reportedTotal;  // 0xBEEF: the getter leaves the caller's total
};

// Numbers are stored big-endian: tempo 300 is 0x012C, so {0x01, 0x2C}. Track and disc take eight
// bytes, with the value in bytes 2 and 3 and the total in bytes 4 and 5. For the items without a
// total, some getters report 0 and others leave the caller's field alone; the last column fixes
// which does which.
const NumericCase kNumericCases[] = {
    {M4A_ITEM_TRACK, "trkn", 3, 12, {0, 0, 0, 3, 0, 12, 0, 0}, 0, 3, 12},
    {M4A_ITEM_DISC, "disk", 1, 2, {0, 0, 0, 1, 0, 2, 0, 0}, 0, 1, 2},
    {M4A_ITEM_COMPILATION, "cpil", 1, 0, {1}, 21, 1, 0xBEEF},
    {M4A_ITEM_PODCAST, "pcst", 0x0101, 0, {1}, 21, 1, 0xBEEF},
    {M4A_ITEM_MMRT, "mmrt", 4, 0, {0, 4}, 0, 4, 0},
    {M4A_ITEM_RATI, "rati", 5, 0, {0, 5}, 0, 5, 0},
    {M4A_ITEM_RATING, "rtng", 2, 0, {2}, 21, 2, 0},
    {M4A_ITEM_TEMPO, "tmpo", 300, 0, {0x01, 0x2C}, 21, 300, 0xBEEF},
    {M4A_ITEM_TV_SEASON, "tvsn", 3, 0, {0, 0, 0, 3}, 21, 3, 0},
    {M4A_ITEM_TV_EPISODE, "tves", 0x1234, 0, {0, 0, 0x12, 0x34}, 21, 0x1234, 0},
    {M4A_ITEM_GAPLESS, "pgap", 1, 0, {1}, 21, 1, 0},
};

TEST(NumericItems, EveryCodeRoundTripsWithItsLayout) {
    SavedFile saved(kPlainFile);
    ASSERT_TRUE(saved.Edit([](m4a_handle h) {
        // The total is passed for every code, though only track and disc have a nonzero one.
        for (const NumericCase& c : kNumericCases) EXPECT_TRUE(SetNumber(h, c.code, c.value, c.total)) << c.type;
    }));
    RawMetadata raw = saved.Raw();
    Handle reopened = saved.Reopen();
    ASSERT_TRUE(reopened);
    for (const NumericCase& c : kNumericCases) {
        SCOPED_TRACE(c.type);
        NumberResult got = GetNumber(reopened.Get(), c.code);
        EXPECT_TRUE(got.result);
        EXPECT_EQ(got.value, c.reportedValue);
        EXPECT_EQ(got.total, c.reportedTotal);
        const RawItem* item = raw.Find(c.type);
        ASSERT_NE(item, nullptr);
        ASSERT_EQ(item->children.size(), 1u);
        EXPECT_EQ(item->children[0].value, c.stored);
        EXPECT_EQ(item->children[0].flags, c.indicator);
    }
}

// An empty stored value is the mark for removal, so a case for an item that stays with no value
// bytes cannot be written in this table.
struct ZeroCase {
    const char* why;
    uint8_t code;
    const char* type;
    uint16_t value;
    uint16_t total;
    ByteVector stored;  // empty: the item is removed
};

// Each case first sets a nonzero value, then the one under test.
const ZeroCase kZeroCases[] = {
    {"pair with both zero", M4A_ITEM_TRACK, "trkn", 0, 0, {}},
    {"pair with a total", M4A_ITEM_DISC, "disk", 0, 5, {0, 0, 0, 0, 0, 5, 0, 0}},
    {"flag looks at the low byte", M4A_ITEM_COMPILATION, "cpil", 0x100, 0, {}},
    {"flag stores the low bit", M4A_ITEM_PODCAST, "pcst", 2, 0, {0}},
    {"gapless looks at the whole value", M4A_ITEM_GAPLESS, "pgap", 0x100, 0, {0}},
    {"rating stores the low byte", M4A_ITEM_RATING, "rtng", 0x100, 0, {0}},
    {"rating zero", M4A_ITEM_RATI, "rati", 0, 0, {}},
    {"tempo zero", M4A_ITEM_TEMPO, "tmpo", 0, 0, {}},
    {"season zero", M4A_ITEM_TV_SEASON, "tvsn", 0, 0, {}},
};

// What counts as zero differs by item. For 0x100 the compilation flag sees a low byte of 0 and is
// removed, while gapless sees a nonzero value and stays, storing {0}. Podcast set to 2 has a
// nonzero low byte, so it stays, but its low bit is 0 and {0} is stored.
TEST(NumericItems, ZeroRemovesAndOtherBitsAreCut) {
    for (const ZeroCase& c : kZeroCases) {
        SCOPED_TRACE(c.why);
        // A new file for each case, so that no item left by an earlier case can affect the result.
        SavedFile saved(kPlainFile);
        ASSERT_TRUE(saved.Edit([&](m4a_handle h) {
            // Without this first value the removal cases would pass even if the second call did
            // nothing, since the item would never have existed.
            EXPECT_TRUE(SetNumber(h, c.code, 1, 1));
            EXPECT_TRUE(SetNumber(h, c.code, c.value, c.total));
        }));
        RawMetadata raw = saved.Raw();
        const RawItem* item = raw.Find(c.type);
        if (c.stored.empty()) {
            EXPECT_EQ(item, nullptr);
            continue;
        }
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->children[0].value, c.stored);
    }
}

// Removing what is absent succeeds for these items, unlike removing an absent cover picture, which
// returns false.
TEST(NumericItems, RemovingAbsentItemCreatesNothing) {
    SavedFile saved(kPlainFile);
    ASSERT_TRUE(saved.Edit([](m4a_handle h) {
        for (const NumericCase& c : kNumericCases) EXPECT_TRUE(SetNumber(h, c.code, 0, 0)) << c.type;
        // Genre is not in the table because its number and text interact, so its zero is tried on
        // its own.
        EXPECT_TRUE(SetNumber(h, M4A_ITEM_GENRE, 0, 0));
    }));
    EXPECT_TRUE(saved.Raw().items.empty());
}

// When reported is false the getter is expected to give 0 and leave the caller's total, shown by
// 0xBEEF. The value column is then not compared.
struct StoredFormCase {
    const char* why;
    uint8_t code;
    bool reported;
    uint16_t value;
    uint16_t total;
};

TEST(NumericItems, GetterAcceptsOnlyKnownLengths) {
    // Most of these lengths differ from what the setters write. All are stored with indicator 21,
    // and the disc number is still accepted although its setter writes 0, so for that item it is
    // the length and not the indicator that decides.
    const std::pair<const char*, ByteVector> stored[] = {
        {"disk", {0, 0, 0, 2, 0, 5}},  {"trkn", {0, 0, 0, 2, 0, 5}}, {"rtng", {0, 4}},
        {"rati", {4}},                 {"cpil", {7}},                {"pcst", {0, 1}},
        {"tmpo", {0, 0, 120}},         {"tvsn", {0xFF, 0xFF, 0, 9}}, {"tves", {0, 9}},
    };
    ByteVector items;
    for (auto& [type, value] : stored) {
        ByteVector item = DataItem(type, 21, value);
        items.insert(items.end(), item.begin(), item.end());
    }
    // Disc and track hold the same six bytes, {0, 0, 0, 2, 0, 5}, yet only disc yields 2 of 5. The
    // season {0xFF, 0xFF, 0, 9} gives 9, since the upper two bytes are not looked at.
    const StoredFormCase cases[] = {
        {"six-byte disc number", M4A_ITEM_DISC, true, 2, 5},
        {"six-byte track number", M4A_ITEM_TRACK, false, 0, 0xBEEF},
        {"two-byte rating form", M4A_ITEM_RATING, true, 4, 0},
        {"one-byte rati", M4A_ITEM_RATI, false, 0, 0xBEEF},
        {"flag byte reported as stored", M4A_ITEM_COMPILATION, true, 7, 0xBEEF},
        {"two-byte flag", M4A_ITEM_PODCAST, false, 0, 0xBEEF},
        {"three-byte tempo", M4A_ITEM_TEMPO, false, 0, 0xBEEF},
        {"season from the low half", M4A_ITEM_TV_SEASON, true, 9, 0},
        {"two-byte episode", M4A_ITEM_TV_EPISODE, false, 0, 0xBEEF},
        {"absent item", M4A_ITEM_GAPLESS, false, 0, 0xBEEF},
    };
    SavedFile file(MovieWithItems(items));
    Handle h = file.Reopen();
    ASSERT_TRUE(h);
    for (const StoredFormCase& c : cases) {
        SCOPED_TRACE(c.why);
        NumberResult got = GetNumber(h.Get(), c.code);
        // The call succeeds even for a refused length or an absent item, so its result does not
        // tell a caller whether a number was found.
        EXPECT_TRUE(got.result);
        EXPECT_EQ(got.value, c.reported ? c.value : 0);
        EXPECT_EQ(got.total, c.total);
    }
}

TEST(Genre, GetterPrefersNonzeroNumberAndFallsBackToText) {
    struct Case {
        const char* why;
        ByteVector number;  // empty: no "gnre"
        const char* text;   // null: no "©gen"
        std::optional<std::string> reported;
    };
    // "#17" stands for the number 17 reported in place of text. Only a readable number of zero
    // lets the text through: the three bytes {0, 0, 17} are not a valid number, but the item's
    // presence is enough to stop the fallback.
    const Case cases[] = {
        {"number", {0, 17}, "Jazz", "#17"},
        {"zero number falls back", {0, 0}, "Jazz", "Jazz"},
        {"damaged number hides text", {0, 0, 17}, "Jazz", std::nullopt},
        {"text only", {}, "Ambient", "Ambient"},
        {"neither", {}, nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ByteVector items;
        // The number goes in before the text. With neither, the movie is built from an empty list
        // of items.
        if (!c.number.empty()) items = DataItem("gnre", 0, c.number);
        if (c.text) {
            ByteVector text = DataItem("©gen", 1, TextBytes(c.text));
            items.insert(items.end(), text.begin(), text.end());
        }
        SavedFile file(MovieWithItems(items));
        Handle h = file.Reopen();
        ASSERT_TRUE(h);
        EXPECT_EQ(GetGenreText(h.Get()), c.reported);
    }
}

// Passes text and number in one call, as the export takes them. A nonzero number is stored and the
// text ignored, a zero number stores the text, and an empty text with zero removes the genre.
bool SetGenre(m4a_handle handle, const char* text, uint16_t number) {
    meta_info_t meta{};
    meta.handle = handle;
    meta.code = M4A_ITEM_GENRE;
    meta.text = const_cast<char*>(text);
    meta.value = number;
    return SetPredefinedMeta(&meta);
}

TEST(Genre, NumberAndTextReplaceEachOther) {
    SavedFile saved(MovieWithItems(DataItem("©gen", 1, TextBytes("Jazz"))));
    // The file starts with text only, so the check that "gnre" is the sole item shows that the old
    // "©gen" went away and that the text passed along was not stored.
    ASSERT_TRUE(saved.Edit([](m4a_handle h) { EXPECT_TRUE(SetGenre(h, "ignored", 17)); }));
    RawMetadata raw = saved.Raw();
    EXPECT_EQ(raw.ItemTypes(), std::vector<std::string>{"gnre"});
    ASSERT_NE(raw.Find("gnre"), nullptr);
    EXPECT_EQ(raw.Find("gnre")->children[0].value, (ByteVector{0, 17}));
    EXPECT_EQ(raw.Find("gnre")->children[0].flags, 0u);

    // The same the other way round: the "gnre" saved by the previous edit has to go when text is
    // set, or the getter would go on preferring the number.
    ASSERT_TRUE(saved.Edit([](m4a_handle h) { EXPECT_TRUE(SetGenre(h, "Ambient", 0)); }));
    raw = saved.Raw();
    EXPECT_EQ(raw.ItemTypes(), std::vector<std::string>{"\xA9gen"});
    EXPECT_EQ(raw.Find("©gen")->children[0].value, TextBytes("Ambient"));
    EXPECT_EQ(raw.Find("©gen")->children[0].flags, 1u);
    Handle h = saved.Reopen();
    EXPECT_EQ(GetGenreText(h.Get()), "Ambient");
    // Closed by hand because the handle would otherwise stay open until the end of the test,
    // across the edit that follows.
    h.Close();

    // Removes whichever form is present, here the text, and leaves no empty item behind.
    ASSERT_TRUE(saved.Edit([](m4a_handle h) { EXPECT_TRUE(SetGenre(h, "", 0)); }));
    EXPECT_TRUE(saved.Raw().items.empty());
}

}  // namespace
