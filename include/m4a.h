/*
 * libm4a: reads and rewrites the tags of MPEG-4 audio files (.m4a, .mp4) and
 * reports their stream information. Usable from C and C++.
 *
 * Usage:
 *   0. Zero every record before use (clinic_info_t info = {0}; likewise
 *      meta_info_t and custom_info_t): the library reads fields the host
 *      may not think of setting, such as clinic_info_t.file_size.
 *   1. Fill a clinic_info_t with the file name and call ReadM4A (read only) or
 *      WriteM4A (for modification). On success info.handle is the handle.
 *   2. Read and change tags through the handle with the metadata functions.
 *   3. CloseM4A(handle): saves the changes of a WriteM4A handle, then releases
 *      the handle. Changes made through a ReadM4A handle are never saved.
 *
 * Safety: after a crash at any point of a save, the next ReadM4A, WriteM4A or
 * OptimizeM4A that may write the file finds either the old file or the new
 * one, byte for byte. A save first writes what it will overwrite to a journal
 * beside the file ("<file>.m4a-journal"), and an open that finds one left by
 * a save that did not finish puts the old bytes back. Only one WriteM4A
 * handle per file is open at a time, across processes; reads wait for a
 * running save. A save refuses a file that another program changed after
 * WriteM4A opened it, and leaves that file as the other program left it.
 *
 * Every boolean result is one byte: 1 for success, 0 for failure. No function
 * lets an error escape; failures of ReadM4A and WriteM4A carry an error code in
 * clinic_info_t.channels. The library keeps no thread of its own.
 *
 * Threads: calls on different handles may run on different threads at the
 * same time; calls on one handle must not overlap.
 *
 * Ownership:
 *   - The handle belongs to the host from a successful ReadM4A/WriteM4A until
 *     a successful CloseM4A; a failed CloseM4A leaves it with the host.
 *   - Text returned by GetPredefinedMeta is a fresh copy, length bytes plus a
 *     zero byte; the host releases it with free(). It outlives the handle.
 *     A host that reuses the record sets text to null after free(): a later
 *     get of an absent item leaves text as it was, so the freed pointer would
 *     still be there to be freed twice.
 *   - Pointers returned by GetCustom point into the library's own data; they
 *     stay valid until that value is changed or removed, or the handle closes.
 *     The host must not free them.
 *
 * Two exports carry C++ linkage, so their symbols are the decorated names
 * _Z8WriteM4AP13clinic_info_t and _Z13CustomHasDataPvPKc. A C++ host calls
 * them directly. A C host resolves them at run time, for example:
 *
 *   m4a_write_fn write = (m4a_write_fn)dlsym(lib, M4A_WRITE_SYMBOL);
 *   m4a_custom_has_data_fn has = (m4a_custom_has_data_fn)dlsym(lib, M4A_CUSTOM_HAS_DATA_SYMBOL);
 */
#ifndef M4A_H
#define M4A_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One-byte boolean of every export: 1 true, 0 false. */
typedef unsigned char m4a_bool;

/* Opaque handle: the library's file object. */
typedef void* m4a_handle;

/*
 * The record of ReadM4A and WriteM4A, allocated by the host. The library reads
 * and writes only these fields and nothing behind sample_count.
 */
typedef struct clinic_info_t {
    const char* file_name;      /* in: path of the file; the library copies it */
    m4a_handle handle;          /* out: the new handle on success, null on failure */
    double duration;            /* out: playing time in whole seconds */
    uint32_t bitrate;           /* out: average bitrate in kbit/s */
    uint32_t file_size;         /* out: low 32 bits of the file size; in (WriteM4A
                                   only): nonzero asks only whether the file can be
                                   opened for writing (see WriteM4A) */
    uint16_t channels;          /* out: channel count on success, the error code
                                   (M4A_ERROR_*) on failure */
    uint16_t audio_track;       /* out (ReadM4A): 1-based position of the audio track used */
    uint16_t video_codec;       /* out (ReadM4A): codec code of the first video track, 0 if none */
    uint16_t video_track;       /* out (ReadM4A): 1-based position of the first video track, 0 if none */
    uint16_t object_type_id;    /* out (ReadM4A): object type indication (0x40 for MPEG-4
                                   audio) of the decoder configuration in the audio
                                   track's first "mp4a" sample entry; 0 when the track
                                   has none (an encrypted "enca" entry, say) */
    uint16_t audio_object_type; /* out (ReadM4A): the 5-bit audio object type that opens
                                   the decoder-specific information of the audio track's
                                   first sample entry, whatever that entry's type (2 for
                                   AAC LC, 31 when escaped), when that entry's object
                                   type indication is 0x40; else 0. AAC LC in an "enca"
                                   entry thus gives object_type_id 0 with audio_object_type 2 */
    uint16_t track_count;       /* out (ReadM4A): number of tracks */
    uint32_t max_bitrate;       /* out (ReadM4A): maximum bitrate in kbit/s */
    uint32_t sample_rate;       /* out (ReadM4A): time scale of the audio sample entry */
    uint32_t sample_count;      /* out (ReadM4A): number of samples of the audio track */
} clinic_info_t;

