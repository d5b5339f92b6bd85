// Chunk offsets that a 32-bit table cannot hold are refused, by the track and by
// a whole layout optimization, instead of being cut to 32 bits.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "TrackTables.h"
#include "m4a.h"

namespace {

ByteVector ReadHead(const std::string& path, size_t count) {
    ByteVector head(count);
    std::ifstream stream(path, std::ios::binary);
    stream.read(reinterpret_cast<char*>(head.data()), std::streamsize(count));
    head.resize(size_t(stream.gcount()));
    return head;
}

}  // namespace

// A position past 4 GiB cannot go into a 32-bit offset table: nothing is written
// and the table keeps its value; a 64-bit table takes it.
TEST(TrackOffsets, WriteChunkRefusesWhatTheTableCannotHold) {
    const uint64_t beyond32Bits = 5ull << 30;
    const uint8_t chunk[] = {1, 2, 3};
    for (bool largeOffsets : {false, true}) {
        TrackTables tables = Tables({3}, {{1, 10}});
        tables.largeOffsets = largeOffsets;
        tables.chunkOffsets = {77};
        LoadedTrack loaded(tables);
        M4ATrack track = loaded.Track();
        M4AFile& file = loaded.File();
        FILE* sparse = tmpfile();
        ASSERT_NE(sparse, nullptr);
        FileStream stream(sparse, true);
        bool raised = false;
        {
            ScopedStream writing(file, stream);
            file.SetPosition(beyond32Bits);
            raised = Raises([&] { track.WriteChunk(1, chunk, sizeof(chunk)); });
        }
        uint64_t written = 0;
        ASSERT_TRUE(stream.Flush() && stream.GetSize(&written));

        EXPECT_EQ(raised, !largeOffsets);
        EXPECT_EQ(track.GetChunkOffset(1), largeOffsets ? beyond32Bits : 77u);
        EXPECT_EQ(written, largeOffsets ? beyond32Bits + 3 : 0u);
    }
}

// 257 chunks of 16 MiB that all share the same bytes of a small (sparse) source:
// the copy passes 4 GiB, and the optimization fails before replacing anything.
TEST(TrackOffsets, OptimizationRefusesNewPositionsBeyond32Bits) {
    const uint32_t chunkSize = 16u << 20;
    const uint32_t chunks = 257;
    std::string directory = std::filesystem::temp_directory_path() / "m4a-offsets-XXXXXX";
    ASSERT_NE(mkdtemp(directory.data()), nullptr);
    if (std::filesystem::space(directory).available < (6ull << 30)) {
        std::filesystem::remove_all(directory);
        GTEST_SKIP() << "needs 6 GiB of free space for the intermediate file";
    }
    std::string source = directory + "/wide.m4a";

    TrackTables tables;
    tables.fixedSampleSize = chunkSize;
    tables.sampleCount = chunks;
    tables.timeToSample = {{chunks, 1024}};
    tables.sampleToChunk = {{1, 1}};
    tables.chunkOffsets.assign(chunks, 0);
    uint64_t mediaStart = BuildTrackFile(tables).size() + 8;
    tables.chunkOffsets.assign(chunks, mediaStart);
    ByteVector image = BuildTrackFile(tables);
    AtomBuilder media;
    media.U32(8 + chunkSize).Str("mdat");
    image.insert(image.end(), media.Bytes().begin(), media.Bytes().end());
    WriteFileBytes(source, image);
    std::filesystem::resize_file(source, mediaStart + chunkSize);

    EXPECT_EQ(OptimizeM4A(source.c_str(), (directory + "/out.tmp").c_str()), 0);
    EXPECT_EQ(std::filesystem::file_size(source), mediaStart + chunkSize);
    EXPECT_EQ(ReadHead(source, image.size()), image);
    EXPECT_EQ(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(directory), {}),
              std::vector<std::filesystem::path>{source});
    std::filesystem::remove_all(directory);
}
