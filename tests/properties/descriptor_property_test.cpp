// Descriptor lists: where reading a list stops, generation of mandatory single
// descriptors, writing, parent atoms and path lookup through the list.

#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "atoms/M4AAtom.h"
#include "descriptors/M4ADescriptor.h"
#include "properties/M4AProperty.h"

namespace {

// A descriptor whose body is one byte, "value".
class OneByteDescriptor : public M4ADescriptor {
public:
    // The single property sits at index 0, which is where ValueOf and the path test look for it.
    explicit OneByteDescriptor(uint8_t tag) : M4ADescriptor(tag) { AddProperty(new M4AUInt8Property("value")); }
};

// Accepts tags from lowest to highest. The two false arguments make it neither mandatory nor
// limited to one descriptor, so the tests can fill it with several.
class OneByteList : public M4ADescriptorProperty {
public:
    OneByteList(const char* name, uint8_t lowest, uint8_t highest)
        : M4ADescriptorProperty(name, lowest, highest, false, false) {}
    // Each tag gets the same one-byte body, so a test can tell descriptors apart by value and work
    // out positions in steps of three bytes.
    M4ADescriptor* CreateDescriptor(uint8_t tag) override { return new OneByteDescriptor(tag); }
};

// The cast is unchecked and holds because a OneByteDescriptor has an integer property at index 0.
uint8_t ValueOf(M4ADescriptor* descriptor) {
    return uint8_t(static_cast<M4AIntegerProperty*>(descriptor->GetProperty(0))->GetValue());
}

// Descriptors of three bytes each: tag, one-byte length 1, value.
ByteVector Descriptors(std::initializer_list<std::pair<uint8_t, uint8_t>> tagsAndValues) {
    ByteVector bytes;
    // The pair {0x03, 5} becomes the bytes 03 01 05.
    for (const auto& [tag, value] : tagsAndValues) bytes.insert(bytes.end(), {tag, 0x01, value});
    return bytes;
}

struct StopCase {
    const char* name;
    ByteVector bytes;
    // A limit of 0 stands for no limit, as the case that reads up to the end of the file shows.
    uint64_t sizeLimit;
    std::vector<uint8_t> values;
    // Tells whether a tag that ended the list was left unread for whoever reads next.
    uint64_t positionAfter;
};

TEST(DescriptorProperty, ReadingStopsAtTheEndTheLimitOrATagOutOfRange) {
    // The limit is tested between descriptors and does not cut one short: with a limit of 10,
    // three descriptors end at 9, so a fourth is read and ends at 12. With 6, the second ends
    // exactly on the limit and reading stops. A tag out of range takes no bytes: three descriptors
    // end at 9 and the position stays there, before tag 0x09.
    const StopCase cases[] = {
        {"at the end of the file", {}, 0, {}, 0},
        {"a tag below the range", Descriptors({{0x02, 1}}), 0, {}, 0},
        {"a tag above the range", Descriptors({{0x07, 1}}), 0, {}, 0},
        {"until a tag out of range", Descriptors({{0x03, 1}, {0x06, 2}, {0x04, 3}, {0x09, 4}}), 0, {1, 2, 3}, 9},
        {"up to the end of the file without a limit", Descriptors({{0x03, 1}, {0x03, 2}, {0x03, 3}}), 0, {1, 2, 3}, 9},
        {"after the descriptor that passes the limit",
         Descriptors({{0x03, 1}, {0x03, 2}, {0x03, 3}, {0x03, 4}, {0x03, 5}}), 10, {1, 2, 3, 4}, 12},
        {"after the descriptor that reaches the limit", Descriptors({{0x03, 1}, {0x03, 2}, {0x03, 3}}), 6, {1, 2}, 6},
    };
    for (const StopCase& c : cases) {
        OneByteList list("list", 0x03, 0x06);
        list.SetSizeLimit(c.sizeLimit);
        FileSession session;
        M4AFile& file = session.Reading(c.bytes);
        // Running into the end of the file between descriptors is a normal end of the list, not an
        // error.
        EXPECT_FALSE(CatchError([&] { list.Read(&file); }).raised) << c.name;
        ASSERT_EQ(list.GetCount(), c.values.size()) << c.name;
        for (uint32_t i = 0; i < list.GetCount(); i++) EXPECT_EQ(ValueOf(list.GetDescriptor(i)), c.values[i]) << c.name;
        EXPECT_EQ(session.Position(), c.positionAfter) << c.name;
    }
}

TEST(DescriptorProperty, WritesEveryDescriptorInOrder) {
    // With 0 as the highest tag the range is the lowest tag alone, so the descriptor tagged 0x04
    // ends the list.
    OneByteList list("list", 0x03, 0);
    FileSession session;
    M4AFile& file = session.Reading(Descriptors({{0x03, 0xA1}, {0x03, 0xB2}, {0x04, 0xC3}}));
    list.Read(&file);
    ASSERT_EQ(list.GetCount(), 2u);
    // The length is written in four bytes of seven bits each, the top bit meaning that another
    // follows, so 1 becomes 80 80 80 01. Descriptors read with a one-byte length therefore grow
    // from three bytes to six.
    EXPECT_EQ(session.Written([&](M4AFile& f) { list.Write(&f); }),
              (ByteVector{0x03, 0x80, 0x80, 0x80, 0x01, 0xA1, 0x03, 0x80, 0x80, 0x80, 0x01, 0xB2}));
    // An implicit list keeps its descriptors but writes no bytes.
    list.SetImplicit(true);
    EXPECT_TRUE(session.Written([&](M4AFile& f) { list.Write(&f); }).empty());
}

TEST(DescriptorProperty, GenerateMakesOnlyAMandatorySingleDescriptor) {
    // The columns are mandatory, onlyOne and the count expected after Generate; either flag alone
    // yields nothing.
    const std::tuple<bool, bool, uint32_t> cases[] = {{true, true, 1}, {true, false, 0}, {false, true, 0}};
    for (const auto& [mandatory, onlyOne, expected] : cases) {
        M4ADescriptorProperty list("esDescr", 0x03, 0, mandatory, onlyOne);
        list.Generate();
        ASSERT_EQ(list.GetCount(), expected) << mandatory << onlyOne;
        if (expected) {
            EXPECT_EQ(list.GetDescriptor(0)->GetTag(), 0x03);
        }
    }
}

TEST(DescriptorProperty, DescriptorsShareTheParentAtom) {
    M4AAtom atom("esds");
    OneByteList list("list", 0x03, 0x05);
    // A tag outside 0x03 to 0x05 is refused with null, and it takes no place in the list: the
    // first row is still the descriptor added next.
    EXPECT_EQ(list.AddDescriptor(0x06), nullptr);
    // One descriptor is added before the list learns its atom and one after. Both must end up with
    // it, and so must the properties inside them.
    M4ADescriptor* early = list.AddDescriptor(0x03);
    list.SetParentAtom(&atom);
    M4ADescriptor* late = list.AddDescriptor(0x05);
    for (M4ADescriptor* descriptor : {early, late}) {
        ASSERT_NE(descriptor, nullptr);
        EXPECT_EQ(descriptor->GetParentAtom(), &atom);
        EXPECT_EQ(descriptor->GetProperty(0)->GetParentAtom(), &atom);
    }
    // This adds a row that AddDescriptor did not fill, and setting the parent atom on the list has
    // to cope with it. Cutting the count back to 1 must keep the first descriptor in place.
    list.SetCount(3);
    EXPECT_EQ(list.GetCount(), 3u);
    list.SetParentAtom(nullptr);
    list.SetCount(1);
    EXPECT_EQ(list.GetDescriptor(0), early);
}

TEST(DescriptorProperty, PathsGoThroughTheList) {
    OneByteList named("items", 0x03, 0x04);
    OneByteList nameless(nullptr, 0x03, 0x04);
    for (OneByteList* list : {&named, &nameless}) {
        list->AddDescriptor(0x03);
        list->AddDescriptor(0x04);
    }
    M4AProperty* first = named.GetDescriptor(0)->GetProperty(0);
    M4AProperty* second = named.GetDescriptor(1)->GetProperty(0);
    // Without an index the path means the first descriptor. An index past the two rows is a plain
    // "not found" and raises nothing, and an index with no property after it finds nothing either.
    // A nameless list uses up no component, so "value" is looked for directly in its descriptors.
    const std::tuple<M4ADescriptorProperty*, const char*, bool, M4AProperty*> cases[] = {
        {&named, "items", true, &named},      {&named, "items.value", true, first},
        {&named, "ITEMS[1].value", true, second}, {&named, "items[2].value", false, nullptr},
        {&named, "items[1]", false, nullptr}, {&named, "value", false, nullptr},
        {&nameless, "value", true, nameless.GetDescriptor(0)->GetProperty(0)},
        {&nameless, "items", false, nullptr},
    };
    for (const auto& [list, path, found, expected] : cases) {
        M4AProperty* property = nullptr;
        // The 7 is a marker: the lookup must leave the row alone, whether it finds something or
        // not.
        uint32_t row = 7;
        EXPECT_EQ(list->FindProperty(path, &property, &row), found) << path;
        EXPECT_EQ(property, expected) << path;
        EXPECT_EQ(row, 7u) << path;
    }
}

}  // namespace
