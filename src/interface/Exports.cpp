// The twelve entry points. Each one checks its arguments, hands the request to
// the session and turns every failure into a false result: nothing thrown
// inside ever reaches the host.

#include "m4a.h"

#include "session/HostItems.h"

#define M4A_EXPORT __attribute__((visibility("default")))

namespace {

using m4a::Session;

// Runs a session call; anything it raises counts as false.
template <class Call>
m4a_bool Guarded(Call&& call) noexcept {
    // The function is noexcept, so this catch-all is what keeps an exception from ending the host
    // process. It falls through to the 0 below, so a caller cannot tell a throw from a plain
    // false.
    try {
        return call() ? 1 : 0;
    } catch (...) {
    }
    return 0;
}

// The cast checks nothing: handle must be a pointer that ReadM4A or WriteM4A released and CloseM4A
// has not yet deleted. Callers test it for null first.
Session& SessionOf(void* handle) { return *static_cast<Session*>(handle); }

// Fills these four fields only, so after WriteM4A the track, codec and sample fields still hold
// what the host passed in.
void CopyModifySummary(const M4AStreamSummary& summary, clinic_info_t* info) {
    info->duration = summary.duration;
    info->bitrate = summary.bitrate;
    info->file_size = summary.fileSize;
    info->channels = summary.channels;
}

void CopyReadSummary(const M4AStreamSummary& summary, clinic_info_t* info) {
    CopyModifySummary(summary, info);
    info->audio_track = summary.audioTrack;
    info->video_codec = summary.videoCodec;
    info->video_track = summary.videoTrack;
    info->object_type_id = summary.objectTypeId;
    info->audio_object_type = summary.audioObjectType;
    info->track_count = summary.trackCount;
    info->max_bitrate = summary.maxBitrate;
    info->sample_rate = summary.sampleRate;
    info->sample_count = summary.sampleCount;
}

}  // namespace

M4A_EXPORT m4a_bool ReadM4A(clinic_info_t* info) {
    if (!info) return 0;
    m4a::HostOpening opening = m4a::HostOpen(info->file_name, m4a::OpenMode::Read, false);
    if (opening.summarised) CopyReadSummary(opening.summary, info);
    // Ownership passes to the host here, until CloseM4A deletes the session. Without a session
    // this stores null over whatever handle held before.
    info->handle = opening.session.release();
    if (info->handle || !opening.created) return info->handle != nullptr;
    // With no handle, channels carries the error code, written after the summary so that the code
    // wins. Codes up to M4A_ERROR_WRITE_TEST_PASSED are not reported and leave channels as it is.
    if (opening.code > M4A_ERROR_WRITE_TEST_PASSED) info->channels = opening.code;
    return 0;
}

M4A_EXPORT bool WriteM4A(clinic_info_t* info) {
    if (!info) return false;
    // file_size is an input here: nonzero passes true as the last argument. It must be read before
    // CopyModifySummary overwrites it.
    m4a::HostOpening opening = m4a::HostOpen(info->file_name, m4a::OpenMode::Modify, info->file_size != 0);
    if (opening.summarised) CopyModifySummary(opening.summary, info);
    info->handle = opening.session.release();
    if (info->handle || !opening.created) return info->handle != nullptr;
    info->channels = opening.code;
    // True can come back with a null handle, when the write test passed but no session was kept;
    // hosts must look at handle itself.
    return opening.writeTestPassed;
}

M4A_EXPORT m4a_bool CloseM4A(m4a_handle handle) {
    if (!handle) return 0;
    Session* session = &SessionOf(handle);
    if (!Guarded([&] {
            m4a::HostClose(*session);
            return true;
        })) {
        return 0;
    }
    // Reached only once HostClose has returned. If it throws, the session and its handle stay
    // alive, so the host still owns them and can call again.
    delete session;
    return 1;
}

M4A_EXPORT m4a_bool OptimizeM4A(const char* source, const char* destination) {
    if (!source) return 0;
    return Guarded([&] {
        m4a::HostOptimize(source, destination);
        return true;
    });
}

M4A_EXPORT float M4AQueryDLLVersion(void) { return 1.6f; }

M4A_EXPORT m4a_bool DeleteMeta(m4a_handle handle) {
    if (!handle) return 0;
    return Guarded([&] { return m4a::HostDeleteMetadata(SessionOf(handle)); });
}

M4A_EXPORT m4a_bool GetPredefinedMeta(meta_info_t* meta) {
    if (!meta || !meta->handle) return 0;
    return Guarded([&] { return m4a::HostGetPredefined(SessionOf(meta->handle), meta); });
}

M4A_EXPORT m4a_bool SetPredefinedMeta(meta_info_t* meta) {
    if (!meta || !meta->handle) return 0;
    return Guarded([&] { return m4a::HostSetPredefined(SessionOf(meta->handle), meta); });
}

M4A_EXPORT m4a_bool GetCustom(m4a_handle handle, custom_info_t* custom) {
    if (!handle || !custom || !custom->name) return 0;
    return Guarded([&] { return m4a::HostGetCustom(SessionOf(handle), custom); });
}

M4A_EXPORT m4a_bool SetCustom(m4a_handle handle, const char* name, uint8_t index, uint32_t size,
                              const uint8_t* data) {
    if (!handle || !name) return 0;
    return Guarded([&] { return m4a::HostSetCustom(SessionOf(handle), name, index, size, data); });
}

M4A_EXPORT bool CustomHasData(void* handle, const char* name) {
    if (!handle || !name) return false;
    return Guarded([&] { return m4a::HostHasData(SessionOf(handle), name); });
}

M4A_EXPORT m4a_bool GetCoverArtCount(m4a_handle handle, uint16_t* count) {
    if (!handle || !count) return 0;
    return Guarded([&] {
        *count = m4a::HostCoverCount(SessionOf(handle));
        // A count of 0 is still a success. If HostCoverCount throws, the result is 0 and *count
        // keeps its old value.
        return true;
    });
}
