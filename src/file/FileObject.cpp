// The file object's own life: construction, destruction, opening and closing the
// stream, the locks that keep writers apart, the file size and the write guard.

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <stdio_ext.h>

#include "../atoms/M4AAtom.h"
#include "../platform/Platform.h"
#include "../tracks/M4ATrack.h"
#include "M4AFile.h"

M4AFile::M4AFile() = default;

// The stream is not closed here: every owner closes it before destroying the object.
M4AFile::~M4AFile() {
    M4AFree(fileName);
    delete rootAtom;
    for (uint32_t i = 0; i < tracks.GetCount(); i++) delete tracks[i];
}

bool M4AFile::Open(const char* modeString) {
    if (file || !fileName) {
        Refuse(kErrorOpenFailed, file ? "a stream is open already" : "no file is named");
        return false;
    }
    // Only a regular file: a FIFO or a device would block the open or the reads.
    file = OpenRegularFile(fileName, modeString);
    if (!file) {
        Refuse(kErrorOpenFailed, strerror(errno));
        return false;
    }
    // One handle is used by one thread at a time: its stream needs no lock of its own.
    __fsetlocking(file, FSETLOCKING_BYCALLER);
    if (mode != 'r') {
        sizeAtOpen = fileSize = 0;
        return true;
    }
    if (!GuardAgainstOtherSaves(strchr(modeString, '+') != nullptr)) return false;
    if (!ReadIdentity(fileno(file), &identityAtOpen)) return Refuse(kErrorFileStatusFailed, strerror(errno));
    sizeAtOpen = fileSize = identityAtOpen.size;
    return true;
}

// A handle for modification excludes every other one at once; a read waits a
// while for a running save. Both first roll back a save that did not finish.
bool M4AFile::GuardAgainstOtherSaves(bool writable) {
    int descriptor = fileno(file);
    if (writable && !TryLockByte(descriptor, kWriterLockOffset, true))
        return Refuse(kErrorFileLocked, "another handle has it open for modification");
    Recovery recovery = writable ? RollBackHotJournal(fileName, descriptor) : RollBackHotJournalIfUnowned(fileName);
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
    if (!file || futimens(fileno(file), times) != 0) return false;
    return ReadIdentity(fileno(file), &identityAtOpen);
}

void M4AFile::EndSharedRead() {
    if (file) UnlockAfterReading(fileno(file));
    holdsSaveLock = false;
}

void M4AFile::ReadLater(FILE* stream, const std::function<void()>& read) {
    int descriptor = fileno(stream);
    bool lockHere = !holdsSaveLock;
    if (lockHere && !LockForReading(descriptor)) {
        ThrowCodedError(kErrorFileLocked, "%s: another handle is saving the file", fileName);
    }
    FileIdentity now;
    bool unchanged = ReadIdentity(descriptor, &now) && IsUnchanged(identityAtOpen, now);
    try {
        if (!unchanged) ThrowError("%s: changed since it was opened, so its tables are not read", fileName);
        read();
    } catch (...) {
        if (lockHere) UnlockAfterReading(descriptor);
        throw;
    }
    if (lockHere) UnlockAfterReading(descriptor);
}

bool M4AFile::IsFileAsOpened(int descriptor) {
    FileIdentity now, named;
    if (!ReadIdentity(descriptor, &now) || !IsUnchanged(identityAtOpen, now)) return false;
    if (!ReadIdentityOfPath(savePath.c_str(), &named) || !IsSameFile(named, now)) return false;
    std::vector<uint8_t> header(movieHeaderAtOpen.size());
    return ReadAt(descriptor, header.data(), header.size(), movieStartAtOpen) && header == movieHeaderAtOpen;
}

void M4AFile::CloseStream() {
    if (!file) return;
    fclose(file);
    file = nullptr;
}

uint64_t M4AFile::GetSize() {
    if (mode == 'w' && file) fileSize = GetPosition();
    return fileSize;
}

void M4AFile::CheckWritable(const char* operation) {
    if (mode != 'r') return;
    ThrowCodedError(kErrorReadOnlyHandle, "%s: the file was opened for reading only", operation);
}

void M4AFile::SetFileName(const char* name) {
    char* copy = M4AStrdup(name);
    M4AFree(fileName);
    fileName = copy;
}
