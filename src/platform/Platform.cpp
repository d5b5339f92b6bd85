#include "Platform.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Seconds from 1904-01-01 to 1970-01-01.
constexpr int64_t kMp4EpochOffset = 2082844800;

// Candidate names tried before giving up, as many as a 16-bit counter offers.
constexpr uint32_t kTempNameAttempts = 0x10000;

uint32_t TempNameSeed() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return uint32_t(now.tv_nsec) ^ (uint32_t(now.tv_sec) << 8) ^ (uint32_t(getpid()) << 16);
}

}  // namespace

uint64_t GetMp4Time() {
    return uint64_t(int64_t(time(nullptr)) + kMp4EpochOffset);
}

int CompareIgnoringCase(const char* left, const char* right) {
    for (;; left++, right++) {
        int difference = tolower(static_cast<unsigned char>(*left)) - tolower(static_cast<unsigned char>(*right));
        if (difference != 0 || *left == '\0') return difference;
    }
}

bool CreateTempFileName(char* buffer, size_t bufferSize) {
    static uint32_t next = TempNameSeed();
    for (uint32_t attempt = 0; attempt < kTempNameAttempts; attempt++) {
        int length = snprintf(buffer, bufferSize, "mp4%08X.tmp", next++);
        if (length < 0 || size_t(length) >= bufferSize) return false;
        int descriptor = open(buffer, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0) return close(descriptor) == 0;
        if (errno != EEXIST) return false;
    }
    return false;
}
