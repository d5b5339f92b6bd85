// Values between their stored bytes, their typed form and the text users type.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "SessionInternal.h"
#include "properties/BigEndian.h"

namespace m4a {

// Converts item values between three forms: stored bytes with an indicator, typed values, and the
// text users type or read. Going out, DecodeValue picks a decoder from the item's layout and
// yields a ValueRef that points at the stored bytes, ValueOf copies it, and FormatValue turns the
// copy into text. Coming in, ParseValue makes a typed Value from text, and EncodeValue checks it
// against the layout and builds the bytes. Decoding never refuses: bytes that do not fit stay
// Binary. Parsing and encoding throw instead, with a message that names the item. Nothing here
// keeps state between calls.
void AppendBigEndian(std::vector<uint8_t>& bytes, uint64_t value, uint32_t width) {
    bytes.resize(bytes.size() + width);
    // The pointer is taken after the resize, which may have moved the buffer. The value fills the
    // last width bytes: 3 at width 2 after {0, 0} gives {0, 0, 0, 3}.
    StoreBigEndian(bytes.data() + bytes.size() - width, value, width);
}

// Gives error messages their subject. The friendly name wins, then the full freeform key, and the
// bare type comes last.
std::string DescribeKey(const ItemKey& key) {
    std::string friendly = FriendlyName(key);
    if (!friendly.empty()) return friendly;
    if (IsFreeform(key)) return "----:" + key.mean + ":" + key.name;
    return DisplayType(key.type);
}

namespace {

struct Signature {
    PictureFormat format;
    std::vector<uint8_t> bytes;
};

// The first bytes of the entries all differ, so at most one entry can match and their order does
// not matter. Unknown has no entry, because it is the result when nothing matches.
const Signature kSignatures[] = {
    {PictureFormat::Jpeg, {0xFF, 0xD8, 0xFF}},
    {PictureFormat::Png, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}},
    {PictureFormat::Bmp, {0x42, 0x4D}},
};

// Being noreturn lets functions such as ParseBoolean and ParseGenre end on this call without
// returning a value.
[[noreturn]] void RaiseBadValue(const std::string& what, const std::string& problem) {
    throw Error(kErrorBadValue, what + ": " + problem);
}

// A value whose bytes do not fit its item's layout is shown as bytes: those
// of its raw value.
ValueRef Undecoded(const RawValueRef& raw) {
    // The kind starts as Binary. The decoders below change it only after their size check, so an
    // early return hands back plain bytes with no number or text set.
    ValueRef value;
    value.raw = raw;
    return value;
}

ValueRef TextIn(const RawValueRef& raw) {
    ValueRef value = Undecoded(raw);
    value.kind = ValueKind::Text;
    // Null bytes keep the default empty string, so text is never null. The text is not terminated,
    // so readers must go by textSize.
    if (raw.bytes) value.text = reinterpret_cast<const char*>(raw.bytes);
    value.textSize = raw.size;
    return value;
}

ValueRef DecodeInteger(const RawValueRef& raw, ValueKind kind) {
    ValueRef value = Undecoded(raw);
    // Any width from 1 to 8 is read, even if it is not the width the item's layout would be
    // written with.
    if (raw.size == 0 || raw.size > 8) return value;
    value.kind = kind;
    value.number = int64_t(LoadBigEndian(raw.bytes, uint32_t(raw.size)));
    // Any nonzero number becomes 1, so readers see only 0 or 1. The raw value still shows the
    // bytes as stored.
    if (kind == ValueKind::Boolean) value.number = value.number != 0;
    return value;
}

ValueRef DecodePair(const RawValueRef& raw) {
    ValueRef value = Undecoded(raw);
    // The number sits at bytes 2 and 3, the total at 4 and 5, so six bytes are enough and later
    // ones are ignored. For example, 00 00 00 03 00 0C 00 00 reads as 3 of 12.
    if (raw.size < 6) return value;
    value.kind = ValueKind::Pair;
    value.number = int64_t(LoadBigEndian(raw.bytes + 2, 2));
    value.total = int64_t(LoadBigEndian(raw.bytes + 4, 2));
    return value;
}

ValueRef DecodeGenre(const RawValueRef& raw) {
    ValueRef value = Undecoded(raw);
    if (raw.size != 2) return value;
    value.kind = ValueKind::Genre;
    value.number = int64_t(LoadBigEndian(raw.bytes, 2));
    // The name may be empty for a number outside the list. The kind is still Genre then, and
    // FormatValue shows the number instead.
    value.text = GenreName(value.number);
    value.textSize = std::strlen(value.text);
    return value;
}

// Items of no known layout say by their indicator what they hold.
ValueRef DecodeByIndicator(const RawValueRef& raw) {
    if (raw.indicator == kIndicatorUtf8) return TextIn(raw);
    size_t size = raw.size;
    // Only the widths SmallestWidth can choose count as integers here. Three bytes stay Binary,
    // although DecodeInteger alone would read them.
    if (raw.indicator == kIndicatorInteger && (size == 1 || size == 2 || size == 4 || size == 8)) {
        return DecodeInteger(raw, ValueKind::Integer);
    }
    return Undecoded(raw);
}

void CheckRange(const std::string& what, int64_t number, int64_t lowest, uint64_t highest) {
    // The cast to unsigned relies on lowest not being negative, as in every call here (0 or 1):
    // the first test has then already caught negative numbers.
    if (number < lowest || uint64_t(number) > highest) {
        RaiseBadValue(what, std::to_string(number) + " is out of range (" + std::to_string(lowest) + " to " +
                                std::to_string(highest) + ")");
    }
}

// Shifting a 64-bit value by 64 is undefined, so width 8 is handled apart and capped at what
// int64_t can hold. Width 2 gives (1 << 16) - 1 = 65535.
uint64_t LargestOfWidth(uint8_t width) { return width >= 8 ? uint64_t(INT64_MAX) : (uint64_t(1) << (8 * width)) - 1; }

// Picks from 1, 2, 4 and 8 bytes, the widths DecodeByIndicator reads back: 255 takes one byte, 256
// takes two, 65536 takes four.
uint8_t SmallestWidth(int64_t number) {
    if (number >= 0 && number <= 0xFF) return 1;
    if (number >= 0 && number <= 0xFFFF) return 2;
    if (number >= 0 && number <= 0xFFFFFFFFLL) return 4;
    return 8;
}

// Checks nothing itself. EncodeInteger has tested the number against the width, and EncodeFree has
// chosen the width to fit the number.
RawValue IntegerRaw(int64_t number, uint8_t width) {
    RawValue raw{kIndicatorInteger, {}};
    AppendBigEndian(raw.bytes, uint64_t(number), width);
    return raw;
}

RawValue PairRaw(const std::string& what, const Value& value) {
    CheckRange(what, value.number, 0, 0xFFFF);
    CheckRange(what, value.total, 0, 0xFFFF);
    // Builds the eight bytes whose offsets DecodePair reads: two zeros, number, total, two zeros.
    // 3 of 12 becomes 00 00 00 03 00 0C 00 00, and a missing total is stored as 0.
    RawValue raw{kIndicatorImplicit, {0, 0}};
    AppendBigEndian(raw.bytes, uint64_t(value.number), 2);
    AppendBigEndian(raw.bytes, uint64_t(value.total), 2);
    raw.bytes.insert(raw.bytes.end(), {0, 0});
    return raw;
}

RawValue TextRaw(const Value& value) { return {kIndicatorUtf8, std::vector<uint8_t>(value.text.begin(), value.text.end())}; }

bool IsNumeric(const Value& value) { return value.kind == ValueKind::Integer || value.kind == ValueKind::Boolean; }

RawValue EncodeInteger(const std::string& what, const Value& value, TypeLayout layout) {
    if (!IsNumeric(value)) RaiseBadValue(what, "expects a number");
    // The range follows the item, not the value's kind: an Integer 1 is accepted for a boolean
    // item while 2 is refused, and a Boolean true is stored as 1 in an integer item.
    if (layout.kind == ValueKind::Boolean) CheckRange(what, value.number, 0, 1);
    else CheckRange(what, value.number, 0, LargestOfWidth(layout.width));
    return IntegerRaw(value.number, layout.width);
}

RawValue EncodeGenre(const std::string& what, const Value& value) {
    bool named = value.kind == ValueKind::Text;
    if (!named && value.kind != ValueKind::Genre && value.kind != ValueKind::Integer) {
        RaiseBadValue(what, "expects a standard genre name or number");
    }
    int64_t number = named ? GenreNumber(value.text) : value.number;
    // GenreNumber answers 0 for a name it does not know, which is why genre numbers start at 1.
    if (named && number == 0) RaiseBadValue(what, "\"" + value.text + "\" is no standard genre");
    // Only the two-byte range is checked here, so a number given directly need not have a name in
    // the list.
    CheckRange(what, number, 1, 0xFFFF);
    RawValue raw{kIndicatorImplicit, {}};
    AppendBigEndian(raw.bytes, uint64_t(number), 2);
    return raw;
}

RawValue EncodePicture(const std::string& what, const Value& value) {
    // The format comes from the bytes alone. The value's kind and its own indicator are not looked
    // at, and the detected format decides the indicator written.
    PictureFormat format = DetectPictureFormat(value.raw.bytes);
    if (format == PictureFormat::Unknown) throw Error(kErrorNotPicture, what + ": the picture is neither JPEG, PNG nor BMP");
    // Indexed by PictureFormat, so the order must stay Jpeg, Png, Bmp. Unknown would index past
    // the end and has to be refused first.
    static const uint32_t kIndicators[] = {kIndicatorJpeg, kIndicatorPng, kIndicatorBmp};
    return {kIndicators[int(format)], value.raw.bytes};
}

// Freeform items and types of no known layout take what the value is.
RawValue EncodeFree(const std::string& what, const Value& value) {
    switch (value.kind) {
    case ValueKind::Text:
        return TextRaw(value);
    case ValueKind::Integer:
    case ValueKind::Boolean:
        CheckRange(what, value.number, 0, uint64_t(INT64_MAX));
        return IntegerRaw(value.number, SmallestWidth(value.number));
    case ValueKind::Pair:
        return PairRaw(what, value);
    // Genre, Picture and Binary values go out as their raw bytes, with the indicator they carry.
    default:
        return value.raw;
    }
}

bool ParseNumber(const std::string& text, int64_t* number) {
    // Admitting digits only rules out the blanks, signs and trailing text that strtoll would
    // accept. "007" gives 7, while "-1" and "3a" fail.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // strtoll reports overflow through errno but does not clear it on success, so an old ERANGE
    // would make a good number fail.
    errno = 0;
    long long parsed = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE) return false;
    *number = parsed;
    return true;
}

