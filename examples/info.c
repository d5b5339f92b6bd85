/* Prints the stream information and the title of an MPEG-4 audio file. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "m4a.h"

/* Opens one file for reading, prints the record that ReadM4A filled in, then uses the handle from
   that record to fetch the title and to close. Results go to stdout and errors to stderr, with
   exit status 2 for wrong usage and 1 for a failed open or close. */
static void PrintStreamInfo(const clinic_info_t* info) {
    printf("duration:          %.0f s\n", info->duration);
    printf("bitrate:           %u kbit/s\n", (unsigned)info->bitrate);
    printf("max bitrate:       %u kbit/s\n", (unsigned)info->max_bitrate);
    printf("channels:          %u\n", (unsigned)info->channels);
    printf("sample rate:       %u Hz\n", (unsigned)info->sample_rate);
    printf("sample count:      %u\n", (unsigned)info->sample_count);
    printf("object type:       0x%02X\n", (unsigned)info->object_type_id);
    printf("audio object type: %u\n", (unsigned)info->audio_object_type);
    printf("tracks:            %u (audio track %u, video track %u, video codec %u)\n",
           (unsigned)info->track_count, (unsigned)info->audio_track, (unsigned)info->video_track,
           (unsigned)info->video_codec);
    printf("file size:         %u bytes\n", (unsigned)info->file_size);
}

static void PrintTitle(m4a_handle handle) {
    meta_info_t meta;
    /* Clears the fields not set below, so the call sees no stray stack values. */
    memset(&meta, 0, sizeof meta);
    meta.handle = handle;
    meta.code = M4A_ITEM_TITLE;
    if (!GetPredefinedMeta(&meta)) {
        printf("title:             (none)\n");
        return;
    }
    /* The length bounds the print, so it does not depend on a terminating zero. The text belongs
       to the caller, who frees it. */
    printf("title:             %.*s\n", (int)meta.length, meta.text);
    free(meta.text);
}

int main(int argc, char** argv) {
    clinic_info_t info;
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    /* Must come before file_name is set, or it would wipe the path. */
    memset(&info, 0, sizeof info);
    info.file_name = argv[1];
    if (!ReadM4A(&info)) {
        /* After a failed open, channels holds the error code instead of a channel count. */
        fprintf(stderr, "%s: cannot read (error code %u)\n", argv[1], (unsigned)info.channels);
        return 1;
    }
    printf("file:              %s\n", argv[1]);
    PrintStreamInfo(&info);
    PrintTitle(info.handle);
    if (!CloseM4A(info.handle)) {
        fprintf(stderr, "%s: close failed\n", argv[1]);
        return 1;
    }
    return 0;
}
