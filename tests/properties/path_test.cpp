// Taking dotted paths apart: prefix matching of names, indexes and components.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>

#include "properties/M4AError.h"
#include "properties/M4APath.h"

namespace {

// Checks the path functions with tables of literal paths and expected results, null pointers
// included. MatchName, ParseIndex and CopyComponent look at the first component and NextComponent
// gives what follows it, so a lookup can walk a path one step at a time. The two folding functions
// are checked by brute force against a simple fold written inside the test.
TEST(Path, MatchNameComparesUntilEitherSideEnds) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"moov", "MOOV.mvhd", true},       {"moov", "moov", true},       {"mdia", "mdi", true},
        {"mdia", "mdiax", true},           {"trak", "trak[1].mdia", true}, {"trak", "trek", false},
        {"trak", "udta.trak", false},      {"mdia", "*", true},          {"----", "*[0]", true},
        {"\xA9nam", "\xA9NAM.data", true}, {"", "moov", false},          {"moov", "", false},
        {nullptr, "moov", false},          {"moov", nullptr, false},     {"", "*", false},
    };
    for (const auto& [name, path, expected] : cases) {
        EXPECT_EQ(MatchName(name, path), expected) << (name ? name : "(none)") << " / " << (path ? path : "(none)");
    }
}

// Both folds against one made a character at a time, for every byte in every
// place: letters of both cases, the stops, and bytes with the top bit set.
TEST(Path, FoldsOfFourAgreeWithFoldingEachCharacter) {
    // Packs the four characters with the first in the highest byte. It gives up at a zero, '.' or
    // '[', because a name that ends within four characters cannot be compared as one word.
    auto foldEach = [](const char* text, uint32_t* folded) {
        uint32_t word = 0;
        for (int i = 0; i < 4; i++) {
            if (text[i] == '\0' || text[i] == '.' || text[i] == '[') return false;
            word = word << 8 | FoldCase(text[i]);
        }
        *folded = word;
        return true;
    };
    // The last base holds the neighbours of the letter ranges: '@' lies just before 'A', '[' just
    // after 'Z' and '`' just before 'a'. As '[' is also a stop, this base folds only while place 2
    // is being replaced.
    const char bases[][5] = {"moov", "MOOV", "\xa9nam", "Z@[`"};
    for (const char* base : bases) {
        for (int place = 0; place < 4; place++) {
            for (int byte = 0; byte < 256; byte++) {
                // The fifth byte keeps the terminating zero, and all four bytes before it stay
                // readable even when a zero is put among them.
                char text[5];
                memcpy(text, base, 5);
                text[place] = char(byte);
                uint32_t expected = 0, fromPath = 0, fromType = 0;
                bool folds = foldEach(text, &expected);
                ASSERT_EQ(FoldFirstFour(text, &fromPath), folds) << base << " byte " << byte << " at " << place;
                ASSERT_EQ(FoldFourReadable(text, &fromType), folds) << base << " byte " << byte << " at " << place;
                // The words are compared only after a successful fold; on failure just the
                // returned false is checked.
                if (folds) {
                    ASSERT_EQ(fromPath, expected) << base << " byte " << byte << " at " << place;
                    ASSERT_EQ(fromType, expected) << base << " byte " << byte << " at " << place;
                }
            }
        }
    }
}

TEST(Path, ParseIndexLooksOnlyAtTheFirstComponent) {
    // The index in "trak.mdia[3]" belongs to the second component and is ignored. Digits without a
    // closing bracket are accepted, empty brackets are not, and the largest 32-bit number must
    // pass uncut.
    const std::tuple<const char*, bool, uint32_t> cases[] = {
        {"trak[12].mdia", true, 12}, {"trak.mdia[3]", false, 0}, {"trak[7", true, 7},
        {"trak[]", false, 0},        {"trak", false, 0},         {"*[0]", true, 0},
        {"[4294967295]", true, 4294967295u},
    };
    for (const auto& [path, found, expected] : cases) {
        // The 99 shows that a failed parse leaves the caller's variable untouched.
        uint32_t index = 99;
        EXPECT_EQ(ParseIndex(path, &index), found) << path;
        EXPECT_EQ(index, found ? expected : 99u) << path;
    }
    EXPECT_FALSE(ParseIndex(nullptr, nullptr));
}

TEST(Path, NextAndCopyComponent) {
    // A trailing dot gives null and not an empty component, while a leading dot does give an empty
    // first one. The copy keeps the index, as in "----[2]".
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"moov.trak[1].mdia", "trak[1].mdia", "moov"},
        {"moov.", nullptr, "moov"},
        {"moov", nullptr, "moov"},
        {"----[2].name", "name", "----[2]"},
        {".x", "x", ""},
    };
    for (const auto& [path, next, first] : cases) {
        const char* rest = NextComponent(path);
        if (next) {
            EXPECT_STREQ(rest, next) << path;
        } else {
            EXPECT_EQ(rest, nullptr) << path;
        }
        // The copy belongs to the caller and has to be freed with M4AFree.
        char* copy = CopyComponent(path);
        EXPECT_STREQ(copy, first) << path;
        M4AFree(copy);
    }
    EXPECT_EQ(NextComponent(nullptr), nullptr);
    EXPECT_EQ(CopyComponent(nullptr), nullptr);
}

}  // namespace
