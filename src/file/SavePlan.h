#pragma once
// Where a save puts what, decided once, when a file is opened for modification:
// the position the movie atom is written at, the "free" atom that covers the
// old movie atom, the empty "mdat" in front of the new one, the size fields to
// patch, and for a movie-first file the room its movie atom may fill in place.
// Nothing is written at open: the saves carry the plan out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Journal.h"

class M4AAtom;
class M4AFile;
class M4ARootAtom;

// Bytes [start, end) of the file.
struct Extent {
    uint64_t start;
    uint64_t end;
    uint64_t Length() const { return end - start; }
};

// A movie-first file written again: the bytes before the movie atom's room, the
// movie atom with padding behind it, then the bytes behind the room, which land
// distance bytes from where they were.
struct MovieFirstRewrite {
    Extent before;
    uint64_t padding;
    Extent after;
    int64_t distance;
};

class SavePlan {
public:
    // On the loaded tree: the movie atom goes where the old one was when it is
    // last (free space aside), else behind the last other atom, with the old one
    // covered by free space. Top-level free atoms leave the tree. Returns
    // kErrorNone, or the code that refuses the file.
    uint16_t PlaceMovieAtom(M4ARootAtom& root, uint64_t fileSize);
    // Why PlaceMovieAtom refused the file: the atom and its offset, in words.
    const std::string& Refusal() const { return refusal; }
    // The empty "mdat" in front of the movie atom, put into the tree; one that an
    // earlier save left there is used again, so that saves in a row add no more.
    void PlacePlaceholder(M4AFile& file);

    uint64_t WritePosition() const { return writePosition; }
    // The old movie atom, when a "free" atom is to cover it.
    const std::optional<Extent>& MovieCover() const { return movieCover; }
    const std::vector<FileRegion>& SizeFieldWrites() const { return sizeFieldWrites; }
    // The movie atom and the free space right behind it, when it comes before
    // any media.
    const std::optional<Extent>& MovieSpace() const { return movieSpace; }

    // The empty "mdat" of PlacePlaceholder, held by the tree.
    M4AAtom* Placeholder() const { return placeholder; }

    // Every region a save writes around tail (the placeholder's header and the
    // movie atom, as written at the write position): the size fields, the cover
    // of the old movie atom, the tail, and free space up to the old end.
    std::vector<FileRegion> Writes(std::vector<uint8_t> tail) const;
    // Whether a movie atom of movieSize bytes fits the movie space, grown by
    // so many bytes, leaving nothing or room for a "free" atom behind it.
    // Movie-first files only.
    bool FitsMovieSpace(uint64_t movieSize, uint64_t grownBy = 0) const;
    // The header of that "free" atom; empty when the movie atom fills the space.
    std::vector<uint8_t> CoverOfSpaceLeft(uint64_t movieSize, uint64_t grownBy = 0) const;
    // The range to insert into the movie space's last block of the file system
    // so that a movie atom of movieSize bytes fits, with the room to grow a
    // rewrite would leave, in whole blocks; none when the space lies within
    // one block (the insertion would cut what comes before it) or the file
    // ends there.
    std::optional<InsertedRange> GrowthOfMovieSpace(uint64_t movieSize, uint64_t blockSize) const;
    // The layout of a movie-first file written again around a movie atom of
    // movieSize bytes, with room to grow.
    MovieFirstRewrite RewriteAround(uint64_t movieSize) const;

private:
    // Before the placement takes the free atoms out of the tree.
    void RecordMovieSpace(M4ARootAtom& root);
    // An atom whose size field is 0 gets its real size written before the movie
    // atom is placed behind it; false when that size does not fit the field.
    bool PlanSizeOfEndlessAtom(M4AAtom* atom);
    // The movie atom moves to the end of the tree, to be written behind lastOther.
    void MoveMovieBehind(M4ARootAtom& root, M4AAtom* movie, M4AAtom* lastOther);

    uint64_t fileEnd = 0;
    uint64_t writePosition = 0;
    std::optional<Extent> movieCover;
    std::vector<FileRegion> sizeFieldWrites;
    std::optional<Extent> movieSpace;
    M4AAtom* placeholder = nullptr;
    std::string refusal;
};
