/*
 * Thin wrappers over Linux system calls for positional I/O, syncing, block shifts and byte locks,
 * reporting failure through the return value and, for the most part, errno. The fault-aware
 * services ask one process-wide hook first, through Refused or, for writes, MayWrite, and make the
 * system call only if it lets them. Reads and writes of a whole length share one loop that resumes
 * after short transfers and signals. Lock waits are built from non-blocking attempts repeated
 * until a deadline. Descriptors belong to the caller, apart from those opened and closed within
 * one function.
 */
#include "FileServices.h"

#include <cerrno>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Null means that no faults are injected.
IoFaultHook faultHook = nullptr;

// Between two attempts at a lock held by someone else.
constexpr long kLockRetryNanoseconds = 500 * 1000;

// What the hook decided for a call; a crash never returns, and only a write
// can be cut half-way.
IoFault ConsultHook(IoOperation operation) {
    IoFault fault = faultHook ? faultHook(operation) : IoFault::None;
    // Half-way has a meaning for writes alone; for another operation, such as a sync, CrashHalfway
    // kills the process at once, just as Crash does. For a write the fault is handed back, since
    // MayWrite has the bytes to put down first.
    bool halfwayWrite = fault == IoFault::CrashHalfway && operation == IoOperation::Write;
    // SIGKILL cannot be caught, so no destructor, exit handler or stdio flush tidies up, as in a
    // real crash.
    if (fault == IoFault::Crash || (fault == IoFault::CrashHalfway && !halfwayWrite)) kill(getpid(), SIGKILL);
    // errno is set as a failing system call would set it, so callers that inspect it take the same
    // path as for a real error.
    if (fault == IoFault::Fail) errno = EIO;
    if (fault == IoFault::Unsupported) errno = EOPNOTSUPP;
    return fault;
}

bool Refused(IoOperation operation) {
    IoFault fault = ConsultHook(operation);
    return fault == IoFault::Fail || fault == IoFault::Unsupported;
}

// Runs a positional read or write until the whole length has moved.
template <class Byte, class Transfer>
bool TransferAll(Transfer transfer, Byte* data, size_t length, uint64_t offset) {
    // A length of zero succeeds without a call.
    while (length > 0) {
        ssize_t moved = transfer(data, length, off_t(offset));
        // A signal arrived before any byte moved, so the same piece is tried again.
        if (moved < 0 && errno == EINTR) continue;
        // Zero counts as failure: a read has met the end of the file before the length was filled,
        // and looping on would never end.
        if (moved <= 0) return false;
        // All three advance together: with 10 bytes due at offset 100 and 4 moved, the next round
        // asks for 6 bytes at 104.
        data += moved;
        length -= size_t(moved);
        offset += uint64_t(moved);
    }
    return true;
}

bool WriteAllAt(int descriptor, const uint8_t* data, size_t length, uint64_t offset, int flags) {
    auto write = [descriptor, flags](const uint8_t* bytes, size_t count, off_t at) {
        // iovec has no const variant; the cast is harmless because a write only reads from the
        // buffer.
        iovec piece{const_cast<uint8_t*>(bytes), count};
        return pwritev2(descriptor, &piece, 1, at, flags);
    };
    return TransferAll(write, data, length, offset);
}

// A kernel or file system without per-write sync takes a plain write and a data sync.
bool WriteAndSyncAt(int descriptor, const uint8_t* data, size_t length, uint64_t offset) {
    if (WriteAllAt(descriptor, data, length, offset, RWF_DSYNC)) return true;
    // These errors mean the flag or the call is not supported; others, such as EIO or ENOSPC, are
    // real failures that a second attempt must not mask.
    if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) return false;
    // Starts again from the first byte, which is harmless even if part was written: the same bytes
    // go to the same offsets.
    return WriteAllAt(descriptor, data, length, offset, 0) && fdatasync(descriptor) == 0;
}

