// The stream over a descriptor with its own buffer behaves like a block of
// memory under the same reads, writes and seeks, across the buffer's edges.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/ByteStream.h"

namespace {

// Makes a temporary file that the tests reach both by descriptor and by path. The destructor
// removes the name only and does not close the descriptor.
class ScratchFile {
public:
    ScratchFile() {
        // A writable array because mkstemp replaces the X's in place; the path can therefore be
        // copied only after the call.
        char name[] = "/tmp/descriptor-stream-XXXXXX";
        descriptor = mkstemp(name);
        path = name;
    }
    ~ScratchFile() { unlink(path.c_str()); }
    int descriptor;
    std::string path;
};

// Opens the file anew by path, so it reads from the start and sees what reached the file, not what
// a stream still holds in its buffer.
std::vector<uint8_t> FileBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    int descriptor = open(path.c_str(), O_RDONLY);
    uint8_t piece[4096];
    // Ends at the end of the file or on a read error. If the file cannot be opened the result is
    // an empty vector.
    for (ssize_t got; (got = read(descriptor, piece, sizeof piece)) > 0;) bytes.insert(bytes.end(), piece, piece + got);
    close(descriptor);
    return bytes;
}

// Sizes on both sides of the buffer's, and positions up to past the end.
TEST(DescriptorStream, MatchesMemoryUnderMixedReadsWritesAndSeeks) {
    ScratchFile scratch;
    ASSERT_GE(scratch.descriptor, 0);
    MemoryStream model;
    {
        DescriptorStream stream(scratch.descriptor, true);
        // The fixed seed, with plain remainders instead of library distributions, gives the same
        // steps on every run, so the step number in a failure message can be reproduced.
        std::mt19937 random(7);
        const size_t sizes[] = {1, 8, 4095, 4096, 4097, 9000};
        std::vector<uint8_t> data(9000), fromFile(9000), fromModel(9000);
        for (int step = 0; step < 400; step++) {
            size_t count = sizes[random() % 6];
            uint64_t modelSize = 0;
            model.GetSize(&modelSize);
            switch (random() % 3) {
                // A position may lie up to 99 bytes past the end; for an empty file it is 0 to 99.
                // A write from there leaves a gap, which both streams have to fill alike.
                case 0: {
                    // Within a few buffers of the start, so that reads and writes overlap.
                    uint64_t at = random() % (std::min<uint64_t>(modelSize, 12000) + 100);
                    ASSERT_TRUE(stream.SetPosition(at));
                    model.SetPosition(at);
                    break;
                }
                case 1:
                    for (uint8_t& byte : data) byte = uint8_t(random());
                    ASSERT_TRUE(stream.Write(data.data(), count));
                    model.Write(data.data(), count);
                    break;
                default: {
                    // A read near the end may be short, so the counts are compared first and then
                    // only the bytes both streams returned.
                    int64_t got = stream.Read(fromFile.data(), count);
                    ASSERT_EQ(got, model.Read(fromModel.data(), count)) << "step " << step;
                    ASSERT_EQ(memcmp(fromFile.data(), fromModel.data(), size_t(got)), 0) << "step " << step;
                    ASSERT_EQ(stream.MetEnd(), model.MetEnd()) << "step " << step;
                }
            }
            uint64_t streamAt = 0, modelAt = 0;
            stream.GetPosition(&streamAt);
            model.GetPosition(&modelAt);
            ASSERT_EQ(streamAt, modelAt) << "step " << step;
        }
        // Buffered writes must reach the file before its bytes are compared with the model's
        // below.
        ASSERT_TRUE(stream.Flush());
        uint64_t size = 0, modelSize = 0;
        ASSERT_TRUE(stream.GetSize(&size));
        model.GetSize(&modelSize);
        EXPECT_EQ(size, modelSize);
    }
    EXPECT_EQ(FileBytes(scratch.path), model.Bytes());
}

TEST(DescriptorStream, AWindowIsReadWholeOrNotAtAll) {
    ScratchFile scratch;
    std::vector<uint8_t> bytes(10000);
    // 7 is odd, so the pattern repeats only after 256 bytes: position 250 holds 214 and position
    // 299 holds 45. A read from a slightly wrong place is noticed.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 7);
    ASSERT_EQ(write(scratch.descriptor, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    DescriptorStream stream(scratch.descriptor, true);
    // The second argument is an end position, not a length: (6000, 9000) is accepted below in a
    // file of 10000 bytes, while an end of 10001 is refused as a whole.
    EXPECT_FALSE(stream.BeginReadWindow(9000, 10001)) << "past the end";
    uint8_t byte = 0;
    // The buffer filled by this read holds the window's range already.
    ASSERT_TRUE(stream.SetPosition(100));
    ASSERT_EQ(stream.Read(&byte, 1), 1);
    ASSERT_TRUE(stream.BeginReadWindow(200, 300));
    EXPECT_FALSE(stream.BeginReadWindow(200, 300)) << "one at a time";
    // Position 5000 lies outside the window, so reading it has to fetch other bytes. Going back to
    // 299 shows that the window still serves the right ones.
    for (uint64_t at : {250u, 5000u, 299u}) {
        ASSERT_TRUE(stream.SetPosition(at));
        ASSERT_EQ(stream.Read(&byte, 1), 1);
        EXPECT_EQ(byte, bytes[at]) << "at " << at;
    }
    stream.EndReadWindow();
    uint64_t position = 0;
    stream.GetPosition(&position);
    // The last read took the byte at 299, and ending the window must not move the position from
    // there.
    EXPECT_EQ(position, 300u);
    ASSERT_TRUE(stream.BeginReadWindow(6000, 9000)) << "read on its own";
}

// A save writes by descriptor after a flush; what the stream read before must
// not be served again.
TEST(DescriptorStream, AFlushForgetsBufferedReads) {
    ScratchFile scratch;
    const uint8_t before[] = {1, 2, 3, 4}, after[] = {9, 8, 7, 6};
    ASSERT_EQ(write(scratch.descriptor, before, 4), 4);
    DescriptorStream stream(scratch.descriptor, true);
    uint8_t read[4] = {};
    // Fills the stream's buffer with the old bytes; without this read the test could not catch a
    // stale buffer.
    ASSERT_EQ(stream.Read(read, 4), 4);
    ASSERT_TRUE(stream.Flush());
    // Goes around the stream, and pwrite leaves the descriptor's own offset alone, so the second
    // read can see the new bytes only if the flush dropped the buffer.
    ASSERT_EQ(pwrite(scratch.descriptor, after, 4, 0), 4);
    ASSERT_TRUE(stream.SetPosition(0));
    ASSERT_EQ(stream.Read(read, 4), 4);
    EXPECT_EQ(memcmp(read, after, 4), 0);
}

}  // namespace