/*
 * The request record of GetPredefinedMeta and SetPredefinedMeta. Zero it
 * before first use; after free(text) reset text to null before reusing it.
 */
typedef struct meta_info_t {
    m4a_handle handle;  /* in: handle from ReadM4A or WriteM4A */
    uint8_t code;       /* in: item code, M4A_ITEM_* */
    char* text;         /* in (set) / out (get): text of the text codes and the genre */
    uint32_t length;    /* out (get): byte count of text; for the genre given as a
                           number, text is null and length holds the number */
    uint16_t value;     /* in / out: the number of a numeric item (flags use the low byte) */
    uint16_t total;     /* in / out: the total of track and disc numbers; on get of an
                           existing item set to 0 by codes 4 to 6 and 8 to 10, left as
                           it was by codes 2, 3 and 7 */
} meta_info_t;

/*
 * The request record of GetCustom. A name beginning with "cover" asks for
 * cover picture number index (counted from 0); any other name asks for the
 * freeform item of exactly that name.
 */
typedef struct custom_info_t {
    const char* name;   /* in */
    uint32_t* size;     /* out: points at the library's record of the byte count */
    uint16_t index;     /* in: picture index, unused for freeform items */
    uint8_t* data;      /* out: points at the value bytes held by the library */
} custom_info_t;

/* Error codes found in clinic_info_t.channels after a failed open. */
enum {
    M4A_ERROR_WRITE_TEST_PASSED = 1,   /* WriteM4A with file_size set: the file is writable */
    M4A_ERROR_TREE_ALREADY_LOADED = 2,
    M4A_ERROR_NO_ROOT_ATOM = 3,
    M4A_ERROR_NO_MODIFICATION_TIME = 4, /* the movie header lacks a field */
    M4A_ERROR_NO_TIME_SCALE = 5,
    M4A_ERROR_NO_DURATION = 6,
    M4A_ERROR_OPEN_FAILED = 7,          /* the file cannot be opened in the mode needed, or is
                                           not a regular file (a FIFO, device, directory) */
    M4A_ERROR_TRACK_BUILD_FAILED = 8,
    M4A_ERROR_FILE_STATUS_FAILED = 9,
    M4A_ERROR_TWO_MOVIE_ATOMS = 11,
    M4A_ERROR_NO_MOVIE_ATOM = 12,
    M4A_ERROR_NO_SUCH_TRACK = 13,
    M4A_ERROR_FRAGMENTS_AFTER_MOVIE = 14, /* WriteM4A: movie fragments follow the movie atom */
    M4A_ERROR_DESCRIPTOR_OVERRUN = 18,  /* a descriptor runs past its end */
    M4A_ERROR_ENGINE_FAILURE = 21,      /* ReadM4A failed for a reason without a code */
    M4A_ERROR_NO_TRACK = 22,            /* the movie has no track */
    M4A_ERROR_UNSAFE_FILE_END = 23,     /* WriteM4A: the file ends in bytes that form no whole
                                           atom (a truncated file), or in an atom whose size runs
                                           to the end of a file of 4 GiB or more; saving would
                                           bury or overwrite them */
    M4A_ERROR_FILE_LOCKED = 24          /* WriteM4A: another handle has the file open for
                                           modification. ReadM4A: a save of the file went on for
                                           longer than the read waits (a few seconds) */
};

/*
 * Item codes of GetPredefinedMeta and SetPredefinedMeta. Codes 0 to 10 are
 * numbers (value, and total for the track and disc numbers), 11 the genre, 12
 * to 49 texts. Codes 50 and above name no item.
 *
 * Genre: a genre stored as a number is reported with text null and length the
 * number; a textual genre as text. SetPredefinedMeta with code 11 and a nonzero
 * value stores that number (dropping any textual genre); with value 0 it stores
 * text, and with an empty text too it removes the genre. The number is stored
 * as given, without translation; other readers take it in the 1-based
 * numbering (1 is the first genre of the classic list, "Blues").
 */
