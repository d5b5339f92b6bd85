/*
 * Turns an open session into a JSON object, and such an object back into item keys and values. On
 * the way out FileToJson gathers items, stream data and pictures, and the dump functions make text
 * of the result. On the way in SelectFileEntry picks one file's object, and ItemsFromJson settles
 * each item's key first, since the kind of the key decides how its values are read.
 * SelectFileEntry returns a reference into the document it was given, so that document has to
 * outlive the use of the entry. Field names and defaults on both sides have to change together.
 */
#include "ItemJson.h"

#include "Base64.h"
#include "Presentation.h"

#include <stdexcept>

namespace m4a::tool {
namespace {

using json = Json;

constexpr int kIndent = 2;

// Values whose typed form would lose bytes (text that is not UTF-8, kinds
// without a typed form) are written in base64 with their indicator.
json ValueToJson(const Value& value, uint32_t itemIndicator) {
    // A case that returns has a typed form; a break, as for text that fails IsUtf8, leads to the
    // base64 form below the switch.
    switch (value.kind) {
        case ValueKind::Text:
            if (IsUtf8(value.text)) return value.text;
            break;
        case ValueKind::Integer: return value.number;
        case ValueKind::Boolean: return value.number != 0;
        case ValueKind::Pair: return json{{"number", value.number}, {"total", value.total}};
        case ValueKind::Genre: return json{{"number", value.number}, {"genre", value.text}};
        default: break;
    }
    json binary = {{"base64", EncodeBase64(value.raw.bytes)}};
    // Left out when it equals the item's, because ItemFromJson hands the item's indicator down as
    // the default.
    if (value.raw.indicator != itemIndicator) binary["indicator"] = value.raw.indicator;
    return binary;
}

json ItemToJson(const Item& item) {
    // The first value speaks for the whole item. With indicators 13 and 14, the item says 13, and
    // the second value states 14 itself if it is written in base64.
    uint32_t indicator = item.values.empty() ? 0 : item.values.front().raw.indicator;
    json entry;
    entry["type"] = DisplayType(item.key.type);
    // For the reader's benefit: KeyFromJson goes by "type" and looks at "key" only when "type" is
    // absent.
    if (!item.friendlyName.empty()) entry["key"] = item.friendlyName;
    if (item.key.type == "----") {
        entry["mean"] = item.key.mean;
        entry["name"] = item.key.name;
    }
    entry["indicator"] = indicator;
    entry["values"] = json::array();
    for (const Value& value : item.values) entry["values"].push_back(ValueToJson(value, indicator));
    return entry;
}

// Output only: ItemsFromJson looks at "error" and "items" and nothing else, so edits to these
// numbers have no effect on a file.
json StreamToJson(const StreamInfo& info) {
    json stream;
    stream["duration"] = info.duration;
    stream["bitrate"] = info.bitrate;
    stream["max_bitrate"] = info.maxBitrate;
    stream["channels"] = info.channels;
    stream["sample_rate"] = info.sampleRate;
    stream["sample_count"] = info.sampleCount;
    stream["codec"] = CodecName(info);
    stream["object_type"] = info.objectTypeId;
    stream["audio_object_type"] = info.audioObjectType;
    stream["tracks"] = info.trackCount;
    stream["file_size"] = info.fileSize;
    return stream;
}

json PicturesToJson(const std::vector<Picture>& pictures) {
    json list = json::array();
    for (size_t i = 0; i < pictures.size(); ++i)
        list.push_back({{"index", i},
                        {"format", PictureFormatName(DetectPictureFormat(pictures[i].data))},
                        {"size", pictures[i].data.size()}});
    return list;
}

// "©nam" as typed back to the four bytes stored.
std::string StoredType(const std::string& shown) {
    std::string stored;
    for (size_t i = 0; i < shown.size(); ++i) {
        // The sign is two bytes in UTF-8 but one in the stored type. Adding the flag to i skips
        // the second byte, so the five bytes of "©nam" become four.
        bool copyright = shown.compare(i, 2, "\xC2\xA9") == 0;
        stored += copyright ? '\xA9' : shown[i];
        i += copyright;
    }
    // Measured after the sign has been folded; the length of the shown text would refuse "©nam".
    if (stored.size() != 4) throw std::runtime_error("item type \"" + shown + "\" is not four characters");
    return stored;
}

ItemKey KeyFromJson(const json& item) {
    // An entry written by hand may give just a friendly name. If "key" is missing too, at() throws
    // the JSON library's exception, which SetOneFile reports under the document's name.
    if (!item.contains("type")) return ResolveKey(item.at("key").get<std::string>());
    std::string type = item.at("type").get<std::string>();
    if (type == "----") return ItemKey{type, item.at("mean").get<std::string>(), item.at("name").get<std::string>()};
    return ItemKey{StoredType(type), "", ""};
}

Value PairOrNumberFromJson(const ItemKey& key, ValueKind kind, const json& value) {
    int64_t number = value.at("number").get<int64_t>();
    // A missing total counts as 0, so {"number": 3} gives the pair 3 and 0. For other kinds, such
    // as a genre, only the number is used and the text beside it is ignored.
    if (kind == ValueKind::Pair) return Value::Pair(number, value.value("total", int64_t(0)));
    return ParseValue(key, std::to_string(number));
}

// Numbers and strings go through the parser a user's NAME=VALUE takes, so
// that a hand-edited file follows the same rules.
Value ValueFromJson(const ItemKey& key, ValueKind kind, uint32_t indicator, const json& value) {
    if (value.is_string()) {
        std::string text = value.get<std::string>();
        // A string for a text item is kept as it stands; for other kinds it is parsed by the rules
        // of the key.
        return kind == ValueKind::Text ? Value::Text(text) : ParseValue(key, text);
    }
    if (value.is_boolean()) return Value::Boolean(value.get<bool>());
    // A fraction such as 1.5 is no integer for the library and ends at the error below. A bare 3
    // for a pair means number 3, total 0.
    if (value.is_number_integer()) {
        int64_t number = value.get<int64_t>();
        return kind == ValueKind::Pair ? Value::Pair(number, 0) : ParseValue(key, std::to_string(number));
    }
    // Tested before "number", so an object with both is read as bytes. The item's indicator stands
    // in when the value names none, the reverse of ValueToJson.
    if (value.is_object() && value.contains("base64"))
        return Value::Binary(DecodeBase64(value["base64"].get<std::string>()),
                             value.value("indicator", indicator));
    if (value.is_object() && value.contains("number")) return PairOrNumberFromJson(key, kind, value);
    throw std::runtime_error(KeyLabel(key) +
                             ": a value is text, a number, true or false, {\"number\", \"total\"} or {\"base64\"}");
}

JsonItem ItemFromJson(const json& item) {
    JsonItem parsed;
    parsed.key = KeyFromJson(item);
    ValueKind kind = KindOf(parsed.key);
    uint32_t indicator = item.value("indicator", uint32_t(0));
    for (const json& value : item.at("values")) {
        try {
            // Only std::invalid_argument is reworded here, to name the item; other exceptions pass
            // through to the caller unchanged.
            parsed.values.push_back(ValueFromJson(parsed.key, kind, indicator, value));
        } catch (const std::invalid_argument&) {
            throw std::runtime_error(KeyLabel(parsed.key) + ": base64 value is not valid");
        }
    }
    return parsed;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The first match wins. Entries that are not objects are compared as if their name were empty. The
// pointer leads into files; null means no match.
const json* FindEntry(const json& files, const std::string& name, bool byBaseName) {
    for (const json& entry : files) {
        std::string file = entry.is_object() ? entry.value("file", std::string()) : std::string();
        if (byBaseName ? BaseName(file) == BaseName(name) : file == name) return &entry;
    }
    return nullptr;
}

}  // namespace

Json FileToJson(const std::string& path, Session& session) {
    json items = json::array();
    // Pictures go into their own list without their bytes, so they could not be restored from
    // "items".
    for (const Item& item : session.Items())
        if (item.key.type != "covr") items.push_back(ItemToJson(item));
    json file;
    file["file"] = path;
    file["stream"] = StreamToJson(session.Info());
    file["faststart"] = session.Info().fastStart;
    file["items"] = std::move(items);
    file["pictures"] = PicturesToJson(session.Pictures());
    return file;
}

std::string JsonMessage(const Json::exception& error) {
    std::string message = error.what();
    // The library's messages start with a bracketed tag, as in "[json.exception.type_error.302]
    // type must be string"; what follows the first "] " is kept.
    size_t code = message.find("] ");
    return code == std::string::npos ? message : message.substr(code + 2);
}

std::string DumpJson(const Json& document) {
    // The false leaves non-ASCII letters readable instead of escaping them; the replace handler
    // keeps invalid UTF-8 from throwing.
    return document.dump(kIndent, ' ', false, json::error_handler_t::replace);
}

// A dump has line breaks only between its elements: those inside strings are escaped.
std::string DumpJsonNested(const Json& value, size_t depth) {
    // At depth 2 each line moves four spaces to the right. The first line gets its indent before
    // the loop, the others after their line break.
    const std::string indent(kIndent * depth, ' ');
    std::string nested = indent;
    for (char c : DumpJson(value)) {
        nested += c;
        if (c == '\n') nested += indent;
    }
    return nested;
}

const Json& SelectFileEntry(const Json& document, const std::string& path) {
    // A single file object is taken without comparing its name with path.
    if (document.is_object() && document.contains("items")) return document;
    const json* files = document.is_array() ? &document : nullptr;
    if (document.is_object() && document.contains("files")) files = &document["files"];
    if (!files || !files->is_array() || files->empty()) throw std::runtime_error("the JSON holds no file object");
    if (const json* entry = FindEntry(*files, path, false)) return *entry;
    if (const json* entry = FindEntry(*files, path, true)) return *entry;
    // A lone entry serves even under another name, so the output for one file still applies after
    // the file is renamed.
    if (files->size() == 1) return files->front();
    throw std::runtime_error("the JSON has no entry for this file");
}

std::vector<JsonItem> ItemsFromJson(const Json& fileEntry) {
    // ShowJson writes such entries for files that failed. They have no "items", and without this
    // test the message would only speak of a missing key.
    if (fileEntry.contains("error")) throw std::runtime_error("the JSON entry for this file is an error");
    std::vector<JsonItem> items;
    for (const json& item : fileEntry.at("items")) items.push_back(ItemFromJson(item));
    return items;
}

}  // namespace m4a::tool
