// Serialising atoms into memory: what a write puts on the file object's stream
// lands in a vector instead, which grows in place, so that a movie atom of
// megabytes is neither zero-filled nor copied on its way out.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "ChangedBlocks.h"
#include "M4AFile.h"

namespace {

// A stream over a vector that, like a file, can seek back and overwrite.
struct VectorStream {
    std::vector<uint8_t>& bytes;
    size_t position = 0;
};

void WriteAt(VectorStream& stream, const uint8_t* source, size_t size) {
    std::vector<uint8_t>& bytes = stream.bytes;
    if (stream.position > bytes.size()) bytes.resize(stream.position);
    size_t overwritten = std::min(size, bytes.size() - stream.position);
    std::copy_n(source, overwritten, bytes.begin() + std::ptrdiff_t(stream.position));
    bytes.insert(bytes.end(), source + overwritten, source + size);
    stream.position += size;
}

ssize_t WriteToVector(void* cookie, const char* data, size_t size) {
    return WriteOrFail(size, [&] {
        WriteAt(*static_cast<VectorStream*>(cookie), reinterpret_cast<const uint8_t*>(data), size);
    });
}

int SeekInVector(void* cookie, off64_t* offset, int whence) {
    VectorStream& stream = *static_cast<VectorStream*>(cookie);
    uint64_t target = 0;
    if (!SeekTarget(whence, *offset, stream.position, stream.bytes.size(), &target)) return -1;
    stream.position = size_t(target);
    *offset = off64_t(target);
    return 0;
}

}  // namespace

void M4AFile::WriteThrough(FILE* stream, const std::function<void()>& write) {
    FILE* previous = file;
    file = stream;
    try {
        write();
    } catch (...) {
        file = previous;
        throw;
    }
    file = previous;
    if (fflush(stream) != 0) ThrowError("cannot write: %s", strerror(errno));
}

std::vector<uint8_t> M4AFile::SerialiseInMemory(const std::function<void()>& write) {
    std::vector<uint8_t> bytes;
    VectorStream target{bytes};
    FILE* memory = fopencookie(&target, "w", cookie_io_functions_t{nullptr, WriteToVector, SeekInVector, nullptr});
    if (!memory) ThrowError("cannot make a stream in memory: %s", strerror(errno));
    try {
        WriteThrough(memory, write);
    } catch (...) {
        fclose(memory);
        throw;
    }
    fclose(memory);
    return bytes;
}
