#pragma once
// File services that a crash-safe save needs: positional and durable I/O, the
// identity of a file, advisory locks of an open file description, and a fault
// hook through which tests fail or crash any of these calls in turn.

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/stat.h>

// What names a file and tells whether it changed: device, inode, size and the
// time of its last modification.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    uint32_t permissions = 0;  // not part of the identity: the mode bits to give a companion file
};

FileIdentity IdentityOf(const struct stat& status);
bool ReadIdentity(int descriptor, FileIdentity* identity);
// Follows symbolic links, as opening the path would.
bool ReadIdentityOfPath(const char* path, FileIdentity* identity);
bool IsSameFile(const FileIdentity& left, const FileIdentity& right);
// Same file, same size, same modification time.
bool IsUnchanged(const FileIdentity& before, const FileIdentity& now);

// Reads or writes the whole length at offset, or fails.
bool ReadAt(int descriptor, uint8_t* data, size_t length, uint64_t offset);
bool WriteAt(int descriptor, const uint8_t* data, size_t length, uint64_t offset);
// The byte stream's own transfers, which the fault hook leaves alone: a read
// that ends early at the end of the file (the bytes read, or -1), and a write
// of the whole length.
int64_t ReadUpTo(int descriptor, uint8_t* data, size_t length, uint64_t offset);
bool WriteWholeAt(int descriptor, const uint8_t* data, size_t length, uint64_t offset);
// The file's data and the size that reaches it on stable storage.
bool SyncData(int descriptor);
// The written bytes are on stable storage when this returns true, with the size
// the file needs to reach them; other dirty pages of the file are not flushed.
bool WriteDurablyAt(int descriptor, const uint8_t* data, size_t length, uint64_t offset);
bool TruncateDurably(int descriptor, uint64_t length);
// The file's data and all of its metadata: a save that shifted the file's
// blocks needs the block map on stable storage, not only the data and size.
bool SyncFile(int descriptor);
// The unit that InsertRange and CollapseRange work in; 0 when unknown.
uint64_t ShiftBlockSize(int descriptor);
// Whether the file's block map is small enough to be held in its inode (four
// extents at most, as ext4 and XFS hold them there), so that an insert or a
// collapse is one change of the file system's journal, whole or not at all
// after a power cut. A larger map may be shifted in several steps.
bool ShiftsInOneStep(int descriptor);
// Inserts length zero bytes at offset, moving everything behind it length
// bytes on, as an operation on the file system's block map: no data moves.
// Both numbers are multiples of ShiftBlockSize and offset lies before the end.
// False, with errno set, where the file system cannot.
bool InsertRange(int descriptor, uint64_t offset, uint64_t length);
// The reverse: takes bytes [offset, offset + length) out, moving what lies
// behind them back; the range ends before the end of the file.
bool CollapseRange(int descriptor, uint64_t offset, uint64_t length);
// Whether a failure of InsertRange means the file system lacks it, rather than
// that the disk failed: nothing was changed then, and another way may work.
bool ShiftUnsupported(int error);
// Starts writing the file's dirty pages to storage and returns at once, so that
// the disk works while the caller goes on and a sync that follows waits less.
// A hint only: it makes nothing durable and never fails.
void StartWriteback(int descriptor);
// Copies up to length bytes of source at from to target at to inside the
// kernel, without passing them through this process; the number copied, fewer
// where the kernel cannot (another file system, say): the rest is the caller's.
uint64_t CopyInKernel(int source, uint64_t from, int target, uint64_t to, uint64_t length);

// Opens an existing file, read-write or read only, close-on-exec; -1 on failure.
int OpenExistingFile(const char* path, bool writable);
// Creates or empties a file for writing, without following a symbolic link.
int CreateFileForWriting(const char* path, uint32_t permissions);
bool RemoveFile(const char* path);
bool CloseFile(int descriptor);

// Names the running boot of the machine; empty where the system does not tell.
const std::string& BootIdentity();

// Whether syncing a new file's data also makes its directory entry durable, as
// on file systems that log the entry with the file or sync it along (the ext4
// driver, which also serves ext2 and ext3; XFS; Btrfs); elsewhere the
// directory needs a sync of its own.
bool SyncCoversNewName(int descriptor);
// Syncs the directory holding path, so that a file created, renamed or removed
// in it outlasts a crash. A file system that cannot sync directories counts as
// synced.
bool SyncDirectoryOf(const char* path);

// Advisory locks on one byte at offset, held by the open file description:
// two descriptors of one process exclude each other as two processes do, and
// closing the descriptor releases them. False only when another holds a lock
// in the way; a file system without such locks counts as granting them.
bool TryLockByte(int descriptor, uint64_t offset, bool exclusive);
// Waits at most the given time for the lock.
bool LockByteWithin(int descriptor, uint64_t offset, bool exclusive, uint32_t milliseconds);
void UnlockByte(int descriptor, uint64_t offset);
// Waits at most the given time until no other holder is in the way of such a
// lock, without taking it.
bool WaitUntilLockable(int descriptor, uint64_t offset, bool exclusive, uint32_t milliseconds);

// --- fault injection, for tests only
enum class IoOperation : uint8_t { Read, Write, Truncate, Sync, Create, Remove, Shift };
enum class IoFault : uint8_t {
    None,          // the call goes ahead
    Fail,          // the call fails with EIO and changes nothing
    Crash,         // the process is killed before the call
    CrashHalfway,  // a write puts down half its bytes, then the process is killed
    Unsupported,   // the call fails with EOPNOTSUPP, as on a file system that lacks it
};
using IoFaultHook = IoFault (*)(IoOperation operation);
// Consulted before each service above that reads, writes, syncs, creates,
// removes or shifts; none by default.
void SetIoFaultHook(IoFaultHook hook);
