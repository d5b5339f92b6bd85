#pragma once
// A file object over a real temporary file, for tests that write values through
// the engine and look at the bytes, or read crafted bytes back; and a way to
// catch the engine's error pointers and look at them.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "AtomBuilder.h"
#include "file/M4AFile.h"
#include "properties/M4AError.h"

// What a raised M4AError carried; raised is false when the action returned.
struct RaisedError {
    bool raised = false;
    int code = 0;
    int errorNumber = 0;
    std::string where;
    std::string message;
};

inline RaisedError CatchError(const std::function<void()>& action) {
    RaisedError result;
    try {
        action();
    } catch (M4AError* error) {
        result.raised = true;
        if (error) {
            result.code = error->code;
            result.errorNumber = error->errorNumber;
            result.where = error->where ? error->where : "";
            result.message = error->message ? error->message : "";
        }
        ReleaseError(error);
    }
    return result;
}

class FileSession {
public:
    // The bytes that the action writes through a fresh "wb" stream in mode 'w'.
    ByteVector Written(const std::function<void(M4AFile&)>& action) {
        M4AFile& writer = Reopen('w', "wb");
        action(writer);
        writer.CloseStream();
        return temp.Read();
    }

    // A file object in mode 'r' over the given bytes, positioned at 0.
    M4AFile& Reading(const ByteVector& bytes) {
        temp.Write(bytes);
        return Reopen('r', "rb");
    }

    M4AFile& File() { return *file; }
    const char* Path() const { return temp.CPath(); }
    uint64_t Position() { return file->GetPosition(); }

    ~FileSession() {
        if (file) file->CloseStream();
    }

private:
    M4AFile& Reopen(char mode, const char* modeString) {
        if (file) file->CloseStream();
        file = std::make_unique<M4AFile>();
        file->SetFileName(temp.CPath());
        file->SetMode(mode);
        if (!file->Open(modeString)) ADD_FAILURE() << "cannot open " << temp.Path();
        return *file;
    }

    TempFile temp;
    std::unique_ptr<M4AFile> file;
};
