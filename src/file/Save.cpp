// Saving on close. The new movie atom is serialised in memory first, then the
// few regions it touches are written in place. Before anything is written the
// original bytes of those regions are kept, in memory and in a journal beside
// the file, so a failed write is undone and a crash is rolled back at the next
// open.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "../atoms/M4AAtom.h"
#include "../platform/Platform.h"
#include "../tracks/M4ATrack.h"
#include "M4AFile.h"

std::vector<uint8_t> FreeAtomHeader(uint64_t totalSize) {
    if (totalSize > 0xFFFFFFFFu) ThrowError("free: %" PRIu64 " bytes do not fit its 32-bit size", totalSize);
    uint32_t size = uint32_t(totalSize);
    return {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size), 'f', 'r', 'e', 'e'};
}

namespace {

// Equal bytes between two changed runs shorter than this are written with
// them: a region costs more in the journal than a few bytes do.
constexpr size_t kShortestEqualRun = 64;

// The original bytes under a region, as far as the old file reaches; empty
// when it lies wholly past the old end. With a range to insert, the old file
// is read as it will be once the range is in.
FileRegion OriginalUnder(int descriptor, const FileRegion& write, uint64_t originalSize,
                         const std::optional<InsertedRange>& inserted) {
    if (write.offset >= originalSize) return {write.offset, {}};
    uint64_t length = std::min<uint64_t>(write.bytes.size(), originalSize - write.offset);
    FileRegion original{write.offset, std::vector<uint8_t>(size_t(length))};
    if (!ReadAsInserted(descriptor, inserted, original.bytes.data(), original.bytes.size(), original.offset))
        ThrowError("cannot read %zu bytes at offset %" PRIu64, original.bytes.size(), original.offset);
    return original;
}

// The runs of a save's writes that differ from the file, and the file's bytes
// under them: what is journaled and put back.
struct ChangedRuns {
    std::vector<FileRegion> writes;
    std::vector<FileRegion> originals;
};

// Appends the runs of write that differ from old (which covers its start), and
// whatever of write lies past old's end, each with the old bytes under it.
void AppendChangedRuns(const FileRegion& write, const std::vector<uint8_t>& old, ChangedRuns* runs) {
    const std::vector<uint8_t>& bytes = write.bytes;
    size_t at = 0;
    while (at < bytes.size()) {
        while (at < old.size() && bytes[at] == old[at]) at++;
        if (at == bytes.size()) return;
        size_t end = at, equal = 0;
        for (; end < bytes.size() && (end >= old.size() || equal < kShortestEqualRun); end++) {
            equal = end < old.size() && bytes[end] == old[end] ? equal + 1 : 0;
        }
        end -= equal;
        runs->writes.push_back({write.offset + at, std::vector<uint8_t>(bytes.begin() + long(at), bytes.begin() + long(end))});
        if (at < old.size()) {
            auto oldEnd = old.begin() + long(std::min(end, old.size()));
            runs->originals.push_back({write.offset + at, std::vector<uint8_t>(old.begin() + long(at), oldEnd)});
        }
        at = end;
    }
}

// Only what differs from the old file is journaled and written: after a tag
// change most of a movie atom written again is what it was. The old bytes are
// read once, for the comparison and the journal both.
ChangedRuns ChangedParts(int descriptor, const std::vector<FileRegion>& writes, uint64_t originalSize,
                         const std::optional<InsertedRange>& inserted) {
    ChangedRuns changed;
    for (const FileRegion& write : writes) {
        AppendChangedRuns(write, OriginalUnder(descriptor, write, originalSize, inserted).bytes, &changed);
    }
    return changed;
}

bool HasLength(int descriptor, uint64_t size) {
    FileIdentity now;
    return ReadIdentity(descriptor, &now) && now.size == size;
}

enum class Insertion { Made, Refused, Failed };

// Only the journal can take the range out again after a crash: without one it
// does not go in. A file system that lacks the insertion changes nothing, and
// the journal goes again.
Insertion InsertAfterJournal(int descriptor, const JournalRecord& record, const std::string& journal, bool journaled) {
    if (!journaled) return Insertion::Refused;
    const InsertedRange& range = *record.inserted;
    if (InsertRange(descriptor, range.offset, range.length)) return Insertion::Made;
    if (!ShiftUnsupported(errno) || !HasLength(descriptor, record.original.size)) return Insertion::Failed;
    RemoveJournal(journal, record);
    return Insertion::Refused;
}

uint64_t SavedSize(const std::vector<FileRegion>& writes, uint64_t originalSize) {
    uint64_t size = originalSize;
    for (const FileRegion& write : writes) size = std::max<uint64_t>(size, write.offset + write.bytes.size());
    return size;
}

// Holds the save lock for as long as it lives, and says so in held.
class SaveLock {
public:
    SaveLock(int descriptor, bool& held) : descriptor(descriptor), held(held) {
        if (!LockForWriting(descriptor)) ThrowError("another handle keeps the file from being saved");
        held = true;
    }
    ~SaveLock() {
        UnlockAfterWriting(descriptor);
        held = false;
    }
    SaveLock(const SaveLock&) = delete;
    SaveLock& operator=(const SaveLock&) = delete;

private:
    int descriptor;
    bool& held;
};

}  // namespace

