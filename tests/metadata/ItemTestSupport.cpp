/*
 * Builds small movies with chosen metadata, drives the library through its exported calls, and
 * reads the saved bytes back with a parser of its own. Crafted items go into a synthetic movie, a
 * Handle opens and closes it, and the request helpers turn the C records into plain values.
 * ReadRawMetadata then walks the atoms without calling the library, so a mistake shared by its
 * reader and writer still shows. Edits must be closed before the file is inspected, since closing
 * is what saves them.
 */
#include "ItemTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "SyntheticMovie.h"
#include "file/M4AFile.h"
#include "metadata/ItemAccess.h"
#include "session/M4ASession.h"

ByteVector TextBytes(const std::string& text) { return ByteVector(text.begin(), text.end()); }

ByteVector DataItem(const char* type, uint32_t indicator, const ByteVector& value) {
    AtomBuilder b;
    // The value follows 8 bytes inside "data": version and flags, then a zero word. For "Title"
    // the data atom is 8 + 8 + 5 = 21 bytes and the item around it 29.
    b.Begin(type).Begin("data").VersionFlags(0, indicator).U32(0).Raw(value).End().End();
    return b.Bytes();
}

ByteVector CraftedFreeform(const char* name, const ByteVector& value) {
    AtomBuilder b;
    b.Begin("----");
    b.Begin("mean").VersionFlags(0, 0).Str(FreeformNamespace().c_str()).End();
    if (name) b.Begin("name").VersionFlags(0, 0).Str(name).End();
    b.Begin("data").VersionFlags(0, 1).U32(0).Raw(value).End();
    b.End();
    return b.Bytes();
}

ByteVector MovieWithItems(const ByteVector& items, const char* handler, const ByteVector& afterList,
                          bool withUserData) {
    SyntheticFile file;
    if (withUserData) {
        AtomBuilder b;
        b.Begin("udta").Begin("meta").VersionFlags(0, 0);
        // The body is 4 + 4 + 4 + 12 + 1 = 25 bytes, with the handler type at offset 8 and the
        // reserved bytes at 12 to 23. ReadRawMetadata relies on these offsets and wants at least
        // 24 bytes.
        b.Begin("hdlr").VersionFlags(0, 0).U32(0).Str(handler).Zeros(12).U8(0).End();
        b.Begin("ilst").Raw(items).End();
        // These bytes become siblings of "ilst", because "meta" is still open.
        b.Raw(afterList);
        b.End().End();
        file.extraMovieChildren = b.Bytes();
    }
    return BuildFile(file);
}

Handle Handle::Write(const std::string& path) {
    clinic_info_t info{};
    info.file_name = path.c_str();
    // A failed open is recorded but does not stop the test, so the returned Handle may be empty
    // and callers check it. After a failure, channels is printed as the error code.
    EXPECT_TRUE(WriteM4A(&info)) << "WriteM4A " << path << " code " << info.channels;
    return Handle(info.handle);
}

Handle Handle::Read(const std::string& path) {
    clinic_info_t info{};
    info.file_name = path.c_str();
    EXPECT_TRUE(ReadM4A(&info)) << "ReadM4A " << path << " code " << info.channels;
    return Handle(info.handle);
}

Handle::~Handle() {
    // The result is lost here, so a test that cares whether the save worked calls Close itself.
    if (handle) CloseM4A(handle);
}

M4AFile& Handle::File() const { return static_cast<m4a::Session*>(handle)->Engine(); }

bool Handle::Close() {
    bool closed = CloseM4A(handle);
    // Clearing the pointer keeps the destructor from closing the same handle again.
    if (closed) handle = nullptr;
    return closed;
}

bool SetText(m4a_handle handle, uint8_t code, const char* text) {
    meta_info_t meta{};
    meta.handle = handle;
    meta.code = code;
    // The field is not const because GetPredefinedMeta returns text through it too. The length
    // stays 0, so the terminator has to mark the end.
    meta.text = const_cast<char*>(text);
    return SetPredefinedMeta(&meta);
}