int64_t ParseNumberOf(const std::string& what, const std::string& text) {
    int64_t number = 0;
    if (!ParseNumber(text, &number)) RaiseBadValue(what, "\"" + text + "\" is not a number");
    return number;
}

Value ParseBoolean(const std::string& what, const std::string& text) {
    for (const char* yes : {"1", "true", "yes", "on"}) {
        if (strcasecmp(text.c_str(), yes) == 0) return Value::Boolean(true);
    }
    for (const char* no : {"0", "false", "no", "off"}) {
        if (strcasecmp(text.c_str(), no) == 0) return Value::Boolean(false);
    }
    RaiseBadValue(what, "\"" + text + "\" is not true or false");
}

Value ParsePair(const std::string& what, const std::string& text) {
    size_t slash = text.find('/');
    // Without a slash, find returns npos and substr takes the whole text, so "3" gives 3 with
    // total 0. "3/" and "/12" are refused, because an empty part is not a number.
    int64_t number = ParseNumberOf(what, text.substr(0, slash));
    int64_t total = slash == std::string::npos ? 0 : ParseNumberOf(what, text.substr(slash + 1));
    Value value = Value::Pair(number, total);
    // Called only for its range check, the bytes are dropped. "70000/2" is thus refused while
    // parsing, not first when the value is stored.
    PairRaw(what, value);
    return value;
}

