/*
 * Builds item lists byte by byte and wraps them in a complete movie file, so that session tests
 * know exactly what is stored before the session reads it. Crafted items are joined by the caller
 * and passed to FileWithItems, which puts them in the user data of a synthetic movie. The
 * remaining helpers open sessions and reduce values to their raw form for comparison.
 */
#include "SessionTestSupport.h"

#include "SyntheticMovie.h"

ByteVector Bytes(const std::string& text) { return ByteVector(text.begin(), text.end()); }

namespace {

void AddValues(AtomBuilder& b, const ValueList& values) {
    // The indicator is stored in the flags field of the "data" atom, followed by four zero bytes
    // and the value.
    for (const auto& value : values) b.Begin("data").VersionFlags(0, value.first).U32(0).Raw(value.second).End();
}

}  // namespace

ByteVector CraftedItem(const char* type, const ValueList& values) {
    AtomBuilder b;
    b.Begin(type);
    AddValues(b, values);
    b.End();
    return b.Bytes();
}

ByteVector CraftedFreeform(const char* mean, const char* name, const ValueList& values) {
    AtomBuilder b;
    b.Begin("----");
    b.Begin("mean").VersionFlags(0, 0).Str(mean).End();
    b.Begin("name").VersionFlags(0, 0).Str(name).End();
    AddValues(b, values);
    b.End();
    return b.Bytes();
}

ByteVector FileWithItems(const ByteVector& items, const char* handler) {
    AtomBuilder b;
    b.Begin("udta").Begin("meta").VersionFlags(0, 0);
    b.Begin("hdlr").VersionFlags(0, 0).U32(0).Str(handler).Zeros(12).U8(0).End();
    b.Begin("ilst").Raw(items).End();
    b.End().End();
    SyntheticFile file;
    file.extraMovieChildren = b.Bytes();
    return BuildFile(file);
}

std::unique_ptr<m4a::Session> OpenModify(const std::string& path) { return m4a::Session::Open(path, m4a::OpenMode::Modify); }

std::unique_ptr<m4a::Session> OpenRead(const std::string& path) { return m4a::Session::Open(path, m4a::OpenMode::Read); }

std::vector<m4a::RawValue> RawsOf(const std::vector<m4a::Value>& values) {
    std::vector<m4a::RawValue> raws;
    for (const m4a::Value& value : values) raws.push_back(value.raw);
    return raws;
}

void m4a::PrintTo(const RawValue& raw, std::ostream* out) {
    *out << "{indicator " << raw.indicator << ", bytes";
    // Cast to int, since a uint8_t would print as a character.
    for (uint8_t byte : raw.bytes) *out << ' ' << int(byte);
    *out << "}";
}
