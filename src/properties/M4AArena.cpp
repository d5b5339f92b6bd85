#include "M4AArena.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr size_t kBlockSize = M4AArena::kBlockSize;
constexpr size_t kHeaderSize = M4ATaggedHeader::kSize;

// One block of the usual size kept back from the last arena this thread freed,
// for the next: a file opened after another then takes no block from the heap.
struct SpareBlock {
    void* memory = nullptr;
    ~SpareBlock() { free(memory); }
};
thread_local SpareBlock spare;

// Tagged blocks and objects from the heap that are not freed yet.
std::atomic<uint64_t> liveHeapMemory{0};

void* FromHeap(void* memory, size_t size) {
    liveHeapMemory.fetch_add(1, std::memory_order_relaxed);
    return M4ATaggedHeader::Tag(memory, size, M4ATaggedHeader::kFromHeap);
}

}  // namespace

__thread M4AArena* currentLoadArena __attribute__((tls_model("initial-exec"))) = nullptr;

struct M4AArena::Block {
    Block* previous;
    bool usualSize;
};

M4AArena::~M4AArena() {
    while (blocks) {
        Block* previous = blocks->previous;
        if (blocks->usualSize && !spare.memory) {
            spare.memory = blocks;
        } else {
            free(blocks);
        }
        blocks = previous;
    }
}

// A large request gets a block of its own; the current block stays in use.
void* M4AArena::AllocateInNewBlock(size_t size) {
    bool usualSize = size <= kLargestShared;
    size_t blockSize = M4AArena::RoundUp(sizeof(Block)) + (usualSize ? kBlockSize : size);
    void* memory = nullptr;
    if (usualSize) std::swap(memory, spare.memory);
    if (!memory) memory = malloc(blockSize);
    if (!memory) throw std::bad_alloc();
    Block* block = static_cast<Block*>(memory);
    block->usualSize = usualSize;
    block->previous = blocks;
    blocks = block;
    uint8_t* start = reinterpret_cast<uint8_t*>(block) + M4AArena::RoundUp(sizeof(Block));
    if (!usualSize) return start;
    next = start + size;
    left = kBlockSize - size;
    return start;
}

M4AArenaScope::M4AArenaScope(M4AArena* arena) : previous(currentLoadArena) { currentLoadArena = arena; }

M4AArenaScope::~M4AArenaScope() { currentLoadArena = previous; }

// The arena's next block, or the heap.
void* M4ATaggedAllocateElsewhere(size_t size) {
    M4AArena* arena = currentLoadArena;
    if (arena && size <= M4AArena::kLargestShared) {
        void* memory = nullptr;
        try {
            memory = arena->Allocate(size + kHeaderSize);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        return M4ATaggedHeader::Tag(memory, size, M4ATaggedHeader::kFromArena);
    }
    if (size > SIZE_MAX - kHeaderSize) return nullptr;
    void* memory = malloc(size + kHeaderSize);
    return memory ? FromHeap(memory, size) : nullptr;
}

void* M4ATaggedResize(void* memory, size_t size) {
    if (!memory) return M4ATaggedAllocate(size);
    M4ATaggedHeader* header = M4ATaggedHeader::Of(memory);
    if (header->origin == M4ATaggedHeader::kFromHeap) {
        if (size > SIZE_MAX - kHeaderSize) return nullptr;
        void* resized = realloc(header, size + kHeaderSize);
        return resized ? M4ATaggedHeader::Tag(resized, size, M4ATaggedHeader::kFromHeap) : nullptr;
    }
    void* moved = M4ATaggedAllocate(size);
    if (moved) memcpy(moved, memory, header->size < size ? header->size : size);
    return moved;
}

void M4ATaggedFreeFromHeap(M4ATaggedHeader* header) {
    liveHeapMemory.fetch_sub(1, std::memory_order_relaxed);
    free(header);
}

bool M4ATaggedHeapMemoryIsAlive() { return liveHeapMemory.load(std::memory_order_relaxed) != 0; }

void M4AArenaObject::ThrowOutOfMemory() { throw std::bad_alloc(); }