// The hook's say on a write: false when it fails the write; a crash half-way
// puts down half the bytes first.
bool MayWrite(int descriptor, const uint8_t* data, size_t length, uint64_t offset) {
    IoFault fault = ConsultHook(IoOperation::Write);
    if (fault == IoFault::CrashHalfway) {
        // Rounded down, so 7 bytes leave 3 in the file; no sync follows.
        WriteAllAt(descriptor, data, length / 2, offset, 0);
        kill(getpid(), SIGKILL);
    }
    return fault != IoFault::Fail;
}

bool HeldByAnother(int error) { return error == EAGAIN || error == EACCES; }

// A lock request of the type on the one byte at offset.
struct flock ByteLock(uint64_t offset, short type) {
    // The zeroing matters: open file description locks require l_pid to be 0, or fcntl rejects the
    // request.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = off_t(offset);
    lock.l_len = 1;
    return lock;
}

// False only when another holder is in the way.
bool SetLock(int descriptor, uint64_t offset, short type) {
    struct flock lock = ByteLock(offset, type);
    while (fcntl(descriptor, F_OFD_SETLK, &lock) != 0) {
        // Errors other than a conflict count as granted, so that a file system without locks does
        // not block the caller.
        if (errno != EINTR) return !HeldByAnother(errno);
    }
    return true;
}

// Whether a lock of the kind could be placed on the byte now; a file system
// that keeps no locks grants every one.
bool LockWouldBeGranted(int descriptor, uint64_t offset, short type) {
    struct flock lock = ByteLock(offset, type);
    while (fcntl(descriptor, F_OFD_GETLK, &lock) != 0) {
        if (errno != EINTR) return true;
    }
    // The kernel overwrites the request with a lock that stands in the way, or sets only the type
    // to F_UNLCK when there is none. Locks held through this same open file description do not
    // conflict.
    return lock.l_type == F_UNLCK;
}

// Unaffected by changes to the wall clock, which could stretch or cut a wait. Fractions are
// dropped: 5 s and 250,999,999 ns give 5250.
uint64_t MonotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

// Tries until attempt succeeds or the time is up, pausing between two tries.
template <class Attempt>
bool RetryWithin(uint32_t milliseconds, Attempt attempt) {
    uint64_t deadline = MonotonicMilliseconds() + milliseconds;
    for (;;) {
        // The attempt comes before the look at the clock, so a limit of 0 still makes one try.
        if (attempt()) return true;
        if (MonotonicMilliseconds() >= deadline) return false;
        timespec pause{0, kLockRetryNanoseconds};
        nanosleep(&pause, nullptr);
    }
}

std::string ReadBootIdentity() {
    int descriptor = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return {};
    char text[64];
    ssize_t length = read(descriptor, text, sizeof text);
    close(descriptor);
    // The buffer is not null-terminated, hence the explicit length; a line end in the file stays
    // part of the text.
    return length > 0 ? std::string(text, size_t(length)) : std::string();
}

}  // namespace

FileIdentity IdentityOf(const struct stat& status) {
    FileIdentity identity;
    identity.device = uint64_t(status.st_dev);
    identity.inode = uint64_t(status.st_ino);
    identity.size = uint64_t(status.st_size);
    identity.modifiedSeconds = int64_t(status.st_mtim.tv_sec);
    identity.modifiedNanoseconds = int64_t(status.st_mtim.tv_nsec);
    // Keeps only the read, write and execute bits: a mode of 0104755 becomes 0755, without file
    // type or set-ID bit.
    identity.permissions = uint32_t(status.st_mode & 0777);
    return identity;
}

bool ReadIdentity(int descriptor, FileIdentity* identity) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0) return false;
    *identity = IdentityOf(status);
    return true;
}

bool ReadIdentityOfPath(const char* path, FileIdentity* identity) {
    struct stat status {};
    if (stat(path, &status) != 0) return false;
    *identity = IdentityOf(status);
    return true;
}

