// The file object's own life: construction, destruction, opening and closing the
// stream, the locks that keep writers apart, the file size and the write guard.

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/stat.h>
#include <unistd.h>

#include "../atoms/M4AAtom.h"
#include "../platform/Platform.h"
#include "../properties/OwnedBlock.h"
#include "../tracks/M4ATrack.h"
#include "M4AFile.h"

namespace {

// A copy of the file's own bytes moves through a block of this size.
constexpr uint64_t kCopyPieceBytes = 256 * 1024;

// Only a regular file: a FIFO or a device would block the open or the reads.
// Null when the file cannot be opened; opened tells what the open learnt.
std::unique_ptr<DescriptorStream> OpenFileStream(const char* name, const char* modeString, OpenedRegularFile* opened) {
    *opened = OpenRegularFile(name, modeString);
    if (opened->descriptor < 0) return nullptr;
    std::unique_ptr<DescriptorStream> stream(new (std::nothrow) DescriptorStream(opened->descriptor, true));
    if (!stream) close(opened->descriptor);
    return stream;
}

}  // namespace

M4AFile::M4AFile() = default;

// Every owner closes the stream before destroying the object; one left open
// closes with it.
// A tree from the arena that holds no heap memory goes with the arena, its
// objects unvisited; heap memory alive anywhere may be the tree's, and then
// every object is destroyed.
M4AFile::~M4AFile() {
    free(fileName);
    bool arenaTakesTree = rootAtom && M4AArenaObject::IsFromArena(rootAtom) && !M4ATaggedHeapMemoryIsAlive();
    if (!arenaTakesTree) delete rootAtom;
    for (uint32_t i = 0; i < tracks.GetCount(); i++) delete tracks[i];
}

bool M4AFile::Open(const char* modeString) {
    if (file || !fileName) {
        Refuse(kErrorOpenFailed, file ? "a stream is open already" : "no file is named");
        return false;
    }
    OpenedRegularFile opened;
    file = OpenFileStream(fileName, modeString, &opened);
    if (!file) {
        Refuse(kErrorOpenFailed, strerror(errno));
        return false;
    }
    if (mode != 'r') {
        sizeAtOpen = fileSize = 0;
        return true;
    }
    bool rolledBack = false;
    if (!GuardAgainstOtherSaves(strchr(modeString, '+') != nullptr, opened.namedByLink, &rolledBack)) return false;
    // A roll-back changed the file after it was opened.
    identityAtOpen = opened.identity;
    if (rolledBack && !ReadIdentity(file->Descriptor(), &identityAtOpen))
        return Refuse(kErrorFileStatusFailed, strerror(errno));
    sizeAtOpen = fileSize = identityAtOpen.size;
    return true;
}

// A handle for modification excludes every other one at once; a read waits a
// while for a running save. Both first roll back a save that did not finish.
bool M4AFile::GuardAgainstOtherSaves(bool writable, bool namedByLink, bool* rolledBack) {
    int descriptor = file->Descriptor();
    if (writable && !TryLockByte(descriptor, kWriterLockOffset, true))
        return Refuse(kErrorFileLocked, "another handle has it open for modification");
    std::string journal = JournalPathFor(fileName, namedByLink);
    Recovery recovery = writable ? RollBackHotJournal(journal, descriptor)
                                 : RollBackHotJournalIfUnowned(fileName, journal);
    *rolledBack = recovery == Recovery::RolledBack;
    if (recovery == Recovery::Busy) return Refuse(kErrorFileLocked, "another handle is saving it");
    if (recovery == Recovery::Failed)
        return Refuse(kErrorOpenFailed, "a save that did not finish cannot be rolled back");
    if (!writable && !LockForReading(descriptor)) return Refuse(kErrorFileLocked, "another handle is saving it");
    holdsSaveLock = !writable;
    return true;
}

