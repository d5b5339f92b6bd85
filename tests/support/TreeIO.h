#pragma once
// Loading crafted bytes into an atom tree and writing atoms back to bytes, for
// tests that compare what the engine writes with what it read.

#include <functional>
#include <memory>

#include "AtomBuilder.h"
#include "atoms/M4AAtom.h"
#include "file/M4AFile.h"

// A file object over a temporary copy of the bytes, opened for reading with its
// tree loaded.
class LoadedTree {
public:
    explicit LoadedTree(const ByteVector& bytes);
    ~LoadedTree();
    M4AFile& File() { return *file; }
    M4ARootAtom* Root() { return file->GetRootAtom(); }
    M4AAtom* Find(const char* path) { return file->FindAtomByPath(path); }

private:
    TempFile temp;
    std::unique_ptr<M4AFile> file;
};

// Where written bytes are caught: in memory, as a save serialises a movie atom,
// or in a temporary file.
enum class Capture { Memory, File };

// The bytes written through the file object while the action runs, starting at
// position 0 of an empty stream; the file object writes where it did before after.
ByteVector CaptureWrites(M4AFile& file, const std::function<void()>& action, Capture into = Capture::File);

// The bytes an atom writes, through the file object it belongs to.
ByteVector WriteAtomBytes(M4AFile& file, M4AAtom* atom, Capture into = Capture::File);

// The bytes of the first top-level atom of the type in a file image.
ByteVector TopLevelAtomBytes(const ByteVector& image, const char* type);
