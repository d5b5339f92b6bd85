// Which output fields GetPredefinedMeta writes for each kind of item code, on
// items set through SetPredefinedMeta. A read handle keeps every change in
// memory, so the fixture is never touched.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "AtomBuilder.h"
#include "m4a.h"

namespace {

// Each request goes out with marker values in its output fields, so comparing them after the call
// shows which ones were written and which were left alone. Every test opens the fixture afresh and
// first asks for items the file lacks, then sets them and asks again on the same handle; changes
// therefore add up within a test but not between tests. The marker must differ from every value
// and total that the tests expect to be written.
constexpr uint16_t kUntouched = 99;

class PredefinedDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        info.file_name = path.c_str();
        ASSERT_EQ(ReadM4A(&info), 1) << "error code " << info.channels;
    }
    // Runs even when the assertion in SetUp failed, and then there may be no handle to close.
    void TearDown() override {
        if (info.handle) {
            EXPECT_EQ(CloseM4A(info.handle), 1);
        }
    }

    // A request whose outputs hold recognisable values.
    meta_info_t Request(uint8_t code) {
        meta_info_t meta{};
        meta.handle = info.handle;
        meta.code = code;
        // The tests compare this pointer, not the characters: if it still points to the member
        // buffer, the call did not write the field.
        meta.text = sentinelText;
        meta.length = kUntouched;
        meta.value = kUntouched;
        meta.total = kUntouched;
        return meta;
    }

    // Without text the pointer is null, which makes a genre numeric. The length stays at the
    // marker 99, yet "Jazz" comes back with 4 characters, so it does not decide how much text is
    // stored.
    m4a_bool Set(uint8_t code, uint16_t value, uint16_t total, const char* text = nullptr) {
        meta_info_t meta = Request(code);
        meta.value = value;
        meta.total = total;
        meta.text = const_cast<char*>(text);
        return SetPredefinedMeta(&meta);
    }

    std::string path = FixturePath("aac-44k-stereo.m4a");
    clinic_info_t info{};
    char sentinelText[2] = "x";
};

struct NumericCase {
    uint8_t code;
    uint16_t value;
    uint16_t total;
    // The total expected after setting; kUntouched means the call does not write that field.
    uint16_t reportedTotal;
};

// Three kinds show here: track and disc return the total they were given, compilation, podcast and
// tempo leave the field alone, and the rest write 0 to it.
const NumericCase kNumericCases[] = {
    {M4A_ITEM_TRACK, 3, 12, 12},         {M4A_ITEM_DISC, 1, 2, 2},
    {M4A_ITEM_COMPILATION, 1, 0, kUntouched}, {M4A_ITEM_PODCAST, 1, 0, kUntouched},
    {M4A_ITEM_MMRT, 2, 0, 0},            {M4A_ITEM_RATI, 3, 0, 0},
    {M4A_ITEM_RATING, 4, 0, 0},          {M4A_ITEM_TEMPO, 120, 0, kUntouched},
    {M4A_ITEM_TV_SEASON, 5, 0, 0},       {M4A_ITEM_TV_EPISODE, 6, 0, 0},
    {M4A_ITEM_GAPLESS, 1, 0, 0},
};

TEST_F(PredefinedDispatch, NumericCodesWriteValueAndTotalByKind) {
    for (const NumericCase& item : kNumericCases) {
        SCOPED_TRACE(testing::Message() << "code " << int(item.code));
        meta_info_t absent = Request(item.code);
        // An absent number still counts as success and reads as 0. The total is left alone even
        // for track and disc.
        EXPECT_EQ(GetPredefinedMeta(&absent), 1);
        EXPECT_EQ(absent.value, 0);
        EXPECT_EQ(absent.total, kUntouched);

        ASSERT_EQ(Set(item.code, item.value, item.total), 1);
        meta_info_t present = Request(item.code);
        EXPECT_EQ(GetPredefinedMeta(&present), 1);
        EXPECT_EQ(present.value, item.value);
        EXPECT_EQ(present.total, item.reportedTotal);
        EXPECT_EQ(present.text, sentinelText);
    }
}

