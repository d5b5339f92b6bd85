/*
 * Builds MP4 atoms byte by byte in memory and gives tests temporary files, fixtures and shell
 * commands to use them with. Begin writes an atom header with a provisional size and remembers
 * where it starts; End fills in the size of the innermost open atom, so atoms nest like brackets
 * and must be closed before Bytes is called. The number writers all come down to U8 and give
 * big-endian output. Failures of the builder and of file access are thrown as standard exceptions,
 * while RunCommand reports through its status.
 */
#include "AtomBuilder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

std::string AtomBuilder::AtomType(const char* type) {
    std::string text(type);
    if (text.compare(0, 2, "\xC2\xA9") == 0) text.replace(0, 2, "\xA9");
    if (text.size() != 4) throw std::invalid_argument("atom type must be four bytes: " + text);
    return text;
}

AtomBuilder& AtomBuilder::Begin(const char* type) {
    // The type is checked before anything is stored, so a bad one throws with the builder
    // unchanged.
    std::string checked = AtomType(type);
    open.push_back({bytes.size(), false});
    return U32(0).Str(checked.c_str());
}

AtomBuilder& AtomBuilder::Begin64(const char* type) {
    std::string checked = AtomType(type);
    open.push_back({bytes.size(), true});
    // A 32-bit size of 1 says that the real size follows the type as 64 bits. That field is at
    // offset 8 from the start of the atom, where End fills it in.
    return U32(1).Str(checked.c_str()).U64(0);
}

AtomBuilder& AtomBuilder::End() {
    if (open.empty()) throw std::logic_error("AtomBuilder::End without Begin");
    OpenAtom atom = open.back();
    open.pop_back();
    // The size counts the header as well: an atom with one U32 in it is 8 + 4 = 12 bytes.
    uint64_t size = bytes.size() - atom.start;
    size_t field = atom.large ? atom.start + 8 : atom.start;
    int width = atom.large ? 8 : 4;
    if (!atom.large && size > UINT32_MAX) throw std::length_error("atom too large for a 32-bit size");
    // The highest byte goes first. With a width of 4 the shifts are 24, 16, 8 and 0, so 12 is
    // written as 0, 0, 0, 12.
    for (int i = 0; i < width; i++) bytes[field + i] = uint8_t(size >> (8 * (width - 1 - i)));
    return *this;
}

AtomBuilder& AtomBuilder::U8(uint8_t value) {
    bytes.push_back(value);
    return *this;
}

AtomBuilder& AtomBuilder::U16(uint16_t value) { return U8(uint8_t(value >> 8)).U8(uint8_t(value)); }
AtomBuilder& AtomBuilder::U24(uint32_t value) { return U8(uint8_t(value >> 16)).U16(uint16_t(value)); }
AtomBuilder& AtomBuilder::U32(uint32_t value) { return U16(uint16_t(value >> 16)).U16(uint16_t(value)); }
AtomBuilder& AtomBuilder::U64(uint64_t value) { return U32(uint32_t(value >> 32)).U32(uint32_t(value)); }

AtomBuilder& AtomBuilder::VersionFlags(uint8_t version, uint32_t flags) { return U8(version).U24(flags); }

AtomBuilder& AtomBuilder::Raw(const void* data, size_t size) {
    const uint8_t* first = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), first, first + size);
    return *this;
}

AtomBuilder& AtomBuilder::Raw(const ByteVector& data) { return Raw(data.data(), data.size()); }

// The terminating zero is not written.
AtomBuilder& AtomBuilder::Str(const char* text) { return Raw(text, strlen(text)); }

AtomBuilder& AtomBuilder::Zeros(size_t count) {
    bytes.insert(bytes.end(), count, 0);
    return *this;
}

const ByteVector& AtomBuilder::Bytes() const {
    // An atom still open has only its provisional size, so the bytes are not handed out yet.
    if (!open.empty()) throw std::logic_error("AtomBuilder::Bytes with an atom still open");
    return bytes;
}

TempFile::TempFile(const ByteVector& contents, const char* suffix) {
    const char* directory = getenv("TMPDIR");
    std::string pattern = std::string(directory && *directory ? directory : "/tmp") + "/m4a-test-XXXXXX" + suffix;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemps creates the file and replaces the X's in place, hence the writable copy of the
    // pattern. It needs the suffix length to find them.
    int descriptor = mkstemps(name.data(), int(strlen(suffix)));
    if (descriptor < 0) throw std::runtime_error("cannot create a temporary file");
    close(descriptor);
    path = name.data();
    Write(contents);
}

TempFile::~TempFile() { remove(path.c_str()); }

ByteVector TempFile::Read() const { return ReadFileBytes(path); }

void TempFile::Write(const ByteVector& contents) const { WriteFileBytes(path, contents); }

// In one read: files of several megabytes are read often by the save tests.
ByteVector ReadFileBytes(const std::string& path) {
    // Opened at its end, the stream's position is the file size, so the buffer can be allocated
    // once.
    std::ifstream stream(path, std::ios::binary | std::ios::ate);
    if (!stream) throw std::runtime_error("cannot read " + path);
    ByteVector bytes(size_t(stream.tellg()));
    stream.seekg(0);
    stream.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!stream) throw std::runtime_error("cannot read " + path);
    return bytes;
}

void WriteFileBytes(const std::string& path, const ByteVector& contents) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(contents.data()), std::streamsize(contents.size()));
    if (!stream) throw std::runtime_error("cannot write " + path);
}

std::string FixturePath(const char* name) {
    return std::string(M4A_SOURCE_DIR) + "/tests/fixtures/" + name;
}

// Returns what the command writes to standard output. The status, which may be null, gets the exit
// code, or -1 if the command could not be started or did not exit normally.
std::string RunCommand(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (status) *status = -1;
        return output;
    }
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
    int result = pclose(pipe);
    if (status) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return output;
}

bool HaveTool(const char* name) {
    int status = 0;
    // The name is placed between single quotes, so it must not contain one itself.
    RunCommand(std::string("command -v '") + name + "' >/dev/null 2>&1", &status);
    return status == 0;
}
