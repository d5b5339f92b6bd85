// One process over many files through the twelve exports, as a host uses them.
//
//   bench_exports read FILE...   every tag, the cover count and the first cover, and the stream information
//   bench_exports open FILE...   ReadM4A and CloseM4A only
//   bench_exports save FILE...   WriteM4A, a new title, CloseM4A

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "m4a.h"

namespace {

// Sums what was read so that no call can be left out as unused.
unsigned long checksum = 0;

void ReadEveryTag(m4a_handle handle) {
    for (uint8_t code = 0; code <= M4A_ITEM_ALBUM_ARTIST; code++) {
        meta_info_t meta{};
        meta.handle = handle;
        meta.code = code;
        if (!GetPredefinedMeta(&meta)) continue;
        checksum += meta.value + meta.total + meta.length;
        free(meta.text);
    }
    uint16_t covers = 0;
    if (GetCoverArtCount(handle, &covers) && covers > 0) {
        custom_info_t cover{};
        cover.name = "cover";
        if (GetCustom(handle, &cover)) checksum += *cover.size;
    }
}

bool Read(const char* path, bool tags) {
    clinic_info_t info{};
    info.file_name = path;
    if (!ReadM4A(&info)) return false;
    checksum += info.sample_count + info.bitrate + info.channels + uint32_t(info.duration);
    if (tags) ReadEveryTag(info.handle);
    return CloseM4A(info.handle);
}

bool SaveTitle(const char* path) {
    clinic_info_t info{};
    info.file_name = path;
    if (!WriteM4A(&info)) return false;
    meta_info_t meta{};
    meta.handle = info.handle;
    meta.code = M4A_ITEM_TITLE;
    meta.text = const_cast<char*>("A new title");
    meta.length = uint32_t(strlen(meta.text));
    bool set = SetPredefinedMeta(&meta);
    return CloseM4A(info.handle) && set;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s read|open|save FILE...\n", argv[0]);
        return 2;
    }
    const char* job = argv[1];
    bool save = strcmp(job, "save") == 0;
    int failures = 0;
    for (int i = 2; i < argc; i++) {
        bool done = save ? SaveTitle(argv[i]) : Read(argv[i], strcmp(job, "read") == 0);
        if (!done) failures++;
    }
    if (failures) fprintf(stderr, "bench_exports: %d files failed\n", failures);
    return failures != 0 || (!save && checksum == 0);
}
