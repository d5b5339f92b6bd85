#pragma once
// How items, values and stream information are shown to users.

#include "session/M4ASession.h"

#include <string>

namespace m4a::tool {

// The name a user types for an item: its friendly name, "----:MEAN:NAME" for
// a freeform item, else its four-character type ("©nam" with the © sign).
std::string KeyLabel(const ItemKey& key);
// As KeyLabel, followed by the type when a friendly name hides it: "title (©nam)".
std::string ItemLabel(const Item& item);
// A value as info and set --dry-run show it: text in quotes with escapes.
std::string ShowValue(const Value& value);
// "jpeg, 2531 bytes": the format the bytes show and their size.
std::string DescribePicture(const std::vector<uint8_t>& data);
// "1 item", "2 items".
std::string Counted(size_t count, const std::string& thing);
// "h:mm:ss.sss".
std::string FormatDuration(double seconds);
// "AAC LC", "MP3", or the codec's object type.
std::string CodecName(const StreamInfo& info);
// Whether text is valid UTF-8 (JSON carries nothing else as a string).
bool IsUtf8(const std::string& text);
// What failed and why, from errno: "cannot read \"cover.png\": No such file or directory".
std::string FailedWith(const std::string& what);

}  // namespace m4a::tool
