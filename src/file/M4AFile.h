#pragma once
// The object behind every handle: the open file's stream, the atom tree, the
// tracks and the error code reported to the caller. Every atom, property and
// descriptor reads and writes through it, on the stream it points at.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../platform/ByteStream.h"
#include "../properties/BigEndian.h"
#include "../properties/M4AArray.h"
#include "../properties/M4AProperty.h"
#include "Journal.h"
#include "SavePlan.h"

class ChangedBlocks;
class M4AAtom;
class M4ARootAtom;
class M4ATrack;
class ReplacementFile;
struct M4AStreamSummary;

// Error codes reported to the caller when an open fails.
enum M4AErrorCode : uint16_t {
    kErrorNone = 0,
    kErrorWriteTestPassed = 1,
    kErrorTreeAlreadyLoaded = 2,
    kErrorNoRootAtom = 3,
    kErrorNoModificationTime = 4,
    kErrorNoTimeScale = 5,
    kErrorNoDuration = 6,
    kErrorOpenFailed = 7,
    kErrorTrackBuildFailed = 8,
    kErrorFileStatusFailed = 9,
    kErrorTwoMovieAtoms = 11,
    kErrorNoMovieAtom = 12,
    kErrorNoSuchTrack = 13,
    kErrorFragmentsAfterMovie = 14,
    kErrorReplaceFailed = 15,
    kErrorReadOnlyHandle = 16,
    kErrorDescriptorOverrun = 18,
    kErrorEngineFailure = 21,
    kErrorNoTrack = 22,
    kErrorUnsafeFileEnd = 23,
    kErrorFileLocked = 24,
};

// The header of a "free" atom totalSize bytes long, header included.
std::vector<uint8_t> FreeAtomHeader(uint64_t totalSize);

class M4AFile {
public:
    M4AFile();
    ~M4AFile();
    M4AFile(const M4AFile&) = delete;
    M4AFile& operator=(const M4AFile&) = delete;

    // --- file object
    uint16_t GetErrorCode() const { return errorCode; }
    void SetErrorCode(uint16_t code) {
        errorCode = code;
        errorDetail.clear();
    }
    // What failed, in words, beside the code that an operation returning false
    // left ("moov.mvhd.timeScale: missing ..."); empty when it said nothing.
    const std::string& GetErrorDetail() const { return errorDetail; }
    // Keeps what a caught error says as a refusal keeps it: its code, when it
    // has one, and its words.
    void RecordError(const M4AError* error) noexcept;
    bool Open(const char* modeString);
    void CloseStream();
    // Gives the open file these access and modification times (futimens order).
    // The change is our own, so the identity a later save checks follows it.
    bool RestoreTimes(const struct timespec times[2]);
    uint64_t GetSize();
    void CheckWritable(const char* operation);
    void SetFileName(const char* name);
    const char* GetFileName() const { return fileName; }
    char GetMode() const { return mode; }
    void SetMode(char value) { mode = value; }
    // The open file's descriptor; -1 when none is open.
    int GetDescriptor() const { return file ? file->Descriptor() : -1; }
    uint64_t GetSizeAtOpen() const { return sizeAtOpen; }
    // Fast start, as the file was read: the save plan moves atoms in the tree.
    bool MovieCameFirstAtOpen() const { return movieFirstAtOpen; }
    M4ARootAtom* GetRootAtom() const { return rootAtom; }

