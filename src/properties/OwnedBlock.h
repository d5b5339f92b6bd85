#pragma once
// A zero-filled block from the library's allocator that is freed when it goes out
// of scope unless its owner takes it with Release. Keeps the error paths, where a
// read or write raises half way, free of leaks.

#include <cstddef>
#include <cstdint>

#include "M4AError.h"

class OwnedBlock {
public:
    explicit OwnedBlock(size_t size) : block(static_cast<uint8_t*>(M4ACalloc(size))) {}
    ~OwnedBlock() { M4AFree(block); }
    OwnedBlock(const OwnedBlock&) = delete;
    OwnedBlock& operator=(const OwnedBlock&) = delete;

    uint8_t* Get() const { return block; }
    uint8_t* Release() {
        uint8_t* taken = block;
        block = nullptr;
        return taken;
    }

private:
    uint8_t* block;
};
