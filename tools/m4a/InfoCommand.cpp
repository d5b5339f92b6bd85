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

int ShowFile(const std::string& file, std::ostream& out) {
    std::unique_ptr<Session> session = Session::Open(file, OpenMode::Read);
    std::vector<Item> items = session->Items();
    out << file << "\n";
    ShowStream(session->Info(), out);
    ShowItems(items, out);
    if (items.empty()) ShowForeignItems(file, out);
    ShowPictures(session->Pictures(), out);
    return kExitOk;
}

int ShowJson(const std::vector<std::string>& files) {
    Json entries = Json::array();
    auto describe = [&](const std::string& file, std::ostream&) {
        std::unique_ptr<Session> session = Session::Open(file, OpenMode::Read);
        entries.push_back(FileToJson(file, *session));
        return kExitOk;
    };
    auto failed = [&](const std::string& file, int code, const std::string& message) {
        entries.push_back({{"file", file}, {"error", message}, {"code", code}});
    };
    int status = ForEachFile(files, describe, failed);
    Json document;
    document["schema"] = kJsonSchema;
    document["files"] = std::move(entries);
    std::cout << DumpJson(document) << "\n";
    return status;
}

}  // namespace

int RunInfo(const std::vector<std::string>& files, bool json) {
    if (json) return ShowJson(files);
    size_t shown = 0;
    return ForEachFile(files, [&](const std::string& file, std::ostream& out) {
        if (shown++ > 0) out << "\n";
        return ShowFile(file, out);
    });
}

}  // namespace m4a::tool
