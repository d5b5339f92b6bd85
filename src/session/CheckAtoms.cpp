/*
 * Walks atoms by their headers alone, through a ByteSource that may stand for an open file or for
 * bytes in memory. ListAtoms steps from header to header, and AtomBytes runs the same walk over a
 * block it holds. Offsets are absolute file positions in both cases, so spans from one walk fit
 * the other. Reads that do not fit come back as false or as an empty result.
 */
#include "session/CheckAtoms.h"

#include <cstring>

#include "properties/BigEndian.h"

namespace m4a::check {
namespace {

// Reads the header at offset; false when it does not fit in [offset, end).
bool ReadHeader(const ByteSource& source, uint64_t offset, uint64_t end, AtomSpan& atom) {
    uint8_t header[16];
    // offset must not be past end, or the unsigned subtraction would wrap; ListAtoms ensures this.
    if (end - offset < 8 || !source(offset, header, 8)) return false;
    atom.offset = offset;
    atom.type.assign(reinterpret_cast<const char*>(header + 4), 4);
    atom.headerSize = 8;
    atom.size = LoadBigEndian(header, 4);
    // A size of 1 means that the real size is in the 8 bytes after the type.
    if (atom.size == 1) {
        if (end - offset < 16 || !source(offset + 8, header + 8, 8)) return false;
        atom.headerSize = 16;
        atom.size = LoadBigEndian(header + 8, 8);
    } else if (atom.size == 0) {
        atom.size = end - offset;
    }
    // The lower limit keeps BodySize() from wrapping and makes ListAtoms advance by at least 8
    // bytes each time. The upper one keeps End() within the parent.
    return atom.size >= atom.headerSize && atom.size <= end - offset;
}

}  // namespace

std::vector<AtomSpan> ListAtoms(const ByteSource& source, uint64_t begin, uint64_t end) {
    std::vector<AtomSpan> atoms;
    AtomSpan atom;
    for (uint64_t offset = begin; offset < end && ReadHeader(source, offset, end, atom); offset = atom.End())
        atoms.push_back(atom);
    return atoms;
}

std::vector<AtomSpan> OfType(const std::vector<AtomSpan>& atoms, const std::string& type) {
    std::vector<AtomSpan> matching;
    for (const AtomSpan& atom : atoms)
        if (atom.type == type) matching.push_back(atom);
    return matching;
}

AtomBytes::AtomBytes(std::vector<uint8_t> held, uint64_t baseOffset)
    : bytes(std::move(held)), base(baseOffset) {
    source = [this](uint64_t offset, uint8_t* out, size_t size) {
        // Each test makes the next subtraction valid, and nothing is added that could overflow.
        // With base 1000 and 50 bytes held, 10 bytes at 1040 can be read but 11 cannot.
        if (offset < base || offset - base > bytes.size() || bytes.size() - (offset - base) < size)
            return false;
        std::memcpy(out, bytes.data() + (offset - base), size);
        return true;
    };
}

std::vector<AtomSpan> AtomBytes::Children(const AtomSpan& parent, uint64_t skip) const {
    if (parent.BodySize() < skip) return {};
    return ListAtoms(source, parent.BodyOffset() + skip, parent.End());
}

// Takes the first match at each step and does not go back to try a later sibling. found is left
// untouched on failure.
bool AtomBytes::Find(const AtomSpan& parent, const std::vector<std::string>& path, AtomSpan& found) const {
    AtomSpan current = parent;
    for (const std::string& type : path) {
        uint64_t skip = current.type == "meta" ? MetaChildrenOffset(current) - current.BodyOffset() : 0;
        std::vector<AtomSpan> matching = OfType(Children(current, skip), type);
        if (matching.empty()) return false;
        current = matching.front();
    }
    found = current;
    return true;
}

// value keeps its old content on failure, so ReadTable can start from a count of 0.
bool AtomBytes::ReadUInt(uint64_t offset, size_t width, uint64_t& value) const {
    uint8_t buffer[8];
    if (width > sizeof buffer || !source(offset, buffer, width)) return false;
    value = LoadBigEndian(buffer, uint32_t(width));
    return true;
}

std::string AtomBytes::ReadType(uint64_t offset) const {
    char type[4];
    if (!source(offset, reinterpret_cast<uint8_t*>(type), 4)) return std::string();
    return std::string(type, 4);
}

uint64_t AtomBytes::MetaChildrenOffset(const AtomSpan& meta) const {
    // If the children start at once, bytes 4 to 7 are the first child's type. Otherwise version
    // and flags come first and those bytes are its size.
    bool handlerFirst = ReadType(meta.BodyOffset() + 4) == "hdlr";
    return meta.BodyOffset() + (handlerFirst ? 0 : 4);
}

}  // namespace m4a::check
