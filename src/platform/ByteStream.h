#pragma once
// Where the engine's bytes come from and go to: an open file or a block of
// memory, behind one interface whose position reads and writes share. A stream
// also carries the bit reader's and writer's pending byte, which belongs to the
// bytes around it. Failures are results here; the file object raises them.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

// The byte the bit reader is consuming and the one the bit writer is filling.
struct BitState {
    uint8_t readBitsLeft = 0;
    uint8_t readByte = 0;
    uint8_t writeBitCount = 0;
    uint8_t writeByte = 0;
};

class ByteStream {
public:
    virtual ~ByteStream() = default;

    // False when the position cannot be told or reached.
    virtual bool GetPosition(uint64_t* position) = 0;
    virtual bool SetPosition(uint64_t position) = 0;
    // The bytes read: count, or fewer when the stream ended first, which it then
    // remembers until the next SetPosition; -1 for any other failure.
    virtual int64_t Read(uint8_t* destination, size_t count) = 0;
    // False unless every byte was written.
    virtual bool Write(const uint8_t* source, size_t count) = 0;
    virtual bool GetSize(uint64_t* size) = 0;
    // Whether a read since the last SetPosition met the end.
    virtual bool MetEnd() const = 0;
    virtual void ForgetEnd() = 0;
    // Hands on what is buffered; false when that fails.
    virtual bool Flush() { return true; }
    // Moves past size bytes that the file being saved already holds at offset,
    // when the stream would put them at that very offset of it: they need no
    // copy and no write. False when it cannot, and they must be written.
    virtual bool PassFileBytesInPlace(uint64_t /*offset*/, uint64_t /*size*/) { return false; }
    // Writes, at the position, size bytes of the open file source from offset
    // on, copied by the kernel where it can; the number it copied, the position
    // moved past them. The caller writes the rest.
    virtual uint64_t CopyFromFile(int /*source*/, uint64_t /*offset*/, uint64_t /*size*/) { return 0; }

    // As Read, the position then put back; -1 when either fails.
    int64_t Peek(uint8_t* destination, size_t count);

    BitState bits;
};

