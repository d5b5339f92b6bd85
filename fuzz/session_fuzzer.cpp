// Feeds arbitrary bytes through the session: everything a reader asks for,
// then changes of every value kind and a save. Only m4a::Error may come out;
// anything else escaping is a finding, and so is a file that opened before a
// successful save and does not open after it, or whose items do not begin
// with the ones the session held when it saved.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "FuzzInput.h"
#include "session/M4ASession.h"

namespace {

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

// Every item as stored: type, namespace, name, and each value's indicator and bytes.
std::vector<std::string> StoredForm(const m4a::Session& session) {
    std::vector<std::string> form;
    for (const m4a::Item& item : session.Items()) {
        std::string entry = item.key.type + '\0' + item.key.mean + '\0' + item.key.name;
        for (const m4a::Value& value : item.values) {
            entry += '\0' + std::to_string(value.raw.indicator) + ':';
            entry.append(value.raw.bytes.begin(), value.raw.bytes.end());
        }
        form.push_back(entry);
    }
    return form;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = WriteInput("session-input", data, size);
    bool readable = false;
    try {
        ReadEverything(*m4a::Session::Open(path, m4a::OpenMode::Read));
        readable = true;
    } catch (const m4a::Error&) {
    }
    bool saved = false;
    std::vector<std::string> changed;
    try {
        auto session = m4a::Session::Open(path, m4a::OpenMode::Modify);
        ReadEverything(*session);
        ChangeEveryKind(*session);
        changed = StoredForm(*session);
        session->Save();
        saved = true;
    } catch (const m4a::Error&) {
    }
    if (readable && saved) {
        try {
            std::vector<std::string> reread = StoredForm(*m4a::Session::Open(path, m4a::OpenMode::Read));
            // Bytes of the list that formed no item stay behind the items and
            // may form one once the list is rewritten (a size 0 runs to the
            // file's end, which saving moves); the held items must lead.
            if (reread.size() < changed.size() || !std::equal(changed.begin(), changed.end(), reread.begin())) abort();
        } catch (const m4a::Error&) {
            abort();
        }
    }
    unlink(path.c_str());
    return 0;
}
