// The session: one open file, its engine object, and the rules users see
// (read-only handles, saving that leaves the file usable, messages in words).

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "atoms/M4AAtom.h"
#include "file/M4AFile.h"
#include "properties/M4AError.h"
#include "tracks/M4AStreamSummary.h"
#include "tracks/M4ATrack.h"
#include "SessionInternal.h"

namespace m4a {

namespace {

// Runs one open file from opening to saving, and turns engine failures into errors that name the
// path. Reads go through State::StoredRefs or StoredList to references into the engine's tree,
// which are decoded and, where the caller wants to keep them, copied. Changes first require a
// writable handle, then encode all new values, and only then reach State::Store, which skips equal
// content and marks the session modified. Save writes only a modified session, drops the engine
// and normally opens the file again. Without an engine the session counts as closed, and calls
// that need one throw.
std::string SystemReason(int error) { return error ? std::string(": ") + std::strerror(error) : std::string(); }

// Fails fast on what the engine would misreport or, for a FIFO, block on.
void CheckOpenable(const std::string& path, OpenMode mode) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) throw Error(kErrorOpenFailed, path + ": cannot open" + SystemReason(errno));
    if (S_ISDIR(status.st_mode)) throw Error(kErrorNotRegularFile, path + ": is a directory, not a file");
    if (!S_ISREG(status.st_mode)) throw Error(kErrorNotRegularFile, path + ": is not a regular file");
    bool modify = mode == OpenMode::Modify;
    const char* purpose = modify ? ": cannot open for modification" : ": cannot open";
    // The mode decides both the rights asked for and the wording, so a file that can be read but
    // not written is refused only for modification.
    if (access(path.c_str(), modify ? R_OK | W_OK : R_OK) != 0) throw Error(kErrorOpenFailed, path + purpose + SystemReason(errno));
    // Write access that only privilege grants is no permission to change the file.
    if (modify && (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        // The superuser passes the access test even on a file of mode 0444. Such a file ends here,
        // because none of its write bits is set.
        throw Error(kErrorOpenFailed, path + purpose + ": the file is read-only");
    }
}

// A file type atom at the start marks a file meant as MP4, however damaged.
bool BeginsWithFileType(M4AFile& engine) {
    uint8_t header[8];
    int descriptor = engine.GetDescriptor();
    // pread leaves the file position alone. An atom starts with a four-byte size and then its
    // type, so "ftyp" is looked for at byte 4. A file shorter than eight bytes gives a short read
    // and counts as no match.
    return descriptor >= 0 && pread(descriptor, header, sizeof(header), 0) == sizeof(header) &&
           std::memcmp(header + 4, "ftyp", 4) == 0;
}

// The summary the open gave lands in summary, when one is given.
EngineHandle OpenEngine(const std::string& path, OpenMode mode, M4AStreamSummary* summaryOut = nullptr) {
    // The handle owns the engine from the start, so it is released when the failure below is
    // thrown.
    EngineHandle engine(new M4AFile);
    engine->SetErrorCode(kErrorNone);
    M4AStreamSummary summary;
    bool opened = OpenOnEngine(*engine, path.c_str(), mode, false, &summary).opened;
    uint16_t code = engine->GetErrorCode();
    if (summaryOut) *summaryOut = summary;
    // Both signs must be good: an open that reports success but left an error code counts as
    // failed.
    if (opened && code == kErrorNone) return engine;
    // A refusal without a code gets a general one, so that the error raised never carries the code
    // for success.
    if (code == kErrorNone) code = kErrorEngineFailure;
    std::string words = DescribeOpenError(code);
    if (code == kErrorNoTrack && BeginsWithFileType(*engine))
        words += " (it begins like one, so it may be truncated or damaged)";
    // The detail is read from the engine, which therefore has to live until this call.
    RaiseFailure(path, code, words.c_str(), engine->GetErrorDetail().c_str());
}

// The media duration is asked of the track's own atom, which the track
// holds: no path to it is made and walked.
double ExactDuration(M4AFile& engine, uint16_t audioTrack) {
    // Track positions count from 1 and 0 means no audio track, hence the minus one below. A
    // position beyond the track count gives 0 as well.
    if (audioTrack == 0 || audioTrack > engine.GetTrackCount()) return 0;
    M4ATrack* track = engine.GetTrack(audioTrack - 1);
    // A time scale of 0 would make the division below meaningless, so the duration is reported as
    // 0.
    if (!track || track->GetTimeScale() == 0 || !track->GetTrakAtom()) return 0;
    M4AProperty* property = nullptr;
    uint32_t row = 0;
    if (!track->GetTrakAtom()->FindContainedProperty("mdia.mdhd.duration", &property, &row)) return 0;
    M4AIntegerProperty* duration = AsInteger(property);
    // The stored duration counts units of the track's time scale: 441000 units at 44100 per second
    // are 10 seconds.
    return duration ? double(duration->GetValue(row)) / double(track->GetTimeScale()) : 0;
}

// A file opened for reading keeps its tree as read: the summary of the open
// still describes it, which spares summarising again.
StreamInfo ReadStreamInfo(M4AFile& engine, const M4AStreamSummary* summaryOfReadOnlyOpen) {
    M4AStreamSummary summary;
    if (summaryOfReadOnlyOpen) {
        summary = *summaryOfReadOnlyOpen;
    } else {
        // Reached by sessions opened for modification and by adopted ones, which hold no summary
        // from the open.
        engine.FillReadSummary(&summary);
    }
    StreamInfo info;
    info.duration = ExactDuration(engine, summary.audioTrack);
    info.bitrate = summary.bitrate;
    info.maxBitrate = summary.maxBitrate;
    info.channels = summary.channels;
    info.sampleRate = summary.sampleRate;
    info.sampleCount = summary.sampleCount;
    info.trackCount = summary.trackCount;
    info.audioTrack = summary.audioTrack;
    info.videoTrack = summary.videoTrack;
    info.videoCodec = summary.videoCodec;
    info.objectTypeId = summary.objectTypeId;
    info.audioObjectType = summary.audioObjectType;
    info.fileSize = engine.GetSizeAtOpen();
    info.fastStart = engine.MovieCameFirstAtOpen();
    return info;
}

// Mirrors the indicators EncodePicture writes, so a new format has to be added in both places. The
// indicator alone decides here, the bytes are not examined.
PictureFormat FormatOfIndicator(uint32_t indicator) {
    switch (indicator) {
    case kIndicatorJpeg: return PictureFormat::Jpeg;
    case kIndicatorPng: return PictureFormat::Png;
    case kIndicatorBmp: return PictureFormat::Bmp;
    default: return PictureFormat::Unknown;
    }
}

bool SameRaws(const std::vector<RawValueRef>& stored, const std::vector<RawValue>& raws) {
    // Order and number count: the same values in another order are a change.
    if (stored.size() != raws.size()) return false;
    for (size_t i = 0; i < stored.size(); i++) {
        const RawValue& raw = raws[i];
        // The empty case is settled before memcmp, which must not be given a null pointer even for
        // zero bytes.
        bool sameBytes = stored[i].size == raw.bytes.size() &&
                         (raw.bytes.empty() || std::memcmp(stored[i].bytes, raw.bytes.data(), raw.bytes.size()) == 0);
        // Equal bytes under another indicator still differ, since the indicator decides how some
        // items are read.
        if (stored[i].indicator != raw.indicator || !sameBytes) return false;
    }
    return true;
}

PictureRef PictureOf(const RawValueRef& ref) { return {FormatOfIndicator(ref.indicator), ref.bytes, ref.size}; }

const ItemKey kGenreText{kGenreTextType, "", ""};
const ItemKey kGenreNumber{kGenreNumberType, "", ""};
const ItemKey kCover{kCoverType, "", ""};

bool AllGenreNumbers(const std::vector<Value>& values) {
    for (const Value& value : values) {
        if (value.kind != ValueKind::Genre) return false;
    }
    // An empty list is no list of numbers. Set then takes the text branch with nothing to store,
    // which empties both genre items.
    return !values.empty();
}

// A genre given by standard number keeps the number's item; any other genre
// is text. Only one of the two items remains.
std::vector<Value> AsGenreText(const std::vector<Value>& values) {
    std::vector<Value> texts;
    // Relies on the name that came with a Genre value. Other kinds pass through unchanged and are
    // checked when encoded.
    for (const Value& value : values) texts.push_back(value.kind == ValueKind::Genre ? Value::Text(value.text) : value);
    return texts;
}

void CheckKey(const ItemKey& key) {
    bool badType = key.type.size() != 4;
    // Freeform items all have the type "----", so only namespace and name together tell which one
    // is meant.
    bool badFreeform = IsFreeform(key) && (key.mean.empty() || key.name.empty());
    if (badType || badFreeform) {
        throw Error(kErrorUnknownKey, "\"" + DisplayType(key.type) + "\" is no item key (four-character type, or " +
                                          "----:NAMESPACE:NAME with both parts)");
    }
}

// A read asks why only once the engine has refused: a file that opens costs
// no look beforehand. Modification is refused before the engine locks or
// recovers anything.
EngineHandle OpenEngineOrExplain(const std::string& path, OpenMode mode, M4AStreamSummary* summary) {
    if (mode == OpenMode::Modify) {
        CheckOpenable(path, mode);
        return OpenEngine(path, mode, summary);
    }
    try {
        return OpenEngine(path, mode, summary);
    } catch (const Error&) {
        // Throws its own, clearer reason if it finds one, such as a directory. If it finds nothing
        // wrong, the engine's error goes on unchanged.
        CheckOpenable(path, mode);
        throw;
    }
}

}  // namespace