enum {
    M4A_ITEM_TRACK = 0,          /* "trkn": value / total */
    M4A_ITEM_DISC = 1,           /* "disk": value / total */
    M4A_ITEM_COMPILATION = 2,    /* "cpil" flag */
    M4A_ITEM_PODCAST = 3,        /* "pcst" flag */
    M4A_ITEM_MMRT = 4,           /* "mmrt" rating byte */
    M4A_ITEM_RATI = 5,           /* "rati" rating byte */
    M4A_ITEM_RATING = 6,         /* "rtng" advisory rating */
    M4A_ITEM_TEMPO = 7,          /* "tmpo" beats per minute */
    M4A_ITEM_TV_SEASON = 8,      /* "tvsn" */
    M4A_ITEM_TV_EPISODE = 9,     /* "tves" */
    M4A_ITEM_GAPLESS = 10,       /* "pgap" flag */
    M4A_ITEM_GENRE = 11,         /* "gnre" (number) or "\xA9gen" (text) */
    M4A_ITEM_TITLE = 12,         /* "\xA9nam" */
    M4A_ITEM_ARTIST = 13,        /* "\xA9ART" */
    M4A_ITEM_ALBUM = 14,         /* "\xA9alb" */
    M4A_ITEM_COMMENT = 15,       /* "\xA9cmt" */
    M4A_ITEM_DATE = 16,          /* "\xA9day" */
    M4A_ITEM_COMPOSER = 17,      /* "\xA9wrt" */
    M4A_ITEM_ENCODING_TOOL = 18, /* "\xA9too" */
    M4A_ITEM_LYRICS = 19,        /* "\xA9lyr" */
    M4A_ITEM_GROUPING = 20,      /* "\xA9grp" */
    M4A_ITEM_URL = 21,           /* "\xA9url" */
    M4A_ITEM_ORIGINAL_ARTIST = 22, /* "\xA9ope" */
    M4A_ITEM_COPYRIGHT_TEXT = 23,  /* "\xA9cpy" */
    M4A_ITEM_ENCODED_BY = 24,    /* "\xA9enc" */
    M4A_ITEM_COPYRIGHT = 25,     /* "cprt" */
    M4A_ITEM_LYRICIST = 26,      /* "lyrt" */
    M4A_ITEM_ORIGINAL_LYRICIST = 27, /* "olyr" */
    M4A_ITEM_ALBUM_ARTIST = 28,  /* "aART" */
    M4A_ITEM_CONDUCTOR = 29,     /* "cond" */
    M4A_ITEM_REMIXER = 30,       /* "rnam" */
    M4A_ITEM_FILE_URL = 31,      /* "furl" */
    M4A_ITEM_ARTIST_URL = 32,    /* "aurl" */
    M4A_ITEM_SOURCE_URL = 33,    /* "surl" */
    M4A_ITEM_RADIO_URL = 34,     /* "rurl" */
    M4A_ITEM_BUY_URL = 35,       /* "burl" */
    M4A_ITEM_MOOD = 36,          /* "mood" */
    M4A_ITEM_ISRC = 37,          /* "isrc" */
    M4A_ITEM_LABEL = 38,         /* "labl" */
    M4A_ITEM_CATALOG_NUMBER = 39, /* "cat#" */
    M4A_ITEM_DESCRIPTION = 40,   /* "desc" */
    M4A_ITEM_CATEGORY = 41,      /* "catg" */
    M4A_ITEM_KEYWORDS = 42,      /* "keyw" */
    M4A_ITEM_TV_NETWORK = 43,    /* "tvnn" */
    M4A_ITEM_TV_SHOW = 44,       /* "tvsh" */
    M4A_ITEM_TV_EPISODE_ID = 45, /* "tven" */
    M4A_ITEM_PURCHASE_DATE = 46, /* "purd" */
    M4A_ITEM_PODCAST_URL = 47,   /* "purl" */
    M4A_ITEM_LONG_DESCRIPTION = 48, /* "ldes" */
    M4A_ITEM_ACCOUNT_ID = 49     /* "apID" */
};

