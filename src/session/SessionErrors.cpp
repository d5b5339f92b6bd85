// Engine failures in words.

#include <cstring>

#include "file/M4AFile.h"
#include "properties/M4AError.h"
#include "SessionInternal.h"

namespace m4a {

// Turns what the engine raises into text or flags that the session can pass on. RaiseEngineFailure
// takes the words out of an engine error, frees it and hands them to RaiseFailure, which throws
// the Error. OpenOnEngine throws nothing and reports through its outcome instead, while
// DescribeOpenError maps a code to a phrase without touching the engine.
void RaiseFailure(const std::string& path, int code, const char* what, const char* detail) {
    std::string message = path + ": " + what;
    // A null or empty detail adds no second colon: "a.m4a", "cannot open" and "bad atom" give
    // "a.m4a: cannot open: bad atom", without a detail just "a.m4a: cannot open".
    if (detail && *detail) message += std::string(": ") + detail;
    throw Error(code, message);
}

// Takes over the error object and releases it on every path, so the caller must not use it
// afterwards.
void RaiseEngineFailure(const std::string& path, int code, const char* what, M4AError* error) {
    std::string detail;
    try {
        detail = DescribeError(error);
    } catch (...) {
        // If building the text throws, that exception goes on to the caller in place of an Error.
        ReleaseError(error);
        throw;
    }
    // Must come before RaiseFailure, which never returns; detail is the function's own string and
    // outlives the error.
    ReleaseError(error);
    RaiseFailure(path, code, what, detail.c_str());
}

OpenOutcome OpenOnEngine(M4AFile& engine, const char* fileName, OpenMode mode, bool writeTestOnly,
                         M4AStreamSummary* summary) noexcept {
    OpenOutcome outcome;
    try {
        // A raise skips this assignment, so opened stays false whenever raised is true.
        outcome.opened = mode == OpenMode::Read ? engine.OpenForRead(fileName, summary)
                                                : engine.OpenForModify(fileName, writeTestOnly, summary);
    } catch (M4AError* error) {
        outcome.raised = true;
        // Recording has to precede the release, as it reads the error object.
        engine.RecordError(error);
        ReleaseError(error);
    } catch (...) {
        // With no M4AError to record, the flag alone tells of the failure.
        outcome.raised = true;
    }
    return outcome;
}

std::string DescribeOpenError(int code) {
    switch (code) {
    case kErrorWriteTestPassed: return "the file can be opened for writing";
    case kErrorTreeAlreadyLoaded: return "the file was loaded already";
    case kErrorNoRootAtom: return "out of memory while reading the file";
    case kErrorNoModificationTime: return "the movie header lacks its modification time";
    case kErrorNoTimeScale: return "the movie header lacks its time scale";
    case kErrorNoDuration: return "the movie header lacks its duration";
    case kErrorOpenFailed: return "cannot open the file";
    case kErrorTrackBuildFailed: return "a track of the movie cannot be read";
    case kErrorFileStatusFailed: return "cannot read the file's status";
    case kErrorTwoMovieAtoms: return "the file holds two movie atoms";
    case kErrorNoMovieAtom: return "the file holds no movie atom (damaged, or not an MP4 file)";
    case kErrorNoSuchTrack: return "a track the movie names is missing";
    case kErrorFragmentsAfterMovie: return "the file is fragmented (movie fragments follow the movie atom), "
                                           "which cannot be modified";
    case kErrorReplaceFailed: return "the file could not be replaced";
    case kErrorReadOnlyHandle: return "the file was opened for reading only";
    case kErrorDescriptorOverrun: return "a descriptor runs past its end (damaged file)";
    case kErrorEngineFailure: return "the file cannot be read (damaged, or not an MP4 file)";
    case kErrorNoTrack: return "not an MP4 file";
    case kErrorFileLocked: return "the file is in use by another handle";
    case kErrorUnsafeFileEnd: return "the file ends in a truncated or open-ended atom (a truncated file?); "
                                     "saving could damage it";
    // An unlisted code still yields text, its decimal number.
    default: return "error " + std::to_string(code);
    }
}

}  // namespace m4a
