#pragma once
// The few operating system services the engine needs, behind names of its own.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "FileServices.h"

// Current time in MPEG-4 form: seconds since 1904-01-01 00:00 UTC.
uint64_t GetMp4Time();

// Compares two texts ignoring ASCII case: <0, 0 or >0 like strcmp.
int CompareIgnoringCase(const char* left, const char* right);

// --- Opening and replacing files: regular files only, and a new file that
// --- takes another's place without leaving anything behind.

// What opening a file learnt beside its descriptor (-1 when it failed): its
// identity as opened, and whether the path named it through a symbolic link.
struct OpenedRegularFile {
    int descriptor = -1;
    FileIdentity identity;
    bool namedByLink = false;
};

// Opens path with a C mode string ("rb", "rb+" or "wb") when it names a regular
// file, close-on-exec. Anything else (a FIFO, a device, a directory) fails at
// once: it is refused before it is opened where possible, and never blocks the
// open.
OpenedRegularFile OpenRegularFile(const char* path, const char* modeString);

// The directory part of path: "." for a bare name, "/" for a name at the root.
std::string DirectoryOf(const char* path);

// The file that path finally names, every symbolic link followed; the path as
// given when it cannot be resolved.
std::string ResolveLinks(const char* path);

// Gives the file open on target the owner, group and permission bits of the
// file open on source, as far as the process may set them.
void CopyOwnerAndMode(int source, int target);

// A new file made in a directory to replace another file there. It is made
// unnamed where the file system allows, so that a killed process leaves nothing
// behind, and otherwise under a fresh name "mp4" hex digits ".tmp" created
// exclusively. Whatever has not taken the other file's place by destruction is
// closed and removed.
class ReplacementFile {
public:
    ReplacementFile() = default;
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // CreateUnnamed, else CreateNamed.
    bool Create(const std::string& directory);
    bool CreateUnnamed(const std::string& directory);
    bool CreateNamed(const std::string& directory);

    // Open for writing ("wb"); none before a successful Create.
    FILE* Stream() const { return stream; }
    // Empty while the file has no name.
    const std::string& Path() const { return path; }

    // Flushes and syncs the file, names it when it has no name yet, renames it
    // over target, closes it and syncs the directory. False when any step fails;
    // the new file is then gone and target as it was.
    bool Replace(const std::string& target);

private:
    bool Adopt(int descriptor);
    bool LinkUnderTempName(int descriptor);
    void Discard();

    FILE* stream = nullptr;
    std::string directory;
    std::string path;
};
