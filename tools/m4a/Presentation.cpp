/*
 * Builds the wording that commands and messages show for items, values, pictures, durations and
 * codecs. Labels prefer the friendly name and fall back on the type, whose control bytes are
 * escaped on the way. Quoting text and testing for UTF-8 are both left to the JSON library's dump,
 * so they follow the same rules as the JSON output.
 */
#include "Presentation.h"

#include "ItemJson.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace m4a::tool {

namespace {

// Control bytes (the numbered items of a keyed list) as \xNN. Every item's
// label passes here, so it formats by hand rather than through printf.
std::string Printable(const std::string& text) {
    static const char kHexDigits[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(text.size());
    for (unsigned char c : text) {
        // Bytes from 0x80 up pass unchanged, which keeps the two-byte © whole; c must be unsigned
        // for this comparison to hold. A byte 0x1F becomes the four characters \x1F.
        if (c >= 0x20 && c != 0x7F) {
            shown += char(c);
            continue;
        }
        shown += "\\x";
        shown += kHexDigits[c >> 4];
        shown += kHexDigits[c & 0xF];
    }
    return shown;
}

std::string TypeLabel(const ItemKey& key) {
    if (key.type == "----") return "----:" + key.mean + ":" + key.name;
    return Printable(DisplayType(key.type));
}

}  // namespace

std::string KeyLabel(const ItemKey& key) {
    std::string friendly = FriendlyName(key);
    return friendly.empty() ? TypeLabel(key) : friendly;
}

std::string ItemLabel(const Item& item) {
    if (item.friendlyName.empty()) return TypeLabel(item.key);
    return item.friendlyName + " (" + TypeLabel(item.key) + ")";
}

std::string DescribePicture(const std::vector<uint8_t>& data) {
    return std::string(PictureFormatName(DetectPictureFormat(data))) + ", " + Counted(data.size(), "byte");
}

std::string Counted(size_t count, const std::string& thing) {
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

std::string ShowValue(const Value& value) {
    if (value.kind == ValueKind::Picture) return "picture (" + DescribePicture(value.raw.bytes) + ")";
    if (value.kind != ValueKind::Text) return FormatValue(value);
    // An indent of -1 keeps the text on one line, with line breaks inside it escaped; invalid
    // UTF-8 is replaced rather than thrown on.
    return Json(value.text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string FormatDuration(double seconds) {
    // Rounding comes before splitting so that it carries over: 59.9996 seconds become 60000 ms and
    // show as 0:01:00.000, not as 60 seconds. Negative durations show as zero.
    long long millis = std::llround(std::max(seconds, 0.0) * 1000);
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", millis / 3600000, millis / 60000 % 60,
                  millis / 1000 % 60, millis % 1000);
    return text;
}

namespace {

const char* AudioObjectTypeName(uint16_t type) {
    switch (type) {
        case 1: return "AAC Main";
        case 2: return "AAC LC";
        case 3: return "AAC SSR";
        case 4: return "AAC LTP";
        case 5: return "HE-AAC";
        case 23: return "AAC LD";
        case 29: return "HE-AAC v2";
        case 39: return "AAC ELD";
        // Null lets CodecName choose its own fallback wording for each object type.
        default: return nullptr;
    }
}

}  // namespace

std::string CodecName(const StreamInfo& info) {
    switch (info.objectTypeId) {
        case 0: {  // not an "mp4a" entry; an encrypted "enca" one still tells its audio object type
            const char* name = AudioObjectTypeName(info.audioObjectType);
            return name ? name : "unknown";
        }
        case 0x40: {
            const char* name = AudioObjectTypeName(info.audioObjectType);
            return name ? name : "MPEG-4 audio, object type " + std::to_string(info.audioObjectType);
        }
        case 0x66: case 0x67: case 0x68: return "AAC (MPEG-2)";
        case 0x69: case 0x6B: return "MP3";
        case 0xA5: return "AC-3";
        case 0xA6: return "E-AC-3";
        case 0xAD: return "Opus";
        default: return "object type " + std::to_string(info.objectTypeId);
    }
}

std::string FailedWith(const std::string& what) {
    // Call this right after the failing operation, before another call can change errno.
    return what + ": " + std::strerror(errno);
}

bool IsUtf8(const std::string& text) {
    try {
        // With its default strict handler, dump throws type_error on invalid UTF-8; the text it
        // makes is discarded. ValueToJson relies on the answer to choose between a string and
        // base64.
        Json(text).dump();
        return true;
    } catch (const Json::type_error&) {
        return false;
    }
}

}  // namespace m4a::tool