TEST_F(PredefinedDispatch, GenreAsNumberThenAsText) {
    meta_info_t absent = Request(M4A_ITEM_GENRE);
    EXPECT_EQ(GetPredefinedMeta(&absent), 1);
    EXPECT_EQ(absent.text, sentinelText);
    EXPECT_EQ(absent.length, kUntouched);

    ASSERT_EQ(Set(M4A_ITEM_GENRE, 17, 0), 1);
    meta_info_t number = Request(M4A_ITEM_GENRE);
    EXPECT_EQ(GetPredefinedMeta(&number), 1);
    EXPECT_EQ(number.text, nullptr);
    // A numeric genre comes back in length, with a null text and a value of 0, so callers must
    // look at text before using length as a size.
    EXPECT_EQ(number.length, 17u);
    EXPECT_EQ(number.value, 0);

    ASSERT_EQ(Set(M4A_ITEM_GENRE, 0, 0, "Jazz"), 1);
    meta_info_t text = Request(M4A_ITEM_GENRE);
    ASSERT_EQ(GetPredefinedMeta(&text), 1);
    // Must stop the test on failure: the free below would otherwise be given the member buffer.
    ASSERT_NE(text.text, sentinelText);
    EXPECT_EQ(std::string(text.text, text.length), "Jazz");
    // The terminator lies behind the counted characters.
    EXPECT_EQ(text.text[text.length], '\0');
    free(text.text);
}

TEST_F(PredefinedDispatch, TextCodesReportOnlyPresentText) {
    for (uint8_t code : {uint8_t(M4A_ITEM_TITLE), uint8_t(M4A_ITEM_ALBUM_ARTIST), uint8_t(M4A_ITEM_ACCOUNT_ID)}) {
        SCOPED_TRACE(testing::Message() << "code " << int(code));
        meta_info_t absent = Request(code);
        // Unlike the numeric codes, absent text is a failure, though value is still cleared to 0.
        EXPECT_EQ(GetPredefinedMeta(&absent), 0);
        EXPECT_EQ(absent.text, sentinelText);
        EXPECT_EQ(absent.length, kUntouched);
        EXPECT_EQ(absent.value, 0);

        // The code is part of the text, so an item stored under another code would show.
        std::string value = "text " + std::to_string(code);
        ASSERT_EQ(Set(code, 0, 0, value.c_str()), 1);
        meta_info_t present = Request(code);
        ASSERT_EQ(GetPredefinedMeta(&present), 1);
        EXPECT_EQ(std::string(present.text, present.length), value);
        EXPECT_EQ(present.total, kUntouched);
        // The returned text is heap memory that the caller releases with free.
        free(present.text);
    }
}

TEST_F(PredefinedDispatch, CodesBeyondTheTableAreRefused) {
    for (uint8_t code : {uint8_t(50), uint8_t(200), uint8_t(255)}) {
        meta_info_t meta = Request(code);
        EXPECT_EQ(GetPredefinedMeta(&meta), 0);
        // value is cleared even though the code is refused.
        EXPECT_EQ(meta.value, 0);
        EXPECT_EQ(meta.text, sentinelText);
        meta.value = 1;
        EXPECT_EQ(SetPredefinedMeta(&meta), 0);
    }
}

// Names beginning with "cover" address pictures, whatever follows; "comment"
// asks CustomHasData about the comment text, not a freeform item of that name.
TEST_F(PredefinedDispatch, CustomNamesChooseTheItemFamily) {
    const uint8_t picture[] = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
    const uint8_t freeform[] = {'v', 'a', 'l'};
    ASSERT_EQ(SetCustom(info.handle, "cover-front", 0, sizeof picture, picture), 1);
    ASSERT_EQ(SetCustom(info.handle, "comment", 0, sizeof freeform, freeform), 1);

    uint16_t count = 0;
    EXPECT_EQ(GetCoverArtCount(info.handle, &count), 1);
    EXPECT_EQ(count, 1);

    // Asks by the short name for the picture stored as "cover-front".
    custom_info_t cover{"cover", nullptr, 0, nullptr};
    ASSERT_EQ(GetCustom(info.handle, &cover), 1);
    ASSERT_NE(cover.size, nullptr);
    // size is a pointer to the byte count, hence the check for null before it is followed.
    EXPECT_EQ(ByteVector(cover.data, cover.data + *cover.size), ByteVector(picture, picture + sizeof picture));

    custom_info_t named{"comment", nullptr, 0, nullptr};
    ASSERT_EQ(GetCustom(info.handle, &named), 1);
    EXPECT_EQ(ByteVector(named.data, named.data + *named.size), ByteVector(freeform, freeform + sizeof freeform));

    EXPECT_TRUE(CustomHasData(info.handle, "cover"));
    // The freeform item of that name exists and was just read back, but the comment text is not
    // set yet. Setting it below turns the answer to true.
    EXPECT_FALSE(CustomHasData(info.handle, "comment"));
    ASSERT_EQ(Set(M4A_ITEM_COMMENT, 0, 0, "said"), 1);
    EXPECT_TRUE(CustomHasData(info.handle, "comment"));
}

}  // namespace
