// Serialising atoms into memory: what a write puts on the file object's stream
// lands in a vector instead, which grows in place, so that a movie atom of
// megabytes is neither zero-filled nor copied on its way out.

#include <algorithm>
#include <cstring>
#include <vector>

#include "M4AFile.h"

namespace {

// A stream over a vector that, like a file, can seek back and overwrite.
struct VectorStream {
    std::vector<uint8_t>& bytes;
    size_t position = 0;
};

ssize_t WriteToVector(void* cookie, const char* data, size_t size) {
    VectorStream& stream = *static_cast<VectorStream*>(cookie);
    std::vector<uint8_t>& bytes = stream.bytes;
    if (stream.position > bytes.size()) bytes.resize(stream.position);
    size_t overwritten = std::min(size, bytes.size() - stream.position);
    memcpy(bytes.data() + stream.position, data, overwritten);
    bytes.insert(bytes.end(), data + overwritten, data + size);
    stream.position += size;
    return ssize_t(size);
}

int SeekInVector(void* cookie, off64_t* offset, int whence) {
    VectorStream& stream = *static_cast<VectorStream*>(cookie);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(stream.position) : int64_t(stream.bytes.size());
    if (base + *offset < 0) return -1;
    stream.position = size_t(base + *offset);
    *offset = off64_t(stream.position);
    return 0;
}

}  // namespace

std::vector<uint8_t> M4AFile::SerialiseInMemory(const std::function<void()>& write, size_t expectedSize) {
    std::vector<uint8_t> bytes;
    bytes.reserve(expectedSize);
    VectorStream target{bytes};
    cookie_io_functions_t functions{nullptr, WriteToVector, SeekInVector, nullptr};
    FILE* memory = fopencookie(&target, "w", functions);
    if (!memory) ThrowBareError();
    FILE* stream = file;
    file = memory;
    try {
        write();
    } catch (...) {
        file = stream;
        fclose(memory);
        throw;
    }
    file = stream;
    bool flushed = fflush(memory) == 0;
    fclose(memory);
    if (!flushed) ThrowBareError();
    return bytes;
}
