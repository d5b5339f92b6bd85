// Handles on different threads at the same time: every open, read and save
// gives what it gives alone, as no call keeps state outside its handle.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "AtomBuilder.h"
#include "m4a.h"

namespace {

struct Summary {
    double duration;
    uint32_t bitrate, maxBitrate, sampleCount, sampleRate;
    uint16_t channels, trackCount, videoCodec;
    std::string title;
    // Comparing doubles exactly is right here: the same file read by the same code must give the
    // same bits.
    bool operator==(const Summary& other) const {
        return duration == other.duration && bitrate == other.bitrate && maxBitrate == other.maxBitrate &&
               sampleCount == other.sampleCount && channels == other.channels && sampleRate == other.sampleRate &&
               trackCount == other.trackCount && videoCodec == other.videoCodec && title == other.title;
    }
};

// Reads the summary and title; a save first when a title is given.
bool ReadSummary(const std::string& path, Summary* summary, const char* newTitle = nullptr) {
    clinic_info_t info{};
    // The record borrows the path's characters, so the string has to outlive the call.
    info.file_name = path.c_str();
    if (newTitle) {
        if (!WriteM4A(&info)) return false;
        meta_info_t meta{};
        meta.handle = info.handle;
        meta.code = M4A_ITEM_TITLE;
        meta.text = const_cast<char*>(newTitle);
        meta.length = uint32_t(strlen(newTitle));
        // The title reaches the file when the handle is closed, so the close must succeed before
        // the file is opened again for reading.
        if (!SetPredefinedMeta(&meta) || !CloseM4A(info.handle)) return false;
        // The record still holds the first open's results, including a handle that is now closed,
        // so the read starts from a cleared one.
        info = clinic_info_t{};
        info.file_name = path.c_str();
    }
    if (!ReadM4A(&info)) return false;
    *summary = {info.duration, info.bitrate, info.max_bitrate, info.sample_count, info.sample_rate,
                info.channels, info.track_count, info.video_codec, ""};
    meta_info_t meta{};
    meta.handle = info.handle;
    meta.code = M4A_ITEM_TITLE;
    if (GetPredefinedMeta(&meta)) {
        summary->title.assign(meta.text, meta.length);
        // The text was allocated for the caller, who releases it with free.
        free(meta.text);
    }
    return CloseM4A(info.handle);
}

TEST(Threads, HandlesOnDifferentThreadsGiveWhatTheyGiveAlone) {
    const char* fixtures[] = {"tagged.m4a", "video-audio.mp4", "aac-48k-5.1.m4a", "two-audio.m4a"};
    std::vector<std::unique_ptr<TempFile>> copies;
    std::vector<Summary> alone;
    for (const char* fixture : fixtures) {
        copies.push_back(std::make_unique<TempFile>(ReadFileBytes(FixturePath(fixture))));
        Summary summary{};
        // The baseline is taken after saving the fixture's name as title. Later saves write the
        // same title, so summaries stay comparable.
        ASSERT_TRUE(ReadSummary(copies.back()->Path(), &summary, fixture)) << fixture;
        alone.push_back(summary);
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < copies.size(); t++) {
        // The index is captured by value because the loop changes it. The rest is captured by
        // reference, which holds because the threads are joined before these locals end.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; round++) {
                Summary summary{};
                // Rounds 0, 10, up to 190 save first, 20 of the 200; the others only read.
                const char* title = round % 10 == 0 ? fixtures[t] : nullptr;
                if (!ReadSummary(copies[t]->Path(), &summary, title) || !(summary == alone[t])) mismatches++;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
