// Serialising atoms into memory: what a write puts where the file object writes
// lands in a memory stream instead, so that a save can compare and journal it
// before anything reaches the file.

#include "M4AFile.h"

void M4AFile::WriteThrough(ByteStream& stream, const std::function<void()>& write) {
    {
        ScopedStream writing(*this, stream);
        write();
    }
    if (!stream.Flush()) ThrowError("cannot write: %s", strerror(errno));
}

std::vector<uint8_t> M4AFile::SerialiseInMemory(const std::function<void()>& write) {
    MemoryStream memory;
    WriteThrough(memory, write);
    return memory.TakeBytes();
}
