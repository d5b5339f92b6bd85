// Only regular files are opened: a FIFO, a device or a directory fails at once
// with code 7 through every export that opens a file, and nothing blocks. Each
// call runs in a child process, so that a call that would block fails the test
// instead of hanging it.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "child_process.h"
#include "file/M4AFile.h"
#include "m4a.h"
#include "optimize_support.h"

namespace {

// What an open export reports: the code in channels, or 100 + 1 for a success.
int OpenCode(bool (*open)(clinic_info_t*), const char* path, uint32_t fileSize) {
    clinic_info_t info{};
    info.file_name = path;
    info.file_size = fileSize;
    if (open(&info)) return 101;
    return info.channels;
}

bool ReadExport(clinic_info_t* info) { return ReadM4A(info) != 0; }

// The code that the optimization's own file object ends with; OptimizeM4A itself
// reports an early stop as success.
int OptimizeCode(const char* path) {
    M4AFile file;
    file.Optimize(path, nullptr);
    file.CloseStream();
    return OptimizeM4A(path, nullptr) == 1 ? file.GetErrorCode() : 100;
}

}  // namespace

TEST(OpenNonRegularFiles, FailAtOnceWithCodeSeven) {
    ScratchDir scratch;
    std::string fifo = scratch.File("pipe.m4a");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string linkToFifo = scratch.File("link.m4a");
    ASSERT_EQ(symlink(fifo.c_str(), linkToFifo.c_str()), 0);
    std::string directory = scratch.File("folder.m4a");
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);

    struct Call {
        const char* name;
        std::function<int(const char*)> run;
    };
    const Call calls[] = {
        {"ReadM4A", [](const char* path) { return OpenCode(ReadExport, path, 0); }},
        {"WriteM4A", [](const char* path) { return OpenCode(WriteM4A, path, 0); }},
        {"WriteM4A, write test", [](const char* path) { return OpenCode(WriteM4A, path, 1); }},
        {"OptimizeM4A", OptimizeCode},
    };
    for (const std::string& path : {fifo, linkToFifo, std::string("/dev/null"), std::string("/dev/zero"), directory}) {
        for (const Call& call : calls) {
            auto started = std::chrono::steady_clock::now();
            int code = ResultWithin(std::chrono::seconds(5), [&] { return call.run(path.c_str()); });
            auto took = std::chrono::steady_clock::now() - started;
            EXPECT_EQ(code, kErrorOpenFailed) << call.name << " on " << path;
            EXPECT_LT(took, std::chrono::seconds(1)) << call.name << " on " << path;
        }
    }
    struct stat status {};
    ASSERT_EQ(lstat(fifo.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_EQ(scratch.Entries().size(), 3u);
}
