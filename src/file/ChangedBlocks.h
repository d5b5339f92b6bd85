#pragma once
// A stream that compares what is written to it with the bytes a file already
// holds from some offset on, and keeps only the blocks that differ. An in-place
// save of a movie atom of megabytes, after a tag change, then journals and
// writes a few pages, and never holds the whole atom in memory.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "../platform/ByteStream.h"
#include "Journal.h"

// Write only: it reads nothing.
class ChangedBlocks final : public ByteStream {
public:
    // What is written at stream position p is compared with the file's byte at
    // base + p; from position limit on nothing is kept, only the size counted.
    // With a range to insert, the file is read as it will be once the range is
    // in (ReadAsInserted), so that the regions are the writes that follow it.
    ChangedBlocks(int descriptor, uint64_t base, uint64_t limit, std::optional<InsertedRange> inserted = {});

    // The furthest position written.
    uint64_t Size() const { return size; }
    bool Overflowed() const { return size > limit; }
    // The differing blocks, cut at the end of what was written, as file regions.
    std::vector<FileRegion> Regions() const;

    bool GetPosition(uint64_t* at) override;
    bool SetPosition(uint64_t at) override;
    int64_t Read(uint8_t*, size_t) override { return -1; }
    bool Write(const uint8_t* data, size_t length) override;
    bool GetSize(uint64_t* written) override;
    bool MetEnd() const override { return false; }
    void ForgetEnd() override {}
    bool PassFileBytesInPlace(uint64_t offset, uint64_t length) override;

private:
    bool WriteInBlock(uint64_t at, const uint8_t* data, uint64_t length);
    // Null when the file cannot be read there.
    const uint8_t* OldBytes(uint64_t at, uint64_t length);

    int descriptor;
    uint64_t base;
    uint64_t limit;
    std::optional<InsertedRange> inserted;
    uint64_t position = 0;
    uint64_t size = 0;
    std::map<uint64_t, std::vector<uint8_t>> changed;  // by block number
    // A window of the file's bytes, stream positions [windowStart, windowEnd).
    std::unique_ptr<uint8_t[]> window;
    uint64_t windowStart = 0;
    uint64_t windowEnd = 0;
};