void M4AFile::Close() {
    if (mode == 'w') {
        SetIntegerProperty("moov.mvhd.modificationTime", GetMp4Time());
        Save();
    }
    CloseStream();
}

// The root finishes its last "mdat", the placeholder, and writes the movie atom behind it.
std::vector<uint8_t> M4AFile::SerialiseMovieTail() {
    return SerialiseInMemory([this] {
        savePlan.Placeholder()->BeginWrite();
        rootAtom->FinishWrite();
    });
}

std::vector<FileRegion> M4AFile::PlanSaveWrites() { return savePlan.Writes(SerialiseMovieTail()); }

void M4AFile::Save() {
    // Tables not yet read are copied from the file while the plan is made.
    PutBackFailedSave();
    FinishTracks();
    std::vector<FileRegion> writes = PlanSaveWrites();
    CommitUnderSaveLock(writes);
    const FileRegion& last = writes.back();
    SetPosition(last.offset + last.bytes.size());
}

void M4AFile::FinishTracks() {
    for (uint32_t i = 0; i < tracks.GetCount(); i++) {
        if (tracks[i]) tracks[i]->Finish();
    }
}

// An earlier try of this save that failed may have left new bytes in the file;
// they go before anything is read from it again.
void M4AFile::PutBackFailedSave() {
    if (!unresolvedSave) return;
    int descriptor = file->Descriptor();
    SaveLock lock(descriptor, holdsSaveLock);
    if (!PutBackUnresolvedSave(descriptor)) ThrowError("the bytes of a failed save cannot be put back");
    // The stream may still hold bytes read before they were put back.
    if (!file->Flush()) ThrowError("cannot write the file: %s", strerror(errno));
}

bool M4AFile::CommitUnderSaveLock(const std::vector<FileRegion>& writes, const std::optional<InsertedRange>& inserted) {
    if (!file->Flush()) ThrowError("cannot write the file: %s", strerror(errno));
    int descriptor = file->Descriptor();
    SaveLock lock(descriptor, holdsSaveLock);
    Commit outcome = CommitWrites(descriptor, writes, inserted);
    if (outcome == Commit::Failed) ThrowError("the changes cannot be journaled and written");
    return outcome == Commit::Written;
}

// The journal first, then the range, then the file; the journal goes once the
// file is complete. Any failure on the way puts the original bytes back.
M4AFile::Commit M4AFile::CommitWrites(int descriptor, const std::vector<FileRegion>& planned,
                                      const std::optional<InsertedRange>& inserted) {
    if (!IsFileAsOpened(descriptor)) return Commit::Failed;
    uint64_t sizeBeforeWrites = sizeAtOpen + (inserted ? inserted->length : 0);
    ChangedRuns changed = ChangedParts(descriptor, planned, sizeBeforeWrites, inserted);
    const std::vector<FileRegion>& writes = changed.writes;
    if (writes.empty() && !inserted) return Commit::Written;
    JournalRecord record{identityAtOpen,
                         SavedSize(writes, sizeBeforeWrites),
                         WithoutInsertion(std::move(changed.originals), inserted),
                         ChecksumsOf(writes),
                         BootIdentity(),
                         inserted};
    std::string journal = JournalPathBeside(savePath);
    // A directory that cannot take a journal still gets a save in place, without it.
    bool journaled = WriteJournal(journal, record, identityAtOpen.permissions);
    Insertion insertion = inserted ? InsertAfterJournal(descriptor, record, journal, journaled) : Insertion::Made;
    if (insertion == Insertion::Refused) return Commit::RangeNotInserted;
    if (insertion == Insertion::Made && WriteRegionsDurably(descriptor, writes, inserted.has_value()) &&
        (!journaled || RemoveJournal(journal, record))) {
        return Commit::Written;
    }
    unresolvedSave = std::move(record);
    PutBackUnresolvedSave(descriptor);
    return Commit::Failed;
}

// When this fails too, the journal stays for the next open to roll back.
bool M4AFile::PutBackUnresolvedSave(int descriptor) {
    if (!PutBack(descriptor, *unresolvedSave)) return false;
    RemoveJournal(JournalPathBeside(savePath), *unresolvedSave);
    unresolvedSave.reset();
    // The bytes are the old ones again, under a new modification time of our own.
    return ReadIdentity(descriptor, &identityAtOpen);
}
