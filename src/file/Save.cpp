// Saving on close. The new movie atom is serialised in memory first, then the
// few regions it touches are written in place. Before anything is written the
// original bytes of those regions are kept, so a failed write is undone and the
// file is left as it was.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include "../atoms/M4AAtom.h"
#include "../platform/Platform.h"
#include "../tracks/M4ATrack.h"
#include "M4AFile.h"

namespace {

struct Region {
    uint64_t offset;
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> FreeAtomHeader(uint64_t totalSize) {
    if (totalSize > 0xFFFFFFFFu) ThrowBareError();
    uint32_t size = uint32_t(totalSize);
    return {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size), 'f', 'r', 'e', 'e'};
}

// Runs a positional read or write until the whole length has moved.
template <class Byte, class Transfer>
bool TransferAll(Transfer transfer, int descriptor, Byte* data, size_t length, uint64_t offset) {
    while (length > 0) {
        ssize_t moved = transfer(descriptor, data, length, off_t(offset));
        if (moved < 0 && errno == EINTR) continue;
        if (moved <= 0) return false;
        data += moved;
        length -= size_t(moved);
        offset += uint64_t(moved);
    }
    return true;
}

bool WriteAll(int descriptor, const uint8_t* data, size_t length, uint64_t offset) {
    return TransferAll(pwrite, descriptor, data, length, offset);
}

bool ReadAll(int descriptor, uint8_t* data, size_t length, uint64_t offset) {
    return TransferAll(pread, descriptor, data, length, offset);
}

// The original bytes under each region, as far as the old file reaches.
std::vector<Region> KeepOriginals(int descriptor, const std::vector<Region>& writes, uint64_t originalSize) {
    std::vector<Region> originals;
    for (const Region& write : writes) {
        if (write.offset >= originalSize) continue;
        uint64_t length = std::min<uint64_t>(write.bytes.size(), originalSize - write.offset);
        Region original{write.offset, std::vector<uint8_t>(size_t(length))};
        if (!ReadAll(descriptor, original.bytes.data(), original.bytes.size(), original.offset)) ThrowBareError();
        originals.push_back(std::move(original));
    }
    return originals;
}

bool WriteRegions(int descriptor, const std::vector<Region>& regions) {
    for (const Region& region : regions) {
        if (!WriteAll(descriptor, region.bytes.data(), region.bytes.size(), region.offset)) return false;
    }
    return true;
}

}  // namespace

void M4AFile::Close() {
    if (mode == 'w') {
        SetIntegerProperty("moov.mvhd.modificationTime", GetMp4Time());
        Save();
    }
    CloseStream();
}

std::vector<uint8_t> M4AFile::SerialiseMovieTail() {
    char* buffer = nullptr;
    size_t length = 0;
    FILE* memory = open_memstream(&buffer, &length);
    if (!memory) ThrowBareError();
    FILE* stream = file;
    file = memory;
    try {
        M4ARootAtom* root = static_cast<M4ARootAtom*>(rootAtom);
        rootAtom->GetChildAtom(root->IndexOfLastMdat())->BeginWrite();
        root->FinishWrite();
    } catch (...) {
        file = stream;
        fclose(memory);
        free(buffer);
        throw;
    }
    file = stream;
    bool flushed = fflush(memory) == 0;
    std::vector<uint8_t> bytes(buffer, buffer + length);
    fclose(memory);
    free(buffer);
    if (!flushed) ThrowBareError();
    return bytes;
}

void M4AFile::Save() {
    for (uint32_t i = 0; i < tracks.GetCount(); i++) {
        if (tracks[i]) tracks[i]->Finish();
    }
    std::vector<Region> writes;
    if (movieCover) writes.push_back({movieCover->GetStart(), FreeAtomHeader(movieCover->GetSize() + 8)});
    writes.push_back({writePosition, SerialiseMovieTail()});
    uint64_t end = writePosition + writes.back().bytes.size();
    if (end < sizeAtOpen) {
        uint64_t gap = sizeAtOpen - end;
        writes.push_back({end, FreeAtomHeader(gap >= 8 ? gap : 8)});
    }

    if (fflush(file) != 0) ThrowBareError();
    int descriptor = fileno(file);
    std::vector<Region> originals = KeepOriginals(descriptor, writes, sizeAtOpen);
    if (!WriteRegions(descriptor, writes) || fsync(descriptor) != 0) {
        WriteRegions(descriptor, originals);
        if (ftruncate(descriptor, off_t(sizeAtOpen)) != 0) ThrowBareError();
        ThrowBareError();
    }
    const Region& last = writes.back();
    SetPosition(last.offset + last.bytes.size());
}