bool M4AFile::Refuse(uint16_t code, const std::string& detail) {
    SetErrorCode(code);
    errorDetail = detail;
    return false;
}

void M4AFile::RecordError(const M4AError* error) noexcept {
    if (error && error->code != kErrorNone) errorCode = uint16_t(error->code);
    try {
        errorDetail = DescribeError(error);
    } catch (...) {
        errorDetail.clear();
    }
}

bool M4AFile::RestoreTimes(const struct timespec times[2]) {
    if (!file || futimens(file->Descriptor(), times) != 0) return false;
    return ReadIdentity(file->Descriptor(), &identityAtOpen);
}

void M4AFile::EndSharedRead() {
    if (file) UnlockAfterReading(file->Descriptor());
    holdsSaveLock = false;
}

void M4AFile::ReadLater(const std::function<void()>& read) {
    if (!file) ThrowError("no stream is open");
    int descriptor = file->Descriptor();
    bool lockHere = !holdsSaveLock;
    if (lockHere && !LockForReading(descriptor)) {
        ThrowCodedError(kErrorFileLocked, "%s: another handle is saving the file", fileName);
    }
    FileIdentity now;
    bool unchanged = ReadIdentity(descriptor, &now) && IsUnchanged(identityAtOpen, now);
    try {
        if (!unchanged) ThrowError("%s: changed since it was opened, so its tables are not read", fileName);
        ReadFromFile(read);
    } catch (...) {
        if (lockHere) UnlockAfterReading(descriptor);
        throw;
    }
    if (lockHere) UnlockAfterReading(descriptor);
}

void M4AFile::ReadFromFile(const std::function<void()>& read) {
    ScopedStream reading(*this, *file);
    uint64_t position = GetPosition();
    try {
        read();
    } catch (...) {
        file->SetPosition(position);
        throw;
    }
    SetPosition(position);
}

void M4AFile::WriteFileBytes(uint64_t offset, uint64_t size) {
    ByteStream& destination = RequireStream();
    if (destination.PassFileBytesInPlace(offset, size)) return;
    ReadLater([&] {
        uint64_t done = destination.CopyFromFile(file->Descriptor(), offset, size);
        if (done == size) return;
        OwnedBlock block(size_t(std::min(size - done, kCopyPieceBytes)));
        SetPosition(offset + done);
        while (done < size) {
            uint32_t piece = uint32_t(std::min(size - done, kCopyPieceBytes));
            if (ReadBytes(block.Get(), piece) != piece || !destination.Write(block.Get(), piece))
                ThrowError("cannot copy %u bytes from offset %" PRIu64 " of the file", piece, offset + done);
            done += piece;
        }
    });
}

bool M4AFile::IsFileAsOpened(int descriptor) {
    FileIdentity now, named;
    if (!ReadIdentity(descriptor, &now) || !IsUnchanged(identityAtOpen, now)) return false;
    if (!ReadIdentityOfPath(savePath.c_str(), &named) || !IsSameFile(named, now)) return false;
    std::vector<uint8_t> header(movieHeaderAtOpen.size());
    return ReadAt(descriptor, header.data(), header.size(), movieStartAtOpen) && header == movieHeaderAtOpen;
}

void M4AFile::CloseStream() { file.reset(); }

uint64_t M4AFile::GetSize() {
    if (mode == 'w' && Current()) fileSize = GetPosition();
    return fileSize;
}

void M4AFile::CheckWritable(const char* operation) {
    if (mode != 'r') return;
    ThrowCodedError(kErrorReadOnlyHandle, "%s: the file was opened for reading only", operation);
}

// From malloc itself: tagged heap memory alive for the handle's life would
// have every tree torn down object by object.
void M4AFile::SetFileName(const char* name) {
    char* copy = name ? strdup(name) : nullptr;
    if (name && !copy) ThrowError("out of memory: the file name %.200s cannot be kept", name);
    free(fileName);
    fileName = copy;
}