bool IsSameFile(const FileIdentity& left, const FileIdentity& right) {
    // Inode numbers are unique only within one file system, so the device must match too.
    return left.device == right.device && left.inode == right.inode;
}

bool IsUnchanged(const FileIdentity& before, const FileIdentity& now) {
    return IsSameFile(before, now) && before.size == now.size && before.modifiedSeconds == now.modifiedSeconds &&
           before.modifiedNanoseconds == now.modifiedNanoseconds;
}

bool ReadAt(int descriptor, uint8_t* data, size_t length, uint64_t offset) {
    if (Refused(IoOperation::Read)) return false;
    auto read = [descriptor](uint8_t* bytes, size_t count, off_t at) { return pread(descriptor, bytes, count, at); };
    // On failure the buffer may already be partly filled.
    return TransferAll(read, data, length, offset);
}

bool WriteAt(int descriptor, const uint8_t* data, size_t length, uint64_t offset) {
    return MayWrite(descriptor, data, length, offset) && WriteAllAt(descriptor, data, length, offset, 0);
}

int64_t ReadUpTo(int descriptor, uint8_t* data, size_t length, uint64_t offset) {
    size_t done = 0;
    while (done < length) {
        ssize_t got = pread(descriptor, data + done, length - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // An error gives -1 even if earlier rounds read something; that count is lost to the
        // caller.
        if (got < 0) return -1;
        if (got == 0) break;
        done += size_t(got);
    }
    return int64_t(done);
}

bool WriteWholeAt(int descriptor, const uint8_t* data, size_t length, uint64_t offset) {
    return WriteAllAt(descriptor, data, length, offset, 0);
}

bool WriteDurablyAt(int descriptor, const uint8_t* data, size_t length, uint64_t offset) {
    return MayWrite(descriptor, data, length, offset) && WriteAndSyncAt(descriptor, data, length, offset);
}

bool SyncData(int descriptor) { return !Refused(IoOperation::Sync) && fdatasync(descriptor) == 0; }

// A length of 0 means through to the end of the file.
void StartWriteback(int descriptor) { sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE); }

uint64_t CopyInKernel(int source, uint64_t from, int target, uint64_t to, uint64_t length) {
    // The kernel advances these two offsets itself and leaves the descriptors' own file positions
    // alone.
    loff_t read = loff_t(from), written = loff_t(to);
    uint64_t done = 0;
    while (done < length) {
        ssize_t copied = copy_file_range(source, &read, target, &written, size_t(length - done), 0);
        // Zero is the end of the source, a negative value an error; either way the count so far
        // tells the caller where to go on.
        if (copied <= 0) break;
        done += uint64_t(copied);
    }
    return done;
}

bool TruncateDurably(int descriptor, uint64_t length) {
    if (Refused(IoOperation::Truncate)) return false;
    // SyncData consults the hook again, so a test can fail the sync separately; the file has then
    // already been cut.
    return ftruncate(descriptor, off_t(length)) == 0 && SyncData(descriptor);
}

bool SyncFile(int descriptor) { return !Refused(IoOperation::Sync) && fsync(descriptor) == 0; }

uint64_t ShiftBlockSize(int descriptor) {
    struct statfs system {};
    return fstatfs(descriptor, &system) == 0 && system.f_bsize > 0 ? uint64_t(system.f_bsize) : 0;
}

bool ShiftsInOneStep(int descriptor) {
    constexpr uint32_t kExtentsInInode = 4;
    struct fiemap map {};
    map.fm_length = FIEMAP_MAX_OFFSET;
    map.fm_extent_count = 0;  // only counted
    // If the map cannot be queried the answer is false, the cautious one.
    return ioctl(descriptor, FS_IOC_FIEMAP, &map) == 0 && map.fm_mapped_extents <= kExtentsInInode;
}

