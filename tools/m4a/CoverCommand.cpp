// m4a cover: list, add, extract and remove the pictures of one file.

#include "Commands.h"
#include "FileLoop.h"
#include "Presentation.h"

#include <fstream>
#include <iostream>
#include <iterator>

namespace m4a::tool {
namespace {

std::vector<uint8_t> ReadImage(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(FailedWith("cannot read the picture \"" + path + "\""));
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteImage(const std::string& path, const std::vector<uint8_t>& data) {
    // A path of "-" sends the raw bytes to standard output, with no text added around them.
    if (path == "-") {
        std::cout.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        std::cout.flush();
        return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    // Closing flushes the buffer, so a write that fails only then still shows in the check below.
    if (out) out.close();
    if (!out) throw std::runtime_error(FailedWith("cannot write the picture to \"" + path + "\""));
}

// A file without pictures is reported in the output but still counts as success. The numbers
// printed start at 0 and are the ones extract accepts.
int ListPictures(const std::string& file, std::ostream& out) {
    std::vector<Picture> pictures = Session::Open(file, OpenMode::Read)->Pictures();
    if (pictures.empty()) out << file << ": no pictures\n";
    for (size_t i = 0; i < pictures.size(); ++i)
        out << i << ": " << DescribePicture(pictures[i].data) << "\n";
    return kExitOk;
}

int ExtractPicture(const CoverRequest& request) {
    std::vector<Picture> pictures = Session::Open(request.file, OpenMode::Read)->Pictures();
    // SIZE_MAX means no index was given, and extract then takes the first picture. If the file has
    // none, the check below still fails, since 0 is not less than 0.
    size_t index = request.index == SIZE_MAX ? 0 : request.index;
    if (index >= pictures.size())
        throw Error(kErrorNoSuchPicture, "there is no picture " + std::to_string(index) + " (the file holds " +
                                             std::to_string(pictures.size()) + ")");
    WriteImage(request.image, pictures[index].data);
    return kExitOk;
}

// Handles both add and remove. An unreadable picture ends the command before the file is opened
// for modification.
int ChangePictures(const CoverRequest& request, std::ostream& out) {
    std::vector<uint8_t> image;
    if (request.action == "add") image = ReadImage(request.image);  // before the file is opened
    std::unique_ptr<Session> session = Session::Open(request.file, OpenMode::Modify);
    // Unlike in extract, an index of SIZE_MAX is handed to the session as it is.
    if (request.action == "add") session->AddPicture(image, request.index);
    else session->RemovePicture(request.index);
    session->Save(request.save);
    out << request.file << ": " << Counted(session->Pictures().size(), "picture") << "\n";
    return kExitOk;
}

}  // namespace

// The one file goes through ForEachFile as a list of one. Anything but list and extract falls to
// ChangePictures, which in turn treats all but add as a removal, so a new action needs its own
// branch here.
int RunCover(const CoverRequest& request) {
    return ForEachFile({request.file}, [&](const std::string& file, std::ostream& out) {
        if (request.action == "list") return ListPictures(file, out);
        if (request.action == "extract") return ExtractPicture(request);
        return ChangePictures(request, out);
    });
}

}  // namespace m4a::tool
