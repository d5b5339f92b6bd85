#pragma once
// A stream that compares what is written to it with the bytes a file already
// holds from some offset on, and keeps only the blocks that differ. An in-place
// save of a movie atom of megabytes, after a tag change, then journals and
// writes a few pages, and never holds the whole atom in memory.

#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "../properties/M4AError.h"
#include "Journal.h"

// The write of a stream callback. Nothing may be thrown through the C library,
// so any failure becomes the stream's error.
template <class Write>
ssize_t WriteOrFail(size_t length, Write&& write) noexcept {
    try {
        write();
    } catch (M4AError* error) {
        ReleaseError(error);
        return -1;
    } catch (...) {
        return -1;
    }
    return ssize_t(length);
}

// Where a seek of a stream over memory goes, from its position and size;
// false when that lies before the start.
bool SeekTarget(int whence, int64_t offset, uint64_t position, uint64_t size, uint64_t* target);

class ChangedBlocks {
public:
    // What is written at stream position p is compared with the file's byte at
    // base + p; from position limit on nothing is kept, only the size counted.
    ChangedBlocks(int descriptor, uint64_t base, uint64_t limit);
    ~ChangedBlocks();
    ChangedBlocks(const ChangedBlocks&) = delete;
    ChangedBlocks& operator=(const ChangedBlocks&) = delete;

    // Write only; null when it cannot be opened.
    FILE* Stream() const { return stream; }
    // The furthest position written, once the stream is flushed.
    uint64_t Size() const { return size; }
    bool Overflowed() const { return size > limit; }
    // The differing blocks, cut at the end of what was written, as file regions.
    std::vector<FileRegion> Regions() const;

    // The stream's own calls.
    void Write(const uint8_t* data, uint64_t length);
    void Seek(uint64_t to) { position = to; }
    uint64_t Position() const { return position; }

private:
    void WriteInBlock(uint64_t at, const uint8_t* data, uint64_t length);
    const uint8_t* OldBytes(uint64_t at, uint64_t length);

    int descriptor;
    uint64_t base;
    uint64_t limit;
    FILE* stream = nullptr;
    uint64_t position = 0;
    uint64_t size = 0;
    std::map<uint64_t, std::vector<uint8_t>> changed;  // by block number
    // A window of the file's bytes, stream positions [windowStart, windowEnd).
    std::vector<uint8_t> window;
    uint64_t windowStart = 0;
    uint64_t windowEnd = 0;
};