// Marked noexcept, so an exception leaving CloseStream would end the program.
void EngineCloser::operator()(M4AFile* engine) const noexcept {
    engine->CloseStream();
    delete engine;
}

// What the methods of a session share. An empty engine means closed, the two mutable fields cache
// Info, and modified decides whether Save has anything to write.
struct Session::State {
    std::string path;
    OpenMode mode = OpenMode::Read;
    EngineHandle engine;
    // True while info holds a result. Save clears it, because the saved file may have another size
    // or layout.
    mutable bool infoRead = false;
    mutable StreamInfo info;
    // What a read-only open summarised; none for other sessions.
    std::optional<M4AStreamSummary> summaryAtOpen;
    bool modified = false;

    M4AFile& Require() const {
        if (!engine) throw Error(kErrorOpenFailed, path + ": the session is closed");
        return *engine;
    }
    M4AFile& RequireWritable() const {
        // The engine is asked for first, so a closed session reports that it is closed, whatever
        // its mode.
        M4AFile& opened = Require();
        if (mode == OpenMode::Read) throw Error(kErrorReadOnly, path + ": opened for reading only; nothing can be changed");
        return opened;
    }
    template <class Call>
    auto Guard(int code, const char* what, Call&& call) const -> decltype(call()) {
        // Hands back whatever call returns, including nothing at all, and supplies the session's
        // path for the message.
        return Shielded(path, code, what, call);
    }

