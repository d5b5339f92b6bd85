/* Reads what m4a info shows through the twelve exports: the stream
 * information, every predefined item, the pictures and the freeform items
 * the benchmark files hold. One line per value, so that its output is of the
 * same order as the tool's. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "m4a.h"

static const char* const kFreeformNames[] = {"MOOD", "SOURCE"};

static void PrintPredefined(m4a_handle handle) {
    for (int code = 0; code <= M4A_ITEM_ACCOUNT_ID; ++code) {
        meta_info_t meta;
        memset(&meta, 0, sizeof meta);
        meta.handle = handle;
        meta.code = (uint8_t)code;
        if (!GetPredefinedMeta(&meta)) continue;
        if (meta.text) printf("  %d: %.*s\n", code, (int)meta.length, meta.text);
        else printf("  %d: %u/%u\n", code, (unsigned)meta.value, (unsigned)meta.total);
        free(meta.text);
    }
}

static void PrintCustom(m4a_handle handle) {
    uint16_t count = 0;
    GetCoverArtCount(handle, &count);
    for (uint16_t i = 0; i < count; ++i) {
        custom_info_t custom = {"cover", NULL, i, NULL};
        if (GetCustom(handle, &custom)) printf("  picture %u: %u bytes\n", (unsigned)i, (unsigned)*custom.size);
    }
    for (size_t i = 0; i < sizeof kFreeformNames / sizeof kFreeformNames[0]; ++i) {
        custom_info_t custom = {kFreeformNames[i], NULL, 0, NULL};
        if (GetCustom(handle, &custom)) printf("  %s: %.*s\n", custom.name, (int)*custom.size, (const char*)custom.data);
    }
}

int main(int argc, char** argv) {
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        clinic_info_t info;
        memset(&info, 0, sizeof info);
        info.file_name = argv[i];
        if (!ReadM4A(&info)) {
            fprintf(stderr, "%s: error %u\n", argv[i], (unsigned)info.channels);
            failed = 1;
            continue;
        }
        printf("%s\n  %.3f s, %u kbit/s, %u channels, %u Hz\n", argv[i], info.duration, (unsigned)info.bitrate,
               (unsigned)info.channels, (unsigned)info.sample_rate);
        PrintPredefined(info.handle);
        PrintCustom(info.handle);
        CloseM4A(info.handle);
    }
    return failed;
}