    // --- byte and bit I/O, on the open file or the stream a ScopedStream points at
    // Inline on the open file, which a load asks after every field.
    uint64_t GetPosition() {
        DescriptorStream* direct = DirectFile();
        return direct ? direct->Position() : GetStreamPosition();
    }
    void SetPosition(uint64_t position);
    // Inline on the read window, which holds most headers and small fields of a
    // load: they are copied from it without a call through the stream.
    uint32_t ReadBytes(uint8_t* destination, uint32_t count) {
        return TakeFromReadWindow(destination, count) ? count : ReadBytesFromStream(destination, count);
    }
    // Reads count bytes; those the stream lacks at its end are zeros.
    void ReadBytesOrZeros(uint8_t* destination, uint32_t count) {
        if (!TakeFromReadWindow(destination, count)) ReadBytesOrZerosFromStream(destination, count);
    }
    uint32_t PeekBytes(uint8_t* destination, uint32_t count);
    void WriteBytes(const uint8_t* source, uint32_t count);
    // Inline, as every integer field of a load comes here.
    uint8_t ReadUInt8() { return uint8_t(ReadBigEndian<1>()); }
    uint16_t ReadUInt16() { return uint16_t(ReadBigEndian<2>()); }
    uint32_t ReadUInt24() { return uint32_t(ReadBigEndian<3>()); }
    uint32_t ReadUInt32() { return uint32_t(ReadBigEndian<4>()); }
    uint64_t ReadUInt64() { return ReadBigEndian<8>(); }
    // Fixed-point values are doubles: every 16.16 value is exact in one.
    double ReadFixed16();
    double ReadFixed32();
    float ReadFloat();
    char* ReadString();
    // byteLength, when given, receives the bytes read: two-byte text may hold zero bytes.
    char* ReadCountedString(uint8_t characterSize, bool expandedCount, uint32_t* byteLength = nullptr);
    void WriteUInt8(uint8_t value);
    void WriteUInt16(uint16_t value);
    void WriteUInt24(uint32_t value);
    void WriteUInt32(uint32_t value);
    void WriteUInt64(uint64_t value);
    void WriteFixed16(double value);
    void WriteFixed32(double value);
    void WriteFloat(float value);
    void WriteString(const char* text);
    void WriteCountedString(const char* text, uint8_t characterSize, bool expandedCount);
    void WriteCountedString(const char* text, uint8_t characterSize, bool expandedCount, uint32_t byteLength);
    uint64_t ReadBits(uint8_t count);
    void ResetBits();
    void WriteBits(uint64_t value, uint8_t count);
    void PadBits(bool fill);
    uint32_t ReadMpegLength();
    // Whether a read since the last repositioning met the end of the file.
    bool ReadPastEndOfFile() const { return target ? target->MetEnd() : file && file->MetEnd(); }
    // Inline as GetPosition is: every step of a load clears it.
    void ClearEndOfFile() {
        if (target) {
            target->ForgetEnd();
        } else if (file) {
            file->ForgetEnd();
        }
    }
    // Moves to the end of the file and meets it, as a read that runs short does.
    void ReadToEndOfFile();
    void WriteMpegLength(uint32_t value, bool compact);
    // Reads [start, end) of the open file with one read and serves the reads and
    // seeks inside it from memory until EndReadWindow; reads that leave it go to
    // the file. False, with nothing changed, when the range is too large or
    // cannot be read.
    bool BeginReadWindow(uint64_t start, uint64_t end);
    // The file's position stays where the window's reads left off.
    void EndReadWindow();
    // The next count bytes in place, where the read window holds them: they stay
    // for as long as the file object, and may be changed. Null otherwise, with
    // nothing read.
    uint8_t* ReadInPlace(uint32_t count);
    // Whether writes go to a stream other than the open file: memory, a new file.
    bool WritesElsewhere() const { return target && target != file.get(); }

    // --- loading and preparing for modification
    // Both fill the summary when they return true, except after a write test:
    // with writeTestOnly, opening the file for writing is all that is done.
    bool OpenForRead(const char* name, M4AStreamSummary* summary);
    bool OpenForModify(const char* name, bool writeTestOnly, M4AStreamSummary* summary);
    void LoadAtomTree();
    bool CheckMovieHeader();
    void BuildTrackList();
    // The movie's trak atoms in order, each one as "moov.trak[i]" finds it.
    std::vector<M4AAtom*> GetTrakAtoms();

    // --- saving on close
    void Close();
    void Save();
    // What write puts where the file object writes, captured in memory instead.
    std::vector<uint8_t> SerialiseInMemory(const std::function<void()>& write);
    // Ends the shared lock that kept saves out while the file was read.
    void EndSharedRead();
    // A read from the open file after the open's own (a table's rows on first
    // use, even while a save points the file object at memory): the file object
    // reads from the file meanwhile, and its position there comes back after.
    // Runs under the save lock shared, unless this handle holds that lock
    // already, and only while the file is still as opened; raises otherwise,
    // rather than read another writer's bytes.
    void ReadLater(const std::function<void()>& read);
    // Writes size bytes of the open file, from offset on, where writes go now;
    // the file is read as ReadLater reads it. A stream over the file itself
    // that would put them back at offset passes them instead.
    void WriteFileBytes(uint64_t offset, uint64_t size);

    // --- saves that keep a movie-first file movie-first (the session's)
    // Saves as Close does, except that a movie-first file stays movie-first: the
    // new movie atom goes where the old one was when it fits there, else, when
    // allowRewrite, its room grows in place where the file system can insert
    // a range into the file, or the whole file is written again with room to
    // grow. Only without that leave does it fall back to Close's placement.
    void CloseKeepingMovieFirst(bool allowRewrite);

    // --- layout optimization
    // padded leaves free space behind the movie atom, so that later saves fit in place.
    void Optimize(const char* source, const char* destination, bool padded = false);
    void CopyMediaInterleaved(ByteStream& source, ByteStream& destination);
    // The complete new file takes the source's place; raises with code 15 when it cannot.
    void ReplaceFile(ReplacementFile& newFile, const std::string& sourcePath);

