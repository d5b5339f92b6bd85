// Feeds arbitrary bytes through the session: everything a reader asks for,
// then changes of every value kind and a save. Only m4a::Error may come out;
// anything else escaping is a finding, and so is a file that opened before a
// successful save and does not open after it, or that lost the values set.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "session/M4ASession.h"

namespace {

std::string WriteInput(const uint8_t* data, size_t size) {
    std::string path = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/session-" +
                       std::to_string(getpid()) + ".m4a";
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) abort();
    fwrite(data, 1, size, file);
    fclose(file);
    return path;
}

void ReadEverything(const m4a::Session& session) {
    session.Info();
    for (const m4a::Item& item : session.Items()) {
        for (const m4a::Value& value : item.values) m4a::FormatValue(value);
        session.Get(item.key);
    }
    session.Pictures();
}

void ChangeEveryKind(m4a::Session& session) {
    using m4a::Value;
    session.Set(m4a::ResolveKey("title"), {Value::Text("fuzz")});
    session.Set(m4a::ResolveKey("artist"), {Value::Text("a"), Value::Text("b")});
    session.Set(m4a::ResolveKey("tracknumber"), {Value::Pair(3, 9)});
    session.Set(m4a::ResolveKey("bpm"), {Value::Integer(120)});
    session.Set(m4a::ResolveKey("titlesort"), {Value::Text("sort")});
    session.Set(m4a::ResolveKey("----:org.example:fuzz"), {Value::Text("x")});
    session.Set(m4a::ResolveKey("genre"), {m4a::ParseValue(m4a::ResolveKey("genre"), "9")});
    session.AddPicture({0xFF, 0xD8, 0xFF, 0xE0}, 0);
    session.Remove(m4a::ResolveKey("comment"));
}

bool HoldsFuzzTitle(const std::string& path) {
    auto session = m4a::Session::Open(path, m4a::OpenMode::Read);
    std::vector<m4a::Value> title = session->Get(m4a::ResolveKey("title"));
    return !title.empty() && title[0].text == "fuzz";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = WriteInput(data, size);
    bool readable = false;
    try {
        ReadEverything(*m4a::Session::Open(path, m4a::OpenMode::Read));
        readable = true;
    } catch (const m4a::Error&) {
    }
    bool saved = false;
    try {
        auto session = m4a::Session::Open(path, m4a::OpenMode::Modify);
        ReadEverything(*session);
        ChangeEveryKind(*session);
        session->Save();
        saved = true;
    } catch (const m4a::Error&) {
    }
    if (readable && saved) {
        try {
            if (!HoldsFuzzTitle(path)) abort();
        } catch (const m4a::Error&) {
            abort();
        }
    }
    unlink(path.c_str());
    return 0;
}
