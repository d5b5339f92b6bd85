#pragma once
// Big-endian integers of 1 to 8 bytes in memory, shared by the file readers and
// writers and by the block decoding of tables.

#include <cstdint>
#include <cstring>

inline uint64_t LoadBigEndian(const uint8_t* bytes, uint32_t width) {
    uint64_t value = 0;
    for (uint32_t i = 0; i < width; i++) value = (value << 8) | bytes[i];
    return value;
}

// LoadBigEndian of a width known when compiling: one load and a byte swap, or
// the bytes of an odd width shifted into place, without a loop.
template <uint32_t Width>
inline uint64_t LoadBigEndianOf(const uint8_t* bytes) {
    if constexpr (Width == 1) {
        return bytes[0];
    } else if constexpr (Width == 2) {
        uint16_t value;
        memcpy(&value, bytes, sizeof value);
        return __builtin_bswap16(value);
    } else if constexpr (Width == 3) {
        return uint64_t(bytes[0]) << 16 | uint64_t(bytes[1]) << 8 | bytes[2];
    } else if constexpr (Width == 4) {
        uint32_t value;
        memcpy(&value, bytes, sizeof value);
        return __builtin_bswap32(value);
    } else if constexpr (Width == 8) {
        uint64_t value;
        memcpy(&value, bytes, sizeof value);
        return __builtin_bswap64(value);
    } else {
        return LoadBigEndian(bytes, Width);
    }
}

inline void StoreBigEndian(uint8_t* bytes, uint64_t value, uint32_t width) {
    for (uint32_t i = width; i > 0; i--) {
        bytes[i - 1] = uint8_t(value);
        value >>= 8;
    }
}