Value GenreValue(int64_t number) {
    Value value;
    value.kind = ValueKind::Genre;
    value.number = number;
    // Carrying the name beside the number lets Session::Set store the value as text when the
    // genres given are not all numbers.
    value.text = GenreName(number);
    return value;
}

// A standard genre given by number is stored as one; any other text as text.
Value ParseGenre(const ItemKey& key, const std::string& what, const std::string& text) {
    int64_t number = 0;
    // A number without a name in the list falls through: the text item keeps its digits as text,
    // while the number item goes on to fail as an unknown name.
    if (ParseNumber(text, &number) && *GenreName(number)) return GenreValue(number);
    if (key.type == kGenreTextType) return Value::Text(text);
    if (int64_t named = GenreNumber(text)) return GenreValue(named);
    RaiseBadValue(what, "\"" + text + "\" is no standard genre name or number");
}

// Short values in hexadecimal, long ones by their size.
std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    constexpr size_t kLongestShown = 64;
    // 64 bytes are still written out as 128 digits, 65 bytes become "65 bytes".
    if (bytes.size() > kLongestShown) return std::to_string(bytes.size()) + " bytes";
    std::string text;
    for (uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

}  // namespace

Value Value::Text(std::string text) {
    Value value;
    value.kind = ValueKind::Text;
    value.text = std::move(text);
    return value;
}

