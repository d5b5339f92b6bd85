/*
 * Gives the layout tests their scratch space and two independent views of a file. One view walks
 * the raw atom headers or reads chunks through the library's own track tables; the other asks
 * ffmpeg and ffprobe through the shell. Paths go into those commands in single quotes, so they
 * must not contain a single quote themselves.
 */
#include "optimize_support.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

#include "SyntheticMovie.h"
#include "TreeIO.h"
#include "tracks/M4ATrack.h"

namespace {

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

}  // namespace

ScratchDir::ScratchDir(const std::string& base) {
    // mkdtemp overwrites the six X characters in place, so the string holds the real directory
    // name afterwards.
    std::string pattern = base + "/m4a-optimize-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch directory in " + base);
    path = pattern;
}

ScratchDir::~ScratchDir() {
    // The error code overload keeps a failed removal from throwing out of a destructor, which
    // would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::vector<std::string> ScratchDir::Entries() const {
    std::vector<std::string> names;
    // Names come in whatever order the file system lists them, so a comparison of several needs
    // care.
    for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
    return names;
}

WorkingDirectory::WorkingDirectory(const std::string& path) : previous(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
}

WorkingDirectory::~WorkingDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous, ignored);
}

std::vector<std::string> TopLevelTypes(const ByteVector& image) {
    std::vector<std::string> types;
    size_t position = 0;
    while (position + 8 <= image.size()) {
        uint32_t size = ReadBigEndian32(image, position);
        types.emplace_back(reinterpret_cast<const char*>(&image[position + 4]), 4);
        // The type is recorded before this check, so an atom with size 0 (runs to the end) or 1
        // (64-bit size follows) is still listed, but ends the walk. Stopping below 8 also keeps
        // the loop from standing still.
        if (size < 8) break;
        position += size;
    }
    return types;
}

std::vector<TrakChunks> ReadAllChunks(const std::string& path) {
    LoadedTree tree(ReadFileBytes(path));
    std::vector<TrakChunks> traks;
    // Traks are indexed from 0 until a lookup finds none, while chunks are numbered from 1.
    for (uint32_t i = 0;; i++) {
        std::string trakPath = "moov.trak[" + std::to_string(i) + "]";
        M4AAtom* trak = tree.Find(trakPath.c_str());
        if (!trak) break;
        M4ATrack track(&tree.File(), trak);
        TrakChunks chunks;
        for (uint32_t chunk = 1; chunk <= track.GetChunkCount(); chunk++) {
            uint8_t* bytes = nullptr;
            uint32_t size = 0;
            track.ReadChunk(chunk, &bytes, &size);
            chunks.offsets.push_back(track.GetChunkOffset(chunk));
            chunks.bytes.emplace_back(bytes, bytes + size);
            // The bytes were copied into the vector above, so the buffer ReadChunk handed out is
            // released here, once per chunk.
            M4AFree(bytes);
        }
        traks.push_back(std::move(chunks));
    }
    return traks;
}

std::string DecodedDigest(const std::string& path) {
    int status = -1;
    std::string command = "ffmpeg -nostdin -v error -i " + Quoted(path) + " -map 0 -f md5 - 2>/dev/null";
    std::string digest = RunCommand(command, &status);
    return status == 0 ? digest : std::string();
}

bool ProbeSeesMovieFirst(const std::string& path) {
    // ffprobe writes its trace to standard error, hence the redirection into the captured output.
    std::string trace = RunCommand("ffprobe -v trace -i " + Quoted(path) + " 2>&1");
    size_t movie = trace.find("type:'moov' parent:'root'");
    size_t media = trace.find("type:'mdat' parent:'root'");
    return movie != std::string::npos && media != std::string::npos && movie < media;
}

ByteVector RenameFirstAtom(ByteVector image, const char* from, const char* to) {
    // A type follows its 4-byte size, so 4 is the earliest possible place. The scan goes byte by
    // byte and takes the first match at any depth.
    for (size_t i = 4; i + 4 <= image.size(); i++) {
        if (memcmp(&image[i], from, 4) != 0) continue;
        memcpy(&image[i], to, 4);
        return image;
    }
    throw std::invalid_argument(std::string("no atom of type ") + from);
}
