#pragma once
// Helpers for the layout optimization tests: scratch directories, the top-level
// layout of a file, every chunk of every trak as the file's tables locate it,
// and the media tools' view of a file.

#include <string>
#include <vector>

#include "AtomBuilder.h"

// A fresh directory below base, removed with its contents on destruction.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& base = "/tmp");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& Path() const { return path; }
    std::string File(const std::string& name) const { return path + "/" + name; }
    std::vector<std::string> Entries() const;

private:
    std::string path;
};

// Runs the rest of a scope in another working directory.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& path);
    ~WorkingDirectory();

private:
    std::string previous;
};

// Types of the top-level atoms, in file order.
std::vector<std::string> TopLevelTypes(const ByteVector& image);

// Per trak, in file order (hint traks included): where each chunk starts and its bytes.
struct TrakChunks {
    std::vector<uint64_t> offsets;
    std::vector<ByteVector> bytes;
};
std::vector<TrakChunks> ReadAllChunks(const std::string& path);

// Decoded-stream digest of every stream; empty when ffmpeg fails.
std::string DecodedDigest(const std::string& path);

// True when ffprobe, reading the file, meets the movie atom before the media data.
bool ProbeSeesMovieFirst(const std::string& path);

// The bytes of the file with the first occurrence of the type replaced by another.
ByteVector RenameFirstAtom(ByteVector image, const char* from, const char* to);
