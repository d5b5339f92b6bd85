#pragma once
// An open file as the tool, the Python package and the twelve exports see it:
// stream information, the whole item list in file order with every value, typed
// access by friendly name, four-character type or freeform key, pictures, save
// and optimization. Failures raise m4a::Error with a code and a message in words.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class M4AFile;

namespace m4a {

// Codes of m4a::Error. Below 100 they are the engine's open codes (M4A_ERROR_*
// in m4a.h, e.g. 7 cannot open, 22 not an MP4 file); from 100 on the session's own.
enum ErrorCode : int {
    kErrorUnknownKey = 100,   // no item answers to that name
    kErrorBadValue = 101,     // the value does not fit the item (tracknumber=abc)
    kErrorReadOnly = 102,     // a change or save through a handle opened for reading
    kErrorSaveFailed = 103,   // the save failed; the file is as it was
    kErrorOptimizeFailed = 104,
    kErrorNotPicture = 105,   // picture bytes that are neither JPEG, PNG nor BMP
    kErrorNoSuchPicture = 106,
    kErrorNotRegularFile = 107,
    kErrorForeignMetadata = 108,  // the metadata atom belongs to another handler
};

class Error : public std::runtime_error {
public:
    Error(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

enum class OpenMode { Read, Modify };

struct StreamInfo {
    double duration = 0;          // seconds, exact (media duration / time scale)
    uint32_t bitrate = 0;         // kbit/s, average
    uint32_t maxBitrate = 0;      // kbit/s
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t sampleCount = 0;
    uint16_t trackCount = 0;
    uint16_t audioTrack = 0;      // 1-based position of the audio track used
    uint16_t videoTrack = 0;      // 1-based position of the first video track, 0 if none
    uint16_t videoCodec = 0;
    uint16_t objectTypeId = 0;
    uint16_t audioObjectType = 0;
    uint64_t fileSize = 0;
    bool fastStart = false;       // the movie atom comes before the media data
};

// Type indicators of "data" atoms.
enum Indicator : uint32_t {
    kIndicatorImplicit = 0,
    kIndicatorUtf8 = 1,
    kIndicatorJpeg = 13,
    kIndicatorPng = 14,
    kIndicatorInteger = 21,
    kIndicatorBmp = 27,
};

// One "data" value as stored: its type indicator and its bytes.
struct RawValue {
    uint32_t indicator = 0;
    std::vector<uint8_t> bytes;
};

// Which item an operation addresses. type holds the four bytes as stored (the
// copyright sign is the single byte 0xA9). For freeform items type is "----"
// and mean/name hold the namespace and name.
struct ItemKey {
    std::string type;
    std::string mean;
    std::string name;
    bool operator==(const ItemKey& other) const;
};

// How an item's values are read and written.
enum class ValueKind {
    Text,      // UTF-8 text, indicator 1
    Integer,   // big-endian integer of a fixed width, indicator 21
    Boolean,   // one byte 0/1, indicator 21
    Pair,      // "trkn"/"disk": number and total
    Genre,     // "gnre": standard genre number (1-based classic list)
    Picture,   // "covr": JPEG/PNG/BMP bytes
    Binary,    // anything else: raw bytes with their indicator
};

// A decoded value. kind says which fields are meaningful.
struct Value {
    ValueKind kind = ValueKind::Text;
    std::string text;          // Text; for Genre the genre's name
    int64_t number = 0;        // Integer, Boolean (0/1), Pair (the number), Genre (the number)
    int64_t total = 0;         // Pair
    RawValue raw;              // always filled on reading: what the file holds

    static Value Text(std::string text);
    static Value Integer(int64_t number);
    static Value Boolean(bool flag);
    static Value Pair(int64_t number, int64_t total);
    static Value Binary(std::vector<uint8_t> bytes, uint32_t indicator);
};

// A stored value where the open file's tree holds it, not copied. References
// are valid until the session changes, saves or closes.
struct RawValueRef {
    uint32_t indicator = 0;
    const uint8_t* bytes = nullptr;
    size_t size = 0;
};

// A Value decoded where it lies: text points into the tree, or for a genre to
// its name in the library's table.
struct ValueRef {
    ValueKind kind = ValueKind::Binary;
    const char* text = "";
    size_t textSize = 0;
    int64_t number = 0;
    int64_t total = 0;
    RawValueRef raw;
};

// A reference to the fields of value; a value holding copies of what ref shows.
ValueRef RefOf(const Value& value);
Value ValueOf(const ValueRef& ref);

// One item of the item list, in file order, unknown types included.
struct Item {
    ItemKey key;
    std::string friendlyName;  // "title", ...; empty when the item has none
    // The type's kind; for freeform items and types of no known layout, the
    // kind of the first value (by its indicator: text, integer or bytes).
    ValueKind kind = ValueKind::Binary;
    std::vector<Value> values;
};

// The item list by reference: an item's values are values[firstValue] on,
// valueCount of them.
struct ItemRef {
    ItemKey key;
    const char* friendlyName = "";  // empty when the item has none
    ValueKind kind = ValueKind::Binary;
    size_t firstValue = 0;
    size_t valueCount = 0;
};

enum class PictureFormat { Jpeg, Png, Bmp, Unknown };

struct PictureRef {
    PictureFormat format = PictureFormat::Unknown;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

struct ItemRefs {
    std::vector<ItemRef> items;
    std::vector<ValueRef> values;
    std::vector<PictureRef> pictures;  // what ReferPictures gives, found on the same walk
};

struct Picture {
    PictureFormat format = PictureFormat::Unknown;  // from the stored indicator
    std::vector<uint8_t> data;
};

// "jpeg", "png", "bmp", "unknown"; and the format the bytes themselves show.
const char* PictureFormatName(PictureFormat format);
PictureFormat DetectPictureFormat(const std::vector<uint8_t>& data);

// Resolves a key as a user writes it: a friendly name ("title", "tracknumber"),
// "----:NAMESPACE:NAME", a four-character type ("©nam" in UTF-8, or with the
// raw byte), or a bare freeform name in "com.apple.iTunes". Friendly names
// and freeform names match case-insensitively. Throws kErrorUnknownKey.
// "totaltracks"/"totaldiscs" resolve to the pair that holds them; use
// FieldOfName to tell which part of it a name addresses. "genre" resolves to
// "\xA9gen"; Get of it falls back to "gnre", Set of standard genre numbers
// (Value kind Genre) writes "gnre", and Set and Remove leave only one of the two.
// A four-character key is a type when known, when it begins with the
// copyright sign or when it has a lower-case letter; any other bare name is
// freeform ("MOOD", "replaygain_track_gain") unless it is made of lower-case
// letters and digits only, which is taken for a mistyped friendly name.
ItemKey ResolveKey(const std::string& userKey);

// Which part of a pair a friendly name addresses.
enum class PairField { Whole, Number, Total };
PairField FieldOfName(const std::string& userKey);

// The friendly name of an item, or empty.
std::string FriendlyName(const ItemKey& key);
// Every friendly name, in table order (for --help and documentation).
const std::vector<std::string>& FriendlyNames();
// The value kind of an item type.
ValueKind KindOf(const ItemKey& key);
// The four-character type shown to users: 0xA9 becomes "©" (UTF-8).
std::string DisplayType(const std::string& storedType);

// Parses a value as a user types it for an item (text, "3/12" or "3" for pairs,
// "1"/"true"/"yes" for booleans, a number or a genre name for "genre").
// Throws kErrorBadValue with a message naming the item.
Value ParseValue(const ItemKey& key, const std::string& text);
// The value as a user reads it ("3/12", "true", the text).
std::string FormatValue(const Value& value);

// Saving keeps fast start when it can (in place, or by a one-pass rewrite
// when allowRewrite); the exports keep the library's own placement.
struct SaveOptions {
    bool allowRewrite = true;
    bool preserveModificationTime = false;
    // False for a caller that closes right after: the saved file is then not
    // opened and loaded again only to be released.
    bool keepOpen = true;
};

class Session {
public:
    // Opens and loads path. Throws Error: the engine's open code with a
    // message in words ("not an MP4 file"), or kErrorNotRegularFile.
    static std::unique_ptr<Session> Open(const std::string& path, OpenMode mode);
    // Takes over an engine object that the exports opened themselves.
    static std::unique_ptr<Session> Adopt(M4AFile* engine, OpenMode mode);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::string& Path() const;
    OpenMode Mode() const;
    const StreamInfo& Info() const;

    // Empty when the metadata belongs to another handler, whose list is keyed
    // by numbers rather than item types.
    std::vector<Item> Items() const;
    // Items() and Pictures() without copying what the file holds.
    ItemRefs ReferItems() const;
    std::vector<PictureRef> ReferPictures() const;
    // The values of an item, empty when absent.
    std::vector<Value> Get(const ItemKey& key) const;
    // Replaces every value of the item; an empty list removes it. Values are
    // written with the item's indicator and width; Binary values as they are.
    // Throws kErrorReadOnly, kErrorBadValue, kErrorUnknownKey (a type that is
    // not four bytes, a freeform key without namespace or name), and
    // kErrorForeignMetadata when the metadata belongs to another handler.
    void Set(const ItemKey& key, const std::vector<Value>& values);
    // True when the item was there.
    bool Remove(const ItemKey& key);
    // Removes every item and picture.
    void Clear();

    std::vector<Picture> Pictures() const;
    // Inserts at index (appends when index >= count). Throws kErrorNotPicture.
    void AddPicture(const std::vector<uint8_t>& data, size_t index = SIZE_MAX);
    void ReplacePicture(size_t index, const std::vector<uint8_t>& data);
    void RemovePicture(size_t index);  // throws kErrorNoSuchPicture

    // Whether anything was changed since open (or the last save).
    bool Modified() const;
    // Writes the changes (nothing when there are none) and keeps the session
    // usable, or closes it when !options.keepOpen; a failure leaves the file as it was (kErrorSaveFailed) and the
    // changes in place, so that Save may be tried again.
    void Save(const SaveOptions& options = SaveOptions());
    // Releases the file; a modify handle with unsaved changes discards them.
    void Close();

    // Rewrites path movie atom first, with free space behind it for later saves
    // to grow into (1 KiB and 1 % of the movie atom). Throws kErrorOptimizeFailed.
    static void Optimize(const std::string& path);

    // The engine object behind the session, for the exports.
    M4AFile& Engine();

private:
    Session();
    struct State;
    std::unique_ptr<State> state;
};

// What m4a check reports: a fault other players misread, and its fix.
struct Finding {
    std::string id;       // stable identifier, e.g. "short-trkn", "moov-after-mdat"
    std::string message;  // in words, naming the item or atom
    std::string fix;      // what to do about it, e.g. "run m4a optimize"
};

// Examines path without changing it; empty when nothing is wrong. Works on
// files the engine refuses to open for modification. Throws Error when the
// file cannot be read at all.
std::vector<Finding> Check(const std::string& path);

// A message in words for an engine open code, e.g. 22 → "not an MP4 file".
std::string DescribeOpenError(int code);

}  // namespace m4a
