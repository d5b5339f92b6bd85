#pragma once
// A working copy of a file that a test edits through a WriteM4A handle, saves,
// and then inspects as bytes or reopens.

#include <functional>
#include <memory>

#include "ItemTestSupport.h"

class SavedFile {
public:
    explicit SavedFile(const ByteVector& original) : file(original) {}
    static ByteVector Fixture(const char* name) { return ReadFileBytes(FixturePath(name)); }

    // Opens for modification, runs the edit, closes (saving); false when any step fails.
    bool Edit(const std::function<void(m4a_handle)>& edit) {
        Handle handle = Handle::Write(file.Path());
        if (!handle) return false;
        edit(handle.Get());
        return handle.Close();
    }
    RawMetadata Raw() const { return ReadRawMetadata(file.Read()); }
    Handle Reopen() const { return Handle::Read(file.Path()); }
    const std::string& Path() const { return file.Path(); }
    ByteVector Read() const { return file.Read(); }

private:
    TempFile file;
};
