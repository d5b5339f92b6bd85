/*
 * A complete C host of libm4a. It prints the stream information and a few
 * items of an MPEG-4 audio file; given a second argument it first sets the
 * file's title to it.
 *
 *   cc host.c $(pkg-config --cflags --libs m4a) \
 *      -Wl,-rpath,$(pkg-config --variable=libdir m4a) -o host
 *   ./host song.m4a ["New title"]
 */
#define _GNU_SOURCE /* RTLD_DEFAULT */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include "m4a.h"

static void PrintStreamInfo(const clinic_info_t* info) {
    printf("duration:    %.0f s\n", info->duration);
    printf("bitrate:     %u kbit/s\n", (unsigned)info->bitrate);
    printf("channels:    %u\n", (unsigned)info->channels);
    printf("sample rate: %u Hz\n", (unsigned)info->sample_rate);
}

/*
 * One record serves every item. After free() the text is reset to NULL: a get
 * of an absent item leaves text as it was, and a freed pointer left there
 * would be freed again.
 */
static void PrintText(meta_info_t* meta, uint8_t code, const char* label) {
    meta->code = code;
    if (!GetPredefinedMeta(meta)) {
        printf("%-12s (none)\n", label);
        return;
    }
    printf("%-12s %.*s\n", label, (int)meta->length, meta->text);
    free(meta->text);
    meta->text = NULL;
}

static void PrintTrackNumber(meta_info_t* meta) {
    meta->code = M4A_ITEM_TRACK;
    meta->total = 0;
    if (GetPredefinedMeta(meta) && meta->value != 0)
        printf("%-12s %u/%u\n", "track:", (unsigned)meta->value, (unsigned)meta->total);
    else
        printf("%-12s (none)\n", "track:");
}

static int PrintFile(const char* path) {
    clinic_info_t info = {0};
    meta_info_t meta = {0};
    info.file_name = path;
    if (!ReadM4A(&info)) {
        fprintf(stderr, "%s: cannot read (error code %u)\n", path, (unsigned)info.channels);
        return 1;
    }
    printf("file:        %s\n", path);
    PrintStreamInfo(&info);
    meta.handle = info.handle;
    PrintText(&meta, M4A_ITEM_TITLE, "title:");
    PrintText(&meta, M4A_ITEM_ARTIST, "artist:");
    PrintText(&meta, M4A_ITEM_ALBUM, "album:");
    PrintTrackNumber(&meta);
    CloseM4A(info.handle); /* read only: nothing to save */
    return 0;
}

/* WriteM4A has C++ linkage; a C host looks it up by its decorated name. */
static int SetTitle(const char* path, const char* title) {
    m4a_write_fn write_m4a = (m4a_write_fn)dlsym(RTLD_DEFAULT, M4A_WRITE_SYMBOL);
    clinic_info_t info = {0};
    meta_info_t meta = {0};
    if (write_m4a == NULL) {
        fprintf(stderr, "libm4a: %s not found\n", M4A_WRITE_SYMBOL);
        return 1;
    }
    info.file_name = path;
    if (!write_m4a(&info)) {
        fprintf(stderr, "%s: cannot open for writing (error code %u)\n", path, (unsigned)info.channels);
        return 1;
    }
    meta.handle = info.handle;
    meta.code = M4A_ITEM_TITLE;
    meta.text = (char*)title; /* the library copies it */
    if (!SetPredefinedMeta(&meta)) {
        fprintf(stderr, "%s: the title could not be set\n", path);
        CloseM4A(info.handle); /* nothing changed: releases the handle */
        return 1;
    }
    if (!CloseM4A(info.handle)) {
        fprintf(stderr, "%s: the title could not be saved; the file is as it was\n", path);
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: %s FILE [NEW_TITLE]\n", argv[0]);
        return 2;
    }
    if (argc == 3 && SetTitle(argv[1], argv[2]) != 0)
        return 1;
    return PrintFile(argv[1]);
}
