#include "ChangedBlocks.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t kBlockSize = 4096;
// The old bytes are read in windows of this many blocks: a save that changes a
// few atoms compares a few windows, a whole movie atom costs a read per window.
constexpr uint64_t kWindowBytes = 16 * kBlockSize;

}  // namespace

ChangedBlocks::ChangedBlocks(int descriptor, uint64_t base, uint64_t limit, std::optional<InsertedRange> inserted)
    : descriptor(descriptor), base(base), limit(limit), inserted(inserted) {}

bool ChangedBlocks::GetPosition(uint64_t* at) {
    *at = position;
    return true;
}

bool ChangedBlocks::SetPosition(uint64_t at) {
    position = at;
    return true;
}

bool ChangedBlocks::GetSize(uint64_t* written) {
    *written = size;
    return true;
}

bool ChangedBlocks::Write(const uint8_t* data, size_t length) {
    uint64_t end = position + length;
    bool compared = true;
    bool kept = WriteInMemory([&] {
        for (uint64_t at = position; compared && at < std::min(end, limit);) {
            uint64_t next = std::min({end, limit, (at / kBlockSize + 1) * kBlockSize});
            compared = WriteInBlock(at, data + (at - position), next - at);
            at = next;
        }
    });
    if (!compared || !kept) return false;
    position = end;
    size = std::max(size, end);
    return true;
}

// Bytes of the file at their own offset are what the comparison would find
// there: a block they share with changed bytes starts as the file's own. Behind
// an inserted range their own offset is the range's length further on.
bool ChangedBlocks::PassFileBytesInPlace(uint64_t offset, uint64_t length) {
    uint64_t own = offset;
    if (inserted && offset + length > inserted->offset) {
        if (offset < inserted->offset) return false;
        own += inserted->length;
    }
    if (base + position != own || position + length > limit) return false;
    position += length;
    size = std::max(size, position);
    return true;
}

// A block stays unkept for as long as everything written into it matches.
bool ChangedBlocks::WriteInBlock(uint64_t at, const uint8_t* data, uint64_t length) {
    uint64_t block = at / kBlockSize;
    auto kept = changed.find(block);
    if (kept == changed.end()) {
        const uint8_t* old = OldBytes(at, length);
        if (!old) return false;
        if (memcmp(old, data, length) == 0) return true;
        uint64_t start = block * kBlockSize;
        uint64_t blockLength = std::min(kBlockSize, limit - start);
        old = OldBytes(start, blockLength);
        if (!old) return false;
        kept = changed.emplace(block, std::vector<uint8_t>(old, old + blockLength)).first;
    }
    memcpy(kept->second.data() + (at - block * kBlockSize), data, length);
    return true;
}

// Windows start on a block and never reach past the limit, so a block lies in one.
const uint8_t* ChangedBlocks::OldBytes(uint64_t at, uint64_t length) {
    if (at < windowStart || at + length > windowEnd) {
        windowStart = at / kBlockSize * kBlockSize;
        windowEnd = std::min(limit, windowStart + kWindowBytes);
        // Not zeroed: every byte a comparison looks at is read first.
        if (!window) window.reset(new uint8_t[kWindowBytes]);
        if (!ReadAsInserted(descriptor, inserted, window.get(), size_t(windowEnd - windowStart), base + windowStart)) {
            windowEnd = windowStart;
            return nullptr;
        }
    }
    return window.get() + (at - windowStart);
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
