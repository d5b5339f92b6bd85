// The byte and bit encodings of the file object, written to and read from a real
// temporary file: big-endian integers, fixed-point and float forms, both string
// forms, bit fields and MPEG-4 descriptor lengths.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "../properties/EngineTestSupport.h"

namespace {

// Runs the writers and readers of M4AFile over short byte sequences and compares the results
// exactly. Most tests are tables: a row holds a name, a lambda that makes the call and the
// expected outcome, and a loop gives each row a new FileSession. Written runs a lambda on a file
// and returns the bytes it produced; Reading hands out a file holding given bytes, and Position
// shows how far a read got. The round trips feed the bytes from Written back into Reading.
ByteVector Text(const std::string& text) { return ByteVector(text.begin(), text.end()); }

// Takes the head by value, so it can be extended and returned while the caller's bytes stay as
// they were.
ByteVector Join(ByteVector head, const ByteVector& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The expected bytes are the whole output, so a surplus byte fails a case just as a wrong one
// does.
struct WriteCase {
    const char* name;
    std::function<void(M4AFile&)> write;
    ByteVector expected;
};

TEST(FileEncoding, WritersProduceTheExpectedBytes) {
    // An expanded count adds up bytes until one is below 0xFF: 300 is 255 + 45, written FF 2D.
    const std::string text300(300, 'x');
    // 255 fills the first count byte, and FF announces another, so a closing 00 has to follow.
    const std::string text255(255, 'y');
    const WriteCase cases[] = {
        {"UInt8", [](M4AFile& f) { f.WriteUInt8(0xAB); }, {0xAB}},
        {"UInt16", [](M4AFile& f) { f.WriteUInt16(0x1234); }, {0x12, 0x34}},
        {"UInt24 drops the top byte", [](M4AFile& f) { f.WriteUInt24(0xAA010203); }, {0x01, 0x02, 0x03}},
        {"UInt32", [](M4AFile& f) { f.WriteUInt32(0x01020304); }, {0x01, 0x02, 0x03, 0x04}},
        {"UInt64", [](M4AFile& f) { f.WriteUInt64(0x0102030405060708ull); }, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"Fixed16 1.5", [](M4AFile& f) { f.WriteFixed16(1.5f); }, {0x01, 0x80}},
        {"Fixed16 255.99", [](M4AFile& f) { f.WriteFixed16(255.99609375f); }, {0xFF, 0xFF}},
        {"Fixed32 1.0", [](M4AFile& f) { f.WriteFixed32(1.0f); }, {0x00, 0x01, 0x00, 0x00}},
        {"Fixed32 1.5", [](M4AFile& f) { f.WriteFixed32(1.5f); }, {0x00, 0x01, 0x80, 0x00}},
        {"Float", [](M4AFile& f) { f.WriteFloat(1.0f); }, {0x3F, 0x80, 0x00, 0x00}},
        {"String", [](M4AFile& f) { f.WriteString("ab"); }, {0x61, 0x62, 0x00}},
        {"String without text", [](M4AFile& f) { f.WriteString(nullptr); }, {0x00}},
        {"Counted", [](M4AFile& f) { f.WriteCountedString("abc", 1, false); }, {0x03, 0x61, 0x62, 0x63}},
        {"Counted two-byte characters", [](M4AFile& f) { f.WriteCountedString("abcd", 2, false); },
         {0x02, 0x61, 0x62, 0x63, 0x64}},
        {"Counted without text", [](M4AFile& f) { f.WriteCountedString(nullptr, 1, true); }, {0x00}},
        {"Expanded count of 300", [&](M4AFile& f) { f.WriteCountedString(text300.c_str(), 1, true); },
         Join({0xFF, 0x2D}, Text(text300))},
        {"Expanded count of exactly 255", [&](M4AFile& f) { f.WriteCountedString(text255.c_str(), 1, true); },
         Join({0xFF, 0x00}, Text(text255))},
        {"Bits padded with zeros",
         [](M4AFile& f) {
             // 5 in three bits is 101; five zero bits complete the byte as 1010 0000, 0xA0.
             f.WriteBits(5, 3);
             f.PadBits(false);
         },
         {0xA0}},
        {"Bits padded with ones",
         [](M4AFile& f) {
             // The same 101 followed by five one bits is 1011 1111, 0xBF.
             f.WriteBits(5, 3);
             f.PadBits(true);
         },
         {0xBF}},
        {"Bits across bytes",
         [](M4AFile& f) {
             // Twelve bits fill 0xAB and the upper half of the next byte with C; the single 1 and
             // three zero bits make the lower half 8.
             f.WriteBits(0xABC, 12);
             f.WriteBits(1, 1);
             f.PadBits(false);
         },
         {0xAB, 0xC8}},
        {"Bits that complete a byte need no padding",
         [](M4AFile& f) {
             // One and seven bits end exactly on a byte boundary, where padding must add nothing;
             // a padded extra byte would show as a second 0xFF.
             f.WriteBits(1, 1);
             f.WriteBits(0x7F, 7);
             f.PadBits(true);
         },
         {0xFF}},
        {"MPEG length, 4-byte form", [](M4AFile& f) { f.WriteMpegLength(5, false); }, {0x80, 0x80, 0x80, 0x05}},
        {"MPEG length 0x7F compact", [](M4AFile& f) { f.WriteMpegLength(0x7F, true); }, {0x7F}},
        {"MPEG length 0x80 compact", [](M4AFile& f) { f.WriteMpegLength(0x80, true); }, {0x81, 0x00}},
        {"MPEG length 0x4000 compact", [](M4AFile& f) { f.WriteMpegLength(0x4000, true); }, {0x81, 0x80, 0x00}},
        {"MPEG length largest", [](M4AFile& f) { f.WriteMpegLength(0xFFFFFFF, true); }, {0xFF, 0xFF, 0xFF, 0x7F}},
    };
    // The MPEG length rows carry seven bits a byte, with the top bit set while more follow: 0x80
    // is 1 and 0000000 in groups of seven, hence 81 00. Four bytes hold 28 bits, which makes
    // 0xFFFFFFF the largest length.
    for (const WriteCase& c : cases) {
        FileSession session;
        EXPECT_EQ(session.Written(c.write), c.expected) << c.name;
    }
}

// The limits lie one step past what fits: 256.0 times 256 is 65536, too much for 16 bits, and
// 0x10000000 needs a 29th bit. NaN has a row of its own because it compares false with any bound,
// so a plain "too large" test would miss it.
TEST(FileEncoding, OutOfRangeValuesRaiseAndWriteNothing) {
    const std::string text300(300, 'x');
    const std::pair<const char*, std::function<void(M4AFile&)>> cases[] = {
        {"Fixed16 256", [](M4AFile& f) { f.WriteFixed16(256.0f); }},
        {"Fixed16 NaN", [](M4AFile& f) { f.WriteFixed16(std::nanf("")); }},
        {"Fixed32 65536", [](M4AFile& f) { f.WriteFixed32(65536.0f); }},
        {"MPEG length over 28 bits", [](M4AFile& f) { f.WriteMpegLength(0x10000000, true); }},
        {"Counted string over 255 characters", [&](M4AFile& f) { f.WriteCountedString(text300.c_str(), 1, false); }},
    };
    for (const auto& [name, writer] : cases) {
        const auto& write = writer;  // a lambda may not capture a structured binding before C++20
        FileSession session;
        RaisedError error;
        // The error is caught inside the lambda, so Written still finishes and returns what
        // reached the file. That is how the test can tell that the check came before the first
        // byte, the count byte of the string included.
        ByteVector written = session.Written([&](M4AFile& f) { error = CatchError([&] { write(f); }); });
        EXPECT_TRUE(error.raised) << name;
        EXPECT_EQ(error.errorNumber, 0) << name;
        EXPECT_TRUE(written.empty()) << name;
    }
}

// The reader's result is widened to uint64_t so that one table serves the different widths. The
// position shows the bytes consumed, so a trailing byte such as the 0x99 after a one-byte MPEG
// length must stay unread.
struct IntegerReadCase {
    const char* name;
    ByteVector bytes;
    std::function<uint64_t(M4AFile&)> read;
    uint64_t expected;
    uint64_t positionAfter;
};

// In a field cut short, the bytes present keep their high places and the missing ones count as
// zero: AB CD read as 32 bits is 0xABCD0000, with the position at 2. An MPEG length ends after
// four bytes even if the fourth has its top bit set, so the 05 in the last row is not read.
TEST(FileEncoding, IntegerReadersDecodeBigEndianAndZeroFillAtTheEnd) {
    const IntegerReadCase cases[] = {
        {"UInt8", {0xAB}, [](M4AFile& f) { return f.ReadUInt8(); }, 0xAB, 1},
        {"UInt16", {0x12, 0x34}, [](M4AFile& f) { return f.ReadUInt16(); }, 0x1234, 2},
        {"UInt24", {0x01, 0x02, 0x03, 0xFF}, [](M4AFile& f) { return f.ReadUInt24(); }, 0x010203, 3},
        {"UInt32", {0xDE, 0xAD, 0xBE, 0xEF}, [](M4AFile& f) { return f.ReadUInt32(); }, 0xDEADBEEF, 4},
        {"UInt64", {1, 2, 3, 4, 5, 6, 7, 8}, [](M4AFile& f) { return f.ReadUInt64(); }, 0x0102030405060708ull, 8},
        {"UInt32 cut short by the end", {0xAB, 0xCD}, [](M4AFile& f) { return f.ReadUInt32(); }, 0xABCD0000, 2},
        {"UInt16 at the end", {}, [](M4AFile& f) { return f.ReadUInt16(); }, 0, 0},
        {"MPEG length of one byte", {0x05, 0x99}, [](M4AFile& f) { return f.ReadMpegLength(); }, 5, 1},
        {"MPEG length of two bytes", {0x81, 0x00}, [](M4AFile& f) { return f.ReadMpegLength(); }, 0x80, 2},
        {"MPEG length 4-byte form", {0x80, 0x80, 0x80, 0x05}, [](M4AFile& f) { return f.ReadMpegLength(); }, 5, 4},
        {"MPEG length stops after four bytes",
         {0x80, 0x80, 0x80, 0x80, 0x05},
         [](M4AFile& f) { return f.ReadMpegLength(); },
         0,
         4},
    };
    for (const IntegerReadCase& c : cases) {
        FileSession session;
        M4AFile& file = session.Reading(c.bytes);
        EXPECT_EQ(c.read(file), c.expected) << c.name;
        EXPECT_EQ(session.Position(), c.positionAfter) << c.name;
    }
}

// Exact comparison works because the expected values are exact in a float: 01 80 is 1 + 128/256 =
// 1.5, and FF FF is 255 + 255/256.
TEST(FileEncoding, FixedPointAndFloatReaders) {
    const std::tuple<const char*, ByteVector, std::function<float(M4AFile&)>, float> cases[] = {
        {"Fixed16", {0x01, 0x80}, [](M4AFile& f) { return f.ReadFixed16(); }, 1.5f},
        {"Fixed16 largest", {0xFF, 0xFF}, [](M4AFile& f) { return f.ReadFixed16(); }, 255.99609375f},
        {"Fixed32", {0x00, 0x01, 0x80, 0x00}, [](M4AFile& f) { return f.ReadFixed32(); }, 1.5f},
        {"Fixed32 fraction", {0x00, 0x00, 0x00, 0x01}, [](M4AFile& f) { return f.ReadFixed32(); }, 1.0f / 65536},
        {"Float", {0x3F, 0xC0, 0x00, 0x00}, [](M4AFile& f) { return f.ReadFloat(); }, 1.5f},
        {"Float negative", {0xC1, 0x20, 0x00, 0x00}, [](M4AFile& f) { return f.ReadFloat(); }, -10.0f},
    };
    for (const auto& [name, bytes, read, expected] : cases) {
        FileSession session;
        EXPECT_EQ(read(session.Reading(bytes)), expected) << name;
    }
}

TEST(FileEncoding, FixedPointRoundTrip) {
    // These are multiples of 1/4, so eight fraction bits hold them without rounding. Times 200 the
    // largest is 51100, still below the 65536 limit of the 16.16 form.
    const float values[] = {0.0f, 0.5f, 1.25f, 72.0f, 255.5f};
    for (float value : values) {
        FileSession session;
        ByteVector bytes = session.Written([&](M4AFile& f) {
            f.WriteFixed16(value);
            f.WriteFixed32(value * 200);
        });
        M4AFile& file = session.Reading(bytes);
        EXPECT_EQ(file.ReadFixed16(), value);
        EXPECT_EQ(file.ReadFixed32(), value * 200);
    }
    // Every 16.16 field read comes back with the same bits, also those a 32-bit
    // float cannot hold (a width of 654.5454 from a non-square pixel aspect).
    const ByteVector fields[] = {{0x02, 0x8E, 0x8B, 0xA3}, {0xFF, 0xFF, 0xFF, 0xFF}, {0x80, 0x00, 0x00, 0x01}};
    for (const ByteVector& field : fields) {
        FileSession session;
        // A double has 53 bits of precision, enough for the 32 bits of the field; a float has 24.
        // Through a float, FF FF FF FF would round up to 65536, which WriteFixed32 refuses.
        double value = session.Reading(field).ReadFixed32();
        EXPECT_EQ(FileSession().Written([&](M4AFile& f) { f.WriteFixed32(value); }), field);
    }
}

// The reader returns a text that the caller has to release with M4AFree.
struct StringReadCase {
    const char* name;
    ByteVector bytes;
    std::function<char*(M4AFile&)> read;
    std::string expected;
    uint64_t positionAfter;
};

TEST(FileEncoding, StringReaders) {
    const std::string text200(200, 'a');
    // 513 is 255 + 255 + 3, so its expanded count is FF FF 03 and the read ends at 3 + 513 = 516.
    const std::string text513(513, 'b');
    const StringReadCase cases[] = {
        {"NUL-terminated", Join(Text("hello"), {0x00, 0x41}), [](M4AFile& f) { return f.ReadString(); }, "hello", 6},
        {"NUL-terminated, longer than the first buffers", Join(Text(text200), {0x00}),
         [](M4AFile& f) { return f.ReadString(); }, text200, 201},
        {"NUL-terminated, cut off by the end", Text("ab"), [](M4AFile& f) { return f.ReadString(); }, "ab", 2},
        {"counted", Join({0x03}, Text("abcd")), [](M4AFile& f) { return f.ReadCountedString(1, false); }, "abc", 4},
        {"counted, zero", {0x00, 0x41}, [](M4AFile& f) { return f.ReadCountedString(1, true); }, "", 1},
        {"counted two-byte characters", Join({0x02}, Text("abcdef")),
         [](M4AFile& f) { return f.ReadCountedString(2, false); }, "abcd", 5},
        {"expanded count FF FF 03", Join({0xFF, 0xFF, 0x03}, Text(text513)),
         [](M4AFile& f) { return f.ReadCountedString(1, true); }, text513, 516},
        {"a count of 255 is not expanded without the flag", Join({0xFF}, Text(std::string(255, 'c'))),
         [](M4AFile& f) { return f.ReadCountedString(1, false); }, std::string(255, 'c'), 256},
        {"count beyond the end of the file", Join({0x05}, Text("ab")),
         [](M4AFile& f) { return f.ReadCountedString(1, false); }, "ab", 3},
    };
    // Counts are in characters, not bytes: a count of 2 with two-byte characters takes four bytes,
    // ends at 5 and leaves "ef" unread. Texts cut off by the end come back with the bytes there
    // were, and a zero count gives an empty text, not null.
    for (const StringReadCase& c : cases) {
        FileSession session;
        M4AFile& file = session.Reading(c.bytes);
        char* text = c.read(file);
        // This has to stop the test, because building a std::string from null is undefined. The
        // checks below let it go on, so the text is released even when they fail.
        ASSERT_NE(text, nullptr) << c.name;
        EXPECT_EQ(std::string(text), c.expected) << c.name;
        EXPECT_EQ(session.Position(), c.positionAfter) << c.name;
        M4AFree(text);
    }
}

TEST(FileEncoding, BitReaderConsumesBytesMostSignificantFirst) {
    FileSession session;
    M4AFile& file = session.Reading({0xA5, 0x3C, 0xFF});
    // The first four bits already take the whole byte 0xA5 from the file, so the position is 1
    // here and stays there while the second half is served from the byte held.
    EXPECT_EQ(file.ReadBits(4), 0xAu);
    EXPECT_EQ(session.Position(), 1u);
    EXPECT_EQ(file.ReadBits(4), 0x5u);
    EXPECT_EQ(session.Position(), 1u);
    EXPECT_EQ(file.ReadBits(4), 0x3u);
    EXPECT_EQ(session.Position(), 2u);
    EXPECT_EQ(file.ReadBits(0), 0u);
    // Left-over bits are dropped by a reset: the next field starts on the next byte.
    file.ResetBits();
    // Without the reset, the C left from 0x3C would come first and the result would be 0xCF.
    EXPECT_EQ(file.ReadBits(8), 0xFFu);
}

TEST(FileEncoding, BitFieldsRoundTripAtAnyWidth) {
    // The first three fields take 9 bits, so the 64-bit one starts one bit into a byte and spreads
    // over nine bytes.
    const std::pair<uint64_t, uint8_t> fields[] = {{1, 1}, {0x15, 5}, {0, 3}, {0xABCDEF0123456789ull, 64}, {0x3FF, 10}};
    FileSession session;
    ByteVector bytes = session.Written([&](M4AFile& f) {
        for (const auto& [value, width] : fields) f.WriteBits(value, width);
        f.PadBits(false);
    });
    // The fields add up to 83 bits; adding 7 before the division rounds up to 11 bytes.
    EXPECT_EQ(bytes.size(), (1 + 5 + 3 + 64 + 10 + 7) / 8u);
    M4AFile& file = session.Reading(bytes);
    // The width is a uint8_t, which a stream would print as a character without the cast.
    for (const auto& [value, width] : fields) EXPECT_EQ(file.ReadBits(width), value) << int(width);
}

TEST(FileEncoding, ReadBytesReportsTheEndAndPeekRestoresThePosition) {
    FileSession session;
    M4AFile& file = session.Reading({1, 2, 3, 4, 5, 6});
    uint8_t buffer[8] = {};
    EXPECT_EQ(file.PeekBytes(buffer, 2), 2u);
    EXPECT_EQ(buffer[1], 2);
    EXPECT_EQ(session.Position(), 0u);
    file.SetPosition(3);
    // Three bytes are left and eight are asked for: the result is 0, not 3, so a caller never gets
    // a partial count.
    EXPECT_EQ(file.ReadBytes(buffer, 8), 0u);
    file.SetPosition(3);
    EXPECT_EQ(file.PeekBytes(buffer, 8), 0u);
    EXPECT_EQ(session.Position(), 3u);
    // Zero is also the answer to an empty request, so 0 signals the end only when bytes were asked
    // for. The read below shows that the position is still 3.
    EXPECT_EQ(file.ReadBytes(buffer, 0), 0u);
    EXPECT_EQ(file.ReadBytes(buffer, 3), 3u);
    EXPECT_EQ(buffer[0], 4);
}

TEST(FileEncoding, AReadFailureOtherThanTheEndRaises) {
    // Reading a directory fails with an error, not with the end of the file. Open
    // refuses a directory, so the stream is handed over directly.
    TempFile placeholder;
    std::string directory = placeholder.Path() + ".dir";
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    FILE* opened = fopen(directory.c_str(), "rb");
    // Removed as soon as it is open, so that no failing check leaves it behind; the open stream
    // keeps the directory readable as a handle.
    rmdir(directory.c_str());
    ASSERT_NE(opened, nullptr);
    FileStream stream(opened, true);
    M4AFile file;
    file.SetMode('r');
    // Declared after the file and the stream it refers to, so it is destroyed before either of
    // them.
    ScopedStream reading(file, stream);
    uint8_t buffer[4];
    // Running into the end returns 0 without raising, so an exception here shows that the two
    // outcomes are kept apart.
    EXPECT_TRUE(CatchError([&] { file.ReadBytes(buffer, 4); }).raised);
}

}  // namespace
