#pragma once
// A minimal atom walker for m4a check. It reads atom headers on its own, so
// that files the engine refuses to load (two movie atoms, say) can still be
// examined, and it never trusts a size that runs past its parent.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace m4a::check {

// Reads size bytes at offset into out; false when they are not all there.
using ByteSource = std::function<bool(uint64_t offset, uint8_t* out, size_t size)>;

struct AtomSpan {
    std::string type;         // the four bytes as stored
    uint64_t offset = 0;      // of the header
    uint64_t headerSize = 8;  // 8, or 16 with a 64-bit size
    uint64_t size = 0;        // header included

    uint64_t BodyOffset() const { return offset + headerSize; }
    uint64_t BodySize() const { return size - headerSize; }
    uint64_t End() const { return offset + size; }
};

// The atoms laid one after another in [begin, end). A size of 0 runs to end;
// the walk stops at the first header that does not fit.
std::vector<AtomSpan> ListAtoms(const ByteSource& source, uint64_t begin, uint64_t end);

// The atoms of a type among atoms, in order.
std::vector<AtomSpan> OfType(const std::vector<AtomSpan>& atoms, const std::string& type);

// An atom tree held in memory ("moov"), walked by child type.
class AtomBytes {
public:
    AtomBytes(std::vector<uint8_t> bytes, uint64_t baseOffset);
    AtomBytes(const AtomBytes&) = delete;  // the source refers to this object
    AtomBytes& operator=(const AtomBytes&) = delete;
    const ByteSource& Source() const { return source; }
    std::vector<AtomSpan> Children(const AtomSpan& parent, uint64_t skip = 0) const;
    // The first atom along a path of child types below parent, if any.
    bool Find(const AtomSpan& parent, const std::vector<std::string>& path, AtomSpan& found) const;
    bool ReadUInt(uint64_t offset, size_t width, uint64_t& value) const;
    std::string ReadType(uint64_t offset) const;
    // Offset of the first child of a "meta": after version and flags, or at
    // once in the form that starts with its handler.
    uint64_t MetaChildrenOffset(const AtomSpan& meta) const;

private:
    std::vector<uint8_t> bytes;
    uint64_t base;
    ByteSource source;
};

}  // namespace m4a::check
