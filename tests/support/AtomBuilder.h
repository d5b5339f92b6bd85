#pragma once
// Test-side helpers: build atom bytes by hand, hold them in a temporary file,
// and run the media tools used as independent readers.
//
//   AtomBuilder b;
//   b.Begin("moov");
//     b.Begin("mvhd").VersionFlags(0, 0).U32(0).U32(0).U32(1000).U32(0);  ...
//     b.End();
//   b.End();
//   TempFile file(b.Bytes());
//
// Atom types are four bytes; a leading "©" in UTF-8 source text stands for the
// single byte A9, so Begin("©nam") writes A9 6E 61 6D.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using ByteVector = std::vector<uint8_t>;

class AtomBuilder {
public:
    // Opens an atom: a 32-bit size placeholder and the type. End patches the size.
    AtomBuilder& Begin(const char* type);
    // Opens an atom in the 64-bit form: size field 1, the type, a 64-bit size.
    AtomBuilder& Begin64(const char* type);
    // Closes the innermost open atom and writes its size over the placeholder.
    AtomBuilder& End();

    AtomBuilder& U8(uint8_t value);
    AtomBuilder& U16(uint16_t value);
    AtomBuilder& U24(uint32_t value);
    AtomBuilder& U32(uint32_t value);
    AtomBuilder& U64(uint64_t value);
    // The version byte and 24-bit flags of a full atom.
    AtomBuilder& VersionFlags(uint8_t version, uint32_t flags);
    AtomBuilder& Raw(const void* data, size_t size);
    AtomBuilder& Raw(const ByteVector& data);
    // The characters of text, without a terminating zero (add U8(0) for one).
    AtomBuilder& Str(const char* text);
    // count zero bytes.
    AtomBuilder& Zeros(size_t count);

    // Everything written so far; all atoms must be closed.
    const ByteVector& Bytes() const;
    size_t Size() const { return bytes.size(); }

    // The four bytes of an atom type, with "©" mapped to A9.
    static std::string AtomType(const char* type);

private:
    struct OpenAtom {
        size_t start;
        bool large;
    };
    ByteVector bytes;
    std::vector<OpenAtom> open;
};

// A file under the system temporary directory, removed on destruction.
class TempFile {
public:
    explicit TempFile(const ByteVector& contents = {}, const char* suffix = ".m4a");
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& Path() const { return path; }
    const char* CPath() const { return path.c_str(); }
    ByteVector Read() const;
    void Write(const ByteVector& contents) const;

private:
    std::string path;
};

ByteVector ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const ByteVector& contents);

// Path of a committed fixture under tests/fixtures/.
std::string FixturePath(const char* name);

// Runs a shell command and returns what it printed on stdout; *status, when
// given, receives its exit status (-1 when it could not be run).
std::string RunCommand(const std::string& command, int* status = nullptr);

// True when the named program is on the PATH.
bool HaveTool(const char* name);
