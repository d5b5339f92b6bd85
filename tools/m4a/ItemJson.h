#pragma once
// The JSON form of a file (schema 1): what info --json prints and what
// set --from-json takes back.

#include "session/M4ASession.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace m4a::tool {

// Keys keep the order they are written in.
using Json = nlohmann::ordered_json;

constexpr int kJsonSchema = 1;

// {"file", "stream", "faststart", "items", "pictures"}. "items" leaves out
// "covr": pictures are listed by index, format and size.
Json FileToJson(const std::string& path, Session& session);

// Indented, with bytes that are not UTF-8 replaced (only names could hold
// them: such values are written in base64).
std::string DumpJson(const Json& document);
// As DumpJson, indented as the value stands depth levels deep in a document.
std::string DumpJsonNested(const Json& value, size_t depth);

struct JsonItem {
    ItemKey key;
    std::vector<Value> values;
};

// The words of a JSON library error, without its code.
std::string JsonMessage(const Json::exception& error);

// The file object for path in a document that info --json printed: the
// whole output (the entry of the same file name, else of the same base name,
// else the only one) or one file object. Throws std::runtime_error.
const Json& SelectFileEntry(const Json& document, const std::string& path);
// The items of a file object, values decoded for their items. Throws
// std::runtime_error naming the item, or m4a::Error for a value that does not fit.
std::vector<JsonItem> ItemsFromJson(const Json& fileEntry);

}  // namespace m4a::tool
