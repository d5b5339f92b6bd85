// The rollback journal: its bytes, the writing and removing of the file, and
// the rollback of a save that did not finish.

#include "Journal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <sys/stat.h>

#include "../properties/BigEndian.h"

namespace {

const uint8_t kMagic[8] = {'m', '4', 'a', '-', 'j', 'r', 'n', '2'};
// A record with an inserted range; a build that knows only the first leaves it alone.
const uint8_t kMagicWithInsertion[8] = {'m', '4', 'a', '-', 'j', 'r', 'n', '3'};
constexpr size_t kFixedPartSize = sizeof kMagic + 8 * 9;
constexpr size_t kChecksumSize = 8;

// Catches a journal torn by a crash while it was being written.
uint64_t Checksum(const uint8_t* data, size_t length) {
    uint64_t hash = 0x9E3779B97F4A7C15u ^ length;
    auto mix = [&hash](uint64_t word) {
        hash = (hash ^ word) * 0xFF51AFD7ED558CCDu;
        hash ^= hash >> 31;
    };
    size_t i = 0;
    for (; i + 8 <= length; i += 8) mix(LoadBigEndian(data + i, 8));
    for (; i < length; i++) mix(data[i]);
    return hash;
}

void Append64(std::vector<uint8_t>& out, uint64_t value) {
    uint8_t bytes[8];
    StoreBigEndian(bytes, value, 8);
    out.insert(out.end(), bytes, bytes + 8);
}

std::vector<uint8_t> Encode(const JournalRecord& record) {
    const uint8_t* magic = record.inserted ? kMagicWithInsertion : kMagic;
    std::vector<uint8_t> out(magic, magic + sizeof kMagic);
    const FileIdentity& original = record.original;
    for (uint64_t value : {original.device, original.inode, original.size, uint64_t(original.modifiedSeconds),
                           uint64_t(original.modifiedNanoseconds), record.savedSize,
                           uint64_t(record.originals.size()), uint64_t(record.written.size())}) {
        Append64(out, value);
    }
    if (record.inserted) {
        Append64(out, record.inserted->offset);
        Append64(out, record.inserted->length);
    }
    Append64(out, record.boot.size());
    out.insert(out.end(), record.boot.begin(), record.boot.end());
    for (const FileRegion& region : record.originals) {
        Append64(out, region.offset);
        Append64(out, region.bytes.size());
        out.insert(out.end(), region.bytes.begin(), region.bytes.end());
    }
    for (const WrittenRegion& region : record.written) {
        for (uint64_t value : {region.offset, region.length, region.checksum}) Append64(out, value);
    }
    Append64(out, Checksum(out.data(), out.size()));
    return out;
}

// Reads 64-bit fields and byte runs, refusing any that would pass the end.
class FieldReader {
public:
    FieldReader(const uint8_t* data, size_t length) : data(data), length(length) {}
    bool Next64(uint64_t* value) {
        if (length - position < 8) return false;
        *value = LoadBigEndian(data + position, 8);
        position += 8;
        return true;
    }
    bool NextBytes(uint64_t count, std::vector<uint8_t>* bytes) {
        if (length - position < count) return false;
        bytes->assign(data + position, data + position + count);
        position += size_t(count);
        return true;
    }
    bool AtEnd() const { return position == length; }

private:
    const uint8_t* data;
    size_t length;
    size_t position = sizeof kMagic;
};

bool Decode(const std::vector<uint8_t>& bytes, JournalRecord* record) {
    size_t body = bytes.size() - kChecksumSize;
    if (LoadBigEndian(bytes.data() + body, 8) != Checksum(bytes.data(), body)) return false;
    FieldReader reader(bytes.data(), body);
    uint64_t seconds = 0, nanoseconds = 0, originals = 0, written = 0;
    FileIdentity& original = record->original;
    if (!reader.Next64(&original.device) || !reader.Next64(&original.inode) || !reader.Next64(&original.size) ||
        !reader.Next64(&seconds) || !reader.Next64(&nanoseconds) || !reader.Next64(&record->savedSize) ||
        !reader.Next64(&originals) || !reader.Next64(&written)) {
        return false;
    }
    if (memcmp(bytes.data(), kMagicWithInsertion, sizeof kMagicWithInsertion) == 0) {
        InsertedRange inserted{0, 0};
        if (!reader.Next64(&inserted.offset) || !reader.Next64(&inserted.length)) return false;
        record->inserted = inserted;
    }
    original.modifiedSeconds = int64_t(seconds);
    original.modifiedNanoseconds = int64_t(nanoseconds);
    uint64_t bootLength = 0;
    std::vector<uint8_t> boot;
    if (!reader.Next64(&bootLength) || !reader.NextBytes(bootLength, &boot)) return false;
    record->boot.assign(boot.begin(), boot.end());
    for (uint64_t i = 0; i < originals; i++) {
        FileRegion region{0, {}};
        uint64_t size = 0;
        if (!reader.Next64(&region.offset) || !reader.Next64(&size) || !reader.NextBytes(size, &region.bytes)) {
            return false;
        }
        record->originals.push_back(std::move(region));
    }
    for (uint64_t i = 0; i < written; i++) {
        WrittenRegion region{0, 0, 0};
        if (!reader.Next64(&region.offset) || !reader.Next64(&region.length) || !reader.Next64(&region.checksum)) {
            return false;
        }
        record->written.push_back(region);
    }
    return reader.AtEnd();
}

enum class JournalState { Absent, Foreign, Torn, Valid };

// A crash may leave a journal empty or cut inside its magic.
bool StartsLikeAJournal(const std::vector<uint8_t>& bytes) {
    size_t compared = std::min(bytes.size(), sizeof kMagic);
    if (compared == 0) return true;
    return memcmp(bytes.data(), kMagic, compared) == 0 || memcmp(bytes.data(), kMagicWithInsertion, compared) == 0;
}

// A file of that name that does not start with the journal's magic belongs to
// someone else and is never touched.
JournalState ReadJournal(const std::string& path, JournalRecord* record) {
    int descriptor = OpenExistingFile(path.c_str(), false);
    if (descriptor < 0) return JournalState::Absent;
    FileIdentity identity;
    std::vector<uint8_t> bytes;
    bool read = ReadIdentity(descriptor, &identity) && identity.size <= SIZE_MAX;
    if (read) bytes.resize(size_t(identity.size));
    read = read && ReadAt(descriptor, bytes.data(), bytes.size(), 0);
    CloseFile(descriptor);
    if (!read) return JournalState::Absent;
    if (!StartsLikeAJournal(bytes)) return JournalState::Foreign;
    if (bytes.size() < kFixedPartSize + kChecksumSize || !Decode(bytes, record)) return JournalState::Torn;
    return JournalState::Valid;
}

// The length of the file once a save has inserted its range.
uint64_t GrownSize(const JournalRecord& record) { return record.original.size + record.inserted->length; }

// A save may have stopped anywhere between the first byte written and the last:
// the file is the same one and its length lies between the two lengths. The
// device is not compared: the journal lies on the file's own file system, and
// a removable disk may come back under another device number after a crash.
// A save that inserted a range makes the file longer at once, and no write of
// it changes the length again.
bool MatchesFile(const JournalRecord& record, int descriptor) {
    FileIdentity now;
    if (!ReadIdentity(descriptor, &now) || now.inode != record.original.inode) return false;
    if (record.inserted) return now.size == record.original.size || now.size == GrownSize(record);
    return now.size >= record.original.size && now.size <= record.savedSize;
}

// A journal of an earlier boot whose file holds every byte the save was to
// write, at the length it was to reach: the save was complete and the crash
// took back the journal's removal. Within one boot the removal is seen at
// once, and the bytes read may still wait in memory after a failed sync.
bool HoldsTheSave(const JournalRecord& record, int descriptor) {
    if (record.boot.empty() || record.boot == BootIdentity()) return false;
    FileIdentity now;
    if (!ReadIdentity(descriptor, &now) || now.inode != record.original.inode || now.size != record.savedSize) {
        return false;
    }
    std::vector<uint8_t> bytes;
    for (const WrittenRegion& region : record.written) {
        if (region.length > SIZE_MAX) return false;
        bytes.resize(size_t(region.length));
        if (!ReadAt(descriptor, bytes.data(), bytes.size(), region.offset)) return false;
        if (Checksum(bytes.data(), bytes.size()) != region.checksum) return false;
    }
    return true;
}

// The range comes out when the file's length shows it is in; a file of the
// original length never had it, or has had it taken out already.
bool TakeOutInsertion(int descriptor, const JournalRecord& record) {
    FileIdentity now;
    if (!ReadIdentity(descriptor, &now)) return false;
    if (now.size == record.original.size) return true;
    return now.size == GrownSize(record) &&
           CollapseRange(descriptor, record.inserted->offset, record.inserted->length);
}

// The bytes of region from offset from to offset to.
FileRegion Slice(const FileRegion& region, uint64_t from, uint64_t to) {
    auto begin = region.bytes.begin() + long(from - region.offset);
    return {from, std::vector<uint8_t>(begin, begin + long(to - from))};
}

bool WriteRegions(int descriptor, const std::vector<FileRegion>& regions) {
    for (const FileRegion& region : regions) {
        if (!WriteAt(descriptor, region.bytes.data(), region.bytes.size(), region.offset)) return false;
    }
    return true;
}

bool PathExists(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

}  // namespace

// A read only has to find the intent byte unclaimed: testing it takes one call
// where taking and dropping it took two. A save that claims it in between
// meets the read at the save byte, as it would have a moment later.
bool LockForReading(int descriptor) {
    if (!WaitUntilLockable(descriptor, kSaveIntentLockOffset, false, kReadLockWaitMilliseconds)) return false;
    return LockByteWithin(descriptor, kSaveLockOffset, false, kReadLockWaitMilliseconds);
}

bool LockForWriting(int descriptor) {
    if (!LockByteWithin(descriptor, kSaveIntentLockOffset, true, kSaveLockWaitMilliseconds)) return false;
    if (LockByteWithin(descriptor, kSaveLockOffset, true, kSaveLockWaitMilliseconds)) return true;
    UnlockByte(descriptor, kSaveIntentLockOffset);
    return false;
}

void UnlockAfterReading(int descriptor) { UnlockByte(descriptor, kSaveLockOffset); }

void UnlockAfterWriting(int descriptor) {
    UnlockByte(descriptor, kSaveLockOffset);
    UnlockByte(descriptor, kSaveIntentLockOffset);
}

// Resolving every link costs a call per directory: only a link needs it.
std::string JournalPathFor(const char* filePath) {
    struct stat status {};
    return JournalPathFor(filePath, lstat(filePath, &status) == 0 && S_ISLNK(status.st_mode));
}

std::string JournalPathFor(const char* filePath, bool namedByLink) {
    return JournalPathBeside(namedByLink ? ResolveLinks(filePath) : std::string(filePath));
}

std::string JournalPathBeside(const std::string& resolvedPath) { return resolvedPath + ".m4a-journal"; }

std::vector<WrittenRegion> ChecksumsOf(const std::vector<FileRegion>& writes) {
    std::vector<WrittenRegion> checksums;
    for (const FileRegion& write : writes) {
        checksums.push_back({write.offset, write.bytes.size(), Checksum(write.bytes.data(), write.bytes.size())});
    }
    return checksums;
}

// One write that syncs itself; its directory entry costs a sync of its own
// only where the file's sync leaves the entry behind.
bool WriteJournal(const std::string& path, const JournalRecord& record, uint32_t permissions) {
    std::vector<uint8_t> bytes = Encode(record);
    int descriptor = CreateFileForWriting(path.c_str(), permissions);
    if (descriptor < 0) return false;
    bool written = WriteDurablyAt(descriptor, bytes.data(), bytes.size(), 0);
    bool named = written && (SyncCoversNewName(descriptor) || SyncDirectoryOf(path.c_str()));
    written = CloseFile(descriptor) && named;
    if (!written) RemoveFile(path.c_str());
    return written;
}

bool RemoveJournal(const std::string& path, const JournalRecord& record) {
    if (!RemoveFile(path.c_str()) && errno != ENOENT) return false;
    // A directory that fails the sync does not change what the file holds.
    if (record.boot.empty()) SyncDirectoryOf(path.c_str());
    return true;
}

bool WriteRegionsDurably(int descriptor, const std::vector<FileRegion>& regions, bool afterInsertion) {
    return WriteRegions(descriptor, regions) && (afterInsertion ? SyncFile(descriptor) : SyncData(descriptor));
}

bool PutBack(int descriptor, const JournalRecord& record) {
    if (record.inserted && !TakeOutInsertion(descriptor, record)) return false;
    return WriteRegions(descriptor, record.originals) && TruncateDurably(descriptor, record.original.size) &&
           (!record.inserted || SyncFile(descriptor));
}

bool ReadAsInserted(int descriptor, const std::optional<InsertedRange>& inserted, uint8_t* data, size_t length,
                    uint64_t offset) {
    if (!inserted) return ReadAt(descriptor, data, length, offset);
    uint64_t start = inserted->offset, end = start + inserted->length;
    while (length > 0) {
        uint64_t boundary = offset < start ? start : offset < end ? end : UINT64_MAX;
        size_t piece = size_t(std::min<uint64_t>(length, boundary - offset));
        if (offset >= start && offset < end) {
            memset(data, 0, piece);
        } else if (!ReadAt(descriptor, data, piece, offset < start ? offset : offset - inserted->length)) {
            return false;
        }
        data += piece;
        length -= piece;
        offset += piece;
    }
    return true;
}

std::vector<FileRegion> WithoutInsertion(std::vector<FileRegion> regions, const std::optional<InsertedRange>& inserted) {
    if (!inserted) return regions;
    uint64_t start = inserted->offset, end = start + inserted->length;
    std::vector<FileRegion> placed;
    for (const FileRegion& region : regions) {
        uint64_t regionEnd = region.offset + region.bytes.size();
        if (region.offset < start) placed.push_back(Slice(region, region.offset, std::min(regionEnd, start)));
        if (regionEnd <= end) continue;
        placed.push_back(Slice(region, std::max(region.offset, end), regionEnd));
        placed.back().offset -= inserted->length;
    }
    return placed;
}

Recovery RollBackHotJournal(const std::string& path, int descriptor) {
    if (!PathExists(path)) return Recovery::NothingToDo;
    if (!LockForWriting(descriptor)) return Recovery::Busy;
    JournalRecord record;
    JournalState state = ReadJournal(path, &record);
    Recovery outcome = Recovery::NothingToDo;
    if (state == JournalState::Valid && !HoldsTheSave(record, descriptor) && MatchesFile(record, descriptor)) {
        outcome = PutBack(descriptor, record) ? Recovery::RolledBack : Recovery::Failed;
    }
    // A torn journal was never followed by a write to the file, one for another
    // file or another length can never apply, and one whose save is complete
    // has nothing to put back: none is kept.
    if (state != JournalState::Absent && state != JournalState::Foreign && outcome != Recovery::Failed) {
        RemoveJournal(path, record);
    }
    UnlockAfterWriting(descriptor);
    return outcome;
}

Recovery RollBackHotJournalIfUnowned(const char* filePath, const std::string& journalPath) {
    if (!PathExists(journalPath)) return Recovery::NothingToDo;
    int descriptor = OpenExistingFile(filePath, true);
    if (descriptor < 0) return Recovery::NothingToDo;
    Recovery outcome = Recovery::NothingToDo;
    if (TryLockByte(descriptor, kWriterLockOffset, true)) outcome = RollBackHotJournal(journalPath, descriptor);
    CloseFile(descriptor);
    return outcome;
}