    // --- property access by path
    // The item list, remembered by the root atom between lookups.
    M4AAtom* FindItemList();
    M4AAtom* FindAtomByPath(const char* path);
    M4AAtom* CreateChildAtom(M4AAtom* parent, const char* type, uint32_t index);
    M4AAtom* AddChildAtom(M4AAtom* parent, const char* type);
    M4AAtom* MakeAtomPath(M4AAtom* start, const char* path);
    M4AAtom* MakeAtomPathAt(const char* basePath, const char* path);
    void SetIntegerProperty(const char* path, uint64_t value);
    void SetStringProperty(const char* path, const char* text);
    void SetBytesProperty(const char* path, const uint8_t* data, uint32_t length);
    const char* GetStringProperty(const char* path);
    bool FindBytesProperty(const char* path, M4ABytesProperty** property, uint32_t* row);
    void GetBytesProperty(const char* path, uint8_t** block, uint32_t* size);
    uint32_t FindTrackIndex(uint32_t trackId);
    uint32_t FindTrakIndex(uint32_t trackId);
    const char* MakeTrackPath(uint32_t trackId, const char* subPath);
    uint64_t GetTrackIntegerProperty(uint32_t trackId, const char* subPath);
    // Root-relative property lookup with the row set to 0 first.
    M4AProperty* FindPropertyByPath(const char* path, uint32_t* row = nullptr);

    // --- stream information
    uint64_t ConvertTrackTime(uint32_t trackId, uint64_t value, uint32_t newScale);
    void FillReadSummary(M4AStreamSummary* summary);
    void FillModifySummary(M4AStreamSummary* summary);

    // --- metadata
    bool CreateItem(const char* type);
    bool RemoveItem(const char* name);
    bool GetTextItem(uint8_t code, char** text, uint32_t* length);
    bool SetTextItem(const char* text, uint8_t code);
    bool GetNumericItem(const char* type, uint16_t* value, uint16_t* total);
    bool SetNumericItem(const char* type, uint16_t value, uint16_t total);
    bool GetGenre(char** text, uint32_t* length);
    bool SetGenre(const char* text, uint16_t number);
    bool SetCoverArt(uint8_t index, uint32_t size, const uint8_t* data);
    bool GetCoverArt(uint16_t index, uint32_t** size, uint8_t** data);
    uint16_t CountCoverArt();
    bool GetFreeformItem(const char* name, uint32_t** size, uint8_t** data);
    bool SetFreeformItem(const char* name, uint32_t size, const uint8_t* data);
    bool HasItemData(const char* name);
    bool DeleteMetadata();

