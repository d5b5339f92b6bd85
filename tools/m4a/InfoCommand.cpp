// m4a info: stream information, fast start, every item with every value,
// pictures; as text or as one JSON document.

#include "Commands.h"
#include "FileLoop.h"
#include "ItemJson.h"
#include "Presentation.h"

#include <algorithm>
#include <iostream>

namespace m4a::tool {
namespace {

void ShowStream(const StreamInfo& info, std::ostream& out) {
    out << "  stream: " << FormatDuration(info.duration) << ", " << info.bitrate << " kbit/s, "
        << info.channels << (info.channels == 1 ? " channel, " : " channels, ") << info.sampleRate << " Hz, "
        << CodecName(info) << "\n";
    out << "  fast start: " << (info.fastStart ? "yes" : "no") << "\n";
}

void ShowItems(const std::vector<Item>& items, std::ostream& out) {
    bool listed = std::any_of(items.begin(), items.end(), [](const Item& item) { return item.key.type != "covr"; });
    out << "  items:" << (listed ? "\n" : " none\n");
    for (const Item& item : items) {
        if (item.key.type == "covr") continue;  // listed with the pictures
        for (const Value& value : item.values) out << "    " << ItemLabel(item) << ": " << ShowValue(value) << "\n";
    }
}

void ShowPictures(const std::vector<Picture>& pictures, std::ostream& out) {
    out << "  pictures:" << (pictures.empty() ? " none\n" : "\n");
    for (size_t i = 0; i < pictures.size(); ++i)
        out << "    " << i << ": " << DescribePicture(pictures[i].data) << "\n";
}

// Items under a foreign "meta" handler are not read as items; say they are there.
void ShowForeignItems(const std::string& file, std::ostream& out) {
    for (const Finding& finding : Check(file))
        if (finding.id == "foreign-handler") out << "  note: " << finding.message << "\n";
}

// A blank line comes before every file shown but the first, never before an error.
int ShowFile(const std::string& file, bool separated, std::ostream& out) {
    std::unique_ptr<Session> session = Session::Open(file, OpenMode::Read);
    std::vector<Item> items = session->Items();
    out << (separated ? "\n" : "") << file << "\n";
    ShowStream(session->Info(), out);
    ShowItems(items, out);
    if (items.empty()) ShowForeignItems(file, out);
    ShowPictures(session->Pictures(), out);
    return kExitOk;
}

// Each file's entry is made and formatted by whichever thread has the file,
// so that the calling thread only joins the texts into the document.
int ShowJson(const std::vector<std::string>& files, unsigned jobs) {
    std::vector<std::string> entries(files.size());
    auto describe = [&](size_t index, std::ostream&) {
        std::unique_ptr<Session> session = Session::Open(files[index], OpenMode::Read);
        entries[index] = DumpJsonNested(FileToJson(files[index], *session), 2);
        return kExitOk;
    };
    auto failed = [&](size_t index, int code, const std::string& message) {
        entries[index] = DumpJsonNested({{"file", files[index]}, {"error", message}, {"code", code}}, 2);
    };
    int status = ForEachFileIndex(files, describe, failed, jobs);
    // The frame DumpJson gives {"schema", "files": [...]}.
    std::cout << "{\n  \"schema\": " << kJsonSchema << ",\n  \"files\": [\n";
    for (size_t i = 0; i < entries.size(); ++i) std::cout << (i > 0 ? ",\n" : "") << entries[i];
    std::cout << "\n  ]\n}\n";
    return status;
}

}  // namespace

int RunInfo(const std::vector<std::string>& files, bool json, unsigned jobs) {
    if (json) return ShowJson(files, jobs);
    auto show = [&](size_t index, std::ostream& out) { return ShowFile(files[index], index > 0, out); };
    return ForEachFileIndex(files, show, nullptr, jobs);
}

}  // namespace m4a::tool
