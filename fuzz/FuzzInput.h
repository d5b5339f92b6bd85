#pragma once
// The fuzzers' input as a file, for calls that take a path.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

inline std::string WriteInput(const char* name, const uint8_t* data, size_t size) {
    std::string path = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/" + name + "-" +
                       std::to_string(getpid()) + ".m4a";
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) abort();
    fwrite(data, 1, size, file);
    fclose(file);
    return path;
}
