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
#include "../tracks/M4ATrack.h"
#include "ChangedBlocks.h"
#include "M4AFile.h"

namespace {

// A gap smaller than this cannot hold a "free" atom.
constexpr uint64_t kFreeHeaderSize = 8;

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

// A field of the decoder configuration that was never filled in.
bool HasUnfilledBitrate(M4AAtom* trak) {
    for (const char* field : {"bufferSizeDB", "maxBitrate", "avgBitrate"}) {
        std::string path = std::string("trak.mdia.minf.stbl.stsd.*.esds.decConfigDescr.") + field;
        M4AIntegerProperty* value = AsInteger(FindPropertyAt(trak, path.c_str()));
        if (value && value->GetValue() == 0) return true;
    }
    return false;
}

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
    FinishUnfilledTracks();
    if (!SaveMovieInPlace()) {
        if (allowRewrite) {
            RewriteMovieFirst();
        } else {
            Save();
        }
    }
    CloseStream();
}

// A tag edit changes no sample table, so the figures that the decoder
// configuration derives from them stay right; only a track that lacks them is
// refreshed, which walks every one of its samples.
void M4AFile::FinishUnfilledTracks() {
    for (uint32_t i = 0; i < tracks.GetCount(); i++) {
        if (tracks[i] && HasUnfilledBitrate(tracks[i]->GetTrakAtom())) tracks[i]->Finish();
    }
}

// The media does not move, so the chunk offsets stay as they are. Only the
// blocks that differ from the old movie atom are journaled and written.
bool M4AFile::SaveMovieInPlace() {
    if (fflush(file) != 0) ThrowBareError();
    // The comparison is with the old bytes, not with what a failed save left.
    PutBackFailedSave();
    uint64_t room = movieSpace->end - movieSpace->start;
    ChangedBlocks blocks(fileno(file), movieSpace->start, room);
    if (!blocks.Stream()) ThrowBareError();
    M4AAtom* movie = rootAtom->FindAtom("moov");
    WriteThrough(blocks.Stream(), [movie] { movie->Write(); });
    if (blocks.Overflowed()) return false;
    uint64_t gap = room - blocks.Size();
    if (gap > 0 && gap < kFreeHeaderSize) return false;
    if (gap > 0) {
        std::vector<uint8_t> cover = FreeAtomHeader(gap);
        WriteThrough(blocks.Stream(), [&] { WriteBytes(cover.data(), uint32_t(cover.size())); });
    }
    std::vector<FileRegion> writes = blocks.Regions();
    if (!writes.empty()) CommitUnderSaveLock(writes);
    return true;
}

// An earlier try of this save that failed may have left new bytes in the file.
void M4AFile::PutBackFailedSave() {
    if (unresolvedSave && !PutBackUnresolvedSave(fileno(file))) ThrowBareError();
}

// The tree as changed in memory, written to a new file beside the source (the
// file a symbolic link names) that takes the source's place in one rename.
void M4AFile::RewriteMovieFirst() {
    // Unread tables are copied from the source.
    PutBackFailedSave();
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
