// Items through the session: every kind of value written and read back with
// the stored layout other readers expect, the list in file order with the
// types the engine does not model, genres, and the refusal of foreign lists.

#include "SessionTestSupport.h"

#include <algorithm>

using namespace m4a;

namespace {

// Both numbers are big-endian 16-bit values with two zero bytes on either side: Pair(3, 12) gives
// 0 0 0 3 0 12 0 0.
ByteVector Pair(uint16_t number, uint16_t total) {
    return {0, 0, uint8_t(number >> 8), uint8_t(number), uint8_t(total >> 8), uint8_t(total), 0, 0};
}

// Besides the value, the raw bytes are pinned, because a writer and reader that shared the same
// mistake would still round-trip.
struct RoundTrip {
    const char* key;
    std::vector<Value> values;
    std::vector<RawValue> stored;
};

// The width of an integer depends on the item and not on its size: movementnumber stores 2 in two
// bytes, mediatype stores 10 in one. 70000 is 0x00011170 and fills the four bytes of tvseason, and
// playlistid takes eight. Integers and booleans carry indicator 21, text 1, pairs and the binary
// item 0.
const RoundTrip kRoundTrips[] = {
    {"title", {Value::Text("T\xC3\xADtulo")}, {{1, Bytes("T\xC3\xADtulo")}}},
    {"artist", {Value::Text("One"), Value::Text("Two")}, {{1, Bytes("One")}, {1, Bytes("Two")}}},
    {"tracknumber", {Value::Pair(3, 12)}, {{0, Pair(3, 12)}}},
    {"discnumber", {Value::Pair(1, 0)}, {{0, Pair(1, 0)}}},
    {"compilation", {Value::Boolean(true)}, {{21, {1}}}},
    {"gapless", {Value::Boolean(false)}, {{21, {0}}}},
    {"mediatype", {Value::Integer(10)}, {{21, {10}}}},
    {"rating", {Value::Integer(4)}, {{21, {4}}}},
    {"bpm", {Value::Integer(300)}, {{21, {0x01, 0x2C}}}},
    {"movementnumber", {Value::Integer(2)}, {{21, {0, 2}}}},
    {"movementtotal", {Value::Integer(4)}, {{21, {0, 4}}}},
    {"tvseason", {Value::Integer(70000)}, {{21, {0, 1, 0x11, 0x70}}}},
    {"contentid", {Value::Integer(0x01020304)}, {{21, {1, 2, 3, 4}}}},
    {"playlistid", {Value::Integer(0x123456789)}, {{21, {0, 0, 0, 1, 0x23, 0x45, 0x67, 0x89}}}},
    {"copyright", {Value::Text("(c) 2024")}, {{1, Bytes("(c) 2024")}}},
    {"titlesort", {Value::Text("Sorted")}, {{1, Bytes("Sorted")}}},
    {"work", {Value::Text("Suite")}, {{1, Bytes("Suite")}}},
    {"podcastdescription", {Value::Text("About")}, {{1, Bytes("About")}}},
    {"----:com.apple.iTunes:MOOD", {Value::Text("calm")}, {{1, Bytes("calm")}}},
    {"----:org.example.tags:Mood", {Value::Text("a"), Value::Text("b")}, {{1, Bytes("a")}, {1, Bytes("b")}}},
    {"xtra", {Value::Binary({9, 8}, 0)}, {{0, {9, 8}}}},
};

TEST(SessionItems, EveryKindOfValueRoundTripsWithItsStoredLayout) {
    FixtureCopy file("aac-44k-stereo.m4a");
    {
        auto session = OpenModify(file.Path());
        // All items go into one session and one save, so each must also survive being stored next
        // to the others.
        for (const RoundTrip& trip : kRoundTrips) session->Set(ResolveKey(trip.key), trip.values);
        EXPECT_TRUE(session->Modified());
        session->Save();
    }
    auto reopened = OpenRead(file.Path());
    for (const RoundTrip& trip : kRoundTrips) {
        SCOPED_TRACE(trip.key);
        std::vector<Value> values = reopened->Get(ResolveKey(trip.key));
        EXPECT_EQ(RawsOf(values), trip.stored);
        // Has to stop the test on a mismatch, since the loop below indexes both lists.
        ASSERT_EQ(values.size(), trip.values.size());
        for (size_t i = 0; i < values.size(); i++) {
            EXPECT_EQ(values[i].kind, trip.values[i].kind);
            EXPECT_EQ(FormatValue(values[i]), FormatValue(trip.values[i]));
        }
    }
}

TEST(SessionItems, ListComesInFileOrderWithUnknownTypesDecoded) {
    ByteVector items = CraftedItem("\xC2\xA9nam", {{1, Bytes("Title")}});
    for (const ByteVector& item : {
             CraftedItem("sonm", {{1, Bytes("Sort")}}),
             CraftedFreeform("com.apple.iTunes", "MOOD", {{1, Bytes("calm")}}),
             CraftedItem("stik", {{21, {9}}}),
             CraftedItem("\xC2\xA9wrk", {{1, Bytes("Work")}}),
             CraftedFreeform("org.example", "tags", {{1, Bytes("x")}, {1, Bytes("y")}}),
             CraftedItem("zzzz", {{0, {1, 2, 3}}}),
             CraftedItem("\xC2\xA9" "ART", {{1, Bytes("A")}, {1, Bytes("B")}}),
         }) {
        // Items are appended in the order listed, which makes this the file order that Items()
        // must return.
        items.insert(items.end(), item.begin(), item.end());
    }
    TempFile file(FileWithItems(items));
    auto session = OpenRead(file.Path());
    std::vector<Item> listed = session->Items();

    struct Expected {
        const char* type;
        const char* friendly;
        const char* mean;
        const char* name;
        ValueKind kind;
        std::vector<std::string> shown;
    };
    const Expected expected[] = {
        {"\xA9nam", "title", "", "", ValueKind::Text, {"Title"}},
        {"sonm", "titlesort", "", "", ValueKind::Text, {"Sort"}},
        {"----", "", "com.apple.iTunes", "MOOD", ValueKind::Text, {"calm"}},
        {"stik", "mediatype", "", "", ValueKind::Integer, {"9"}},
        {"\xA9wrk", "work", "", "", ValueKind::Text, {"Work"}},
        {"----", "", "org.example", "tags", ValueKind::Text, {"x", "y"}},
        {"zzzz", "", "", "", ValueKind::Binary, {"010203"}},
        {"\xA9" "ART", "artist", "", "", ValueKind::Text, {"A", "B"}},
    };
    ASSERT_EQ(listed.size(), std::size(expected));
    for (size_t i = 0; i < listed.size(); i++) {
        SCOPED_TRACE(DisplayType(expected[i].type));
        EXPECT_EQ(listed[i].key.type, expected[i].type);
        EXPECT_EQ(listed[i].friendlyName, expected[i].friendly);
        EXPECT_EQ(listed[i].key.mean, expected[i].mean);
        EXPECT_EQ(listed[i].key.name, expected[i].name);
        EXPECT_EQ(listed[i].kind, expected[i].kind);
        std::vector<std::string> shown;
        for (const Value& value : listed[i].values) shown.push_back(FormatValue(value));
        EXPECT_EQ(shown, expected[i].shown);
    }
}

TEST(SessionItems, ChangesKeepPositionsAndTouchOnlyTheirItem) {
    ByteVector items = CraftedItem("\xC2\xA9nam", {{1, Bytes("Title")}});
    for (const ByteVector& item : {CraftedItem("sonm", {{1, Bytes("Sort")}}),
                                   CraftedItem("\xC2\xA9" "ART", {{1, Bytes("A")}, {1, Bytes("B")}}),
                                   CraftedFreeform("com.apple.iTunes", "MOOD", {{1, Bytes("calm")}}),
                                   CraftedItem("zzzz", {{0, {7}}})}) {
        items.insert(items.end(), item.begin(), item.end());
    }
    TempFile file(FileWithItems(items));
    {
        auto session = OpenModify(file.Path());
        // Two replacements and one addition: titlesort and artist already exist and must keep
        // their places, with artist going from two values to one. The plain type "mood" is new and
        // goes to the end; it is a different item from the freeform MOOD, so removing that one
        // below must not touch it.
        session->Set(ResolveKey("titlesort"), {Value::Text("Other")});
        session->Set(ResolveKey("artist"), {Value::Text("Only")});
        session->Set(ResolveKey("mood"), {Value::Text("Mood item")});
        EXPECT_TRUE(session->Remove(ResolveKey("----:COM.apple.itunes:mood")));  // freeform keys ignore case
        // Remove reports whether there was anything to remove: this item went with the call
        // before, and the list never had a comment.
        EXPECT_FALSE(session->Remove(ResolveKey("----:com.apple.iTunes:MOOD")));
        EXPECT_FALSE(session->Remove(ResolveKey("comment")));
        session->Save();
    }
    auto reopened = OpenRead(file.Path());
    std::vector<std::string> order;
    for (const Item& item : reopened->Items()) order.push_back(DisplayType(item.key.type));
    // The freeform item is gone from between "ART" and "zzzz", and nothing else has moved.
    EXPECT_EQ(order, (std::vector<std::string>{"\xC2\xA9nam", "sonm", "\xC2\xA9" "ART", "zzzz", "mood"}));
    EXPECT_EQ(RawsOf(reopened->Get(ResolveKey("titlesort"))), (std::vector<RawValue>{{1, Bytes("Other")}}));
    EXPECT_EQ(RawsOf(reopened->Get(ResolveKey("artist"))), (std::vector<RawValue>{{1, Bytes("Only")}}));
    EXPECT_EQ(RawsOf(reopened->Get(ResolveKey("zzzz"))), (std::vector<RawValue>{{0, {7}}}));
    EXPECT_EQ(RawsOf(reopened->Get(ResolveKey("MOOD"))), (std::vector<RawValue>{{1, Bytes("Mood item")}}));
    EXPECT_TRUE(reopened->Get(ResolveKey("----:com.apple.iTunes:MOOD")).empty());
}

TEST(SessionItems, GenreIsOneItemByNumberOrByText) {
    // The genre number is stored as a big-endian 16-bit value, here 9.
    TempFile file(FileWithItems(CraftedItem("gnre", {{0, {0, 9}}})));
    ItemKey genre = ResolveKey("genre");
    ItemKey text{"\xA9gen", "", ""};
    // Names the numeric item directly, where "genre" leaves the choice of item to the session.
    ItemKey number{"gnre", "", ""};

    auto session = OpenModify(file.Path());
    std::vector<Value> read = session->Get(genre);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].kind, ValueKind::Genre);
    EXPECT_EQ(read[0].number, 9);
    EXPECT_EQ(read[0].text, "Jazz");
    EXPECT_EQ(session->Items().at(0).friendlyName, "genre");

    // Only one of the two genre items may remain: the list shows which.
    auto storedGenres = [&] {
        // Only the last item seen is kept in stored, which is enough because the list may hold one
        // item at most. An empty list gives an empty type and no values.
        std::vector<RawValue> stored;
        std::vector<std::string> types;
        for (const Item& item : session->Items()) {
            types.push_back(DisplayType(item.key.type));
            stored = RawsOf(item.values);
        }
        EXPECT_LE(types.size(), 1u);
        return std::make_pair(types.empty() ? std::string() : types[0], stored);
    };
    struct Case {
        std::string typed;
        std::string type;
        RawValue stored;
    };
    // Each step switches to the other genre item: from the gnre in the file to text, then to a
    // number, then back to text. An old item left behind would therefore show as a second entry.
    const Case cases[] = {
        {"Ambient", "\xC2\xA9gen", {1, Bytes("Ambient")}},
        {"17", "gnre", {0, {0, 17}}},
        {"Dark Folk", "\xC2\xA9gen", {1, Bytes("Dark Folk")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        session->Set(genre, {ParseValue(genre, c.typed)});
        EXPECT_EQ(storedGenres(), std::make_pair(c.type, std::vector<RawValue>{c.stored}));
    }
    // Set through the numeric key, the name is turned into its number, so Jazz is stored as 9
    // under gnre instead of as text.
    session->Set(number, {Value::Text("Jazz")});
    EXPECT_EQ(storedGenres(), std::make_pair(std::string("gnre"), std::vector<RawValue>{{0, {0, 9}}}));
    EXPECT_EQ(session->Get(genre).at(0).text, "Jazz");
    EXPECT_TRUE(session->Remove(genre));
    EXPECT_TRUE(session->Items().empty());
}

TEST(SessionItems, UnchangedValuesLeaveTheFileAlone) {
    FixtureCopy file("tagged.m4a");
    ByteVector before = file.Read();
    {
        auto session = OpenModify(file.Path());
        // Each item is set to the values just read from it. That must not count as a change, and
        // the save that follows must leave the file byte for byte the same.
        for (const Item& item : session->Items()) session->Set(item.key, item.values);
        EXPECT_FALSE(session->Modified());
        session->Save();
    }
    EXPECT_EQ(file.Read(), before);
}

// A file whose user data atom is spelt "udTa": readers do not look inside it.
ByteVector WithMisspeltUserData(ByteVector image) {
    // The new spelling has the same length, so all atom sizes and offsets stay valid and only the
    // type differs.
    const std::string wanted = "udta";
    auto at = std::search(image.begin(), image.end(), wanted.begin(), wanted.end());
    if (at != image.end()) at[2] = 'T';
    return image;
}

// A file whose metadata handler atom claims more bytes than there are.
ByteVector WithOversizedHandler(ByteVector image) {
    const std::string meta = "meta", handler = "hdlr";
    // The search for "hdlr" starts from "meta" because tracks in a movie have handler atoms of
    // their own, which must stay intact.
    auto at = std::search(std::search(image.begin(), image.end(), meta.begin(), meta.end()), image.end(),
                          handler.begin(), handler.end());
    // The four bytes before the type are the big-endian atom size. Filling the upper three with
    // 0xFF makes it at least 0xFFFFFF00, far beyond the end of the file.
    if (at != image.end()) std::fill(at - 4, at - 1, 0xFF);
    return image;
}

TEST(SessionItems, ListsThatAreNotOursAreNeitherShownNorChanged) {
    const ByteVector title = CraftedItem("\xC2\xA9nam", {{1, Bytes("Keyed")}});
    // Three reasons for a list not to be ours: another handler, a user data atom that goes
    // unrecognised, and a metadata atom that cannot be parsed.
    const ByteVector files[] = {FileWithItems(title, "mdta"), WithMisspeltUserData(FileWithItems(title)),
                                WithOversizedHandler(FileWithItems(title))};
    for (const ByteVector& image : files) {
        TempFile file(image);
        auto session = OpenModify(file.Path());
        EXPECT_TRUE(session->Items().empty());
        EXPECT_FALSE(session->Remove(ResolveKey("title")));
        // On such a file Remove finds nothing and Clear does nothing, both without an error. Only
        // Set has to raise one, as the new value would otherwise be lost without notice.
        session->Clear();
        Error error = Raised([&] { session->Set(ResolveKey("album"), {Value::Text("New")}); });
        EXPECT_EQ(error.code(), kErrorForeignMetadata);
        EXPECT_NE(std::string(error.what()).find(file.Path()), std::string::npos) << error.what();
        EXPECT_FALSE(session->Modified());
        // Saving after the refused change must still leave the image as it was.
        session->Save();
        EXPECT_EQ(file.Read(), image);
    }
}

TEST(SessionItems, ClearRemovesEveryItemAndPicture) {
    FixtureCopy file("tagged.m4a");
    {
        auto session = OpenModify(file.Path());
        // Checked first, because clearing a file with no items would prove nothing.
        ASSERT_FALSE(session->Items().empty());
        session->Clear();
        session->Save();
    }
    auto reopened = OpenRead(file.Path());
    EXPECT_TRUE(reopened->Items().empty());
    EXPECT_TRUE(reopened->Pictures().empty());
    // A duration above zero shows that the movie itself is still readable after its metadata has
    // been cleared.
    EXPECT_GT(reopened->Info().duration, 0);
}

}  // namespace
