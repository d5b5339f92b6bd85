// The file object's stream: opening in each mode, the size it reports, the write
// guard, and positions beyond 4 GiB.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "../properties/EngineTestSupport.h"

namespace {

TEST(FileObject, OpenFailuresReportCodeSeven) {
    M4AFile missing;
    missing.SetFileName("/nonexistent/dir/file.m4a");
    missing.SetMode('r');
    EXPECT_FALSE(missing.Open("rb"));
    EXPECT_EQ(missing.GetErrorCode(), kErrorOpenFailed);
    EXPECT_EQ(missing.GetDescriptor(), -1);

    FileSession session;
    M4AFile& open = session.Reading({1, 2, 3});
    int descriptor = open.GetDescriptor();
    EXPECT_FALSE(open.Open("rb"));
    EXPECT_EQ(open.GetErrorCode(), kErrorOpenFailed);
    EXPECT_EQ(open.GetDescriptor(), descriptor);
    EXPECT_EQ(open.ReadUInt8(), 1);
}

TEST(FileObject, SizeFollowsTheMode) {
    FileSession session;
    M4AFile& reader = session.Reading(ByteVector(40, 7));
    EXPECT_EQ(reader.GetSizeAtOpen(), 40u);
    reader.SetPosition(25);
    EXPECT_EQ(reader.GetSize(), 40u);

    // "wb" truncates: nothing is known of the size until bytes are written.
    ByteVector written = session.Written([](M4AFile& writer) {
        EXPECT_EQ(writer.GetSizeAtOpen(), 0u);
        EXPECT_EQ(writer.GetSize(), 0u);
        writer.WriteBytes(ByteVector(100, 1).data(), 100);
        EXPECT_EQ(writer.GetSize(), 100u);
        EXPECT_EQ(writer.GetSizeAtOpen(), 0u);
    });
    EXPECT_EQ(written.size(), 100u);
}

TEST(FileObject, CheckWritableRefusesReadMode) {
    FileSession session;
    M4AFile& file = session.Reading({0});
    RaisedError refused = CatchError([&] { file.CheckWritable("SetIntegerProperty"); });
    EXPECT_TRUE(refused.raised);
    EXPECT_EQ(refused.code, kErrorReadOnlyHandle);
    EXPECT_EQ(refused.message, "SetIntegerProperty: the file was opened for reading only");

    file.SetMode('w');
    EXPECT_FALSE(CatchError([&] { file.CheckWritable("SetIntegerProperty"); }).raised);
    EXPECT_EQ(file.GetErrorCode(), 0);
}

TEST(FileObject, SetFileNameKeepsItsOwnCopy) {
    M4AFile file;
    std::string name = "first.m4a";
    file.SetFileName(name.c_str());
    name[0] = 'X';
    EXPECT_STREQ(file.GetFileName(), "first.m4a");
    file.SetFileName(file.GetFileName());
    EXPECT_STREQ(file.GetFileName(), "first.m4a");
    file.SetFileName(nullptr);
    EXPECT_EQ(file.GetFileName(), nullptr);
}

TEST(FileObject, FilesBeyondFourGigabytesAreMeasuredAndAddressed) {
    const uint64_t size = (5ull << 30) + 12;
    const uint64_t marker = (9ull << 29) + 3;
    TempFile temp;
    int descriptor = open(temp.CPath(), O_WRONLY);
    ASSERT_GE(descriptor, 0);
    const uint8_t bytes[] = {0xCA, 0xFE, 0xBA, 0xBE};
    bool prepared = ftruncate(descriptor, off_t(size)) == 0 && pwrite(descriptor, bytes, 4, off_t(marker)) == 4;
    close(descriptor);
    if (!prepared) GTEST_SKIP() << "the temporary directory cannot hold a sparse 5 GiB file";

    M4AFile file;
    file.SetFileName(temp.CPath());
    file.SetMode('r');
    ASSERT_TRUE(file.Open("rb"));
    EXPECT_EQ(file.GetSizeAtOpen(), size);
    file.SetPosition(marker);
    EXPECT_EQ(file.ReadUInt32(), 0xCAFEBABEu);
    EXPECT_EQ(file.GetPosition(), marker + 4);
    file.CloseStream();
}

}  // namespace