    // The item list where the tree holds it; only items of onlyType, when given.
    StoredListRef StoredList(const std::string* onlyType = nullptr) const {
        M4AFile& engine = Require();
        return Guard(kErrorEngineFailure, "cannot read the items", [&] { return ReferItemList(engine, onlyType); });
    }

    // Every value of the items that match key, in file order.
    std::vector<RawValueRef> StoredRefs(const ItemKey& key) const {
        StoredListRef list = StoredList(&key.type);
        std::vector<RawValueRef> refs;
        for (const ItemRef& item : list.items) {
            // Still needed although the list was narrowed by type, because different freeform
            // items share the type "----".
            if (!SameItem(item.key, key)) continue;
            // An item's values are a run of list.values. Runs of several matching items are
            // joined, so a repeated item reads as one with all its values.
            refs.insert(refs.end(), list.values.begin() + item.firstValue,
                        list.values.begin() + item.firstValue + item.valueCount);
        }
        return refs;
    }

    std::vector<RawValue> StoredRaws(const ItemKey& key) const {
        std::vector<RawValue> raws;
        // Copies the bytes, because the picture methods edit this list and then pass it to Store,
        // which changes the tree the references point into.
        for (const RawValueRef& ref : StoredRefs(key)) raws.push_back({ref.indicator, {ref.bytes, ref.bytes + ref.size}});
        return raws;
    }

    // Writes raws as the item's values unless it holds them already.
    void Store(const ItemKey& key, const std::vector<RawValue>& raws) {
        // Storing what is already there leaves modified alone, so a later Save does not write the
        // file for nothing.
        if (SameRaws(StoredRefs(key), raws)) return;
        Guard(kErrorEngineFailure, "cannot store the item", [&] { return StoreItem(Require(), key, raws); });
        // Set only once StoreItem has returned. If it throws, this call does not mark the session
        // as changed.
        modified = true;
    }

