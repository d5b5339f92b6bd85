// The plan a file opened for modification gets, for each top-level layout:
// where the movie atom goes, what covers the old one, which size field is
// patched, the room a movie-first file's movie atom may fill, and the tree the
// save writes from.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "TreeIO.h"
#include "file/SavePlan.h"

namespace {

ByteVector Atom(const char* type, size_t body) {
    AtomBuilder b;
    b.Begin(type).Zeros(body).End();
    return b.Bytes();
}

ByteVector FileType() {
    AtomBuilder b;
    b.Begin("ftyp").Str("M4A ").U32(0).End();
    return b.Bytes();
}

ByteVector Movie() {
    AtomBuilder b;
    b.Begin("moov").Begin("udta").End().End();
    return b.Bytes();
}

const ByteVector kMedia = Atom("mdat", 4);
const ByteVector kEmptyMedia = Atom("mdat", 0);
const ByteVector kFree = Atom("free", 4);
// Size 0: the atom runs to the end of the file.
const ByteVector kEndlessMedia = {0, 0, 0, 0, 'm', 'd', 'a', 't', 1, 2, 3};

// The pieces laid end to end, and where each one lies.
struct Image {
    ByteVector bytes;
    std::vector<Extent> pieces;
};

Image Lay(const std::vector<ByteVector>& pieces) {
    Image image;
    for (const ByteVector& piece : pieces) {
        uint64_t start = image.bytes.size();
        image.bytes.insert(image.bytes.end(), piece.begin(), piece.end());
        image.pieces.push_back({start, image.bytes.size()});
    }
    return image;
}

std::string TopLevelTypes(M4AAtom* root) {
    std::string types;
    for (uint32_t i = 0; i < root->GetChildAtomCount(); i++) {
        types += (i ? " " : "") + std::string(root->GetChildAtom(i)->GetType(), 4);
    }
    return types;
}

constexpr int kNone = -1;
constexpr int kFileEnd = -2;

// From the start of piece first to the end of piece last; none for kNone.
std::optional<Extent> PiecesFrom(const Image& image, int first, int last) {
    if (first == kNone) return std::nullopt;
    return Extent{image.pieces[size_t(first)].start, image.pieces[size_t(last)].end};
}

std::string Describe(const std::optional<Extent>& extent) {
    if (!extent) return "none";
    return "[" + std::to_string(extent->start) + ", " + std::to_string(extent->end) + ")";
}

}  // namespace

TEST(SavePlan, EachLayoutGetsItsPlace) {
    struct Case {
        const char* name;
        std::vector<ByteVector> pieces;
        int writeAt;                // the piece whose start it is, or kFileEnd
        int cover;                  // the piece a "free" atom covers, or kNone
        int sizeField;              // the endless piece whose size gets written, or kNone
        int spaceFirst, spaceLast;  // the pieces of the movie space, or kNone
        const char* tree;           // top-level atoms the save writes from
    };
    const Case cases[] = {
        {"movie last", {FileType(), kMedia, Movie()}, 2, kNone, kNone, kNone, kNone, "ftyp mdat mdat moov"},
        {"movie last, free space behind it",
         {FileType(), kMedia, Movie(), kFree},
         2, kNone, kNone, kNone, kNone, "ftyp mdat mdat moov"},
        {"movie last behind the empty mdat of an earlier save",
         {FileType(), kMedia, kEmptyMedia, Movie()},
         2, kNone, kNone, kNone, kNone, "ftyp mdat mdat moov"},
        {"movie first", {FileType(), Movie(), kMedia}, kFileEnd, 1, kNone, 1, 1, "ftyp mdat mdat moov"},
        {"movie first, free space behind it",
         {FileType(), Movie(), kFree, kFree, kMedia},
         kFileEnd, 1, kNone, 1, 3, "ftyp mdat mdat moov"},
        {"movie in the middle",
         {FileType(), kMedia, Movie(), kMedia},
         kFileEnd, 2, kNone, kNone, kNone, "ftyp mdat mdat mdat moov"},
        {"movie first, media running to the end",
         {FileType(), Movie(), kEndlessMedia},
         kFileEnd, 1, 2, 1, 1, "ftyp mdat mdat moov"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image = Lay(c.pieces);
        LoadedTree tree(image.bytes);
        SavePlan plan;
        ASSERT_EQ(plan.PlaceMovieAtom(*tree.Root(), image.bytes.size()), kErrorNone);
        plan.PlacePlaceholder(tree.File());

        uint64_t writeAt = c.writeAt == kFileEnd ? image.bytes.size() : image.pieces[size_t(c.writeAt)].start;
        EXPECT_EQ(plan.WritePosition(), writeAt);
        EXPECT_EQ(Describe(plan.MovieCover()), Describe(PiecesFrom(image, c.cover, c.cover)));
        EXPECT_EQ(Describe(plan.MovieSpace()), Describe(PiecesFrom(image, c.spaceFirst, c.spaceLast)));
        ASSERT_EQ(plan.SizeFieldWrites().size(), c.sizeField == kNone ? 0u : 1u);
        if (c.sizeField != kNone) {
            const Extent& endless = image.pieces[size_t(c.sizeField)];
            EXPECT_EQ(plan.SizeFieldWrites()[0].offset, endless.start);
            EXPECT_EQ(plan.SizeFieldWrites()[0].bytes, ByteVector({0, 0, 0, uint8_t(endless.Length())}));
        }
        EXPECT_EQ(TopLevelTypes(tree.Root()), c.tree);
        // The save writes from the placeholder on, which stands just before the movie atom.
        M4AAtom* root = tree.Root();
        EXPECT_EQ(plan.Placeholder(), root->GetChildAtom(root->GetChildAtomCount() - 2));
    }
}