std::optional<std::string> GetText(m4a_handle handle, uint8_t code) {
    meta_info_t meta{};
    meta.handle = handle;
    meta.code = code;
    if (!GetPredefinedMeta(&meta)) return std::nullopt;
    // Success without a text counts as no text, the same as a failed call.
    if (!meta.text) return std::nullopt;
    // This reads one byte past the reported length, so the buffer must hold length + 1 bytes.
    EXPECT_EQ(meta.text[meta.length], 0) << "text not terminated, code " << int(code);
    std::string text(meta.text, meta.length);
    free(meta.text);
    return text;
}

bool SetNumber(m4a_handle handle, uint8_t code, uint16_t value, uint16_t total) {
    meta_info_t meta{};
    meta.handle = handle;
    meta.code = code;
    meta.value = value;
    meta.total = total;
    return SetPredefinedMeta(&meta);
}

NumberResult GetNumber(m4a_handle handle, uint8_t code, uint16_t totalBefore) {
    meta_info_t meta{};
    meta.handle = handle;
    meta.code = code;
    // A recognisable start value shows whether the call wrote the field or left it alone.
    meta.value = 0xBEEF;
    meta.total = totalBefore;
    bool result = GetPredefinedMeta(&meta);
    return {result, meta.value, meta.total};
}

std::optional<std::string> GetGenreText(m4a_handle handle) {
    meta_info_t meta{};
    meta.handle = handle;
    meta.code = M4A_ITEM_GENRE;
    // The length doubles as the genre number when no text comes back. If this start value
    // survives, nothing was reported; a length of 17 with null text becomes "#17".
    meta.length = 0xFFFFFFFF;
    EXPECT_TRUE(GetPredefinedMeta(&meta));
    if (meta.length == 0xFFFFFFFF) return std::nullopt;
    if (!meta.text) return "#" + std::to_string(meta.length);
    std::string text(meta.text, meta.length);
    free(meta.text);
    return text;
}

std::optional<ByteVector> GetCustomBytes(m4a_handle handle, const char* name, uint16_t index) {
    custom_info_t custom{};
    custom.name = name;
    custom.index = index;
    if (!GetCustom(handle, &custom)) {
        // A failed call must leave both pointers null, so a caller can't mistake old data for a
        // result.
        EXPECT_EQ(custom.size, nullptr);
        EXPECT_EQ(custom.data, nullptr);
        return std::nullopt;
    }
    EXPECT_NE(custom.size, nullptr);
    // The size comes back through a pointer. The bytes are copied, and unlike the text in GetText
    // they are not freed here.
    return ByteVector(custom.data, custom.data + *custom.size);
}

uint16_t CoverCount(m4a_handle handle) {
    uint16_t count = 0xBEEF;
    EXPECT_TRUE(GetCoverArtCount(handle, &count));
    return count;
}

namespace {

struct Span {
    const uint8_t* begin;
    const uint8_t* end;
};

// The first byte is widened before its shift, as shifting a value of 128 or more by 24 would not
// fit a signed int.
uint32_t BigEndian32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// The atoms of a span with 32-bit sizes: (type, body) in order.
std::vector<std::pair<std::string, Span>> Children(Span span) {
    std::vector<std::pair<std::string, Span>> atoms;
    const uint8_t* at = span.begin;
    while (span.end - at >= 8) {
        uint32_t size = BigEndian32(at);
        // The size includes the 8-byte header, so a smaller one could not move the walk forward.
        // The special sizes 0 and 1 end it as well, so an atom placed after a 64-bit one is not
        // seen.
        if (size < 8 || size > uint64_t(span.end - at)) break;
        atoms.push_back({std::string(reinterpret_cast<const char*>(at + 4), 4), {at + 8, at + size}});
        at += size;
    }
    return atoms;
}

std::optional<Span> Child(Span span, const std::string& type) {
    for (auto& atom : Children(span)) {
        // The first match wins. The span points into the caller's image and is valid only as long
        // as that is.
        if (atom.first == type) return atom.second;
    }
    return std::nullopt;
}

RawChild ReadChild(const std::string& type, Span body) {
    RawChild child;
    child.type = type;
    size_t headerSize = type == "data" ? 8 : (type == "mean" || type == "name") ? 4 : 0;
    // A body too short for its header is kept whole in value, with flags left at 0.
    if (size_t(body.end - body.begin) < headerSize) headerSize = 0;
    if (headerSize) child.flags = BigEndian32(body.begin);
    child.value.assign(body.begin + headerSize, body.end);
    return child;
}

}  // namespace