// A write into memory that cannot allocate fails like any other write.
template <class Write>
bool WriteInMemory(Write&& write) noexcept {
    try {
        write();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A C stream over a file, for writing a new file whole.
class FileStream final : public ByteStream {
public:
    // closeAtEnd: the stream is this object's, closed with it; else its owner's.
    FileStream(FILE* file, bool closeAtEnd);
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    int Descriptor() const { return fileno(file); }

    bool GetPosition(uint64_t* position) override;
    bool SetPosition(uint64_t position) override;
    int64_t Read(uint8_t* destination, size_t count) override;
    bool Write(const uint8_t* source, size_t count) override;
    bool GetSize(uint64_t* size) override;
    bool MetEnd() const override { return feof_unlocked(file) != 0; }
    void ForgetEnd() override { clearerr_unlocked(file); }
    bool Flush() override { return fflush(file) == 0; }
    uint64_t CopyFromFile(int source, uint64_t offset, uint64_t size) override;

private:
    FILE* file;
    bool closeAtEnd;
};

// Most reads are of one field of a few bytes: those move as one fixed-size copy
// instead of a call.
inline void CopyFieldBytes(uint8_t* destination, const uint8_t* source, size_t count) {
    switch (count) {
        case 1: *destination = *source; return;
        case 2: memcpy(destination, source, 2); return;
        case 4: memcpy(destination, source, 4); return;
        case 8: memcpy(destination, source, 8); return;
        default: memcpy(destination, source, count);
    }
}

// An open file read and written by position on its descriptor, through a
// buffer of its own: no C stream, so no process-wide lock on opening and
// closing, and no call at all for a seek. A read window holds a range of the
// file read in one call and serves the reads and seeks inside it until it
// ends; reads that leave it go through the buffer.
class DescriptorStream final : public ByteStream {
public:
    // closeAtEnd: the descriptor is this object's, closed with it.
    DescriptorStream(int descriptor, bool closeAtEnd) : descriptor(descriptor), closeAtEnd(closeAtEnd) {}
    ~DescriptorStream() override;
    DescriptorStream(const DescriptorStream&) = delete;
    DescriptorStream& operator=(const DescriptorStream&) = delete;

    int Descriptor() const { return descriptor; }

    bool GetPosition(uint64_t* at) override {
        *at = position;
        return true;
    }
    uint64_t Position() const { return position; }
    bool SetPosition(uint64_t at) override;
    int64_t Read(uint8_t* destination, size_t count) override {
        const Block* holder = window.Holds(position, count) ? &window : buffer.Holds(position, count) ? &buffer : nullptr;
        if (!holder) return ReadThroughBuffer(destination, count);
        CopyFieldBytes(destination, holder->At(position), count);
        position += count;
        return int64_t(count);
    }
    bool Write(const uint8_t* source, size_t count) override;
    bool GetSize(uint64_t* size) override;
    bool MetEnd() const override { return metEnd; }
    void ForgetEnd() override { metEnd = false; }
    // Hands on the pending writes and forgets the buffered reads, as fflush does.
    bool Flush() override;

    // Reads [start, end) with at most one read; false, with nothing changed,
    // when a window is open already, the range is empty or it cannot be read.
    bool BeginReadWindow(uint64_t start, uint64_t end);
    // The position stays where the window's reads left off.
    void EndReadWindow() { window = Block(); }
    // The next count bytes where the window holds them, the position moved past
    // them; null otherwise, with nothing read.
    uint8_t* TakeFromWindow(size_t count) {
        if (!window.Holds(position, count)) return nullptr;
        uint8_t* bytes = window.bytes.get() + (position - window.start);
        position += count;
        return bytes;
    }
    // The window's bytes from the position on, count receiving how many; null
    // when the position lies outside the window.
    const uint8_t* WindowFromPosition(size_t* count) const {
        if (!window.Holds(position, 0)) return nullptr;
        *count = window.length - size_t(position - window.start);
        return window.At(position);
    }
    // The next count bytes where the window holds them, the position left; null otherwise.
    const uint8_t* PeekInWindow(size_t count) const {
        return window.Holds(position, count) ? window.At(position) : nullptr;
    }
    // The window's block, which keeps the bytes TakeFromWindow gives.
    const std::shared_ptr<uint8_t[]>& WindowBlock() const { return window.bytes; }

private:
    // Bytes of the file from start on, length of them valid.
    struct Block {
        // Shared: bytes read in place stay with their reader after the window ends.
        std::shared_ptr<uint8_t[]> bytes;
        uint64_t start = 0;
        size_t length = 0;
        bool Holds(uint64_t at, size_t count) const { return at >= start && at - start + count <= length && bytes; }
        const uint8_t* At(uint64_t at) const { return bytes.get() + (at - start); }
    };
    int64_t ReadThroughBuffer(uint8_t* destination, size_t count);
    // Reads up to count bytes at offset; fewer at the end of the file, -1 on failure.
    int64_t ReadAtMost(uint8_t* destination, size_t count, uint64_t offset);
    bool FillBuffer();
    bool WritePending();

    int descriptor;
    bool closeAtEnd;
    uint64_t position = 0;
    bool metEnd = false;
    Block window;
    Block buffer;
    // Written bytes not yet handed on, for the file from pendingStart on.
    std::vector<uint8_t> pending;
    uint64_t pendingStart = 0;
};

// A stream over a growing block of memory that, like a file, can seek back and
// overwrite, and that fills with zeros what a seek past its end skips.
class MemoryStream final : public ByteStream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<uint8_t> contents) : bytes(std::move(contents)) {}

    bool GetPosition(uint64_t* at) override;
    bool SetPosition(uint64_t at) override;
    int64_t Read(uint8_t* destination, size_t count) override;
    bool Write(const uint8_t* source, size_t count) override;
    bool GetSize(uint64_t* size) override;
    bool MetEnd() const override { return metEnd; }
    void ForgetEnd() override { metEnd = false; }

    const std::vector<uint8_t>& Bytes() const { return bytes; }
    std::vector<uint8_t> TakeBytes() { return std::move(bytes); }

private:
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
    bool metEnd = false;
};