bool InsertRange(int descriptor, uint64_t offset, uint64_t length) {
    // The errno left by the hook fits ShiftUnsupported: an Unsupported fault reads as a missing
    // feature, a Fail as a disk error.
    if (Refused(IoOperation::Shift)) return false;
    return fallocate(descriptor, FALLOC_FL_INSERT_RANGE, off_t(offset), off_t(length)) == 0;
}

bool CollapseRange(int descriptor, uint64_t offset, uint64_t length) {
    if (Refused(IoOperation::Shift)) return false;
    return fallocate(descriptor, FALLOC_FL_COLLAPSE_RANGE, off_t(offset), off_t(length)) == 0;
}

// EINVAL: the file system takes the call but not for this file or range.
bool ShiftUnsupported(int error) { return error == EOPNOTSUPP || error == ENOSYS || error == EINVAL; }

int OpenExistingFile(const char* path, bool writable) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a peer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    return open(path, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

int CreateFileForWriting(const char* path, uint32_t permissions) {
    if (Refused(IoOperation::Create)) return -1;
    // The permissions, less the umask, apply only to a file created here; an existing one is
    // emptied and keeps its mode.
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode_t(permissions));
}

bool RemoveFile(const char* path) {
    if (Refused(IoOperation::Remove)) return false;
    return unlink(path) == 0;
}

// Not to be repeated on failure: Linux frees the descriptor even then, and the number may already
// belong to another file.
bool CloseFile(int descriptor) { return close(descriptor) == 0; }

// It cannot change while the process runs.
const std::string& BootIdentity() {
    // Read once, on the first call; a failed read is kept as the empty string for the life of the
    // process.
    static const std::string boot = ReadBootIdentity();
    return boot;
}

bool SyncCoversNewName(int descriptor) {
    constexpr long kExtMagic = 0xEF53, kXfsMagic = 0x58465342, kBtrfsMagic = 0x9123683E;
    struct statfs system {};
    if (fstatfs(descriptor, &system) != 0) return false;
    long type = long(system.f_type);
    return type == kExtMagic || type == kXfsMagic || type == kBtrfsMagic;
}

bool SyncDirectoryOf(const char* path) {
    std::string directory(path ? path : "");
    size_t slash = directory.rfind('/');
    // "a/b.mp4" gives "a", "/b.mp4" gives "/", and a bare name or a null path gives ".".
    directory = slash == std::string::npos ? "." : slash == 0 ? "/" : directory.substr(0, slash);
    if (Refused(IoOperation::Sync)) return false;
    int descriptor = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return false;
    // errno is looked at only after fsync has failed. EINVAL marks a file system that cannot sync
    // directories, EROFS a read-only one.
    bool synced = fsync(descriptor) == 0 || errno == EINVAL || errno == EROFS;
    close(descriptor);
    return synced;
}

bool TryLockByte(int descriptor, uint64_t offset, bool exclusive) {
    // The kernel wants a descriptor open for writing for an exclusive lock, and one open for
    // reading for a shared lock.
    return SetLock(descriptor, offset, exclusive ? F_WRLCK : F_RDLCK);
}

bool LockByteWithin(int descriptor, uint64_t offset, bool exclusive, uint32_t milliseconds) {
    // Polls because the blocking form of the lock call takes no time limit.
    return RetryWithin(milliseconds, [=] { return TryLockByte(descriptor, offset, exclusive); });
}

bool WaitUntilLockable(int descriptor, uint64_t offset, bool exclusive, uint32_t milliseconds) {
    short type = exclusive ? F_WRLCK : F_RDLCK;
    // Success describes a moment only: another holder may take the byte before the caller acts on
    // it.
    return RetryWithin(milliseconds, [=] { return LockWouldBeGranted(descriptor, offset, type); });
}

void UnlockByte(int descriptor, uint64_t offset) { SetLock(descriptor, offset, F_UNLCK); }

void SetIoFaultHook(IoFaultHook hook) { faultHook = hook; }
