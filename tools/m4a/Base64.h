#pragma once
// Base64 (RFC 4648, with padding) for binary values in the JSON output.

#include <cstdint>
#include <string>
#include <vector>

namespace m4a::tool {

std::string EncodeBase64(const std::vector<uint8_t>& bytes);
// Throws std::invalid_argument on a character outside the alphabet or a bad length.
std::vector<uint8_t> DecodeBase64(const std::string& text);

}  // namespace m4a::tool
