// Keys and values as users type them.

#include "SessionTestSupport.h"

#include <set>

using namespace m4a;

namespace {

// An item key alone cannot say which half of a pair was meant: "totaltracks" resolves to plain
// "trkn", the item that also holds the track number. So ResolveKey gives the item, and
// FieldOfName, asked with the typed name itself, gives the half.
TEST(SessionKeys, ResolveEveryWayOfNamingAnItem) {
    struct Case {
        const char* typed;
        ItemKey key;
        PairField field;
    };
    const Case cases[] = {
        {"title", {"\xA9nam", "", ""}, PairField::Whole},
        {"TITLE", {"\xA9nam", "", ""}, PairField::Whole},
        {"AlbumArtist", {"aART", "", ""}, PairField::Whole},
        {"totaltracks", {"trkn", "", ""}, PairField::Total},
        {"discnumber", {"disk", "", ""}, PairField::Number},
        {"movementtotal", {"\xA9mvc", "", ""}, PairField::Whole},
        {"genre", {"\xA9gen", "", ""}, PairField::Whole},
        {"\xC2\xA9nam", {"\xA9nam", "", ""}, PairField::Whole},
        {"\xA9nam", {"\xA9nam", "", ""}, PairField::Whole},
        {"\xC2\xA9" "des", {"\xA9" "des", "", ""}, PairField::Whole},
        {"soar", {"soar", "", ""}, PairField::Whole},
        {"cnID", {"cnID", "", ""}, PairField::Whole},
        {"----:com.apple.iTunes:iTunNORM", {"----", "com.apple.iTunes", "iTunNORM"}, PairField::Whole},
        {"----:org.example:a:b", {"----", "org.example", "a:b"}, PairField::Whole},
        {"MOOD", {"mood", "", ""}, PairField::Whole},  // the friendly name wins
        {"ACOUSTID_ID", {"----", "com.apple.iTunes", "ACOUSTID_ID"}, PairField::Whole},
        {"replaygain_track_gain", {"----", "com.apple.iTunes", "replaygain_track_gain"}, PairField::Whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ItemKey key = ResolveKey(c.typed);
        EXPECT_EQ(key.type, c.key.type);
        EXPECT_EQ(key.mean, c.key.mean);
        EXPECT_EQ(key.name, c.key.name);
        EXPECT_EQ(FieldOfName(c.typed), c.field);
    }
    // A misspelt word such as "titel" must not quietly turn into a freeform item the way
    // ACOUSTID_ID does above. A freeform key needs both its namespace and a name that isn't empty,
    // so "----:ns:" is refused too.
    for (const char* unknown : {"", "titel", "nosuchname", "----:", "----:only", "----:ns:", "a:b"}) {
        SCOPED_TRACE(unknown);
        Error error = Raised([&] { ResolveKey(unknown); });
        EXPECT_EQ(error.code(), kErrorUnknownKey);
    }
}

TEST(SessionKeys, FriendlyNamesAreDistinctAndNameTheirItem) {
    std::set<std::string> seen;
    for (const std::string& name : FriendlyNames()) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(seen.insert(name).second) << "listed twice";
        ItemKey key = ResolveKey(name);
        EXPECT_EQ(key.type.size(), 4u);
        // A name for the total shares its key with the name for the number, so the key cannot lead
        // back to it. The round trip is checked for the other names.
        if (FieldOfName(name) != PairField::Total) {
            EXPECT_EQ(FriendlyName(key), name);
        }
    }
    // Every item code of the exports has a name.
    for (const char* type : {"trkn", "disk", "cpil", "pcst", "mmrt", "rati", "rtng", "tmpo", "tvsn", "tves", "pgap",
                             "\xA9gen", "\xA9" "cpy", "\xA9" "enc", "cprt", "lyrt", "olyr", "cond", "rnam", "furl",
                             "aurl", "surl", "rurl", "burl", "mood", "isrc", "labl", "cat#", "desc", "catg", "keyw",
                             "tvnn", "tvsh", "tven", "purd", "purl", "ldes", "apID", "\xA9url", "\xA9ope"}) {
        EXPECT_FALSE(FriendlyName({type, "", ""}).empty()) << DisplayType(type);
    }
    // Two item types share the name "genre", and ResolveKey("genre") picks the text one. The loop
    // over the names therefore never reaches "gnre", which is checked here.
    EXPECT_EQ(FriendlyName({"gnre", "", ""}), "genre");
    EXPECT_EQ(DisplayType("\xA9nam"), "\xC2\xA9nam");
}

TEST(SessionValues, TypedTextBecomesTheItemsValue) {
    struct Case {
        const char* key;
        const char* typed;
        ValueKind kind;
        int64_t number;
        int64_t total;
        const char* shown;
    };
    // The item and the text together decide the kind: "9" is a genre number under "genre" but "12"
    // stays text under "title". Genre numbers count from one, so 1 is Blues and 9 is Jazz. A total
    // of 0 means none was given, and track 7 is shown as "7", not "7/0".
    const Case cases[] = {
        {"tracknumber", "3/12", ValueKind::Pair, 3, 12, "3/12"},
        {"tracknumber", "7", ValueKind::Pair, 7, 0, "7"},
        {"compilation", "yes", ValueKind::Boolean, 1, 0, "true"},
        {"compilation", "0", ValueKind::Boolean, 0, 0, "false"},
        {"bpm", "120", ValueKind::Integer, 120, 0, "120"},
        {"genre", "9", ValueKind::Genre, 9, 0, "Jazz"},
        {"genre", "Dark Folk", ValueKind::Text, 0, 0, "Dark Folk"},
        {"gnre", "jazz", ValueKind::Genre, 9, 0, "Jazz"},
        {"gnre", "1", ValueKind::Genre, 1, 0, "Blues"},
        {"title", "12", ValueKind::Text, 0, 0, "12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.typed);
        Value value = ParseValue(ResolveKey(c.key), c.typed);
        EXPECT_EQ(value.kind, c.kind);
        EXPECT_EQ(value.number, c.number);
        EXPECT_EQ(value.total, c.total);
        EXPECT_EQ(FormatValue(value), c.shown);
    }
}

TEST(SessionValues, BadValuesAreRefusedNamingTheItem) {
    struct Case {
        const char* key;
        const char* typed;
    };
    // 70000 is above 65535, the largest 16-bit number. "cover" refuses typed text even when it
    // looks like a file name.
    const Case typedCases[] = {
        {"tracknumber", "abc"}, {"tracknumber", "3/x"}, {"tracknumber", "70000"}, {"bpm", "-1"},
        {"compilation", "maybe"}, {"gnre", "Nonsense"}, {"cover", "picture.jpg"},
    };
    for (const Case& c : typedCases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.typed);
        Error error = Raised([&] { ParseValue(ResolveKey(c.key), c.typed); });
        EXPECT_EQ(error.code(), kErrorBadValue);
        // The message has to use the item's friendly name, whatever alias or item code the user
        // typed.
        EXPECT_NE(std::string(error.what()).find(FriendlyName(ResolveKey(c.key))), std::string::npos) << error.what();
    }

    FixtureCopy file("aac-44k-stereo.m4a");
    auto session = OpenModify(file.Path());
    struct SetCase {
        const char* key;
        Value value;
    };
    // These values skip ParseValue, so Set has to check kind and range by itself. 256 is one more
    // than a byte holds, and the text "3" is refused for a track number, not converted to a pair.
    const SetCase setCases[] = {
        {"bpm", Value::Integer(70000)},  {"mediatype", Value::Integer(256)}, {"compilation", Value::Integer(2)},
        {"title", Value::Integer(1)},    {"tracknumber", Value::Text("3")},  {"tvseason", Value::Integer(-1)},
    };
    for (const SetCase& c : setCases) {
        SCOPED_TRACE(c.key);
        Error error = Raised([&] { session->Set(ResolveKey(c.key), {c.value}); });
        EXPECT_EQ(error.code(), kErrorBadValue);
        EXPECT_NE(std::string(error.what()).find(file.Path()), std::string::npos) << error.what();
    }
    EXPECT_EQ(Raised([&] { session->Set({"ab", "", ""}, {Value::Text("x")}); }).code(), kErrorUnknownKey);
    // A refused Set must leave nothing pending, or a later save would write a change the caller
    // was told had failed.
    EXPECT_FALSE(session->Modified());
}

TEST(SessionValues, PictureFormatsAreToldByTheirBytes) {
    EXPECT_EQ(DetectPictureFormat(ReadFileBytes(FixturePath("cover.jpg"))), PictureFormat::Jpeg);
    EXPECT_EQ(DetectPictureFormat(ReadFileBytes(FixturePath("cover.png"))), PictureFormat::Png);
    EXPECT_EQ(DetectPictureFormat({'B', 'M', 0, 0}), PictureFormat::Bmp);
    // Two bytes of a JPEG's start are too few to decide on, while four bytes beginning with "BM"
    // are enough for a bitmap.
    EXPECT_EQ(DetectPictureFormat({0xFF, 0xD8}), PictureFormat::Unknown);
    EXPECT_EQ(DetectPictureFormat({}), PictureFormat::Unknown);
}

}  // namespace
