#pragma once
// Dotted paths: "moov.trak[1].mdia", "*[0]", compared case-insensitively, where a
// component matches a name when either is a prefix of the other.

#include <cstdint>

// Names are ASCII: folding A-Z is all the case rule needs, and unlike tolower it
// costs no call and no locale.
inline unsigned char FoldCase(char character) {
    unsigned char byte = static_cast<unsigned char>(character);
    return unsigned(byte - 'A') < 26u ? byte | 0x20 : byte;
}

// Four characters in one word, the first in the top byte, with every letter
// A-Z folded at once: seven low bits are compared per byte without a carry
// into the next, and a byte with its top bit set is no letter.
inline uint32_t FoldWord(uint32_t word) {
    constexpr uint32_t kOnes = 0x01010101u;
    constexpr uint32_t kHigh = 0x80808080u;
    uint32_t low = word & ~kHigh;
    uint32_t fromA = (low + kOnes * (0x80 - 'A')) & kHigh;
    uint32_t pastZ = (low + kOnes * (0x80 - 'Z' - 1)) & kHigh;
    uint32_t upper = fromA & ~pastZ & ~word & kHigh;
    return word | upper >> 2;
}

// The characters that end a path component, or the path: one load per
// character tells them apart, as every lookup tests the first four.
struct ComponentEnds {
    bool ends[256] = {};
    constexpr ComponentEnds() {
        ends[0] = true;
        ends[static_cast<unsigned char>('.')] = true;
        ends[static_cast<unsigned char>('[')] = true;
    }
    constexpr bool operator[](unsigned char character) const { return ends[character]; }
};
inline constexpr ComponentEnds kEndsComponent;

// The first four characters folded into one word, when none of them is a NUL,
// a dot or a bracket; then MatchName of a four-byte atom type against a path
// component of four or more characters (not a wildcard) is the equality of the
// two words. A path may end within the four, so it is read a character at a time.
inline bool FoldFirstFour(const char* text, uint32_t* folded) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    // Spelt out rather than looped: each test must come before the next byte is read.
    if (kEndsComponent[bytes[0]] || kEndsComponent[bytes[1]] || kEndsComponent[bytes[2]] || kEndsComponent[bytes[3]]) {
        return false;
    }
    *folded = FoldWord(uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3]);
    return true;
}

// FoldFirstFour of four bytes that may all be read, such as an atom's type,
// tested for the stops as one word: a load of a thousand atoms folds each one's type.
inline bool FoldFourReadable(const char* text, uint32_t* folded) {
    constexpr uint32_t kOnes = 0x01010101u;
    constexpr uint32_t kHigh = 0x80808080u;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    uint32_t word = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    auto holds = [word](unsigned char byte) {
        uint32_t differences = word ^ (kOnes * byte);
        return ((differences - kOnes) & ~differences & kHigh) != 0;
    };
    if (holds('\0') || holds('.') || holds('[')) return false;
    *folded = FoldWord(word);
    return true;
}

// The rest of MatchName once the first characters agree: from the second ones.
bool MatchNameFrom(const char* name, const char* path);

// Stops at whichever ends first, so either side may be a prefix of the other.
// Inline because most calls settle on the first character.
inline bool MatchName(const char* name, const char* path) {
    if (!name || !*name || !path || !*path) return false;
    // A wildcard matches any name; a component ending at once is a prefix of every name.
    if (*path == '*' || *path == '.' || *path == '[') return true;
    if (FoldCase(*name) != FoldCase(*path)) return false;
    return MatchNameFrom(name + 1, path + 1);
}
// Whole texts equal but for the case of ASCII letters.
bool SameNameIgnoringCase(const char* left, const char* right);
bool ParseIndex(const char* path, uint32_t* index);
const char* NextComponent(const char* path);
char* CopyComponent(const char* path);  // caller frees with M4AFree
