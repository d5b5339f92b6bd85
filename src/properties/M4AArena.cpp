#include "M4AArena.h"

#include <cstdlib>
#include <new>
#include <utility>

namespace {

constexpr size_t kBlockSize = 64 * 1024;
constexpr size_t kTagSize = M4AArenaObject::kTagSize;
constexpr uintptr_t kFromHeap = M4AArenaObject::kFromHeap;
constexpr uintptr_t kFromArena = M4AArenaObject::kFromArena;

thread_local M4AArena* currentArena = nullptr;

// One block of the usual size kept back from the last arena this thread freed,
// for the next: a file opened after another then takes no block from the heap.
struct SpareBlock {
    void* memory = nullptr;
    ~SpareBlock() { free(memory); }
};
thread_local SpareBlock spare;

void* Tagged(void* memory, uintptr_t tag) {
    *static_cast<uintptr_t*>(memory) = tag;
    return static_cast<uint8_t*>(memory) + kTagSize;
}

}  // namespace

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
    bool usualSize = size <= kBlockSize / 4;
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

M4AArenaScope::M4AArenaScope(M4AArena* arena) : previous(currentArena) { currentArena = arena; }

M4AArenaScope::~M4AArenaScope() { currentArena = previous; }

void* M4AArenaObject::operator new(size_t size) {
    if (M4AArena* arena = currentArena) return Tagged(arena->Allocate(size + kTagSize), kFromArena);
    void* memory = malloc(size + kTagSize);
    if (!memory) throw std::bad_alloc();
    return Tagged(memory, kFromHeap);
}

void M4AArenaObject::FreeFromHeap(void* memory) { free(memory); }