/*
 * Opens a file read only, loads it and fills the stream information. True with
 * info->handle set on success. On failure info->handle is null and
 * info->channels holds the error code.
 */
m4a_bool ReadM4A(clinic_info_t* info);

/*
 * Saves the changes of a WriteM4A handle, closes the file and releases the
 * handle. True when the save is complete and on stable storage. False (and
 * the handle still the host's) when saving fails or the handle is null; a
 * failed save leaves the file as it was, and a later CloseM4A tries the save
 * again. Should putting the old bytes back fail as well (a failing disk), the
 * journal stays and the next open, or the next CloseM4A, puts them back.
 * A file changed by another program since WriteM4A fails the save and is left
 * as it is. The media never moves: the movie atom is written behind every
 * other atom and an old one before the media becomes a "free" atom, so a
 * fast-start file stops being one (OptimizeM4A puts the movie atom first again).
 */
m4a_bool CloseM4A(m4a_handle handle);

/*
 * Rewrites source so that the movie atom comes first and the media follows in
 * playing order. The new file is made in source's own directory (when source
 * is a symbolic link: beside the file it names, and the link stays), or in the
 * directory of destination when one is given; it has no name until it is
 * complete and then replaces source in one step, so source always holds
 * either the old file or the complete new one, and a killed process leaves no
 * partial copy. It keeps source's mode, and its owner and group as far as the
 * process may set them. False when the rewrite or the replacement fails
 * (source unchanged, no intermediate left). A source that cannot be read, is
 * not a regular file, has no movie, or carries movie fragments is left as is
 * and still gives true.
 */
m4a_bool OptimizeM4A(const char* source, const char* destination);

/* The library version: 1.6. */
float M4AQueryDLLVersion(void);

/* Removes all metadata. True when there was some to remove. */
m4a_bool DeleteMeta(m4a_handle handle);

/*
 * Reads an item by code. value is set to 0 first. Codes 0 to 11 give true
 * whether or not the item exists, writing the outputs only when it does. Text
 * codes give true with text (free it with free()) and length when the item
 * holds a non-empty text, false otherwise.
 */
m4a_bool GetPredefinedMeta(meta_info_t* meta);

/*
 * Sets an item by code from value/total or text. A zero value (value and total
 * zero for track and disc numbers), a null or empty text, or for the genre a
 * zero value with an empty text removes the item.
 */
m4a_bool SetPredefinedMeta(meta_info_t* meta);

/*
 * Reports a cover picture or freeform item (see custom_info_t). size and data
 * are set to null first; true with both set when found.
 */
m4a_bool GetCustom(m4a_handle handle, custom_info_t* custom);

/*
 * Sets a cover picture (name beginning with "cover": picture number index) or
 * the freeform item name to size bytes at data. Size 0 removes it. The bytes
 * are copied. A null data with a nonzero size is refused for a picture and
 * gives a freeform item an empty value.
 */
m4a_bool SetCustom(m4a_handle handle, const char* name, uint8_t index, uint32_t size, const uint8_t* data);

/* Stores the number of cover pictures in *count. True for any non-null handle. */
m4a_bool GetCoverArtCount(m4a_handle handle, uint16_t* count);

#ifdef __cplusplus
}

/*
 * Opens a file for modification. With info->file_size nonzero on entry it only
 * tests that the file can be opened for reading and writing: true, handle null
 * and channels 1 when it can. Otherwise it loads the file, decides where the
 * saved movie atom will go and hands out a handle whose changes CloseM4A
 * saves. Nothing is written to the file before CloseM4A. Fills handle,
 * duration, bitrate, file_size and channels only. On failure channels holds
 * the error code (possibly 0).
 */
bool WriteM4A(clinic_info_t* info);

/*
 * True when the named item holds at least one byte: a name beginning with
 * "cover" asks about the first cover picture, one beginning with "comment"
 * about the comment text, any other name about the freeform item of that name.
 */
bool CustomHasData(void* handle, const char* name);
#endif

/* For C hosts: the two exports with decorated names, resolved with dlsym. */
#define M4A_WRITE_SYMBOL "_Z8WriteM4AP13clinic_info_t"
#define M4A_CUSTOM_HAS_DATA_SYMBOL "_Z13CustomHasDataPvPKc"
typedef m4a_bool (*m4a_write_fn)(clinic_info_t* info);
typedef m4a_bool (*m4a_custom_has_data_fn)(void* handle, const char* name);

#endif
