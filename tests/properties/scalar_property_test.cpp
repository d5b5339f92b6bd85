// Scalar properties: the bytes each kind and setting writes, reading them back,
// and the rules of SetValue (read-only, fixed lengths and sizes, rows).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "EngineTestSupport.h"
#include "properties/M4AProperty.h"

namespace {

// Puts the scalar property kinds through a real temporary file and through direct calls of
// SetValue. The table kEncodings pairs a way to make a property and a way to set it with the bytes
// expected, and one test runs each entry in both directions. The remaining tests cover what such a
// table cannot show: values that survive a refused call, copies as opposed to borrowed pointers,
// rows, and blocks that grow or shrink.
ByteVector Text(const std::string& text) { return ByteVector(text.begin(), text.end()); }

// A fixedLength of 0 means that the length is not fixed. With twoByte the count is in characters
// and not bytes, so "abcd" is written with a count of 2. The expanded count lets a text exceed
// what one count byte can hold.
M4AStringProperty* NewString(bool counted, uint32_t fixedLength = 0, bool twoByte = false, bool expanded = false) {
    M4AStringProperty* text = new M4AStringProperty("text", counted, twoByte);
    text->SetFixedLength(fixedLength);
    text->SetExpandedCount(expanded);
    return text;
}

// Both formats can be requested at once; one table entry does so to pin down which of them wins.
M4AFloatProperty* NewFloat(bool fixed16, bool fixed32) {
    M4AFloatProperty* value = new M4AFloatProperty("rate");
    value->SetFixed16Format(fixed16);
    value->SetFixed32Format(fixed32);
    return value;
}

// The size goes to the constructor in either case, because a fresh property has to know how many
// bytes to read back. Fixing it also makes shorter values fill up to that size.
M4ABytesProperty* NewBytes(uint32_t size, bool fixed) {
    M4ABytesProperty* bytes = new M4ABytesProperty("data", size);
    if (fixed) bytes->SetFixedSize(size);
    return bytes;
}

// The cast is unchecked, so the property must be one of the integer kinds, bit fields included.
// The value is passed with 64 bits and cut to the property's width.
void SetInteger(M4AProperty* property, uint64_t value) { static_cast<M4AIntegerProperty*>(property)->SetValue(value); }

struct EncodingCase {
    const char* name;
    // Called twice for an entry, once for writing and once for reading back, so it must return a
    // new property with the same settings each time. The caller owns the result.
    std::function<M4AProperty*()> make;
    std::function<void(M4AProperty*)> set;
    ByteVector expected;
};

// It must be defined above kEncodings, whose initialiser copies its characters: objects in one
// source file are initialised in the order they are defined.
const std::string kText300(300, 'z');

// Integers are stored with the highest byte first and lose the bits above their width: 0x12345
// becomes 23 45. The 12-bit field keeps ABC of 0xFABC and is padded to AB C0. In 8.8 format 1.5 is
// 1.5 * 256 = 0x0180, in 16.16 format 1.5 * 65536 = 0x00018000.
const EncodingCase kEncodings[] = {
    {"UInt8 cuts the value", [] { return new M4AUInt8Property("v"); }, [](M4AProperty* p) { SetInteger(p, 0x1FF); },
     {0xFF}},
    {"UInt16", [] { return new M4AUInt16Property("v"); }, [](M4AProperty* p) { SetInteger(p, 0x12345); }, {0x23, 0x45}},
    {"UInt24 drops the top byte", [] { return new M4AUInt24Property("v"); },
     [](M4AProperty* p) { SetInteger(p, 0xAA010203); }, {0x01, 0x02, 0x03}},
    {"UInt32", [] { return new M4AUInt32Property("v"); }, [](M4AProperty* p) { SetInteger(p, 0xDEADBEEF); },
     {0xDE, 0xAD, 0xBE, 0xEF}},
    {"UInt64", [] { return new M4AUInt64Property("v"); }, [](M4AProperty* p) { SetInteger(p, 0x0102030405060708); },
     {1, 2, 3, 4, 5, 6, 7, 8}},
    {"bit field of 12 bits", [] { return new M4ABitFieldProperty("v", 12); },
     [](M4AProperty* p) { SetInteger(p, 0xFABC); }, {0xAB, 0xC0}},
    {"bit field of 0 bits", [] { return new M4ABitFieldProperty("v", 0); }, [](M4AProperty* p) { SetInteger(p, 0); },
     {}},
    {"implicit integer", [] {
         M4AProperty* p = new M4AUInt32Property("v");
         // An implicit property holds a value but has no bytes in the file, so both writing and
         // reading leave the position at 0.
         p->SetImplicit(true);
         return p;
     },
     [](M4AProperty* p) { SetInteger(p, 5); }, {}},
    {"IEEE float", [] { return NewFloat(false, false); },
     [](M4AProperty* p) { static_cast<M4AFloatProperty*>(p)->SetValue(1.5f); }, {0x3F, 0xC0, 0x00, 0x00}},
    {"8.8 float", [] { return NewFloat(true, false); },
     [](M4AProperty* p) { static_cast<M4AFloatProperty*>(p)->SetValue(1.5f); }, {0x01, 0x80}},
    {"8.8 wins over 16.16", [] { return NewFloat(true, true); },
     [](M4AProperty* p) { static_cast<M4AFloatProperty*>(p)->SetValue(1.5f); }, {0x01, 0x80}},
    {"16.16 float", [] { return NewFloat(false, true); },
     [](M4AProperty* p) { static_cast<M4AFloatProperty*>(p)->SetValue(1.5f); }, {0x00, 0x01, 0x80, 0x00}},
    {"string", [] { return NewString(false); },
     [](M4AProperty* p) { static_cast<M4AStringProperty*>(p)->SetValue("ab"); }, {0x61, 0x62, 0x00}},
    {"string without a value", [] { return NewString(false); }, [](M4AProperty*) {}, {0x00}},
    {"fixed-length string, short text", [] { return NewString(false, 4); },
     [](M4AProperty* p) { static_cast<M4AStringProperty*>(p)->SetValue("ab"); }, {0x61, 0x62, 0x00, 0x00}},
    {"fixed-length string, long text is cut", [] { return NewString(false, 4); },
     [](M4AProperty* p) { static_cast<M4AStringProperty*>(p)->SetValue("abcdef"); }, Text("abcd")},
    {"fixed-length string without a value keeps its length", [] { return NewString(false, 4); },
     [](M4AProperty*) {}, {0, 0, 0, 0}},
    {"counted string", [] { return NewString(true); },
     [](M4AProperty* p) { static_cast<M4AStringProperty*>(p)->SetValue("abc"); }, {0x03, 0x61, 0x62, 0x63}},
    {"counted string of two-byte characters", [] { return NewString(true, 0, true); },
     [](M4AProperty* p) { static_cast<M4AStringProperty*>(p)->SetValue("abcd"); }, {0x02, 0x61, 0x62, 0x63, 0x64}},
    {"counted string with an expanded count", [] { return NewString(true, 0, false, true); },
     [](M4AProperty* p) { static_cast<M4AStringProperty*>(p)->SetValue(kText300.c_str()); },
     [] {
         // A count byte of 255 says that another byte is to be added: 300 = 255 + 45, written as
         // FF 2D.
         ByteVector bytes = {0xFF, 0x2D};
         bytes.insert(bytes.end(), kText300.begin(), kText300.end());
         return bytes;
     }()},
    {"bytes", [] { return NewBytes(3, false); },
     [](M4AProperty* p) {
         // The array is gone when this function returns, long before the property is written, so
         // SetValue must have made a copy.
         const uint8_t data[] = {1, 2, 3};
         static_cast<M4ABytesProperty*>(p)->SetValue(data, 3);
     },
     {1, 2, 3}},
    {"fixed-size bytes, short value", [] { return NewBytes(4, true); },
     [](M4AProperty* p) {
         // Two bytes in a fixed size of four: the rest is written as zeros.
         const uint8_t data[] = {9, 8};
         static_cast<M4ABytesProperty*>(p)->SetValue(data, 2);
     },
     {9, 8, 0, 0}},
};

// Writes the property, then reads those bytes into a fresh one and writes it again.
TEST(ScalarProperty, EachKindWritesItsEncodingAndReadsItBack) {
    for (const EncodingCase& c : kEncodings) {
        FileSession session;
        std::unique_ptr<M4AProperty> original(c.make());
        c.set(original.get());
        ByteVector written = session.Written([&](M4AFile& f) {
            original->Write(&f);
            // A bit field can leave a part of a byte waiting in the writer. Without the padding
            // the last four bits of the 12-bit case would not reach the file; with it they come
            // out as C0.
            f.PadBits(false);
        });
        EXPECT_EQ(written, c.expected) << c.name;

        // A new property holds nothing from the first half, so what it writes below must come from
        // the file.
        std::unique_ptr<M4AProperty> reread(c.make());
        // The session replaces its file object here and again in Written, so a reference from an
        // earlier call must not be used any more. The bytes in written are a copy and stay valid.
        M4AFile& reader = session.Reading(written);
        reread->Read(&reader);
        // Reading must take exactly the bytes that were written. For the 12-bit field the position
        // is 2, as the second byte counts once its first bits have been taken.
        EXPECT_EQ(session.Position(), written.size()) << c.name;
        EXPECT_EQ(session.Written([&](M4AFile& f) {
            reread->Write(&f);
            f.PadBits(false);
        }),
                  c.expected)
            << c.name;
    }
}

TEST(ScalarProperty, ReadValuesMatchTheBytes) {
    FileSession session;
    // In order: 01 02 03 for the integer, 01 80 for the rate, "hi" with its zero, A7 for the two
    // bit fields, and 02 with "ok" for the counted string. EE belongs to nobody and shows whether
    // too much is read.
    M4AFile& file = session.Reading({0x01, 0x02, 0x03, 0x01, 0x80, 'h', 'i', 0x00, 0xA7, 0x02, 'o', 'k', 0xEE});
    M4AUInt24Property integer("v");
    M4AFloatProperty rate("rate");
    rate.SetFixed16Format();
    M4AStringProperty text("text");
    // 0xA7 is 101 00111 in binary, so the upper three bits give 5 and the lower five give 7.
    // Together they use up the byte, and the counted string starts on a whole one.
    M4ABitFieldProperty high("high", 3), low("low", 5);
    M4AStringProperty counted("name", true);
    M4AUInt8Property skipped("skipped");
    // Reading must pass over an implicit property: it keeps the 42 set below and takes no byte
    // from the file.
    skipped.SetImplicit(true);
    skipped.SetValue(42);
    // The order here is the order of the bytes above. Moving a property would shift all that
    // follow, and the two bit fields have to read one right after the other to share their byte.
    for (M4AProperty* property : std::initializer_list<M4AProperty*>{&integer, &rate, &text, &high, &low, &skipped,
                                                                      &counted}) {
        property->Read(&file);
    }
    EXPECT_EQ(integer.GetValue(), 0x010203u);
    EXPECT_EQ(rate.GetValue(), 1.5f);
    EXPECT_STREQ(text.GetValue(), "hi");
    EXPECT_EQ(high.GetValue(), 0x5u);
    EXPECT_EQ(low.GetValue(), 0x7u);
    EXPECT_EQ(skipped.GetValue(), 42u);
    EXPECT_STREQ(counted.GetValue(), "ok");
    EXPECT_EQ(session.Position(), 12u);
}

TEST(ScalarProperty, ReadOnlyRefusesSetValueButNotReading) {
    M4AUInt32Property count("entryCount");
    M4AFloatProperty rate("rate");
    M4AStringProperty text("name");
    M4ABytesProperty data("data", 2);
    for (M4AProperty* property : std::initializer_list<M4AProperty*>{&count, &rate, &text, &data}) {
        property->SetReadOnly(true);
    }
    // Integers and floats raise the access error with their name as the place. Strings and bytes
    // raise an error with neither number nor place, so a caller cannot rely on the number to
    // recognise a refusal.
    const std::tuple<const char*, std::function<void()>, int, const char*> cases[] = {
        {"integer", [&] { count.SetValue(7); }, kErrorNumberAccess, "entryCount"},
        {"float", [&] { rate.SetValue(2.0f); }, kErrorNumberAccess, "rate"},
        {"string", [&] { text.SetValue("x"); }, 0, ""},
        {"bytes", [&] { data.SetValue(nullptr, 0); }, 0, ""},
    };
    for (const auto& [name, action, errorNumber, where] : cases) {
        RaisedError error = CatchError(action);
        EXPECT_TRUE(error.raised) << name;
        EXPECT_EQ(error.errorNumber, errorNumber) << name;
        EXPECT_EQ(error.where, where) << name;
    }
    // The refused calls changed nothing: the numbers are still 0, the string has no value and the
    // bytes keep the size of 2 from the constructor.
    EXPECT_EQ(count.GetValue(), 0u);
    EXPECT_EQ(rate.GetValue(), 0.0f);
    EXPECT_EQ(text.GetValue(), nullptr);
    EXPECT_EQ(data.GetValueSize(), 2u);

    FileSession session;
    M4AFile& file = session.Reading({0, 0, 0, 9});
    // The flag guards SetValue alone; a read-only property must still be filled from the file.
    count.Read(&file);
    EXPECT_EQ(count.GetValue(), 9u);
}

TEST(ScalarProperty, RowsOutsideTheValuesRaiseIndexErrors) {
    M4AUInt16Property integer("v");
    M4AStringProperty text("s");
    M4ABytesProperty bytes("b");
    // A new property has one row, so row 1 is the first one outside it.
    const std::function<void()> actions[] = {
        [&] { integer.GetValue(1); },      [&] { integer.SetValue(1, 1); },
        [&] { text.SetValue("x", 1); },    [&] { bytes.SetValue(nullptr, 0, 2); },
        [&] {
            // With the count at 0 even row 0 is out of range.
            integer.SetCount(0);
            integer.GetValue(0);
        },
    };
    for (const auto& action : actions) {
        RaisedError error = CatchError(action);
        EXPECT_TRUE(error.raised);
        EXPECT_EQ(error.errorNumber, kErrorNumberRange);
        // The check is made by the array that holds the values, so the place names the array and
        // not the property.
        EXPECT_EQ(error.where, "M4AArray::[]");
    }
}

TEST(ScalarProperty, FixedSizeBytesKeepTheirSize) {
    M4ABytesProperty code("languageCode");
    code.SetFixedSize(4);
    const uint8_t full[] = {1, 2, 3, 4};
    const uint8_t part[] = {9};
    code.SetValue(full, 4);
    // A short value overwrites the front and leaves the rest of the block: {1,2,3,4} with {9}
    // becomes {9,2,3,4}. Zeros appear only where nothing had been stored before.
    code.SetValue(part, 1);
    uint8_t* copy = nullptr;
    uint32_t size = 0;
    // This form hands out a copy that the caller frees with M4AFree, whereas GetBlock gives the
    // property's own storage.
    code.GetValue(&copy, &size);
    EXPECT_EQ(ByteVector(copy, copy + size), (ByteVector{9, 2, 3, 4}));
    M4AFree(copy);

    const uint8_t tooLong[] = {1, 2, 3, 4, 5};
    // With a fixed size, a longer value and a change of size both raise an error, and the stored
    // four bytes stay as they were.
    EXPECT_TRUE(CatchError([&] { code.SetValue(tooLong, 5); }).raised);
    EXPECT_TRUE(CatchError([&] { code.SetValueSize(8); }).raised);
    EXPECT_EQ(code.GetValueSize(), 4u);
    EXPECT_EQ(code.GetBlock()[0], 9);
}

TEST(ScalarProperty, VariableBytesCopyAndResize) {
    uint8_t data[] = {5, 6, 7};
    M4ABytesProperty block("data");
    EXPECT_EQ(block.GetValueSize(), 0u);
    block.SetValue(data, 3);
    // Changing the source afterwards shows that the property does not keep the caller's pointer.
    data[0] = 0;
    EXPECT_EQ(block.GetBlock()[0], 5);
    block.SetValueSize(2);
    EXPECT_EQ(block.GetValueSize(), 2u);
    EXPECT_EQ(block.GetBlock()[1], 6);
    // A null pointer clears the value, and the size becomes 0 whatever length is passed along.
    block.SetValue(nullptr, 3);
    EXPECT_EQ(block.GetBlock(), nullptr);
    EXPECT_EQ(block.GetValueSize(), 0u);
    // Without a block the size is only recorded, for the next read to fill.
    block.SetValueSize(3);
    EXPECT_EQ(block.GetBlock(), nullptr);
    FileSession session;
    // The read takes the 3 bytes recorded above, although the file holds 4.
    block.Read(&session.Reading({4, 5, 6, 7}));
    EXPECT_EQ(ByteVector(block.GetBlock(), block.GetBlock() + 3), (ByteVector{4, 5, 6}));
}

// A few bytes are held in the property itself until the value outgrows them.
TEST(ScalarProperty, SmallBytesKeepTheirValueAsTheyGrow) {
    FileSession session;
    M4ABytesProperty grown("data", 4);
    grown.Read(&session.Reading({1, 2, 3, 4}));
    // Growing from 4 to 12 bytes must carry the old ones over; the content of the new bytes is not
    // checked.
    grown.SetValueSize(12);
    EXPECT_EQ(ByteVector(grown.GetBlock(), grown.GetBlock() + 4), (ByteVector{1, 2, 3, 4}));
    // The source lies inside the property's own block, so the bytes have to be taken before that
    // block is released or overwritten. From {1,2,3,4}, three bytes starting at the second give
    // {2,3,4}.
    grown.SetValue(grown.GetBlock() + 1, 3);
    EXPECT_EQ(ByteVector(grown.GetBlock(), grown.GetBlock() + grown.GetValueSize()), (ByteVector{2, 3, 4}));

    FileSession other;
    M4ABytesProperty fixed("code", 2);
    fixed.Read(&other.Reading({7, 8}));
    // Fixing a larger size keeps the 7 and 8 already read and fills up with zeros. The one-byte
    // value then replaces just the 7.
    fixed.SetFixedSize(6);
    const uint8_t first[] = {9};
    fixed.SetValue(first, 1);
    EXPECT_EQ(ByteVector(fixed.GetBlock(), fixed.GetBlock() + fixed.GetValueSize()), (ByteVector{9, 8, 0, 0, 0, 0}));
}

TEST(ScalarProperty, SetCountAddsEmptyRows) {
    M4AStringProperty text("name");
    text.SetValue("first");
    text.SetCount(3);
    EXPECT_STREQ(text.GetValue(0), "first");
    // An added string row holds null, not an empty text.
    EXPECT_EQ(text.GetValue(2), nullptr);
    text.SetCount(1);
    EXPECT_EQ(text.GetCount(), 1u);

    M4ABytesProperty bytes("data", 4);
    bytes.SetCount(2);
    // The size given to the constructor applies to the first row; a row added by SetCount starts
    // with size 0 and no block.
    EXPECT_EQ(bytes.GetValueSize(0), 4u);
    EXPECT_EQ(bytes.GetValueSize(1), 0u);
    EXPECT_EQ(bytes.GetBlock(1), nullptr);
}

TEST(ScalarProperty, StringValuesAreCopies) {
    std::string source = "artist";
    M4AStringProperty text("name");
    text.SetValue(source.c_str());
    source[0] = 'X';
    EXPECT_STREQ(text.GetValue(), "artist");
    // The argument is the property's own text, so it must be copied before the old value is freed.
    text.SetValue(text.GetValue());
    EXPECT_STREQ(text.GetValue(), "artist");
    text.SetValue(nullptr);
    EXPECT_EQ(text.GetValue(), nullptr);
}

TEST(ScalarProperty, FindPropertyComparesTheWholePathIgnoringCase) {
    M4AUInt32Property property("timeScale");
    // Unlike MatchName, a prefix such as "timeScal" does not match here. A path that goes on after
    // the name fails too, as a scalar has nothing below it.
    const std::pair<const char*, bool> cases[] = {
        {"timeScale", true}, {"TIMESCALE", true}, {"timeScal", false}, {"timeScale.x", false}, {"", false},
    };
    for (const auto& [path, found] : cases) {
        M4AProperty* result = nullptr;
        // The 7 must survive: a scalar does not set the row, even when the path is found.
        uint32_t row = 7;
        EXPECT_EQ(property.FindProperty(path, &result, &row), found) << path;
        EXPECT_EQ(result, found ? &property : nullptr) << path;
        EXPECT_EQ(row, 7u) << path;
    }
}

}  // namespace

// Two-byte text holds zero bytes ("ab" as 00 61 00 62): the counted form keeps
// every byte it read instead of stopping at the first zero.
TEST(ScalarProperty, CountedTwoByteTextComesBackWhole) {
    // The count of 2 is in characters of two bytes each, so four bytes follow it.
    const ByteVector bytes = {0x02, 0x00, 0x61, 0x00, 0x62};
    M4AStringProperty text("text", true, true);
    FileSession session;
    text.Read(&session.Reading(bytes));
    // Written closes the file that was read and writes over it, so the bytes must come from the
    // property itself.
    EXPECT_EQ(session.Written([&](M4AFile& file) { text.Write(&file); }), bytes);
}
