// Saves that keep a movie-first file movie-first, so that it still streams:
// the new movie atom goes where the old one was when it fits there with the
// free space right behind it, else the whole file is written again, movie atom
// first with room to grow, at the speed of a copy. Either way is as safe as
// any save: the in-place write is journaled like every other, and the new file
// replaces the source only once it is complete.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "../atoms/M4AAtom.h"
#include "../platform/Platform.h"
#include "M4AFile.h"

namespace {

// A gap smaller than this cannot hold a "free" atom.
constexpr uint64_t kFreeHeaderSize = 8;

// The unit in which an in-place save compares the new movie atom with the old.
constexpr uint64_t kCompareBlockSize = 4096;

// Only the blocks of bytes that differ from what the file holds at offset: a
// tag change touches a few pages of a movie atom of megabytes, and only those
// are journaled and written.
std::vector<FileRegion> ChangedBlocks(int descriptor, uint64_t offset, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> old(bytes.size());
    if (!ReadAt(descriptor, old.data(), old.size(), offset)) ThrowBareError();
    std::vector<FileRegion> changed;
    uint64_t end = offset + bytes.size();
    for (uint64_t block = offset; block < end;) {
        uint64_t next = std::min(end, (block / kCompareBlockSize + 1) * kCompareBlockSize);
        auto from = bytes.begin() + (block - offset), to = bytes.begin() + (next - offset);
        if (!std::equal(from, to, old.begin() + (block - offset))) {
            bool adjoins = !changed.empty() && changed.back().offset + changed.back().bytes.size() == block;
            if (!adjoins) changed.push_back({block, {}});
            changed.back().bytes.insert(changed.back().bytes.end(), from, to);
        }
        block = next;
    }
    return changed;
}

bool IsFreeSpace(M4AAtom* atom) { return atom->IsType("free") || atom->IsType("skip"); }

bool HoldsMedia(M4AAtom* atom) { return atom->IsType("mdat") && atom->GetSize() > 0; }

// The chunk offsets of every trak as they are. The copy points them into the
// new file as it goes; when the rewrite fails they are put back, so that a
// later save of the same handle finds the media where it still is.
class KeptChunkOffsets {
public:
    explicit KeptChunkOffsets(M4AFile& file) {
        for (M4AAtom* trak : file.GetTrakAtoms()) {
            for (const char* path : kOffsetPaths) {
                if (M4AIntegerProperty* offsets = AsInteger(FindPropertyAt(trak, path))) Keep(offsets);
            }
        }
    }
    void PutBack() {
        for (auto& [offsets, values] : kept) {
            for (uint32_t row = 0; row < values.size(); row++) offsets->SetValue(values[row], row);
        }
    }

private:
    static constexpr const char* kOffsetPaths[] = {"trak.mdia.minf.stbl.stco.entries.chunkOffset",
                                                   "trak.mdia.minf.stbl.co64.entries.chunkOffset"};
    void Keep(M4AIntegerProperty* offsets) {
        std::vector<uint64_t> values(offsets->GetCount());
        for (uint32_t row = 0; row < values.size(); row++) values[row] = offsets->GetValue(row);
        kept.emplace_back(offsets, std::move(values));
    }
    std::vector<std::pair<M4AIntegerProperty*, std::vector<uint64_t>>> kept;
};

}  // namespace

// Before the placement takes the free atoms out of the tree.
void M4AFile::RecordMovieSpace() {
    movieSpace.reset();
    for (uint32_t i = 0; i < rootAtom->GetChildAtomCount(); i++) {
        M4AAtom* child = rootAtom->GetChildAtom(i);
        if (HoldsMedia(child)) return;
        if (!child->IsType("moov")) continue;
        uint64_t end = child->GetEnd();
        for (uint32_t j = i + 1; j < rootAtom->GetChildAtomCount() && IsFreeSpace(rootAtom->GetChildAtom(j)); j++) {
            end = rootAtom->GetChildAtom(j)->GetEnd();
        }
        movieSpace = Extent{child->GetStart(), end};
        return;
    }
}

void M4AFile::CloseKeepingMovieFirst(bool allowRewrite) {
    if (mode != 'w' || !movieSpace) {
        Close();
        return;
    }
    SetIntegerProperty("moov.mvhd.modificationTime", GetMp4Time());
    FinishTracks();
    M4AAtom* movie = rootAtom->FindAtom("moov");
    if (!SaveMovieInPlace(SerialiseInMemory([movie] { movie->Write(); }))) {
        if (allowRewrite) {
            RewriteMovieFirst();
        } else {
            Save();
        }
    }
    CloseStream();
}

// The media does not move, so the chunk offsets stay as they are.
bool M4AFile::SaveMovieInPlace(std::vector<uint8_t> movie) {
    uint64_t room = movieSpace->end - movieSpace->start;
    if (movie.size() > room) return false;
    uint64_t gap = room - movie.size();
    if (gap > 0 && gap < kFreeHeaderSize) return false;
    if (gap > 0) {
        std::vector<uint8_t> cover = FreeAtomHeader(gap);
        movie.insert(movie.end(), cover.begin(), cover.end());
    }
    if (fflush(file) != 0) ThrowBareError();
    std::vector<FileRegion> writes = ChangedBlocks(fileno(file), movieSpace->start, movie);
    if (!writes.empty()) CommitUnderSaveLock(writes);
    return true;
}

// The tree as changed in memory, written to a new file beside the source (the
// file a symbolic link names) that takes the source's place in one rename.
void M4AFile::RewriteMovieFirst() {
    // Unread tables are copied from the source, which must hold its old bytes again.
    if (unresolvedSave && !PutBackUnresolvedSave(fileno(file))) ThrowBareError();
    std::string target = ResolveLinks(fileName);
    // Declared first, so that the new file's stream is closed before its buffer goes.
    std::vector<char> outputBuffer;
    ReplacementFile newFile;
    if (!newFile.Create(DirectoryOf(target.c_str()))) ThrowBareError();
    KeptChunkOffsets offsets(*this);
    try {
        WriteMovieFirstFile(newFile, outputBuffer, true);
        // Another writer's changes since the open would be lost with the old file.
        if (!IsFileAsOpened(fileno(file))) ThrowBareError();
        ReplaceFile(newFile, target);
    } catch (...) {
        offsets.PutBack();
        throw;
    }
}
