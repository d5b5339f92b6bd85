/* The floor of every read and save: walks the top-level atoms and reads the
 * movie atom whole; with -w it also writes the movie atom back in place and
 * syncs the file, as the least a durable save can do.
 *
 *   bench_floor [-w] FILE...
 */
#define _FILE_OFFSET_BITS 64
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static uint64_t BigEndian(const unsigned char* bytes, int width) {
    uint64_t value = 0;
    for (int i = 0; i < width; i++) value = value << 8 | bytes[i];
    return value;
}

/* Finds the movie atom; 0 and its offset and size on success. */
static int FindMovie(FILE* file, off_t* offset, uint64_t* size) {
    unsigned char header[16];
    off_t position = 0;
    while (fseeko(file, position, SEEK_SET) == 0 && fread(header, 1, 8, file) == 8) {
        uint64_t atomSize = BigEndian(header, 4);
        if (atomSize == 1) {
            if (fread(header + 8, 1, 8, file) != 8) return 1;
            atomSize = BigEndian(header + 8, 8);
        }
        if (atomSize < 8) return 1;
        if (memcmp(header + 4, "moov", 4) == 0) {
            *offset = position;
            *size = atomSize;
            return 0;
        }
        position += (off_t)atomSize;
    }
    return 1;
}

static int Run(const char* path, int write) {
    FILE* file = fopen(path, write ? "rb+" : "rb");
    if (!file) return 1;
    off_t offset = 0;
    uint64_t size = 0;
    int failed = FindMovie(file, &offset, &size);
    unsigned char* movie = failed ? NULL : malloc(size);
    failed = failed || !movie || fseeko(file, offset, SEEK_SET) != 0 || fread(movie, 1, size, file) != size;
    if (!failed && write) {
        failed = pwrite(fileno(file), movie, size, offset) != (ssize_t)size || fsync(fileno(file)) != 0;
    }
    free(movie);
    return fclose(file) != 0 || failed;
}

int main(int argc, char** argv) {
    int write = argc > 1 && strcmp(argv[1], "-w") == 0;
    int failures = 0;
    for (int i = 1 + write; i < argc; i++) failures += Run(argv[i], write);
    if (failures) fprintf(stderr, "bench_floor: %d files failed\n", failures);
    return failures != 0;
}
