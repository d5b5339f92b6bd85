// Layout optimization of a large file against a plain copy and against ffmpeg's
// own fast-start rewrite of the same file, run side by side on a warm cache.
//
//   bench_optimize [scratch directory, default /tmp] [size in MB, default 1100]
//
// The source is an audio+video file made with ffmpeg: a short clip at a high
// bitrate, then looped by stream copy until it is large enough, movie atom last.
// It is kept between runs as <scratch>/bench-large-source.mp4.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "m4a.h"

namespace {

bool Run(const std::string& command) { return system(command.c_str()) == 0; }

double TimeCommand(const std::string& command, bool* ok) {
    auto start = std::chrono::steady_clock::now();
    *ok = Run(command);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

uint64_t FileSize(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? uint64_t(status.st_size) : 0;
}

bool MakeSource(const std::string& directory, const std::string& source, uint64_t targetBytes) {
    if (FileSize(source) >= targetBytes) return true;
    std::string clip = directory + "/bench-clip.mp4";
    if (!Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i "
             "sine=frequency=440:sample_rate=48000 -t 10 -c:v libx264 -preset ultrafast -qp 0 "
             "-c:a aac -b:a 192k '" + clip + "'")) {
        return false;
    }
    uint64_t clipBytes = FileSize(clip);
    if (clipBytes == 0) return false;
    uint64_t loops = targetBytes / clipBytes + 1;
    bool looped = Run("ffmpeg -nostdin -v error -y -stream_loop " + std::to_string(loops) + " -i '" + clip +
                      "' -map 0 -c copy '" + source + "'");
    remove(clip.c_str());
    return looped && FileSize(source) >= targetBytes;
}

}  // namespace

int main(int argc, char** argv) {
    std::string directory = argc > 1 ? argv[1] : "/tmp";
    uint64_t targetBytes = uint64_t(argc > 2 ? atol(argv[2]) : 1100) * 1000 * 1000;
    std::string source = directory + "/bench-large-source.mp4";
    if (!MakeSource(directory, source, targetBytes)) {
        fprintf(stderr, "cannot make the source file with ffmpeg\n");
        return 1;
    }
    std::string copied = directory + "/bench-large-cp.mp4";
    std::string remuxedPath = directory + "/bench-large-ffmpeg.mp4";
    std::string optimized = directory + "/bench-large-optimized.mp4";
    std::string intermediate = directory + "/bench-large.tmp";
    Run("cat '" + source + "' > /dev/null");

    bool copyOk = false, syncedOk = false, remuxOk = false, optimizeOk = false;
    double copy = TimeCommand("cp '" + source + "' '" + copied + "'", &copyOk);
    remove(copied.c_str());
    double synced = TimeCommand("cp '" + source + "' '" + copied + "' && sync '" + copied + "'", &syncedOk);
    remove(copied.c_str());
    std::string remux = "ffmpeg -nostdin -v error -y -i '" + source + "' -c copy -map 0 -movflags +faststart '" + remuxedPath + "'";
    bool remuxSyncedOk = false;
    double remuxed = TimeCommand(remux, &remuxOk);
    remove(remuxedPath.c_str());
    double remuxedSynced = TimeCommand(remux + " && sync '" + remuxedPath + "'", &remuxSyncedOk);
    remove(remuxedPath.c_str());
    Run("cp '" + source + "' '" + optimized + "'");
    auto start = std::chrono::steady_clock::now();
    optimizeOk = OptimizeM4A(optimized.c_str(), intermediate.c_str());
    double optimize = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bool playable = Run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + optimized + "' > /dev/null");
    remove(optimized.c_str());

    printf("source: %.0f MB, movie atom last\n", double(FileSize(source)) / 1e6);
    printf("  cp                              %7.2f s  %s\n", copy, copyOk ? "" : "FAILED");
    printf("  cp + sync of the copy           %7.2f s  %s\n", synced, syncedOk ? "" : "FAILED");
    printf("  ffmpeg -c copy +faststart       %7.2f s  %s\n", remuxed, remuxOk ? "" : "FAILED");
    printf("  ffmpeg ... + sync of the result %7.2f s  %s\n", remuxedSynced, remuxSyncedOk ? "" : "FAILED");
    printf("  OptimizeM4A (flushed to disk)   %7.2f s  %s%s\n", optimize, optimizeOk ? "" : "FAILED",
           playable ? "" : " (result not readable by ffprobe)");
    printf("  OptimizeM4A / cp + sync         %7.2f\n", optimize / synced);
    printf("  OptimizeM4A / ffmpeg + sync     %7.2f\n", optimize / remuxedSynced);
    return copyOk && syncedOk && remuxOk && remuxSyncedOk && optimizeOk && playable ? 0 : 1;
}
