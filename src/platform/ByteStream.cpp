#include "ByteStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <sys/stat.h>
#include <unistd.h>

#include "FileServices.h"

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

bool FileStream::GetPosition(uint64_t* position) {
    off_t at = ftello(file);
    if (at < 0) return false;
    *position = uint64_t(at);
    return true;
}

bool FileStream::SetPosition(uint64_t position) {
    return position <= uint64_t(INT64_MAX) && fseeko(file, off_t(position), SEEK_SET) == 0;
}

// A failure other than the end of the file is forgotten by the stream once reported.
int64_t FileStream::Read(uint8_t* destination, size_t count) {
    if (count == 0) return 0;
    size_t got = fread(destination, 1, count, file);
    if (got == count || !ferror(file)) return int64_t(got);
    clearerr(file);
    return -1;
}

bool FileStream::Write(const uint8_t* source, size_t count) { return fwrite(source, 1, count, file) == count; }

uint64_t FileStream::CopyFromFile(int source, uint64_t offset, uint64_t size) {
    uint64_t at = 0;
    if (!GetPosition(&at) || fflush(file) != 0) return 0;
    uint64_t copied = CopyInKernel(source, offset, fileno(file), at, size);
    return SetPosition(at + copied) ? copied : 0;
}

bool FileStream::GetSize(uint64_t* size) {
    struct stat status {};
    if (fstat(fileno(file), &status) != 0) return false;
    *size = uint64_t(status.st_size);
    return true;
}

namespace {

// A read of fewer bytes fills the buffer first; writes gather up to as many.
constexpr size_t kStreamBufferBytes = 4096;

// One call, which may bring fewer bytes than asked without meeting the end.
int64_t ReadOnce(int descriptor, uint8_t* destination, size_t count, uint64_t offset) {
    for (;;) {
        ssize_t got = pread(descriptor, destination, count, off_t(offset));
        if (got >= 0 || errno != EINTR) return got;
    }
}

}  // namespace

// Bytes still pending are written as fclose would write them; a caller that
// must know whether they arrived flushes first.
DescriptorStream::~DescriptorStream() {
    WritePending();
    if (closeAtEnd) close(descriptor);
}

bool DescriptorStream::SetPosition(uint64_t at) {
    if (at > uint64_t(INT64_MAX)) return false;
    position = at;
    metEnd = false;
    return true;
}

int64_t DescriptorStream::ReadAtMost(uint8_t* destination, size_t count, uint64_t offset) {
    if (!WritePending()) return -1;
    return ReadUpTo(descriptor, destination, count, offset);
}

bool DescriptorStream::FillBuffer() {
    if (!WritePending()) return false;
    if (!buffer.bytes) buffer.bytes.reset(new (std::nothrow) uint8_t[kStreamBufferBytes]);
    if (!buffer.bytes) return false;
    buffer.length = 0;
    int64_t got = ReadOnce(descriptor, buffer.bytes.get(), kStreamBufferBytes, position);
    if (got < 0) return false;
    buffer.start = position;
    buffer.length = size_t(got);
    return true;
}

// A read that the buffer cannot hold, or that a filled buffer still lacks
// bytes for, goes straight to its destination; what the file then lacks at its
// end is met as the end.
int64_t DescriptorStream::ReadThroughBuffer(uint8_t* destination, size_t count) {
    if (count == 0) return 0;
    int64_t got = -1;
    if (count < kStreamBufferBytes && FillBuffer() && buffer.length >= count) {
        got = int64_t(count);
        memcpy(destination, buffer.bytes.get(), count);
    } else {
        got = ReadAtMost(destination, count, position);
    }
    if (got < 0) return -1;
    position += uint64_t(got);
    if (size_t(got) < count) metEnd = true;
    return got;
}

// Bytes read before a write may be the old ones: the write drops them.
bool DescriptorStream::Write(const uint8_t* source, size_t count) {
    window = Block();
    buffer.length = 0;
    if (!pending.empty() && pendingStart + pending.size() != position && !WritePending()) return false;
    if (count >= kStreamBufferBytes) {
        if (!WritePending() || !WriteWholeAt(descriptor, source, count, position)) return false;
        position += count;
        return true;
    }
    if (pending.empty()) pendingStart = position;
    if (!WriteInMemory([&] { pending.insert(pending.end(), source, source + count); })) return false;
    position += count;
    return pending.size() < kStreamBufferBytes || WritePending();
}

// The file may be written by its descriptor next, as a save does: bytes read
// before would then be stale.
bool DescriptorStream::Flush() {
    buffer.length = 0;
    return WritePending();
}

bool DescriptorStream::WritePending() {
    if (pending.empty()) return true;
    bool written = WriteWholeAt(descriptor, pending.data(), pending.size(), pendingStart);
    pending.clear();
    return written;
}

bool DescriptorStream::GetSize(uint64_t* size) {
    struct stat status {};
    if (!WritePending() || fstat(descriptor, &status) != 0) return false;
    *size = uint64_t(status.st_size);
    return true;
}

// The buffer often holds the range already: the top-level walk read it when it
// met the range's header.
bool DescriptorStream::BeginReadWindow(uint64_t start, uint64_t end) {
    if (window.bytes || end <= start) return false;
    if (buffer.Holds(start, size_t(end - start))) {
        window = std::move(buffer);
        buffer = Block();
        return true;
    }
    size_t size = size_t(end - start);
    Block read;
    read.bytes.reset(new (std::nothrow) uint8_t[size]);
    if (!read.bytes) return false;
    // What the buffer holds of the range's start is not read again.
    size_t held = buffer.Holds(start, 0) ? std::min(size, size_t(buffer.start + buffer.length - start)) : 0;
    if (held > 0) memcpy(read.bytes.get(), buffer.At(start), held);
    if (ReadAtMost(read.bytes.get() + held, size - held, start + held) != int64_t(size - held)) return false;
    read.start = start;
    read.length = size;
    window = std::move(read);
    return true;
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
