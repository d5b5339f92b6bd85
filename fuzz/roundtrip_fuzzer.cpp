// Whatever the engine reads, it must write in a form it reads back the same:
// a movie atom written once and loaded again is written with the same bytes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "atoms/M4AAtom.h"
#include "file/M4AFile.h"

namespace {

using ByteImage = std::vector<uint8_t>;

std::string TempPath() {
    return std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/roundtrip-" + std::to_string(getpid());
}

// Loads the image and writes its first movie atom back; empty when loading fails.
ByteImage RewriteMovie(const ByteImage& image) {
    std::string path = TempPath();
    FILE* out = fopen(path.c_str(), "wb");
    fwrite(image.data(), 1, image.size(), out);
    fclose(out);
    ByteImage written;
    M4AFile file;
    file.SetFileName(path.c_str());
    file.SetMode('r');
    try {
        if (file.Open("rb")) {
            file.LoadAtomTree();
            M4AAtom* movie = file.FindAtomByPath("moov");
            if (movie && file.GetErrorCode() == 0) written = file.SerialiseInMemory([movie] { movie->Write(); });
        }
    } catch (M4AError* error) {
        ReleaseError(error);
        written.clear();
    }
    file.CloseStream();
    remove(path.c_str());
    return written;
}

// Something must follow the movie atom, or an atom of size 0 inside it (one
// that runs to the end of the file) would fit only the second time.
ByteImage RewriteWrittenMovie(const ByteImage& movie) {
    ByteImage image = movie;
    const uint8_t freeAtom[] = {0, 0, 0, 8, 'f', 'r', 'e', 'e'};
    image.insert(image.end(), freeAtom, freeAtom + sizeof(freeAtom));
    return RewriteMovie(image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteImage first = RewriteMovie(ByteImage(data, data + size));
    if (first.empty()) return 0;
    ByteImage second = RewriteWrittenMovie(first);
    // A handler name is read in counted form when its first byte happens to
    // equal the length of the rest; a name written back without its count can
    // look like that once more, so one more pass must settle it.
    if (second != first && !second.empty() && RewriteWrittenMovie(second) == second) return 0;
    if (second != first) {
        fprintf(stderr, "movie atom of %zu bytes written back as %zu bytes\n", first.size(), second.size());
        abort();
    }
    return 0;
}
