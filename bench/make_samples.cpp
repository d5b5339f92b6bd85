// Writes a file of one AAC-like track with the given number of samples of
// varied sizes, for the open-time and memory benchmarks.
//
//   bench_make_samples SAMPLES OUTPUT

#include <cstdio>
#include <cstdlib>
#include <random>

#include "SyntheticMovie.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s SAMPLES OUTPUT\n", argv[0]);
        return 2;
    }
    uint32_t samples = uint32_t(strtoul(argv[1], nullptr, 10));
    std::mt19937 random(samples);
    SyntheticTrack track;
    track.sampleSizes.resize(samples);
    for (uint32_t& size : track.sampleSizes) size = 1 + random() % 16;
    track.timeToSample = {{samples, 1024}};
    track.samplesPerChunk = 20;
    MatchDecoderConfig(track);
    SyntheticFile movie;
    movie.tracks = {track};
    ByteVector image = BuildFile(movie);
    FILE* output = fopen(argv[2], "wb");
    if (!output) return 1;
    bool written = fwrite(image.data(), 1, image.size(), output) == image.size();
    return fclose(output) == 0 && written ? 0 : 1;
}
