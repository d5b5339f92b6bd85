#pragma once
// What the twelve exports do, on a session: the host records of m4a.h in and
// out, and the item codes with their value layouts. Engine failures come out
// as m4a::Error; the exports turn them into false results.

#include <cstdint>
#include <memory>

#include "m4a.h"
#include "M4ASession.h"
#include "tracks/M4AStreamSummary.h"

namespace m4a {

struct HostOpening {
    std::unique_ptr<Session> session;  // set when the file opened
    bool created = false;              // false: not even the engine object could be made
    bool writeTestPassed = false;      // WriteM4A's write test (file_size nonzero) succeeded
    bool summarised = false;           // the open got as far as the summary
    // Why the open failed, as the export reports it: the code of the refusal or
    // of the raised error; for ReadM4A an error without a code counts as 21.
    uint16_t code = 0;
    M4AStreamSummary summary;
};

// Opens as ReadM4A (Read) or WriteM4A (Modify) does. With writeTestOnly (Modify
// only) it asks only whether the file can be opened for writing.
HostOpening HostOpen(const char* fileName, OpenMode mode, bool writeTestOnly) noexcept;
// Saves a modify handle and closes the file; on failure the session stays
// open, so that a later call tries again.
void HostClose(Session& session);
void HostOptimize(const char* source, const char* destination);

bool HostDeleteMetadata(Session& session);
bool HostGetPredefined(Session& session, meta_info_t* meta);
bool HostSetPredefined(Session& session, const meta_info_t* meta);
bool HostGetCustom(Session& session, custom_info_t* custom);
bool HostSetCustom(Session& session, const char* name, uint8_t index, uint32_t size, const uint8_t* data);
bool HostHasData(Session& session, const char* name);
uint16_t HostCoverCount(Session& session);

}  // namespace m4a