    uint32_t GetTrackCount() const { return tracks.GetCount(); }
    M4ATrack* GetTrack(uint32_t index) { return tracks[index]; }

private:
    // Locks, and the rollback of a save that did not finish, before a file is read.
    bool GuardAgainstOtherSaves(bool writable, bool namedByLink, bool* rolledBack);
    // Leaves code and the words of what failed for the caller; returns false.
    bool Refuse(uint16_t code, const std::string& detail);
    void RememberMovieHeader();
    // The file still is the one opened: same identity, size, modification time
    // and bytes at the movie atom's header, and its name still leads to it.
    bool IsFileAsOpened(int descriptor);
    std::vector<FileRegion> PlanSaveWrites();
    void FinishTracks();
    // Journals and writes the regions under the save lock; raises when they
    // cannot be. With a range to insert first, the regions are placed as in the
    // file with the range in; false, with the file as it was, when the range
    // cannot go in (the file system lacks the insertion, or no journal could
    // be written to take it out again).
    bool CommitUnderSaveLock(const std::vector<FileRegion>& writes, const std::optional<InsertedRange>& inserted = {});
    enum class Commit { Written, RangeNotInserted, Failed };
    Commit CommitWrites(int descriptor, const std::vector<FileRegion>& writes,
                        const std::optional<InsertedRange>& inserted);
    bool PutBackUnresolvedSave(int descriptor);
    bool HasFragmentsAfterMovie();
    // The placeholder "mdat" header and the movie atom, as saving writes them.
    std::vector<uint8_t> SerialiseMovieTail();
    // Runs write with the file object writing to stream, which is flushed after.
    void WriteThrough(ByteStream& stream, const std::function<void()>& write);
    void FinishUnfilledTracks();
    // False when the movie atom does not fit its room; movieSize receives its size.
    bool SaveMovieInPlace(uint64_t* movieSize);
    // The movie atom, then the header of the "free" atom that covers the rest of
    // the movie space grown by grownBy; false, after the movie atom alone, when
    // it does not fit. movieSize receives its size.
    bool WriteMovieIntoSpace(ChangedBlocks& blocks, uint64_t grownBy, uint64_t* movieSize);
    // Saves in place after inserting a range into the movie space; false, with
    // nothing changed, where the range cannot go in.
    bool GrowMovieSpace(uint64_t movieSize);
    void RewriteMovieFirst(uint64_t movieSize);
    void WriteRewrittenFile(FILE* output, uint64_t movieSize, const MovieFirstRewrite& layout);
    void PutBackFailedSave();
    uint64_t GetStreamPosition();
    // ReadString from the read window when it holds the whole text; null otherwise, with nothing read.
    char* ReadStringInWindow();
    // The bytes read, fewer when the stream ended first.
    uint32_t ReadAvailable(uint8_t* destination, uint32_t count);
    bool TakeFromReadWindow(uint8_t* destination, uint32_t count) {
        DescriptorStream* direct = DirectFile();
        const uint8_t* bytes = direct && count > 0 ? direct->TakeFromWindow(count) : nullptr;
        if (!bytes) return false;
        CopyFieldBytes(destination, bytes, count);
        return true;
    }
    uint32_t ReadBytesFromStream(uint8_t* destination, uint32_t count);
    void ReadBytesOrZerosFromStream(uint8_t* destination, uint32_t count);
    // A big-endian field of Width bytes; missing bytes at the end of the file
    // read as 0. Most fields of a load lie in the read window: they are taken
    // from it without a call through the stream.
    template <uint32_t Width>
    uint64_t ReadBigEndian() {
        DescriptorStream* direct = DirectFile();
        const uint8_t* bytes = direct ? direct->TakeFromWindow(Width) : nullptr;
        return bytes ? LoadBigEndianOf<Width>(bytes) : ReadBigEndianFromStream(Width);
    }
    uint64_t ReadBigEndianFromStream(uint32_t width);
    friend class ScopedStream;
    // Where reads and writes go: the stream a ScopedStream points at, else the open file.
    ByteStream* Current() const { return target ? target : file.get(); }
    // The open file when no ScopedStream points elsewhere: its read window then
    // serves reads without a call through the stream.
    DescriptorStream* DirectFile() const { return target ? nullptr : file.get(); }
    ByteStream& RequireStream() {
        if (!Current()) ThrowError("no stream is open");
        return *Current();
    }
    // Runs read with the file object reading from the open file, whose position comes back after.
    void ReadFromFile(const std::function<void()>& read);
    // size bytes of source from offset on; raises unless they are all there.
    void ReadSourceBytes(ByteStream& source, uint64_t offset, uint8_t* bytes, uint32_t size);
    // Track ID of the track at a 1-based position in the track list; 0 when none.
    uint32_t TrackIdAtPosition(uint32_t position);
    // Holds the loaded tree's objects; it outlives the tree, which the destructor deletes.
    M4AArena arena;
    // Read windows whose bytes values of the tree were read into in place.
    std::vector<std::shared_ptr<uint8_t[]>> keptWindows;
    uint16_t errorCode = 0;
    std::string errorDetail;
    char* fileName = nullptr;
    // The open file, none when closed; reads and writes go to target while a
    // ScopedStream sets one.
    std::unique_ptr<DescriptorStream> file;
    ByteStream* target = nullptr;
    uint64_t sizeAtOpen = 0;
    bool movieFirstAtOpen = false;
    uint64_t fileSize = 0;
    M4ARootAtom* rootAtom = nullptr;
    M4AArray<uint32_t> trackIds;
    M4AArray<M4ATrack*> tracks;
    char mode = 0;
    // Bound by CheckMovieHeader; the layout optimization converts chunk times to it.
    M4AIntegerProperty* movieTimeScale = nullptr;

    // The last path MakeTrackPath made.
    std::string trackPath;

    // Decided by OpenForModify; the saves carry it out.
    SavePlan savePlan;

    // What the save checks before it writes, and the name it checks, fixed at
    // open so that a change of working directory does not move it.
    FileIdentity identityAtOpen;
    std::string savePath;
    uint64_t movieStartAtOpen = 0;
    std::vector<uint8_t> movieHeaderAtOpen;
    // A failed save whose original bytes could not be put back yet.
    std::optional<JournalRecord> unresolvedSave;
    // This handle holds the save lock: shared while its open reads the file,
    // exclusive while it saves. Taking it again would convert or drop it.
    bool holdsSaveLock = false;
};

// Points a file object's reads and writes at another stream for as long as it
// lives; where they went before comes back however the scope ends.
class ScopedStream {
public:
    ScopedStream(M4AFile& file, ByteStream& stream) : file(file), previous(file.target) { file.target = &stream; }
    ~ScopedStream() { file.target = previous; }
    ScopedStream(const ScopedStream&) = delete;
    ScopedStream& operator=(const ScopedStream&) = delete;

private:
    M4AFile& file;
    ByteStream* previous;
};
