/*
 * Opens crafted bytes as an M4AFile and collects what its atoms write. WriteAtomBytes goes through
 * CaptureWrites, which uses either the engine's in-memory serialiser or a temporary stream that
 * replaces the file's own for the duration of the action. TopLevelAtomBytes cuts the matching atom
 * out of an image for comparison.
 */
#include "TreeIO.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

LoadedTree::LoadedTree(const ByteVector& bytes) : temp(bytes), file(new M4AFile()) {
    file->SetFileName(temp.CPath());
    file->SetMode('r');
    // A throw here skips the destructor body, so CloseStream is not called; the members are still
    // destroyed.
    if (!file->Open("rb")) throw std::runtime_error("cannot open the test file");
    file->LoadAtomTree();
}

LoadedTree::~LoadedTree() { file->CloseStream(); }

namespace {

ByteVector CaptureInFile(M4AFile& file, const std::function<void()>& action) {
    FILE* capture = tmpfile();
    if (!capture) throw std::runtime_error("no temporary stream");
    FileStream stream(capture, true);
    {
        ScopedStream writing(file, stream);
        action();
    }
    uint64_t size = 0;
    if (!stream.Flush() || !stream.GetSize(&size) || !stream.SetPosition(0)) throw std::runtime_error("capture lost");
    ByteVector bytes(size_t(size), 0);
    bytes.resize(size_t(std::max<int64_t>(stream.Read(bytes.data(), bytes.size()), 0)));
    return bytes;
}

}  // namespace

ByteVector CaptureWrites(M4AFile& file, const std::function<void()>& action, Capture into) {
    return into == Capture::Memory ? file.SerialiseInMemory(action) : CaptureInFile(file, action);
}

ByteVector WriteAtomBytes(M4AFile& file, M4AAtom* atom, Capture into) {
    return CaptureWrites(file, [atom] { atom->Write(); }, into);
}

ByteVector TopLevelAtomBytes(const ByteVector& image, const char* type) {
    size_t position = 0;
    while (position + 8 <= image.size()) {
        uint64_t size = uint64_t(image[position]) << 24 | uint64_t(image[position + 1]) << 16 |
                        uint64_t(image[position + 2]) << 8 | image[position + 3];
        // A truncated atom ends the search, so the copy below stays inside the image.
        if (size < 8 || position + size > image.size()) break;
        if (memcmp(&image[position + 4], type, 4) == 0) {
            return ByteVector(image.begin() + position, image.begin() + position + size);
        }
        position += size;
    }
    return {};
}
