#include "TreeIO.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

LoadedTree::LoadedTree(const ByteVector& bytes) : temp(bytes), file(new M4AFile()) {
    file->SetFileName(temp.CPath());
    file->SetMode('r');
    if (!file->Open("rb")) throw std::runtime_error("cannot open the test file");
    file->LoadAtomTree();
}

LoadedTree::~LoadedTree() { file->CloseStream(); }

ByteVector CaptureWrites(M4AFile& file, const std::function<void()>& action) {
    FILE* capture = tmpfile();
    if (!capture) throw std::runtime_error("no temporary stream");
    FILE* previous = file.GetStream();
    char previousMode = file.GetMode();
    file.SetStream(capture);
    file.SetMode('w');
    try {
        action();
    } catch (...) {
        file.SetStream(previous);
        file.SetMode(previousMode);
        fclose(capture);
        throw;
    }
    file.SetStream(previous);
    file.SetMode(previousMode);
    fflush(capture);
    fseek(capture, 0, SEEK_END);
    ByteVector bytes(size_t(ftell(capture)));
    rewind(capture);
    size_t got = fread(bytes.data(), 1, bytes.size(), capture);
    bytes.resize(got);
    fclose(capture);
    return bytes;
}

ByteVector WriteAtomBytes(M4AFile& file, M4AAtom* atom) {
    return CaptureWrites(file, [atom] { atom->Write(); });
}

ByteVector TopLevelAtomBytes(const ByteVector& image, const char* type) {
    size_t position = 0;
    while (position + 8 <= image.size()) {
        uint64_t size = uint64_t(image[position]) << 24 | uint64_t(image[position + 1]) << 16 |
                        uint64_t(image[position + 2]) << 8 | image[position + 3];
        if (size < 8 || position + size > image.size()) break;
        if (memcmp(&image[position + 4], type, 4) == 0) {
            return ByteVector(image.begin() + position, image.begin() + position + size);
        }
        position += size;
    }
    return {};
}
