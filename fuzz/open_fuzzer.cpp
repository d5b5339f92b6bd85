// Feeds arbitrary bytes through every export: open for reading with all the
// getters, open for modification with a few setters and a save, and layout
// optimization. Any crash, hang, leak or escaping exception is a finding, and
// so is a readable file that a successful save or optimization leaves unreadable.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <sanitizer/lsan_interface.h>

#include "FuzzInput.h"
#include "m4a.h"

namespace {

void ReadEverything(void* handle) {
    for (int code = 0; code < 52; code++) {
        meta_info_t meta{};
        meta.handle = handle;
        meta.code = uint8_t(code);
        if (GetPredefinedMeta(&meta) && meta.text) free(meta.text);
    }
    uint16_t pictures = 0;
    GetCoverArtCount(handle, &pictures);
    for (uint16_t i = 0; i < pictures && i < 4; i++) {
        custom_info_t custom{"cover", nullptr, i, nullptr};
        GetCustom(handle, &custom);
    }
    custom_info_t freeform{"iTunNORM", nullptr, 0, nullptr};
    GetCustom(handle, &freeform);
    CustomHasData(handle, "comment");
    CustomHasData(handle, "cover");
}

void ChangeSome(void* handle) {
    meta_info_t title{};
    title.handle = handle;
    title.code = 12;
    title.text = const_cast<char*>("fuzz");
    SetPredefinedMeta(&title);
    meta_info_t track{};
    track.handle = handle;
    track.code = 0;
    track.value = 3;
    track.total = 9;
    SetPredefinedMeta(&track);
    const uint8_t picture[] = {0xFF, 0xD8, 0xFF, 0xE0};
    SetCustom(handle, "cover", 0, sizeof(picture), picture);
    SetCustom(handle, "name", 0, 4, picture);
}

bool Readable(const std::string& path) {
    clinic_info_t info{};
    info.file_name = path.c_str();
    if (!ReadM4A(&info)) return false;
    CloseM4A(info.handle);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = WriteInput("fuzz-input", data, size);
    clinic_info_t info{};
    info.file_name = path.c_str();
    bool readable = ReadM4A(&info);
    if (readable) {
        ReadEverything(info.handle);
        ChangeSome(info.handle);
        CloseM4A(info.handle);
    }
    clinic_info_t write{};
    write.file_name = path.c_str();
    if (WriteM4A(&write)) {
        ChangeSome(write.handle);
        // A failed save keeps the handle and the second close saves again from the
        // start. A file whose save can never succeed keeps its handle for good.
        bool saved = CloseM4A(write.handle) || CloseM4A(write.handle);
        if (!saved) __lsan_ignore_object(write.handle);
        if (saved && readable && !Readable(path)) abort();
    }
    readable = Readable(path);
    std::string destination = path + ".out";
    if (OptimizeM4A(path.c_str(), destination.c_str()) && readable && !Readable(path)) abort();
    remove(destination.c_str());
    remove(path.c_str());
    return 0;
}
