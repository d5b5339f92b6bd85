// A save of a real file survives a crash at any of its calls and the failure of
// any of them: what the next open finds is the old file or the complete save,
// byte for byte, and CloseM4A says which.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <unistd.h>
#include <sys/wait.h>

#include "reliability_support.h"

namespace {

const char kTitle[] = "After the crash";

struct Layout {
    const char* name;
    ByteVector FfmpegFiles::*image;
};
const Layout kLayouts[] = {{"movie last", &FfmpegFiles::movieLast}, {"movie first", &FfmpegFiles::movieFirst}};

// The open after a crash: ReadM4A, or WriteM4A asking only whether it may write.
void OpenAgain(const std::string& path, bool forWriting) {
    clinic_info_t info{};
    info.file_name = path.c_str();
    if (forWriting) {
        info.file_size = 1;
        EXPECT_TRUE(WriteM4A(&info));
        return;
    }
    if (ReadM4A(&info)) CloseM4A(info.handle);
}

class CrashSafety : public ::testing::Test {
protected:
    static void SetUpTestSuite() { files = new FfmpegFiles; }
    static void TearDownTestSuite() { delete files; }
    void SetUp() override {
        if (!files->Ready()) GTEST_SKIP() << "ffmpeg is needed to make the files";
    }

    std::string PathFor(const char* name) const { return files->Directory() + "/" + name; }

    // The complete save of the layout, and the number of hooked calls it makes.
    ByteVector CompleteSave(const Layout& layout, uint32_t* calls) {
        std::string path = PathFor("reference.m4a");
        WriteFileBytes(path, files->*layout.image);
        bool saved = false;
        *calls = WithFaults(FaultPlan(), [&] { saved = SaveTitle(path, kTitle); });
        EXPECT_TRUE(saved) << layout.name;
        return ReadFileBytes(path);
    }

    struct Case {
        std::string name;  // layout and call, for the messages
        uint32_t call;
        const ByteVector& original;
        const ByteVector& complete;
        const std::string& path;  // holds a fresh copy of the original
    };

    // Runs the check once for every call of a save, in both layouts.
    void ForEveryCall(const char* fileName, const std::function<void(const Case&)>& check) {
        std::string path = PathFor(fileName);
        for (const Layout& layout : kLayouts) {
            uint32_t calls = 0;
            ByteVector complete = CompleteSave(layout, &calls);
            for (uint32_t call = 1; call <= calls; call++) {
                WriteFileBytes(path, files->*layout.image);
                check({std::string(layout.name) + ", call " + std::to_string(call), call, files->*layout.image, complete,
                       path});
            }
        }
    }

    static FfmpegFiles* files;
};

FfmpegFiles* CrashSafety::files = nullptr;

TEST_F(CrashSafety, KilledAtAnyCallTheNextOpenFindsTheOldFileOrTheSave) {
    uint32_t repairedByTheOpen = 0;
    ForEveryCall("crashed.m4a", [&](const Case& c) {
        for (IoFault fault : {IoFault::Crash, IoFault::CrashHalfway}) {
            WriteFileBytes(c.path, c.original);
            int status = InChild([&] {
                WithFaults(FaultAt(c.call, fault), [&] { SaveTitle(c.path, kTitle); });
                return 0;
            });
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.name;
            ByteVector left = ReadFileBytes(c.path);
            OpenAgain(c.path, c.call % 2 == 0);
            ByteVector found = ReadFileBytes(c.path);
            EXPECT_TRUE(found == c.original || SameSave(found, c.complete)) << c.name;
            EXPECT_FALSE(Exists(JournalOf(c.path))) << c.name;
            repairedByTheOpen += left != c.original && !SameSave(left, c.complete);
        }
    });
    // Some crashes did leave a half-saved file behind: the journal put it right.
    EXPECT_GT(repairedByTheOpen, 0u);
}

// Each call of a save fails in turn, once or from then on as a dying disk would.
// A failed close keeps the handle, and the next close completes the save.
TEST_F(CrashSafety, AFailingCallLeavesTheOldFileOrCompletesTheSave) {
    ForEveryCall("failed.m4a", [&](const Case& c) {
        for (bool persistent : {false, true}) {
            WriteFileBytes(c.path, c.original);
            std::string where = c.name + (persistent ? " and every write after it" : "");
            clinic_info_t info{};
            info.file_name = c.path.c_str();
            bool opened = false, closed = false;
            WithFaults(FaultAt(c.call, IoFault::Fail, persistent), [&] {
                opened = WriteM4A(&info);
                meta_info_t meta{info.handle, M4A_ITEM_TITLE, const_cast<char*>(kTitle), 0, 0, 0};
                if (opened && SetPredefinedMeta(&meta)) closed = CloseM4A(info.handle);
            });
            ByteVector found = ReadFileBytes(c.path);
            if (closed) {
                EXPECT_TRUE(SameSave(found, c.complete)) << where;
                continue;
            }
            if (!persistent) {
                EXPECT_EQ(found, c.original) << where;
            }
            if (!opened) continue;
            ASSERT_TRUE(CloseM4A(info.handle)) << where;
            EXPECT_TRUE(SameSave(ReadFileBytes(c.path), c.complete)) << where;
            EXPECT_FALSE(Exists(JournalOf(c.path))) << where;
        }
    });
}

// When putting the old bytes back fails too, CloseM4A does not claim success,
// and the journal lets the next open put them back once the process is gone.
TEST_F(CrashSafety, AFailedRollbackIsFinishedByTheNextOpen) {
    uint32_t repairedByTheOpen = 0;
    ForEveryCall("dying.m4a", [&](const Case& c) {
        int status = InChild([&] {
            bool saved = false;
            WithFaults(FaultAt(c.call, IoFault::Fail, true), [&] { saved = SaveTitle(c.path, kTitle); });
            return saved ? 1 : 0;
        });
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        ByteVector left = ReadFileBytes(c.path);
        OpenAgain(c.path, c.call % 2 == 0);
        ByteVector found = ReadFileBytes(c.path);
        bool saved = WEXITSTATUS(status) == 1;
        EXPECT_TRUE(saved ? SameSave(found, c.complete) : found == c.original)
            << c.name << (saved ? ", saved" : ", refused");
        EXPECT_FALSE(Exists(JournalOf(c.path))) << c.name;
        repairedByTheOpen += !saved && left != c.original;
    });
    EXPECT_GT(repairedByTheOpen, 0u);
}

// Without the hook: a process saving over and over is killed at a random moment.
// The next open finds the old file, or a whole file titled by one of the saves.
TEST_F(CrashSafety, KilledAtRandomMomentsDuringSavesTheFileStaysWhole) {
    const char* titles[] = {"Saved even", "Saved odd"};
    std::srand(20261224);
    std::string path = PathFor("killed.m4a");
    for (const Layout& layout : kLayouts) {
        const ByteVector& original = files->*layout.image;
        for (int kill = 0; kill < 30; kill++) {
            WriteFileBytes(path, original);
            pid_t child = fork();
            if (child == 0) {
                for (int save = 0;; save++) SaveTitle(path, titles[save % 2]);
            }
            usleep(useconds_t(500 + std::rand() % 3000));
            ::kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            std::string title = ReadTitle(path);
            bool old = ReadFileBytes(path) == original;
            EXPECT_TRUE(old || title == titles[0] || title == titles[1]) << layout.name << ", kill " << kill;
            EXPECT_FALSE(Exists(JournalOf(path))) << layout.name << ", kill " << kill;
        }
    }
}

}  // namespace
