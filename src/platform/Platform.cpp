#include "Platform.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Seconds from 1904-01-01 to 1970-01-01.
constexpr int64_t kMp4EpochOffset = 2082844800;

}  // namespace

uint64_t GetMp4Time() {
    return uint64_t(int64_t(time(nullptr)) + kMp4EpochOffset);
}

int CompareIgnoringCase(const char* left, const char* right) {
    for (;; left++, right++) {
        int difference = tolower(static_cast<unsigned char>(*left)) - tolower(static_cast<unsigned char>(*right));
        if (difference != 0 || *left == '\0') return difference;
    }
}

// --- Opening and replacing files

namespace {

// Candidate names tried before giving up, as many as a 16-bit counter offers.
constexpr uint32_t kTempNameAttempts = 0x10000;

uint32_t TempNameSeed() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return uint32_t(now.tv_nsec) ^ (uint32_t(now.tv_sec) << 8) ^ (uint32_t(getpid()) << 16);
}

// Tries fresh names "mp4" hex ".tmp" in directory until claim takes one; empty
// when claim fails for any other reason than a name already in use.
template <class Claim>
std::string ClaimTempName(const std::string& directory, Claim claim) {
    static std::atomic<uint32_t> next{TempNameSeed()};
    for (uint32_t attempt = 0; attempt < kTempNameAttempts; attempt++) {
        char name[16];
        snprintf(name, sizeof name, "mp4%08X.tmp", next++);
        std::string candidate = directory + "/" + name;
        if (claim(candidate)) return candidate;
        if (errno != EEXIST) return {};
    }
    return {};
}

int OpenFlagsFor(const char* modeString) {
    struct Mode {
        const char* text;
        int flags;
    };
    static const Mode modes[] = {
        {"rb", O_RDONLY}, {"rb+", O_RDWR}, {"r+b", O_RDWR}, {"wb", O_WRONLY | O_CREAT | O_TRUNC}};
    for (const Mode& mode : modes) {
        if (strcmp(mode.text, modeString) == 0) return mode.flags;
    }
    return -1;
}

bool IsRegularFile(int descriptor, FileIdentity* identity) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    *identity = IdentityOf(status);
    return true;
}

// Whether path may be opened: it names a regular file, or a link to one, or
// nothing yet. The link itself is looked at, which tells whether one is there.
bool MayOpen(const char* path, bool* namedByLink) {
    struct stat status {};
    if (lstat(path, &status) != 0) return true;
    *namedByLink = S_ISLNK(status.st_mode);
    if (*namedByLink && stat(path, &status) != 0) return true;
    return S_ISREG(status.st_mode);
}

// The status flags are the ones it was opened with: setting them without
// asking spares a call.
bool ClearNonBlocking(int descriptor, int openedFlags) {
    return fcntl(descriptor, F_SETFL, openedFlags & ~O_NONBLOCK) == 0;
}

}  // namespace

OpenedRegularFile OpenRegularFile(const char* path, const char* modeString) {
    OpenedRegularFile opened;
    int flags = OpenFlagsFor(modeString);
    // Looking first spares a device the side effects of being opened; the check
    // after opening closes the race with a rename in between.
    if (flags < 0 || !MayOpen(path, &opened.namedByLink)) return opened;
    int descriptor = open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (descriptor < 0) return opened;
    if (IsRegularFile(descriptor, &opened.identity) && ClearNonBlocking(descriptor, flags)) {
        opened.descriptor = descriptor;
        return opened;
    }
    close(descriptor);
    return opened;
}

std::string DirectoryOf(const char* path) {
    std::string directory(path ? path : "");
    size_t slash = directory.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : directory.substr(0, slash);
}

std::string ResolveLinks(const char* path) {
    char* resolved = realpath(path, nullptr);
    if (!resolved) return path;
    std::string result(resolved);
    free(resolved);
    return result;
}

void CopyOwnerAndMode(int source, int target) {
    struct stat status {};
    if (fstat(source, &status) != 0) return;
    // Only a privileged process may give a file away; any owner may keep a group
    // it belongs to.
    if (fchown(target, status.st_uid, status.st_gid) != 0 && fchown(target, uid_t(-1), status.st_gid) != 0) {
        // Refused: the new file keeps the process's own owner and group, as a copy would.
    }
    // After the owner, whose change clears the set-ID bits. A file system without
    // permission bits is no failure.
    fchmod(target, status.st_mode & 07777);
}

ReplacementFile::~ReplacementFile() { Discard(); }

bool ReplacementFile::Create(const std::string& where) { return CreateUnnamed(where) || CreateNamed(where); }

bool ReplacementFile::CreateUnnamed(const std::string& where) {
    Discard();
    directory = where;
    return Adopt(open(where.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
}

bool ReplacementFile::CreateNamed(const std::string& where) {
    Discard();
    directory = where;
    int descriptor = -1;
    path = ClaimTempName(where, [&](const std::string& candidate) {
        descriptor = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return descriptor >= 0;
    });
    return Adopt(descriptor);
}

bool ReplacementFile::Adopt(int descriptor) {
    if (descriptor < 0) return false;
    stream = fdopen(descriptor, "wb");
    if (stream) return true;
    close(descriptor);
    Discard();
    return false;
}

bool ReplacementFile::LinkUnderTempName(int descriptor) {
    // Linking by descriptor needs a privilege; the descriptor's entry under /proc does not.
    std::string entry = "/proc/self/fd/" + std::to_string(descriptor);
    path = ClaimTempName(directory, [&](const std::string& candidate) {
        if (linkat(descriptor, "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH) == 0) return true;
        if (errno == EEXIST) return false;
        return linkat(AT_FDCWD, entry.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0;
    });
    return !path.empty();
}

bool ReplacementFile::Replace(const std::string& target) {
    if (!stream) return false;
    // Synced before it is named: once named, it is whole. The name comes last
    // and the rename right after it, so that only a kill between the two leaves
    // a name behind.
    bool ready = fflush(stream) == 0 && fsync(fileno(stream)) == 0;
    if (ready && path.empty()) ready = LinkUnderTempName(fileno(stream));
    if (!ready || rename(path.c_str(), target.c_str()) != 0) {
        Discard();
        return false;
    }
    path.clear();
    Discard();
    SyncDirectoryOf(target.c_str());
    return true;
}

void ReplacementFile::Discard() {
    if (stream) fclose(stream);
    stream = nullptr;
    if (!path.empty()) remove(path.c_str());
    path.clear();
}
