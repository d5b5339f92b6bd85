#pragma once
// Atoms, properties and descriptors of a tree being loaded come from one arena
// owned by the file object: a tree of thousands of small objects then takes a
// few large blocks, and freeing it costs a few calls instead of one per object.
// Objects made outside a load (by edits) come from the heap as usual; each
// object records where it came from, so delete works on both.

#include <cstddef>
#include <cstdint>

class M4AArena {
public:
    M4AArena() = default;
    ~M4AArena();
    M4AArena(const M4AArena&) = delete;
    M4AArena& operator=(const M4AArena&) = delete;

    // Memory aligned as operator new's is; inline, as every object of a load comes here.
    void* Allocate(size_t size) {
        size = RoundUp(size);
        if (size > left) return AllocateInNewBlock(size);
        void* memory = next;
        next += size;
        left -= size;
        return memory;
    }

    static constexpr size_t kAlignment = alignof(std::max_align_t);
    static constexpr size_t RoundUp(size_t size) { return (size + kAlignment - 1) / kAlignment * kAlignment; }

private:
    struct Block;
    void* AllocateInNewBlock(size_t size);

    Block* blocks = nullptr;
    uint8_t* next = nullptr;
    size_t left = 0;
};

// Makes the arena the one new objects come from, on this thread, while the scope lasts.
class M4AArenaScope {
public:
    explicit M4AArenaScope(M4AArena* arena);
    ~M4AArenaScope();
    M4AArenaScope(const M4AArenaScope&) = delete;
    M4AArenaScope& operator=(const M4AArenaScope&) = delete;

private:
    M4AArena* previous;
};

// The base of every class whose objects may live in an arena. Every object is
// preceded by a word that says where it came from; the word keeps the object
// aligned as operator new must.
struct M4AArenaObject {
    static void* operator new(size_t size);
    // Inline, as a tree's teardown passes here for each object: arena memory
    // goes back with the arena, and only an object from the heap is freed.
    static void operator delete(void* object) {
        if (object && *TagOf(object) == kFromHeap) FreeFromHeap(TagOf(object));
    }

    static constexpr size_t kTagSize = M4AArena::kAlignment;
    static constexpr uintptr_t kFromHeap = 1;
    static constexpr uintptr_t kFromArena = 2;

private:
    static uintptr_t* TagOf(void* object) {
        return reinterpret_cast<uintptr_t*>(static_cast<uint8_t*>(object) - kTagSize);
    }
    static void FreeFromHeap(void* memory);
};