Value Value::Integer(int64_t number) {
    Value value;
    value.kind = ValueKind::Integer;
    value.number = number;
    return value;
}

Value Value::Boolean(bool flag) {
    Value value;
    value.kind = ValueKind::Boolean;
    value.number = flag ? 1 : 0;
    return value;
}

Value Value::Pair(int64_t number, int64_t total) {
    Value value;
    value.kind = ValueKind::Pair;
    value.number = number;
    value.total = total;
    return value;
}

Value Value::Binary(std::vector<uint8_t> bytes, uint32_t indicator) {
    Value value;
    value.kind = ValueKind::Binary;
    // EncodeValue returns these bytes and this indicator unchanged, except for picture items,
    // where the indicator is chosen anew.
    value.raw = {indicator, std::move(bytes)};
    return value;
}

const char* PictureFormatName(PictureFormat format) {
    switch (format) {
    case PictureFormat::Jpeg: return "jpeg";
    case PictureFormat::Png: return "png";
    case PictureFormat::Bmp: return "bmp";
    case PictureFormat::Unknown: break;
    }
    return "unknown";
}

PictureFormat DetectPictureFormat(const std::vector<uint8_t>& data) {
    for (const Signature& signature : kSignatures) {
        // The size test comes first so that memcmp stays inside the data. Empty or shorter data
        // simply matches nothing.
        if (data.size() >= signature.bytes.size() &&
            std::memcmp(data.data(), signature.bytes.data(), signature.bytes.size()) == 0) {
            return signature.format;
        }
    }
    return PictureFormat::Unknown;
}

ValueRef DecodeValue(const ItemKey& key, const RawValueRef& raw) { return DecodeValue(key, LayoutOf(key).kind, raw); }

ValueRef DecodeValue(const ItemKey& key, ValueKind layout, const RawValueRef& raw) {
    switch (layout) {
    case ValueKind::Text:
        // Freeform items share one layout, so their own indicator decides. Other text items are
        // read as text whatever their indicator says.
        return IsFreeform(key) ? DecodeByIndicator(raw) : TextIn(raw);
    case ValueKind::Integer:
    case ValueKind::Boolean:
        return DecodeInteger(raw, layout);
    case ValueKind::Pair:
        return DecodePair(raw);
    case ValueKind::Genre:
        return DecodeGenre(raw);
    case ValueKind::Picture: {
        // The bytes stay in raw and are not tested for a picture format here.
        ValueRef value = Undecoded(raw);
        value.kind = ValueKind::Picture;
        return value;
    }
    case ValueKind::Binary:
        break;
    }
    return DecodeByIndicator(raw);
}

