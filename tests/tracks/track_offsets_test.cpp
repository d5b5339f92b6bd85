// Chunk offsets that a 32-bit table cannot hold are refused, by the track and by
// a whole layout optimization, instead of being cut to 32 bits.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <unistd.h>

#include "TrackTables.h"
#include "TreeIO.h"
#include "m4a.h"

TEST(TrackOffsets, OptimizationRefusesNewPositionsBeyond32Bits) {
    // 65 chunks of 64 MiB that all share the same bytes of the source: the copy
    // passes 4 GiB while the source stays small.
    const uint32_t chunkSize = 64u << 20;
    const uint32_t chunks = 65;
    std::string directory = std::filesystem::temp_directory_path() / "m4a-offsets-XXXXXX";
    ASSERT_NE(mkdtemp(directory.data()), nullptr);
    std::string source = directory + "/wide.m4a";

    TrackTables tables;
    tables.fixedSampleSize = chunkSize;
    tables.sampleCount = chunks;
    tables.timeToSample = {{chunks, 1024}};
    tables.sampleToChunk = {{1, 1}};
    tables.chunkOffsets.assign(chunks, 0);
    uint64_t mediaStart = BuildTrackFile(tables).size() + 8;
    tables.chunkOffsets.assign(chunks, mediaStart);
    AtomBuilder media;
    media.U32(8 + chunkSize).Str("mdat");
    ByteVector image = BuildTrackFile(tables);
    image.insert(image.end(), media.Bytes().begin(), media.Bytes().end());
    WriteFileBytes(source, image);
    std::filesystem::resize_file(source, mediaStart + chunkSize);

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OptimizeM4A(source.c_str(), (directory + "/out.tmp").c_str()), 0);
    printf("%f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    ByteVector after = ReadFileBytes(source);
    EXPECT_EQ(after.size(), mediaStart + chunkSize);
    EXPECT_EQ(ByteVector(after.begin(), after.begin() + image.size()), image);
    EXPECT_EQ(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(directory), {}),
              std::vector<std::filesystem::path>{source});
    std::filesystem::remove_all(directory);
}
