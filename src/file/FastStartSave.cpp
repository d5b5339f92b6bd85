// Saves that keep a movie-first file movie-first, so that it still streams:
// the new movie atom goes where the old one was when it fits there with the
// free space right behind it; else that room grows, where the file system can
// insert a range into the file; else the whole file is written again, movie
// atom first with room to grow, at the speed of a copy. Each way is as safe as
// any save: the writes in place are journaled like every other, the inserted
// range with them, and the new file replaces the source only once it is
// complete.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "../atoms/M4AAtom.h"
#include "../platform/Platform.h"
#include "../tracks/M4ATrack.h"
#include "ChangedBlocks.h"
#include "M4AFile.h"

namespace {

// Large pieces keep the copy at the speed of a plain file copy.
constexpr size_t kCopyPieceSize = size_t(1) << 20;

// length bytes of source from offset on, appended to output. The kernel copies
// them where it can, without passing them through this process.
void CopyRange(int source, uint64_t offset, uint64_t length, FILE* output) {
    if (fflush(output) != 0) ThrowError("cannot write the new file: %s", strerror(errno));
    // What is written already goes to the disk while this copies, so that the
    // sync of the complete file waits for less.
    StartWriteback(fileno(output));
    off_t end = ftello(output);
    uint64_t done = end < 0 ? 0 : CopyInKernel(source, offset, fileno(output), uint64_t(end), length);
    // The stream learns where the file now ends.
    if (fseeko(output, 0, SEEK_END) != 0) ThrowError("cannot seek to the end of the new file: %s", strerror(errno));
    std::vector<uint8_t> piece(size_t(std::min<uint64_t>(length - done, kCopyPieceSize)));
    while (done < length) {
        size_t size = size_t(std::min<uint64_t>(length - done, piece.size()));
        if (!ReadAt(source, piece.data(), size, offset + done))
            ThrowError("cannot read %zu bytes at offset %" PRIu64, size, offset + done);
        if (fwrite(piece.data(), 1, size, output) != size) ThrowError("cannot write the new file: %s", strerror(errno));
        done += size;
    }
}

// The chunk offsets of every trak as they are. The rewrite moves them with the
// media; when it fails they are put back, so that a later save of the same
// handle finds the media where it still is.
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
    // Every offset from `from` on moves by distance; raises when one no longer fits its table.
    void Move(uint64_t from, int64_t distance) {
        for (auto& [offsets, values] : kept) {
            uint32_t width = offsets->GetByteWidth();
            for (uint32_t row = 0; row < values.size(); row++) {
                if (values[row] < from) continue;
                uint64_t moved = values[row] + uint64_t(distance);
                if (width < 8 && moved >> (8 * width) != 0)
                    ThrowError("chunkOffset: %" PRIu64 " does not fit in %u bytes", moved, width);
                offsets->SetValue(moved, row);
            }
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

// A bitrate of the decoder configuration that was never filled in. (Many
// muxers leave the buffer size 0, which tells a player nothing it needs.)
bool HasUnfilledBitrate(M4AAtom* trak) {
    for (const char* field : {"maxBitrate", "avgBitrate"}) {
        std::string path = std::string("trak.mdia.minf.stbl.stsd.*.esds.decConfigDescr.") + field;
        M4AIntegerProperty* value = AsInteger(FindPropertyAt(trak, path.c_str()));
        if (value && value->GetValue() == 0) return true;
    }
    return false;
}

}  // namespace

void M4AFile::CloseKeepingMovieFirst(bool allowRewrite) {
    if (mode != 'w' || !savePlan.MovieSpace()) {
        Close();
        return;
    }
    SetIntegerProperty("moov.mvhd.modificationTime", GetMp4Time());
    FinishUnfilledTracks();
    uint64_t movieSize = 0;
    if (!SaveMovieInPlace(&movieSize)) {
        if (allowRewrite) {
            if (!GrowMovieSpace(movieSize)) RewriteMovieFirst(movieSize);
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
bool M4AFile::SaveMovieInPlace(uint64_t* movieSize) {
    if (!file->Flush()) ThrowError("cannot write the file: %s", strerror(errno));
    // The comparison is with the old bytes, not with what a failed save left.
    PutBackFailedSave();
    const Extent& room = *savePlan.MovieSpace();
    ChangedBlocks blocks(file->Descriptor(), room.start, room.Length());
    if (!WriteMovieIntoSpace(blocks, 0, movieSize)) return false;
    std::vector<FileRegion> writes = blocks.Regions();
    if (!writes.empty()) CommitUnderSaveLock(writes);
    return true;
}

bool M4AFile::WriteMovieIntoSpace(ChangedBlocks& blocks, uint64_t grownBy, uint64_t* movieSize) {
    M4AAtom* movie = rootAtom->FindAtom("moov");
    WriteThrough(blocks, [movie] { movie->Write(); });
    *movieSize = blocks.Size();
    if (blocks.Overflowed() || !savePlan.FitsMovieSpace(*movieSize, grownBy)) return false;
    std::vector<uint8_t> cover = savePlan.CoverOfSpaceLeft(*movieSize, grownBy);
    if (!cover.empty()) {
        WriteThrough(blocks, [&] { WriteBytes(cover.data(), uint32_t(cover.size())); });
    }
    return true;
}

// The room grows by a range inserted into its last block, which moves the
// media on in the file system's block map, without a byte of it copied; the
// chunk offsets follow. The new movie atom is compared with the file as it will
// read once the range is in, and all of it is serialised before the range goes
// in, so that the tables never read are read where they lie now. A file whose
// block map a power cut could leave half shifted gets the rewrite instead.
bool M4AFile::GrowMovieSpace(uint64_t movieSize) {
    int descriptor = file->Descriptor();
    if (!ShiftsInOneStep(descriptor)) return false;
    std::optional<InsertedRange> growth = savePlan.GrowthOfMovieSpace(movieSize, ShiftBlockSize(descriptor));
    if (!growth) return false;
    const Extent& room = *savePlan.MovieSpace();
    KeptChunkOffsets offsets(*this);
    bool grown = false;
    try {
        offsets.Move(growth->offset, int64_t(growth->length));
        ChangedBlocks blocks(descriptor, room.start, room.Length() + growth->length, growth);
        uint64_t grownMovieSize = 0;
        if (!WriteMovieIntoSpace(blocks, growth->length, &grownMovieSize) || grownMovieSize != movieSize)
            ThrowError("moov: %" PRIu64 " bytes written, %" PRIu64 " planned", grownMovieSize, movieSize);
        grown = CommitUnderSaveLock(blocks.Regions(), growth);
    } catch (...) {
        offsets.PutBack();
        throw;
    }
    if (!grown) offsets.PutBack();
    return grown;
}

// The tree as changed in memory, written to a new file beside the source (the
// file a symbolic link names) that takes the source's place in one rename:
// what lies before the movie atom and everything behind its old room, byte for
// byte, with the movie atom and room to grow between them. The media keeps its
// order and moves by one distance, which the chunk offsets follow; unread
// sample tables stay unread.
void M4AFile::RewriteMovieFirst(uint64_t movieSize) {
    // Unread tables and the media are copied from the source.
    PutBackFailedSave();
    std::string target = ResolveLinks(fileName);
    // Declared first, so that the new file's stream is closed before its buffer goes.
    std::vector<char> outputBuffer(kCopyPieceSize);
    ReplacementFile newFile;
    if (!newFile.Create(DirectoryOf(target.c_str())))
        ThrowError("cannot create a new file beside %s: %s", target.c_str(), strerror(errno));
    setvbuf(newFile.Stream(), outputBuffer.data(), _IOFBF, outputBuffer.size());
    MovieFirstRewrite layout = savePlan.RewriteAround(movieSize);
    KeptChunkOffsets offsets(*this);
    try {
        offsets.Move(layout.after.start, layout.distance);
        WriteRewrittenFile(newFile.Stream(), movieSize, layout);
        // Another writer's changes since the open would be lost with the old file.
        if (!IsFileAsOpened(file->Descriptor())) ThrowError("%s changed since it was opened", target.c_str());
        ReplaceFile(newFile, target);
    } catch (...) {
        offsets.PutBack();
        throw;
    }
}

void M4AFile::WriteRewrittenFile(FILE* output, uint64_t movieSize, const MovieFirstRewrite& layout) {
    int source = file->Descriptor();
    CopyRange(source, layout.before.start, layout.before.Length(), output);
    M4AAtom* movie = rootAtom->FindAtom("moov");
    FileStream destination(output, false);
    WriteThrough(destination, [&] {
        movie->Write();
        // The distance the media moves was reckoned with this size.
        if (movie->GetEnd() - movie->GetStart() != movieSize)
            ThrowError("moov: %" PRIu64 " bytes written, %" PRIu64 " planned", movie->GetEnd() - movie->GetStart(),
                       movieSize);
        rootAtom->WritePadding(layout.padding);
    });
    CopyRange(source, layout.after.start, layout.after.Length(), output);
    if (fflush(output) != 0) ThrowError("cannot write the new file: %s", strerror(errno));
    CopyOwnerAndMode(source, fileno(output));
}