    std::vector<RawValue> Encode(const ItemKey& key, const std::vector<Value>& values) const {
        std::vector<RawValue> raws;
        std::string what = path + ": " + DescribeKey(key);
        // All values are encoded before the caller stores any of them, so one bad value in a list
        // leaves the item as it was.
        for (const Value& value : values) raws.push_back(EncodeValue(key, value, what));
        return raws;
    }
};

Session::Session() : state(new State) {}

Session::~Session() = default;

std::unique_ptr<Session> Session::Open(const std::string& path, OpenMode mode) {
    std::unique_ptr<Session> session(new Session);
    session->state->path = path;
    session->state->mode = mode;
    M4AStreamSummary summary;
    session->state->engine = OpenEngineOrExplain(path, mode, &summary);
    // Kept for reading only, since later changes could make it out of date in a session that
    // modifies.
    if (mode == OpenMode::Read) session->state->summaryAtOpen = summary;
    return session;
}

std::unique_ptr<Session> Session::Adopt(M4AFile* engine, OpenMode mode) {
    std::unique_ptr<Session> session(new Session);
    // From here on the session owns the engine, so the caller must not delete it. Closing or
    // destroying the session releases it.
    session->state->engine.reset(engine);
    session->state->mode = mode;
    // An engine without a file name leaves the path empty.
    if (engine->GetFileName()) session->state->path = engine->GetFileName();
    return session;
}

const std::string& Session::Path() const { return state->path; }

OpenMode Session::Mode() const { return state->mode; }

const StreamInfo& Session::Info() const {
    // Once read, the information is answered from the cache without asking for the engine, so it
    // remains available after Close.
    if (!state->infoRead) {
        M4AFile& engine = state->Require();
        const M4AStreamSummary* summary = state->summaryAtOpen ? &*state->summaryAtOpen : nullptr;
        state->info = state->Guard(kErrorEngineFailure, "cannot read the stream information",
                                   [&] { return ReadStreamInfo(engine, summary); });
        // Set last, so that a failed read is tried again on the next call.
        state->infoRead = true;
    }
    return state->info;
}

ItemRefs Session::ReferItems() const {
    StoredListRef stored = state->StoredList();
    ItemRefs refs;
    refs.items = std::move(stored.items);  // keys and runs as stored: each value decodes at its own index
    refs.values.reserve(stored.values.size());
    for (ItemRef& item : refs.items) {
        TypeFacts facts = FactsOf(item.key);
        item.friendlyName = facts.friendlyName;
        // The layout's kind goes in first because the decoding loop below uses it. It is replaced
        // by the kind of the first value only after that loop.
        item.kind = facts.layout.kind;
        for (size_t i = 0; i < item.valueCount; i++)
            refs.values.push_back(DecodeValue(item.key, item.kind, stored.values[item.firstValue + i]));
        bool kindFromValues = item.kind == ValueKind::Binary || IsFreeform(item.key);
        // Works because values are appended in stored order, so firstValue means the same place in
        // both lists. An item without values keeps its layout's kind.
        if (kindFromValues && item.valueCount > 0) item.kind = refs.values[item.firstValue].kind;
        // Only "covr" is laid out as pictures.
        for (size_t i = 0; facts.layout.kind == ValueKind::Picture && i < item.valueCount; i++)
            refs.pictures.push_back(PictureOf(stored.values[item.firstValue + i]));
    }
    return refs;
}

