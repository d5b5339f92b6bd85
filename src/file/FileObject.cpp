// The file object's own life: construction, destruction, opening and closing the
// stream, the file size and the write guard.

#include <sys/stat.h>

#include "../atoms/M4AAtom.h"
#include "../platform/Platform.h"
#include "../tracks/M4ATrack.h"
#include "M4AFile.h"

M4AFile::M4AFile() = default;

// The stream is not closed here: every owner closes it before destroying the object.
M4AFile::~M4AFile() {
    M4AFree(fileName);
    delete rootAtom;
    delete movieCover;
    for (uint32_t i = 0; i < tracks.GetCount(); i++) delete tracks[i];
}

bool M4AFile::Open(const char* modeString) {
    if (file || !fileName) {
        errorCode = kErrorOpenFailed;
        return false;
    }
    // Only a regular file: a FIFO or a device would block the open or the reads.
    file = OpenRegularFile(fileName, modeString);
    if (!file) {
        errorCode = kErrorOpenFailed;
        return false;
    }
    if (mode != 'r') {
        sizeAtOpen = fileSize = 0;
        return true;
    }
    struct stat status {};
    if (fstat(fileno(file), &status) != 0) {
        errorCode = kErrorFileStatusFailed;
        return false;
    }
    sizeAtOpen = fileSize = uint64_t(status.st_size);
    return true;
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

void M4AFile::CheckWritable(const char*) {
    if (mode != 'r') return;
    errorCode = kErrorReadOnlyHandle;
    ThrowBareError();
}

void M4AFile::SetFileName(const char* name) {
    char* copy = M4AStrdup(name);
    M4AFree(fileName);
    fileName = copy;
}
