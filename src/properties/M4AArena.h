#pragma once
// Atoms, properties and descriptors of a tree being loaded, and the small blocks
// that hold their values, come from one arena owned by the file object: a tree
// of thousands of small objects then takes a few large blocks, and freeing it
// costs a few calls instead of one per object and value. What is made outside a
// load (by edits) comes from the heap as usual; each object and block records
// where it came from, so that freeing works on both.

#include <cstddef>
#include <cstdint>

class M4AArena {
public:
    M4AArena() = default;
    ~M4AArena();
    M4AArena(const M4AArena&) = delete;
    M4AArena& operator=(const M4AArena&) = delete;

    // Memory aligned as operator new's is.
    void* Allocate(size_t size) {
        void* memory = AllocateInBlock(size);
        return memory ? memory : AllocateInNewBlock(RoundUp(size));
    }
    // Memory from the current block, null when it lacks the room; inline, as
    // every object and block of a load comes here.
    void* AllocateInBlock(size_t size) {
        size = RoundUp(size);
        if (size > left) return nullptr;
        void* memory = next;
        next += size;
        left -= size;
        return memory;
    }

    static constexpr size_t kAlignment = alignof(std::max_align_t);
    static constexpr size_t kBlockSize = 64 * 1024;
    // A request above this gets a block of its own.
    static constexpr size_t kLargestShared = kBlockSize / 4;
    static constexpr size_t RoundUp(size_t size) { return (size + kAlignment - 1) / kAlignment * kAlignment; }

private:
    struct Block;
    void* AllocateInNewBlock(size_t size);

    Block* blocks = nullptr;
    uint8_t* next = nullptr;
    size_t left = 0;
};

// Makes the arena the one new objects and blocks come from, on this thread, while the scope lasts.
class M4AArenaScope {
public:
    explicit M4AArenaScope(M4AArena* arena);
    ~M4AArenaScope();
    M4AArenaScope(const M4AArenaScope&) = delete;
    M4AArenaScope& operator=(const M4AArenaScope&) = delete;

private:
    M4AArena* previous;
};

// The arena of the load under way on this thread, null outside one; set by
// M4AArenaScope. Not thread_local: that would call a wrapper on each read. In
// the initial-exec model, as every object of a load reads it: a shared library
// would otherwise ask the dynamic linker for its address each time.
extern __thread M4AArena* currentLoadArena __attribute__((tls_model("initial-exec")));

struct M4ATaggedHeader {
    size_t size;
    uintptr_t origin;

    static constexpr uintptr_t kFromHeap = 1;
    static constexpr uintptr_t kFromArena = 2;
    static constexpr size_t kSize = M4AArena::kAlignment;

    static M4ATaggedHeader* Of(void* memory) {
        return reinterpret_cast<M4ATaggedHeader*>(static_cast<uint8_t*>(memory) - kSize);
    }
    static void* Tag(void* memory, size_t size, uintptr_t origin) {
        M4ATaggedHeader* header = static_cast<M4ATaggedHeader*>(memory);
        header->size = size;
        header->origin = origin;
        return static_cast<uint8_t*>(memory) + kSize;
    }
};
static_assert(sizeof(M4ATaggedHeader) <= M4ATaggedHeader::kSize, "the header fits before aligned memory");

// M4ATaggedAllocate of what the current arena block cannot give.
void* M4ATaggedAllocateElsewhere(size_t size);

// Memory preceded by a header that says where it came from and how large it
// is; the header keeps the memory aligned as operator new's is. It comes from
// the current arena when there is one and the request is no larger than an
// arena shares out, from the heap otherwise; null when it cannot be had.
// Inline, as every object and block of a load comes here.
inline void* M4ATaggedAllocate(size_t size) {
    M4AArena* arena = currentLoadArena;
    void* memory = arena && size <= M4AArena::kLargestShared ? arena->AllocateInBlock(size + M4ATaggedHeader::kSize)
                                                               : nullptr;
    if (!memory) return M4ATaggedAllocateElsewhere(size);
    return M4ATaggedHeader::Tag(memory, size, M4ATaggedHeader::kFromArena);
}

// The memory resized, its first bytes kept, as realloc does; memory from an
// arena moves to new memory. Null, with the memory untouched, when it cannot be had.
void* M4ATaggedResize(void* memory, size_t size);

void M4ATaggedFreeFromHeap(M4ATaggedHeader* header);

// Whether any tagged memory from the heap is alive, on any thread. When none
// is, objects made in an arena hold nothing but arena memory, and an arena
// may take them with it without a visit to each.
bool M4ATaggedHeapMemoryIsAlive();

// Inline, as a tree's teardown passes here for each object and block: arena
// memory goes back with the arena, and only memory from the heap is freed.
inline void M4ATaggedFree(void* memory) {
    if (!memory) return;
    M4ATaggedHeader* header = M4ATaggedHeader::Of(memory);
    if (header->origin == M4ATaggedHeader::kFromHeap) M4ATaggedFreeFromHeap(header);
}

// The base of every class whose objects may live in an arena.
struct M4AArenaObject {
    static void* operator new(size_t size) {
        void* memory = M4ATaggedAllocate(size);
        if (!memory) ThrowOutOfMemory();
        return memory;
    }
    static void operator delete(void* object) { M4ATaggedFree(object); }
    static bool IsFromArena(const void* object) {
        return M4ATaggedHeader::Of(const_cast<void*>(object))->origin == M4ATaggedHeader::kFromArena;
    }

private:
    [[noreturn]] static void ThrowOutOfMemory();
};