std::vector<Item> Session::Items() const {
    ItemRefs refs = ReferItems();
    std::vector<Item> items;
    items.reserve(refs.items.size());
    for (ItemRef& ref : refs.items) {
        Item item;
        // The key is moved out of refs, a local that is not read for its keys again. The values
        // are copied below, so the items outlive changes to the session.
        item.key = std::move(ref.key);
        item.friendlyName = ref.friendlyName;
        item.kind = ref.kind;
        item.values.reserve(ref.valueCount);
        for (size_t i = 0; i < ref.valueCount; i++) item.values.push_back(ValueOf(refs.values[ref.firstValue + i]));
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<Value> Session::Get(const ItemKey& key) const {
    std::vector<RawValueRef> refs = state->StoredRefs(key);
    // "genre" answers with the standard genre number when there is no text.
    if (refs.empty() && key.type == kGenreTextType) return Get(kGenreNumber);
    std::vector<Value> values;
    values.reserve(refs.size());
    for (const RawValueRef& ref : refs) values.push_back(ValueOf(DecodeValue(key, ref)));
    return values;
}

void Session::Set(const ItemKey& key, const std::vector<Value>& values) {
    state->RequireWritable();
    CheckKey(key);
    bool genre = key.type == kGenreTextType || key.type == kGenreNumberType;
    if (!genre) {
        state->Store(key, state->Encode(key, values));
        return;
    }
    // For the number item every nonempty list is encoded as numbers, names included. For the text
    // item all values must be Genre: one Genre mixed with one Text is stored as two texts.
    bool asNumber = key.type == kGenreNumberType ? !values.empty() : AllGenreNumbers(values);
    const ItemKey& kept = asNumber ? kGenreNumber : kGenreText;
    const ItemKey& dropped = asNumber ? kGenreText : kGenreNumber;
    // Encoded before either item is touched, so a genre that is refused leaves both as they were.
    std::vector<RawValue> raws = state->Encode(kept, asNumber ? values : AsGenreText(values));
    state->Store(kept, raws);
    // The other genre item goes last: if storing the new value throws, the old one has not been
    // removed.
    state->Store(dropped, {});
}

bool Session::Remove(const ItemKey& key) {
    state->RequireWritable();
    bool genre = key.type == kGenreTextType;
    // For the text genre the number item counts too, matching Get, which answers with it when
    // there is no text.
    bool present = !state->StoredRefs(key).empty() || (genre && !state->StoredRefs(kGenreNumber).empty());
    if (!present) return false;
    // Storing an empty list removes the values. If only the number item was there, Store finds
    // nothing to change here and the next line does the work.
    state->Store(key, {});
    if (genre) state->Store(kGenreNumber, {});
    return true;
}

void Session::Clear() {
    M4AFile& engine = state->RequireWritable();
    // The result of ClearItemList decides: without a true answer, clearing does not mark the
    // session as changed.
    if (state->Guard(kErrorEngineFailure, "cannot clear the items", [&] { return ClearItemList(engine); })) {
        state->modified = true;
    }
}

std::vector<PictureRef> Session::ReferPictures() const {
    std::vector<PictureRef> pictures;
    for (const RawValueRef& ref : state->StoredRefs(kCover)) pictures.push_back(PictureOf(ref));
    return pictures;
}

std::vector<Picture> Session::Pictures() const {
    std::vector<Picture> pictures;
    for (const PictureRef& ref : ReferPictures()) pictures.push_back({ref.format, {ref.data, ref.data + ref.size}});
    return pictures;
}

namespace {

Value PictureValue(const std::string& path, const std::vector<uint8_t>& data) {
    // Tested here so that bad data is refused before it is wrapped. EncodePicture detects the
    // format again to choose the indicator.
    if (DetectPictureFormat(data) == PictureFormat::Unknown) {
        throw Error(kErrorNotPicture, path + ": the picture is neither JPEG, PNG nor BMP");
    }
    // The 0 is not what gets stored, because EncodePicture replaces it with the indicator of the
    // detected format.
    Value value = Value::Binary(data, 0);
    value.kind = ValueKind::Picture;
    return value;
}

void CheckPictureIndex(const std::string& path, size_t index, size_t count) {
    // Indexes count from 0, so with two pictures 0 and 1 pass and 2 is refused. Without pictures
    // every index is refused.
    if (index < count) return;
    throw Error(kErrorNoSuchPicture, path + ": there is no picture " + std::to_string(index) + " (the file holds " +
                                         std::to_string(count) + ")");
}

}  // namespace

void Session::AddPicture(const std::vector<uint8_t>& data, size_t index) {
    state->RequireWritable();
    std::vector<RawValue> raws = state->StoredRaws(kCover);
    // An index past the end, such as the default SIZE_MAX, means append. With three pictures, 1
    // inserts before the second and SIZE_MAX becomes 3.
    size_t position = index < raws.size() ? index : raws.size();
    // One value in gives one raw value out, so front is always there. A refused picture throws
    // before Store, which leaves the stored list alone.
    raws.insert(raws.begin() + position, state->Encode(kCover, {PictureValue(state->path, data)}).front());
    state->Store(kCover, raws);
}

void Session::ReplacePicture(size_t index, const std::vector<uint8_t>& data) {
    state->RequireWritable();
    std::vector<RawValue> raws = state->StoredRaws(kCover);
    CheckPictureIndex(state->path, index, raws.size());
    // Only the local copy changes here. Replacing a picture with identical bytes under the same
    // indicator makes Store do nothing.
    raws[index] = state->Encode(kCover, {PictureValue(state->path, data)}).front();
    state->Store(kCover, raws);
}

void Session::RemovePicture(size_t index) {
    state->RequireWritable();
    std::vector<RawValue> raws = state->StoredRaws(kCover);
    CheckPictureIndex(state->path, index, raws.size());
    // Later pictures move down by one index. Removing the only picture leaves an empty list, which
    // Store takes as removing the item.
    raws.erase(raws.begin() + index);
    state->Store(kCover, raws);
}

bool Session::Modified() const { return state->modified; }

void Session::Save(const SaveOptions& options) {
    M4AFile& engine = state->RequireWritable();
    // Nothing is written without a change, but a caller that does not want the file kept open
    // still gets it closed.
    if (!state->modified) {
        if (!options.keepOpen) Close();
        return;
    }
    struct stat before {};
    // The times have to be read before the save alters them. If stat fails, the save goes ahead
    // without restoring them.
    bool keepTimes = options.preserveModificationTime && stat(state->path.c_str(), &before) == 0;
    // utimensat expects access time first, then modification time.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    try {
        state->Guard(kErrorSaveFailed, "cannot save; the file is as it was",
                     [&] { engine.CloseKeepingMovieFirst(options.allowRewrite); });
    } catch (const Error&) {
        // A failed save writes the old bytes back, which touches the times too;
        // the engine keeps the file open for a retry.
        if (keepTimes) engine.RestoreTimes(times);
        // Modified is still true at this point, so another Save tries the same changes again.
        throw;
    }
    if (keepTimes) utimensat(AT_FDCWD, state->path.c_str(), times, 0);
    // The old engine is released before the path is opened again. From here until the new one is
    // assigned, the session counts as closed.
    state->engine.reset();
    state->infoRead = false;
    state->modified = false;
    if (!options.keepOpen) return;
    try {
        // Opened with the path alone, so no summary is kept, and the next Info call summarises the
        // saved file.
        state->engine = OpenEngine(state->path, OpenMode::Modify);
    } catch (const Error& error) {
        // The code of the failed open is kept, while the text says that the changes did reach the
        // file. The session stays closed, with nothing left to save.
        throw Error(error.code(), "saved, but cannot open again: " + std::string(error.what()));
    }
}

// Path and Mode still answer afterwards, while calls that need the engine throw through Require. A
// second call finds nothing to release.
void Session::Close() { state->engine.reset(); }

M4AFile& Session::Engine() { return state->Require(); }

void Session::Optimize(const std::string& path) {
    try {
        // A trial open: the temporary session ends with this statement, so the file is released
        // again before the engine below starts on it.
        Open(path, OpenMode::Modify);
    } catch (const Error& error) {
        // Reported under the optimize code, so callers see one code for this operation, with the
        // reason for the failed open as its text.
        throw Error(kErrorOptimizeFailed, error.what());
    }
    // The engine writes the new file beside the source, unnamed until it takes its place.
    EngineHandle engine(new M4AFile);
    engine->SetErrorCode(kErrorNone);
    Shielded(path, kErrorOptimizeFailed, "cannot optimize; the file is as it was",
             [&] { engine->Optimize(path.c_str(), nullptr, true); });
    // The engine can also report failure by its code without throwing, so a normal return alone
    // does not prove success.
    if (engine->GetErrorCode() != kErrorNone) {
        std::string reason = DescribeOpenError(engine->GetErrorCode());
        if (!engine->GetErrorDetail().empty()) reason += ": " + engine->GetErrorDetail();
        RaiseFailure(path, kErrorOptimizeFailed, "cannot optimize; the file is as it was", reason.c_str());
    }
}

}  // namespace m4a