RawMetadata ReadRawMetadata(const ByteVector& image) {
    RawMetadata raw;
    Span file{image.data(), image.data() + image.size()};
    std::optional<Span> movie = Child(file, "moov");
    std::optional<Span> userData = movie ? Child(*movie, "udta") : std::nullopt;
    if (!userData) return raw;
    raw.hasUserData = true;
    for (auto& atom : Children(*userData)) raw.userDataChildren.push_back(atom.first);
    std::optional<Span> meta = Child(*userData, "meta");
    if (!meta || meta->end - meta->begin < 4) return raw;
    raw.hasMeta = true;
    // "meta" starts with 4 bytes of version and flags, so its children begin after them.
    Span metaChildren{meta->begin + 4, meta->end};
    for (auto& atom : Children(metaChildren)) raw.metaChildren.push_back(atom.first);
    if (std::optional<Span> handler = Child(metaChildren, "hdlr"); handler && handler->end - handler->begin >= 24) {
        raw.handlerType.assign(reinterpret_cast<const char*>(handler->begin + 8), 4);
        raw.handlerReserved.assign(handler->begin + 12, handler->begin + 24);
    }
    std::optional<Span> list = Child(metaChildren, "ilst");
    if (!list) return raw;
    raw.hasItemList = true;
    for (auto& atom : Children(*list)) {
        RawItem item;
        item.type = atom.first;
        // The body is kept beside the parsed children, so tests can compare items byte for byte
        // even where the child walk stops early.
        item.body.assign(atom.second.begin, atom.second.end);
        for (auto& child : Children(atom.second)) item.children.push_back(ReadChild(child.first, child.second));
        raw.items.push_back(item);
    }
    return raw;
}

const RawItem* RawMetadata::Find(const char* type) const {
    // Converts a name written as UTF-8 "©nam" to the four raw bytes stored in the items.
    std::string wanted = AtomBuilder::AtomType(type);
    for (const RawItem& item : items) {
        if (item.type == wanted) return &item;
    }
    return nullptr;
}

std::vector<std::string> RawMetadata::ItemTypes() const {
    std::vector<std::string> types;
    for (const RawItem& item : items) types.push_back(item.type);
    return types;
}

std::string FreeformNamespace() {
    // The length is taken from the array, so no terminator is needed.
    return std::string(reinterpret_cast<const char*>(kFreeformNamespace), sizeof(kFreeformNamespace));
}

std::optional<std::string> RunMutagen(const std::string& script, const std::vector<std::string>& arguments) {
    int status = 0;
    // A missing interpreter and a missing module both give a nonzero status, and callers then
    // skip.
    RunCommand("/usr/bin/python3 -c 'import mutagen' 2>/dev/null", &status);
    if (status != 0) return std::nullopt;
    // The script file must exist until the command has finished; it goes when this function
    // returns.
    TempFile program(TextBytes(script), ".py");
    std::string command = "/usr/bin/python3 '" + program.Path() + "'";
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    // Error output is merged in, so a Python traceback shows up in the failure message below.
    std::string output = RunCommand(command + " 2>&1", &status);
    EXPECT_EQ(status, 0) << output;
    return output;
}
