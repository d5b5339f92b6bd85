#pragma once
// Shared by the tests of crash-safe saves: real files made with ffmpeg, the
// fault plan behind the platform's I/O hook, child processes, and comparing a
// file with the old one or with a complete save.

#include <functional>
#include <optional>
#include <string>

#include "AtomBuilder.h"
#include "m4a.h"
#include "platform/FileServices.h"

// Several megabytes of AAC from ffmpeg in a directory of their own, movie atom
// last or first; empty when ffmpeg is missing.
class FfmpegFiles {
public:
    FfmpegFiles();
    ~FfmpegFiles();
    bool Ready() const { return !movieLast.empty(); }
    const std::string& Directory() const { return directory; }
    ByteVector movieLast;
    ByteVector movieFirst;

private:
    std::string directory;
};

// Which call of the hook's count fails or crashes. Calls are counted from 1 in
// the order the engine makes them, every operation alike or only those of one.
struct FaultPlan {
    uint32_t target = 0;  // 0: no fault, only counting
    IoFault fault = IoFault::Fail;
    // Every write, truncation and sync from the target on fails too: a dying disk.
    bool persistent = false;
    std::optional<IoOperation> counted;  // none: every operation counts
    // An operation the file system lacks: every call of it fails as
    // unsupported, uncounted.
    std::optional<IoOperation> lacking;
};
// The target-th call of any operation, or of the one operation given.
FaultPlan FaultAt(uint32_t target, IoFault fault, bool persistent = false);
FaultPlan FaultAt(IoOperation operation, uint32_t target, IoFault fault);

// Installs the plan, runs the action and removes the hook; the count of calls.
uint32_t WithFaults(const FaultPlan& plan, const std::function<void()>& action);

// Runs the action in a child process; its wait status.
int InChild(const std::function<int()>& action);

// Sets the title of the file in one WriteM4A / CloseM4A cycle: the result of
// CloseM4A, or false with *code set when WriteM4A fails.
bool SaveTitle(const std::string& path, const char* title, uint16_t* code = nullptr);

// The title as ReadM4A reports it; empty when the file cannot be read.
std::string ReadTitle(const std::string& path);

std::string JournalOf(const std::string& path);
bool Exists(const std::string& path);

// Equal but for the movie header's modification time.
bool SameSave(const ByteVector& saved, const ByteVector& reference);
