// Cost of the sample-table walks on a long track: 1,000,000 samples with as many
// time-to-sample rows. Times the maximum bitrate alone, a walk over every chunk's
// start time and size, an open for reading, an open and save for modification,
// and a layout optimization of the same file.
//
//   bench_tracks [scratch directory, default /tmp]

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "SyntheticMovie.h"
#include "atoms/M4AAtom.h"
#include "file/M4AFile.h"
#include "m4a.h"
#include "tracks/M4ATrack.h"

namespace {

// Builds a synthetic track, writes it to the scratch directory and times work on that one file in
// two stages. The first goes through the engine's own classes: the atom tree is loaded once, then
// one track object answers the bitrate and chunk queries. The second goes through the exports,
// which reopen the file by path. Order matters, because the save and the optimization may rewrite
// the file, so they come after the reads.
constexpr uint32_t kSamples = 1000000;

// The action returns nothing, so callers pass results out through variables their lambdas capture
// by reference. The steady clock keeps a change of system time out of the figure.
double Seconds(const std::function<void()>& action) {
    auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The constant seed gives the same movie on every run, so timings can be compared between builds.
SyntheticFile LongTrackMovie() {
    std::mt19937 random(1);
    SyntheticTrack track;
    track.sampleSizes.resize(kSamples);
    track.timeToSample.resize(kSamples);
    for (uint32_t i = 0; i < kSamples; i++) {
        track.sampleSizes[i] = 1 + random() % 16;
        // One row per sample, with durations from 1000 to 1047: a random value of 50 gives 50 % 48
        // = 2, hence the row {1, 1002}.
        track.timeToSample[i] = {1, 1000 + random() % 48};
    }
    // 1,000,000 samples at 20 to a chunk make 50,000 chunks for the walk.
    track.samplesPerChunk = 20;
    SyntheticFile movie;
    movie.tracks = {track};
    return movie;
}

bool WriteImage(const std::string& path, const ByteVector& image) {
    FILE* stream = fopen(path.c_str(), "wb");
    if (!stream) return false;
    bool written = fwrite(image.data(), 1, image.size(), stream) == image.size();
    // Closing comes first in the test so that the stream is released even after a short write; it
    // also reports buffered bytes that could not be flushed.
    return fclose(stream) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    std::string directory = argc > 1 ? argv[1] : "/tmp";
    std::string path = directory + "/bench-long-track.m4a";
    if (!WriteImage(path, BuildFile(LongTrackMovie()))) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }

    M4AFile file;
    file.SetFileName(path.c_str());
    file.SetMode('r');
    if (!file.Open("rb")) return 1;
    double load = Seconds([&] { file.LoadAtomTree(); });
    // Needs the loaded tree, since the track is built on an atom found in it.
    M4ATrack track(&file, file.FindAtomByPath("moov.trak"));
    uint32_t maxBitrate = 0;
    double bitrate = Seconds([&] { maxBitrate = track.ComputeMaxBitrate(); });
    uint64_t checksum = 0;
    double chunkWalk = Seconds([&] {
        // One cursor is handed to every call of the walk, and chunk numbers start at 1.
        M4ATrack::Cursor cursor;
        for (uint32_t chunk = 1; chunk <= track.GetChunkCount(); chunk++) {
            checksum += track.GetChunkTime(chunk, cursor) + track.GetChunkSize(chunk, cursor);
        }
    });
    file.CloseStream();

    clinic_info_t info{};
    info.file_name = path.c_str();
    double readOpen = Seconds([&] {
        if (ReadM4A(&info)) CloseM4A(info.handle);
    });
    clinic_info_t modify{};
    modify.file_name = path.c_str();
    bool saved = false;
    // CloseM4A runs only if WriteM4A succeeded, and both must succeed to count as saved.
    double modifySave = Seconds([&] { saved = WriteM4A(&modify) && CloseM4A(modify.handle); });
    bool optimized = false;
    double optimize = Seconds([&] { optimized = OptimizeM4A(path.c_str(), (directory + "/bench-long.tmp").c_str()); });
    remove(path.c_str());

    printf("track of %u samples and %u time-to-sample rows (%u chunks)\n", kSamples, kSamples, track.GetChunkCount());
    printf("  load of the atom tree          %8.3f s\n", load);
    printf("  ComputeMaxBitrate              %8.3f s  (%u bit/s)\n", bitrate, maxBitrate);
    printf("  chunk time and size walk       %8.3f s  (checksum %llu)\n", chunkWalk, (unsigned long long)checksum);
    printf("  ReadM4A + CloseM4A             %8.3f s\n", readOpen);
    printf("  WriteM4A + CloseM4A (save)     %8.3f s  %s\n", modifySave, saved ? "" : "FAILED");
    printf("  OptimizeM4A                    %8.3f s  %s\n", optimize, optimized ? "" : "FAILED");
    // The exit status reflects the save and the optimization, not the times.
    return saved && optimized ? 0 : 1;
}
