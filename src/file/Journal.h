#pragma once
// The rollback journal of a save. Before a save changes the file it writes, to
// a file beside it, the original bytes of every region it will overwrite, the
// file's identity and length, and a checksum, and makes all of that durable.
// A journal still there when the file is next opened for writing belongs to a
// save that did not finish: the open puts the original bytes back. Its removal
// is not synced. In the boot that wrote it, a journal still there never
// belongs to a save reported complete; one that a crash brought back does
// when the file already holds every new byte it names, and is then removed
// without being applied.
//
// Lock bytes far past any real offset keep writers apart: the writer byte is
// held by a handle for modification from open to close, the save byte
// exclusively while a save or a rollback writes and shared while a read reads.
// A save first claims the intent byte, which holds back new reads, so that a
// stream of reads cannot keep it waiting.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../platform/Platform.h"

constexpr uint64_t kWriterLockOffset = uint64_t(INT64_MAX) - 1;
constexpr uint64_t kSaveLockOffset = uint64_t(INT64_MAX) - 2;
constexpr uint64_t kSaveIntentLockOffset = uint64_t(INT64_MAX) - 3;

// Longest wait of a read for a running save, and of a save for running reads.
constexpr uint32_t kReadLockWaitMilliseconds = 3000;
constexpr uint32_t kSaveLockWaitMilliseconds = 5000;

// The save byte, shared or exclusive, within the wait of its kind.
bool LockForReading(int descriptor);
bool LockForWriting(int descriptor);
void UnlockAfterReading(int descriptor);
void UnlockAfterWriting(int descriptor);

// Bytes at an offset of the file: one write of a save, or what it overwrites.
struct FileRegion {
    uint64_t offset;
    std::vector<uint8_t> bytes;
};

// Where a write of a save goes and a checksum of its bytes.
struct WrittenRegion {
    uint64_t offset;
    uint64_t length;
    uint64_t checksum;
};

// Bytes [offset, offset + length) that a save put into the middle of a file,
// moving everything behind them on: room for a movie atom that outgrew its own.
struct InsertedRange {
    uint64_t offset;
    uint64_t length;
};

// What puts a file back as it was before a save, and what tells a complete save.
// Of a save that inserted a range, the original bytes are placed as in the file
// before the insertion, and the written ones as in the file after it: putting
// back takes the range out first, when the file's length shows it is there.
struct JournalRecord {
    FileIdentity original;  // before the save; its size is the length to go back to
    uint64_t savedSize = 0;  // the length once the save is complete
    std::vector<FileRegion> originals;
    std::vector<WrittenRegion> written;
    std::string boot;  // the boot that wrote it; empty when unknown
    std::optional<InsertedRange> inserted;
};

// The file's bytes from offset on as they read once the range, if any, is
// inserted: zeros inside it, and behind it the bytes that lie length earlier now.
bool ReadAsInserted(int descriptor, const std::optional<InsertedRange>& inserted, uint8_t* data, size_t length,
                    uint64_t offset);
// Regions placed as in the file with the range inserted, placed as in the file
// without it; what lies inside the range has no place there and is left out.
std::vector<FileRegion> WithoutInsertion(std::vector<FileRegion> regions, const std::optional<InsertedRange>& inserted);

std::vector<WrittenRegion> ChecksumsOf(const std::vector<FileRegion>& writes);

// Beside the file, or beside the target of a symbolic link.
std::string JournalPathFor(const char* filePath);
// The same when the caller knows already whether filePath is a link.
std::string JournalPathFor(const char* filePath, bool namedByLink);
// Beside a file named by a path with every link resolved.
std::string JournalPathBeside(const std::string& resolvedPath);

// True once the journal is durable, its directory entry included. False, with
// nothing left behind, when the directory cannot take it.
bool WriteJournal(const std::string& path, const JournalRecord& record, uint32_t permissions);
// Synced only for a record that names no boot: without one, a journal that a
// crash brought back could not be told from that of an unfinished save.
bool RemoveJournal(const std::string& path, const JournalRecord& record);

// Every region written, then all of them synced at once; false at the first
// that fails. After an insertion the sync covers the file's block map too.
bool WriteRegionsDurably(int descriptor, const std::vector<FileRegion>& regions, bool afterInsertion = false);
// The original bytes back and the original length, durably; an inserted range
// that the file's length shows is taken out first.
bool PutBack(int descriptor, const JournalRecord& record);

enum class Recovery {
    NothingToDo,  // no journal, or none that may be applied here
    RolledBack,
    Busy,  // reads of the file went on for longer than the wait
    Failed,  // the original bytes could not be put back; the journal stays
};

// For a descriptor that holds the writer lock of the file the journal is for.
Recovery RollBackHotJournal(const std::string& journalPath, int descriptor);
// For an open that holds no lock: rolls back through a descriptor of its own,
// when the process may write the file and no handle for modification is open.
Recovery RollBackHotJournalIfUnowned(const char* filePath, const std::string& journalPath);