// Reads inside the window come from memory; one that leaves it, and the end of
// the file, behave as on the stream, which ends where the window's reads did.
TEST(FileObject, ReadWindowServesItsRangeAndHandsBackTheStream) {
    ByteVector bytes(64);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i);
    FileSession session;
    M4AFile& file = session.Reading(bytes);
    file.SetPosition(8);
    ASSERT_TRUE(file.BeginReadWindow(16, 48));
    EXPECT_FALSE(file.BeginReadWindow(16, 48)) << "one window at a time";
    EXPECT_EQ(file.GetPosition(), 8u);
    EXPECT_EQ(file.ReadUInt32(), 0x08090A0Bu) << "before the window";
    file.SetPosition(20);
    EXPECT_EQ(file.ReadUInt32(), 0x14151617u);
    file.SetPosition(46);
    EXPECT_EQ(file.ReadUInt32(), 0x2E2F3031u) << "across the window's end";
    EXPECT_EQ(file.GetPosition(), 50u);

    file.SetPosition(62);
    uint8_t tail[4] = {};
    EXPECT_EQ(file.ReadBytes(tail, 4), 0u);
    EXPECT_TRUE(file.ReadPastEndOfFile());
    file.SetPosition(30);
    EXPECT_FALSE(file.ReadPastEndOfFile()) << "a seek forgets the end, as on the stream";
    EXPECT_EQ(file.ReadUInt8(), 30);

    file.EndReadWindow();
    EXPECT_EQ(file.GetPosition(), 31u);
    EXPECT_EQ(file.ReadUInt8(), 31);
}

TEST(FileObject, ReadWindowRefusesRangesItCannotHold) {
    FileSession session;
    M4AFile& file = session.Reading(ByteVector(32, 5));
    EXPECT_FALSE(file.BeginReadWindow(8, 8)) << "empty";
    EXPECT_FALSE(file.BeginReadWindow(16, 64)) << "past the end of the file";
    EXPECT_FALSE(file.BeginReadWindow(0, uint64_t(2) << 20)) << "too large to hold";
    file.SetPosition(4);
    EXPECT_EQ(file.GetPosition(), 4u);
    EXPECT_EQ(file.ReadUInt8(), 5);
}

// A large value inside the window keeps the window's bytes instead of a copy:
// they outlive the window and the open file, and a change to the value takes
// a block of its own. Small values and values that leave the window are copied.
TEST(FileObject, LargeValuesReadInsideTheWindowOutliveIt) {
    ByteVector bytes(64);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i);
    auto expectBytes = [](M4ABytesProperty& property, uint8_t first, uint32_t count) {
        ASSERT_GE(property.GetValueSize(), count);
        for (uint32_t i = 0; i < count; i++) EXPECT_EQ(property.GetBlock()[i], uint8_t(first + i)) << i;
    };
    FileSession session;
    M4AFile& file = session.Reading(bytes);
    M4ABytesProperty inWindow("inWindow"), small("small"), across("across"), replaced("replaced");
    ASSERT_TRUE(file.BeginReadWindow(16, 48));
    struct Read {
        M4ABytesProperty* property;
        uint64_t at;
        uint32_t size;
    };
    for (Read read : {Read{&inWindow, 20, 16}, Read{&small, 36, 4}, Read{&across, 40, 12}, Read{&replaced, 16, 12}}) {
        read.property->SetValueSize(read.size);
        file.SetPosition(read.at);
        read.property->Read(&file);
        EXPECT_EQ(file.GetPosition(), read.at + read.size);
    }
    file.EndReadWindow();
    file.CloseStream();

    expectBytes(inWindow, 20, 16);
    expectBytes(small, 36, 4);
    expectBytes(across, 40, 12);
    inWindow.SetValueSize(24);
    expectBytes(inWindow, 20, 16);
    expectBytes(replaced, 16, 12);
    const uint8_t text[] = "new";
    replaced.SetValue(text, 3);
    EXPECT_EQ(memcmp(replaced.GetBlock(), text, 3), 0);
    EXPECT_EQ(replaced.GetValueSize(), 3u);
}

// A text is read up to its NUL whether the window holds all of it, only its
// start, or none of it; the position ends past the NUL each time.
TEST(FileObject, TextsEndAtTheirNulInsideAndAcrossTheWindow) {
    ByteVector bytes(40, 'x');
    const std::pair<uint64_t, const char*> texts[] = {{8, "inside"}, {20, "crosses"}, {32, "after"}};
    for (const auto& [at, text] : texts) memcpy(bytes.data() + at, text, strlen(text) + 1);
    FileSession session;
    M4AFile& file = session.Reading(bytes);
    ASSERT_TRUE(file.BeginReadWindow(4, 24));
    for (const auto& [at, text] : texts) {
        file.SetPosition(at);
        char* read = file.ReadString();
        EXPECT_STREQ(read, text);
        EXPECT_EQ(file.GetPosition(), at + strlen(text) + 1);
        M4AFree(read);
    }
    file.EndReadWindow();
}