ValueRef RefOf(const Value& value) {
    // Points into value, so the result must not outlive it or be used after its text or bytes
    // change. The order here must follow the fields of ValueRef and RawValueRef.
    return {value.kind, value.text.data(), value.text.size(), value.number, value.total,
            {value.raw.indicator, value.raw.bytes.data(), value.raw.bytes.size()}};
}

Value ValueOf(const ValueRef& ref) {
    Value value;
    value.kind = ref.kind;
    // Copies by length, as the text has no terminator. The result no longer depends on the open
    // file.
    value.text.assign(ref.text, ref.textSize);
    value.number = ref.number;
    value.total = ref.total;
    value.raw = {ref.raw.indicator, std::vector<uint8_t>(ref.raw.bytes, ref.raw.bytes + ref.raw.size)};
    return value;
}

RawValue EncodeValue(const ItemKey& key, const Value& value, const std::string& what) {
    TypeLayout layout = LayoutOf(key);
    // Comes before the Binary shortcut, so that even raw bytes given for a picture item must be a
    // known format and get its indicator.
    if (layout.kind == ValueKind::Picture) return EncodePicture(what, value);
    // Raw bytes bypass the layout's kind and range checks and are stored as given.
    if (value.kind == ValueKind::Binary) return value.raw;
    switch (layout.kind) {
    case ValueKind::Text:
        if (IsFreeform(key)) return EncodeFree(what, value);
        if (value.kind != ValueKind::Text) RaiseBadValue(what, "expects text");
        return TextRaw(value);
    case ValueKind::Integer:
    case ValueKind::Boolean:
        return EncodeInteger(what, value, layout);
    case ValueKind::Pair:
        // A plain Integer counts as a pair without a total: Value::Integer(3) is stored as 3 of 0.
        if (value.kind != ValueKind::Pair && value.kind != ValueKind::Integer) RaiseBadValue(what, "expects a number");
        return PairRaw(what, value);
    case ValueKind::Genre:
        return EncodeGenre(what, value);
    default:
        return EncodeFree(what, value);
    }
}

Value ParseValue(const ItemKey& key, const std::string& text) {
    std::string what = DescribeKey(key);
    // Tested before the layout, so that a listed number typed for the text genre is recognised as
    // a standard genre.
    if (key.type == kGenreTextType) return ParseGenre(key, what, text);
    switch (LayoutOf(key).kind) {
    case ValueKind::Integer:
        // The width is not checked yet: 300 for a one-byte item parses here and is refused by
        // EncodeInteger.
        return Value::Integer(ParseNumberOf(what, text));
    case ValueKind::Boolean:
        return ParseBoolean(what, text);
    case ValueKind::Pair:
        return ParsePair(what, text);
    case ValueKind::Genre:
        return ParseGenre(key, what, text);
    case ValueKind::Picture:
        RaiseBadValue(what, "holds pictures, which are added and removed as pictures, not set as a value");
    default:
        return Value::Text(text);
    }
}

std::string FormatValue(const Value& value) {
    switch (value.kind) {
    case ValueKind::Text:
        return value.text;
    case ValueKind::Integer:
        return std::to_string(value.number);
    case ValueKind::Boolean:
        return value.number ? "true" : "false";
    case ValueKind::Pair:
        // A total of 0 means none and is left out, so the text reads back through ParsePair to the
        // same pair.
        return value.total ? std::to_string(value.number) + "/" + std::to_string(value.total)
                           : std::to_string(value.number);
    case ValueKind::Genre:
        return value.text.empty() ? std::to_string(value.number) : value.text;
    case ValueKind::Picture:
        return std::string(PictureFormatName(DetectPictureFormat(value.raw.bytes))) + " picture, " +
               std::to_string(value.raw.bytes.size()) + " bytes";
    case ValueKind::Binary:
        break;
    }
    return Hex(value.raw.bytes);
}

}  // namespace m4a
