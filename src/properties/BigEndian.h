#pragma once
// Big-endian integers of 1 to 8 bytes in memory, shared by the file readers and
// writers and by the block decoding of tables.

#include <cstdint>

inline uint64_t LoadBigEndian(const uint8_t* bytes, uint32_t width) {
    uint64_t value = 0;
    for (uint32_t i = 0; i < width; i++) value = (value << 8) | bytes[i];
    return value;
}

inline void StoreBigEndian(uint8_t* bytes, uint64_t value, uint32_t width) {
    for (uint32_t i = width; i > 0; i--) {
        bytes[i - 1] = uint8_t(value);
        value >>= 8;
    }
}
