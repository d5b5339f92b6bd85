// The save plan decided on the loaded tree, and the layouts of the saves that
// carry it out, worked out from it.

#include "SavePlan.h"

#include "../atoms/M4AAtom.h"
#include "../properties/BigEndian.h"
#include "M4AFile.h"

namespace {

// Fewer trailing bytes than an atom header cannot hold a truncated atom: they are
// junk that saving may overwrite.
constexpr uint64_t kTrailingBytesTolerated = 8;

// A plain header and nothing else: an empty "mdat", the smallest "free" atom.
constexpr uint64_t kEmptyAtomSize = 8;

bool IsFreeSpace(M4AAtom* atom) { return atom->IsType("free") || atom->IsType("skip"); }

// The type in the atom header at offset of the root's file, as a message shows
// it: what is not printable as a question mark.
std::string TypeAt(const M4ARootAtom& root, uint64_t offset) {
    uint8_t header[8];
    int descriptor = root.GetFile() ? root.GetFile()->GetDescriptor() : -1;
    if (descriptor < 0 || !ReadAt(descriptor, header, sizeof header, offset)) return "????";
    std::string type(header + 4, header + 8);
    for (char& c : type) c = c >= 0x20 && c < 0x7F ? c : '?';
    return type;
}

}  // namespace

uint16_t SavePlan::PlaceMovieAtom(M4ARootAtom& root, uint64_t fileSize) {
    fileEnd = fileSize;
    RecordMovieSpace(root);
    // Bytes behind the last whole atom (a truncated atom, say of media data) would
    // be overwritten by the new movie atom or buried under the padding.
    uint32_t count = root.GetChildAtomCount();
    uint64_t wholeAtomsEnd = count > 0 ? root.GetChildAtom(count - 1)->GetEnd() : 0;
    if (fileSize >= wholeAtomsEnd + kTrailingBytesTolerated) {
        refusal = Formatted("%s at offset %" PRIu64 ": runs past the end of the file",
                            TypeAt(root, wholeAtomsEnd).c_str(), wholeAtomsEnd);
        return kErrorUnsafeFileEnd;
    }
    M4AAtom* movie = root.FindAtom("moov");
    M4AAtom* lastOther = nullptr;
    for (uint32_t i = count; i > 0; i--) {
        M4AAtom* child = root.GetChildAtom(i - 1);
        if (IsFreeSpace(child)) {
            DetachAndDestroy(child);
            continue;
        }
        if (!child->IsType("moov")) {
            if (!lastOther) lastOther = child;
            continue;
        }
        if (child != movie) {
            refusal = Formatted("moov at offset %" PRIu64 ": a second movie atom", child->GetStart());
            return kErrorTwoMovieAtoms;
        }
        if (!lastOther) {
            writePosition = movie->GetStart();
            return kErrorNone;
        }
        // A movie atom written behind it would lie inside it.
        if (lastOther->RunsToEndOfFile() && !PlanSizeOfEndlessAtom(lastOther)) {
            refusal = Formatted("%s at offset %" PRIu64 ": runs to the end of the file, too far for its size field",
                                lastOther->GetType(), lastOther->GetStart());
            return kErrorUnsafeFileEnd;
        }
        MoveMovieBehind(root, movie, lastOther);
        return kErrorNone;
    }
    refusal = "moov: no such atom";
    return kErrorNoMovieAtom;
}

void SavePlan::MoveMovieBehind(M4ARootAtom& root, M4AAtom* movie, M4AAtom* lastOther) {
    root.DeleteChildAtom(movie);
    root.AddChildAtom(movie);
    movieCover = Extent{movie->GetStart(), movie->GetEnd()};
    writePosition = lastOther->GetEnd();
}

bool SavePlan::PlanSizeOfEndlessAtom(M4AAtom* atom) {
    uint64_t size = atom->GetEnd() - atom->GetStart();
    if (size > 0xFFFFFFFFu) return false;
    FileRegion sizeField{atom->GetStart(), std::vector<uint8_t>(4)};
    StoreBigEndian(sizeField.bytes.data(), size, 4);
    sizeFieldWrites.push_back(std::move(sizeField));
    return true;
}

void SavePlan::RecordMovieSpace(M4ARootAtom& root) {
    uint32_t index = root.IndexOfLeadingMovie();
    if (index == kNoChildIndex) return;
    M4AAtom* movie = root.GetChildAtom(index);
    uint64_t end = movie->GetEnd();
    for (uint32_t j = index + 1; j < root.GetChildAtomCount() && IsFreeSpace(root.GetChildAtom(j)); j++) {
        end = root.GetChildAtom(j)->GetEnd();
    }
    movieSpace = Extent{movie->GetStart(), end};
}

void SavePlan::PlacePlaceholder(M4AFile& file) {
    M4ARootAtom* root = file.GetRootAtom();
    uint32_t movieIndex = root->GetChildAtomCount() - 1;
    M4AAtom* before = movieIndex > 0 ? root->GetChildAtom(movieIndex - 1) : nullptr;
    if (before && before->IsType("mdat") && before->GetEnd() - before->GetStart() == kEmptyAtomSize) {
        placeholder = before;
        writePosition = before->GetStart();
        return;
    }
    placeholder = file.CreateChildAtom(root, "mdat", movieIndex);
}

std::vector<FileRegion> SavePlan::Writes(std::vector<uint8_t> tail) const {
    std::vector<FileRegion> writes = sizeFieldWrites;
    if (movieCover) writes.push_back({movieCover->start, FreeAtomHeader(movieCover->Length())});
    uint64_t end = writePosition + tail.size();
    writes.push_back({writePosition, std::move(tail)});
    if (end < fileEnd) {
        uint64_t gap = fileEnd - end;
        writes.push_back({end, FreeAtomHeader(gap >= kEmptyAtomSize ? gap : kEmptyAtomSize)});
    }
    return writes;
}

bool SavePlan::FitsMovieSpace(uint64_t movieSize, uint64_t grownBy) const {
    uint64_t room = movieSpace->Length() + grownBy;
    return movieSize == room || (movieSize < room && room - movieSize >= kEmptyAtomSize);
}

std::vector<uint8_t> SavePlan::CoverOfSpaceLeft(uint64_t movieSize, uint64_t grownBy) const {
    uint64_t gap = movieSpace->Length() + grownBy - movieSize;
    return gap > 0 ? FreeAtomHeader(gap) : std::vector<uint8_t>{};
}

std::optional<InsertedRange> SavePlan::GrowthOfMovieSpace(uint64_t movieSize, uint64_t blockSize) const {
    if (blockSize == 0) return std::nullopt;
    uint64_t offset = movieSpace->end / blockSize * blockSize;
    if (offset < movieSpace->start || offset >= fileEnd) return std::nullopt;
    uint64_t wanted = movieSize + M4ARootAtom::PaddingAfterMovie(movieSize);
    if (wanted <= movieSpace->Length()) return std::nullopt;
    uint64_t shortfall = wanted - movieSpace->Length();
    return InsertedRange{offset, (shortfall + blockSize - 1) / blockSize * blockSize};
}

MovieFirstRewrite SavePlan::RewriteAround(uint64_t movieSize) const {
    uint64_t padding = M4ARootAtom::PaddingAfterMovie(movieSize);
    int64_t distance = int64_t(movieSpace->start + movieSize + padding) - int64_t(movieSpace->end);
    return {Extent{0, movieSpace->start}, padding, Extent{movieSpace->end, fileEnd}, distance};
}
