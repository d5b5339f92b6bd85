/*
 * Converts bytes to padded Base64 text and back, three bytes to four characters. Both directions
 * gather a group in the low 24 bits of an integer and split it again from the top. The encoder's
 * alphabet table and the ranges in SextetOf must keep the same order, or a round trip changes the
 * data. Empty input gives empty output.
 */
#include "Base64.h"

#include <stdexcept>

namespace m4a::tool {
namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int SextetOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    throw std::invalid_argument("not base64");
}

}  // namespace

std::string EncodeBase64(const std::vector<uint8_t>& bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        size_t left = bytes.size() - i;
        // Absent bytes stay zero: the single byte 0x4D makes the group 0x4D0000, written as
        // "TQ==".
        uint32_t group = uint32_t(bytes[i]) << 16;
        if (left > 1) group |= uint32_t(bytes[i + 1]) << 8;
        if (left > 2) group |= bytes[i + 2];
        text += kAlphabet[group >> 18 & 63];
        text += kAlphabet[group >> 12 & 63];
        text += left > 1 ? kAlphabet[group >> 6 & 63] : '=';
        text += left > 2 ? kAlphabet[group & 63] : '=';
    }
    return text;
}

std::vector<uint8_t> DecodeBase64(const std::string& text) {
    if (text.size() % 4 != 0) throw std::invalid_argument("not base64");
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        // Padding counts only in the last group; an '=' anywhere earlier reaches SextetOf and
        // throws.
        size_t padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        // Refuses '=' followed by another character, as in "AB=C".
        if (padding == 1 && text[i + 2] == '=') throw std::invalid_argument("not base64");
        uint32_t group = 0;
        for (size_t k = 0; k < 4; ++k) group = group << 6 | (k < 4 - padding ? SextetOf(text[i + k]) : 0);
        bytes.push_back(uint8_t(group >> 16));
        if (padding < 2) bytes.push_back(uint8_t(group >> 8));
        if (padding < 1) bytes.push_back(uint8_t(group));
    }
    return bytes;
}

}  // namespace m4a::tool
