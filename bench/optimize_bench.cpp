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

// Digest of every packet as stored, without decoding: equal for files holding
// the same media in any layout.
std::string PacketDigest(const std::string& path) {
    std::string command = "ffmpeg -nostdin -v error -i '" + path + "' -map 0 -c copy -f md5 - 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "";
    char line[128] = {};
    bool read = fgets(line, sizeof(line), pipe) != nullptr;
    return pclose(pipe) == 0 && read ? line : "";
}

double TimeAndRemove(const std::string& command, const std::string& output, bool* ok) {
    double seconds = TimeCommand(command, ok);
    remove(output.c_str());
    return seconds;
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
    std::string output = directory + "/bench-large-output.mp4";
    Run("cat '" + source + "' > /dev/null");

    std::string copy = "cp '" + source + "' '" + output + "'";
    std::string remux =
        "ffmpeg -nostdin -v error -y -i '" + source + "' -c copy -map 0 -movflags +faststart '" + output + "'";
    std::string sync = " && sync '" + output + "'";
    struct Contender {
        const char* name;
        std::string command;
        double seconds;
        bool ok;
    };
    Contender contenders[] = {
        {"cp", copy, 0, false},
        {"cp + sync of the copy", copy + sync, 0, false},
        {"ffmpeg -c copy +faststart", remux, 0, false},
        {"ffmpeg ... + sync of the result", remux + sync, 0, false},
    };
    for (Contender& contender : contenders) contender.seconds = TimeAndRemove(contender.command, output, &contender.ok);

    Run(copy);
    auto start = std::chrono::steady_clock::now();
    bool optimized = OptimizeM4A(output.c_str(), (directory + "/bench-large.tmp").c_str());
    double optimize = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bool sameMedia = optimized && PacketDigest(output) == PacketDigest(source) && !PacketDigest(source).empty();
    remove(output.c_str());

    printf("source: %.0f MB, movie atom last\n", double(FileSize(source)) / 1e6);
    bool allOk = optimized && sameMedia;
    for (const Contender& contender : contenders) {
        printf("  %-34s %7.2f s  (OptimizeM4A takes %.2fx)%s\n", contender.name, contender.seconds,
               optimize / contender.seconds, contender.ok ? "" : " FAILED");
        allOk = allOk && contender.ok;
    }
    printf("  %-34s %7.2f s%s\n", "OptimizeM4A (synced before rename)", optimize,
           !optimized ? " FAILED" : sameMedia ? "" : " (packets differ from the source)");
    return allOk ? 0 : 1;
}
