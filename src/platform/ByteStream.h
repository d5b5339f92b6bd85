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
#include <optional>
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

// A C stream over an open file. A read window holds a range of the file read
// in one call, and serves the reads and seeks inside it until it ends; reads
// that leave it go to the file.
class FileStream final : public ByteStream {
public:
    // closeAtEnd: the stream is this object's, closed with it; else its owner's.
    FileStream(FILE* file, bool closeAtEnd);
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    int Descriptor() const { return fileno(file); }

    // Reads and seeks inside a window cost no call to the C library.
    bool GetPosition(uint64_t* position) override {
        if (!window) return TellFile(position);
        *position = window->position;
        return true;
    }
    bool SetPosition(uint64_t position) override;
    int64_t Read(uint8_t* destination, size_t count) override {
        if (!window || !window->Holds(count)) return ReadOutsideWindow(destination, count);
        memcpy(destination, window->bytes.get() + (window->position - window->start), count);
        window->position += count;
        return int64_t(count);
    }
    bool Write(const uint8_t* source, size_t count) override;
    bool GetSize(uint64_t* size) override;
    bool MetEnd() const override { return feof_unlocked(file) != 0; }
    void ForgetEnd() override { clearerr_unlocked(file); }
    bool Flush() override { return fflush(file) == 0; }

    // Reads [start, end) with one read; false, with nothing changed, when a
    // window is open already, the range is empty or it cannot be read.
    bool BeginReadWindow(uint64_t start, uint64_t end);
    // Puts the file where the window's reads left off; false when it cannot.
    bool EndReadWindow();
    void DropReadWindow() { window.reset(); }

private:
    struct ReadWindow {
        std::unique_ptr<uint8_t[]> bytes;
        uint64_t start;
        uint64_t end;
        uint64_t position;
        bool Holds(size_t count) const { return position >= start && position + count <= end; }
    };
    bool TellFile(uint64_t* position);
    bool Seek(uint64_t position);
    int64_t ReadFile(uint8_t* destination, size_t count);
    int64_t ReadOutsideWindow(uint8_t* destination, size_t count);

    FILE* file;
    bool closeAtEnd;
    std::optional<ReadWindow> window;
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
