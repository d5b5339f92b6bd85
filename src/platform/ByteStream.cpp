#include "ByteStream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <sys/stat.h>
#include <unistd.h>

int64_t ByteStream::Peek(uint8_t* destination, size_t count) {
    uint64_t position = 0;
    if (!GetPosition(&position)) return -1;
    int64_t got = Read(destination, count);
    return SetPosition(position) ? got : -1;
}

FileStream::FileStream(FILE* file, bool closeAtEnd) : file(file), closeAtEnd(closeAtEnd) {}

FileStream::~FileStream() {
    if (closeAtEnd) fclose(file);
}

bool FileStream::TellFile(uint64_t* position) {
    off_t at = ftello(file);
    if (at < 0) return false;
    *position = uint64_t(at);
    return true;
}

bool FileStream::SetPosition(uint64_t position) {
    if (position > uint64_t(INT64_MAX)) return false;
    if (!window) return Seek(position);
    window->position = position;
    // A seek forgets that the end of the file was met, as fseeko does.
    clearerr_unlocked(file);
    return true;
}

bool FileStream::Seek(uint64_t position) { return fseeko(file, off_t(position), SEEK_SET) == 0; }

// A failure other than the end of the file is forgotten by the stream once reported.
int64_t FileStream::ReadFile(uint8_t* destination, size_t count) {
    if (count == 0) return 0;
    size_t got = fread(destination, 1, count, file);
    if (got == count || !ferror(file)) return int64_t(got);
    clearerr(file);
    return -1;
}

// Bytes outside the window come from the file, which then also meets its end
// as an ordinary read would.
int64_t FileStream::ReadOutsideWindow(uint8_t* destination, size_t count) {
    if (!window) return ReadFile(destination, count);
    if (!Seek(window->position)) return -1;
    int64_t got = ReadFile(destination, count);
    if (got > 0) window->position += uint64_t(got);
    return got;
}

bool FileStream::Write(const uint8_t* source, size_t count) { return fwrite(source, 1, count, file) == count; }

bool FileStream::GetSize(uint64_t* size) {
    struct stat status {};
    if (fstat(fileno(file), &status) != 0) return false;
    *size = uint64_t(status.st_size);
    return true;
}

bool FileStream::BeginReadWindow(uint64_t start, uint64_t end) {
    if (window || end <= start) return false;
    size_t size = size_t(end - start);
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size]);
    if (!bytes || pread(fileno(file), bytes.get(), size, off_t(start)) != ssize_t(size)) return false;
    uint64_t position = 0;
    if (!GetPosition(&position)) return false;
    window = ReadWindow{std::move(bytes), start, end, position};
    return true;
}

bool FileStream::EndReadWindow() {
    if (!window) return true;
    uint64_t position = window->position;
    window.reset();
    return Seek(position);
}

bool MemoryStream::GetPosition(uint64_t* at) {
    *at = position;
    return true;
}

bool MemoryStream::SetPosition(uint64_t at) {
    position = at;
    metEnd = false;
    return true;
}

int64_t MemoryStream::Read(uint8_t* destination, size_t count) {
    uint64_t left = position < bytes.size() ? bytes.size() - position : 0;
    size_t got = size_t(std::min<uint64_t>(count, left));
    if (got > 0) memcpy(destination, bytes.data() + position, got);
    position += got;
    if (got < count) metEnd = true;
    return int64_t(got);
}

// The vector grows in place: a movie atom of megabytes is neither zero-filled
// nor copied on its way in.
bool MemoryStream::Write(const uint8_t* source, size_t count) {
    return WriteInMemory([&] {
        if (position > bytes.size()) bytes.resize(size_t(position));
        size_t overwritten = std::min<size_t>(count, bytes.size() - size_t(position));
        std::copy_n(source, overwritten, bytes.begin() + std::ptrdiff_t(position));
        bytes.insert(bytes.end(), source + overwritten, source + count);
        position += count;
    });
}

bool MemoryStream::GetSize(uint64_t* size) {
    *size = bytes.size();
    return true;
}
