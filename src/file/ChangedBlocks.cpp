#include "ChangedBlocks.h"

#include <algorithm>
#include <cstring>

#include "../properties/M4AError.h"

namespace {

constexpr uint64_t kBlockSize = 4096;
// The old bytes are read in windows of this many blocks.
constexpr uint64_t kWindowBlocks = 256;

ssize_t WriteToBlocks(void* cookie, const char* data, size_t length) {
    return WriteOrFail(length, [&] {
        static_cast<ChangedBlocks*>(cookie)->Write(reinterpret_cast<const uint8_t*>(data), length);
    });
}

int SeekInBlocks(void* cookie, off64_t* offset, int whence) {
    ChangedBlocks& blocks = *static_cast<ChangedBlocks*>(cookie);
    uint64_t target = 0;
    if (!SeekTarget(whence, *offset, blocks.Position(), blocks.Size(), &target)) return -1;
    blocks.Seek(target);
    *offset = off64_t(target);
    return 0;
}

}  // namespace

bool SeekTarget(int whence, int64_t offset, uint64_t position, uint64_t size, uint64_t* target) {
    int64_t from = whence == SEEK_SET ? 0 : int64_t(whence == SEEK_CUR ? position : size);
    if (from + offset < 0) return false;
    *target = uint64_t(from + offset);
    return true;
}

ChangedBlocks::ChangedBlocks(int descriptor, uint64_t base, uint64_t limit)
    : descriptor(descriptor), base(base), limit(limit) {
    stream = fopencookie(this, "w", cookie_io_functions_t{nullptr, WriteToBlocks, SeekInBlocks, nullptr});
}

ChangedBlocks::~ChangedBlocks() {
    if (stream) fclose(stream);
}

void ChangedBlocks::Write(const uint8_t* data, uint64_t length) {
    uint64_t end = position + length;
    for (uint64_t at = position; at < std::min(end, limit);) {
        uint64_t next = std::min({end, limit, (at / kBlockSize + 1) * kBlockSize});
        WriteInBlock(at, data + (at - position), next - at);
        at = next;
    }
    position = end;
    size = std::max(size, end);
}

// A block stays unkept for as long as everything written into it matches.
void ChangedBlocks::WriteInBlock(uint64_t at, const uint8_t* data, uint64_t length) {
    uint64_t block = at / kBlockSize;
    auto kept = changed.find(block);
    if (kept == changed.end()) {
        if (memcmp(OldBytes(at, length), data, length) == 0) return;
        uint64_t start = block * kBlockSize;
        uint64_t blockLength = std::min(kBlockSize, limit - start);
        const uint8_t* old = OldBytes(start, blockLength);
        kept = changed.emplace(block, std::vector<uint8_t>(old, old + blockLength)).first;
    }
    memcpy(kept->second.data() + (at - block * kBlockSize), data, length);
}

// Windows start on a block and never reach past the limit, so a block lies in one.
const uint8_t* ChangedBlocks::OldBytes(uint64_t at, uint64_t length) {
    if (at < windowStart || at + length > windowEnd) {
        windowStart = at / kBlockSize * kBlockSize;
        windowEnd = std::min(limit, windowStart + kWindowBlocks * kBlockSize);
        window.resize(size_t(windowEnd - windowStart));
        if (!ReadAt(descriptor, window.data(), window.size(), base + windowStart))
            ThrowError("cannot read %zu bytes at offset %" PRIu64, window.size(), base + windowStart);
    }
    return window.data() + (at - windowStart);
}

std::vector<FileRegion> ChangedBlocks::Regions() const {
    std::vector<FileRegion> regions;
    for (const auto& [block, bytes] : changed) {
        uint64_t start = block * kBlockSize;
        auto end = bytes.begin() + std::min<uint64_t>(bytes.size(), size - start);
        bool adjoins = !regions.empty() && regions.back().offset + regions.back().bytes.size() == base + start;
        if (!adjoins) regions.push_back({base + start, {}});
        regions.back().bytes.insert(regions.back().bytes.end(), bytes.begin(), end);
    }
    return regions;
}
