#pragma once
// Saves through the exports whose results are kept as files in
// tests/fixtures/saved/: each case names a source, an edit made through a
// WriteM4A handle, and the file the save produced. A change in the engine that
// alters a single byte of these saves shows as a difference from the kept file.

#include <cstring>
#include <string>
#include <vector>

#include "SyntheticMovie.h"
#include "m4a.h"

struct GoldenSave {
    const char* saved;    // file name in tests/fixtures/saved/
    const char* fixture;  // file name in tests/fixtures/, or null for the synthetic movie
    void (*edit)(m4a_handle handle, const std::vector<uint8_t>& picture);
};

inline void GoldenSetText(m4a_handle handle, uint8_t code, const char* text) {
    meta_info_t meta{};
    meta.handle = handle;
    meta.code = code;
    meta.text = const_cast<char*>(text);
    meta.length = uint32_t(strlen(text));
    SetPredefinedMeta(&meta);
}

// Many samples of varied sizes and durations, movie atom first, so that the
// save moves the movie atom and copies tables of thousands of rows.
inline ByteVector GoldenSyntheticMovie() {
    SyntheticTrack track;
    track.sampleSizes.clear();
    track.timeToSample.clear();
    for (uint32_t i = 0; i < 3000; i++) track.timeToSample.push_back({1 + i % 3, 1000 + (i * 31) % 48});
    for (auto& row : track.timeToSample) {
        for (uint32_t s = 0; s < row.first; s++) {
            track.sampleSizes.push_back(1 + uint32_t(track.sampleSizes.size() * 7919) % 16);
        }
    }
    track.samplesPerChunk = 7;
    SyntheticFile file;
    file.tracks = {track};
    file.layout = MovieLayout::MovieFirst;
    return BuildFile(file);
}

inline const std::vector<GoldenSave>& GoldenSaves() {
    static const std::vector<GoldenSave> saves = {
        {"stereo-title.m4a", "aac-44k-stereo.m4a",
         [](m4a_handle h, const std::vector<uint8_t>&) { GoldenSetText(h, M4A_ITEM_TITLE, "Golden title"); }},
        {"faststart-title-artist.mp4", "aac-faststart.mp4",
         [](m4a_handle h, const std::vector<uint8_t>&) {
             GoldenSetText(h, M4A_ITEM_TITLE, "Golden title");
             GoldenSetText(h, M4A_ITEM_ARTIST, "Golden artist");
         }},
        {"tagged-deleted.m4a", "tagged.m4a", [](m4a_handle h, const std::vector<uint8_t>&) { DeleteMeta(h); }},
        {"video-album-cover.mp4", "video-audio.mp4",
         [](m4a_handle h, const std::vector<uint8_t>& picture) {
             GoldenSetText(h, M4A_ITEM_ALBUM, "Golden album");
             SetCustom(h, "cover", 0, uint32_t(picture.size()), picture.data());
         }},
        {"two-audio-unchanged.m4a", "two-audio.m4a", [](m4a_handle, const std::vector<uint8_t>&) {}},
        {"surround-freeform.m4a", "aac-48k-5.1.m4a",
         [](m4a_handle h, const std::vector<uint8_t>&) {
             const uint8_t value[] = {'g', 'o', 'l', 'd'};
             SetCustom(h, "GOLDEN", 0, sizeof(value), value);
         }},
        {"synthetic-title.m4a", nullptr,
         [](m4a_handle h, const std::vector<uint8_t>&) { GoldenSetText(h, M4A_ITEM_TITLE, "Golden title"); }},
    };
    return saves;
}
