// A save of a real file survives a crash at any of its calls and the failure of
// any of them: what the next open finds is the old file or the complete save,
// byte for byte, and CloseM4A says which.

#include <gtest/gtest.h>

#include <csignal>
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

    static FfmpegFiles* files;
};

FfmpegFiles* CrashSafety::files = nullptr;

TEST_F(CrashSafety, KilledAtAnyCallTheNextOpenFindsTheOldFileOrTheSave) {
    uint32_t repairedByTheOpen = 0;
    for (const Layout& layout : kLayouts) {
        uint32_t calls = 0;
        ByteVector complete = CompleteSave(layout, &calls);
        const ByteVector& original = files->*layout.image;
        std::string path = PathFor("crashed.m4a");
        for (uint32_t call = 1; call <= calls; call++) {
            for (IoFault fault : {IoFault::Crash, IoFault::CrashHalfway}) {
                WriteFileBytes(path, original);
                int status = InChild([&] {
                    WithFaults(FaultAt(call, fault), [&] { SaveTitle(path, kTitle); });
                    return 0;
                });
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << layout.name << ", call " << call;
                ByteVector left = ReadFileBytes(path);
                OpenAgain(path, call % 2 == 0);
                ByteVector found = ReadFileBytes(path);
                EXPECT_TRUE(found == original || SameSave(found, complete)) << layout.name << ", killed at call " << call;
                EXPECT_FALSE(Exists(JournalOf(path))) << layout.name << ", call " << call;
                repairedByTheOpen += left != original && !SameSave(left, complete);
            }
        }
    }
    // Some crashes did leave a half-saved file behind: the journal put it right.
    EXPECT_GT(repairedByTheOpen, 0u);
}

// Each call of a save fails in turn, once or from then on as a dying disk would.
// A failed close keeps the handle, and the next close completes the save.
TEST_F(CrashSafety, AFailingCallLeavesTheOldFileOrCompletesTheSave) {
    for (const Layout& layout : kLayouts) {
        uint32_t calls = 0;
        ByteVector complete = CompleteSave(layout, &calls);
        const ByteVector& original = files->*layout.image;
        std::string path = PathFor("failed.m4a");
        for (bool persistent : {false, true}) {
            for (uint32_t call = 1; call <= calls; call++) {
                WriteFileBytes(path, original);
                clinic_info_t info{};
                info.file_name = path.c_str();
                bool opened = false, closed = false;
                WithFaults(FaultAt(call, IoFault::Fail, persistent), [&] {
                    opened = WriteM4A(&info);
                    meta_info_t meta{info.handle, M4A_ITEM_TITLE, const_cast<char*>(kTitle), 0, 0, 0};
                    if (opened && SetPredefinedMeta(&meta)) closed = CloseM4A(info.handle);
                });
                std::string where = std::string(layout.name) + (persistent ? ", failing from call " : ", call ") +
                                    std::to_string(call);
                ByteVector found = ReadFileBytes(path);
                if (closed) {
                    EXPECT_TRUE(SameSave(found, complete)) << where;
                    continue;
                }
                if (!persistent) {
                    EXPECT_EQ(found, original) << where;
                }
                if (!opened) continue;
                ASSERT_TRUE(CloseM4A(info.handle)) << where;
                EXPECT_TRUE(SameSave(ReadFileBytes(path), complete)) << where;
                EXPECT_FALSE(Exists(JournalOf(path))) << where;
            }
        }
    }
}

// When putting the old bytes back fails too, CloseM4A does not claim success,
// and the journal lets the next open put them back once the process is gone.
TEST_F(CrashSafety, AFailedRollbackIsFinishedByTheNextOpen) {
    uint32_t repairedByTheOpen = 0;
    for (const Layout& layout : kLayouts) {
        uint32_t calls = 0;
        ByteVector complete = CompleteSave(layout, &calls);
        const ByteVector& original = files->*layout.image;
        std::string path = PathFor("dying.m4a");
        for (uint32_t call = 1; call <= calls; call++) {
            WriteFileBytes(path, original);
            int status = InChild([&] {
                bool saved = false;
                WithFaults(FaultAt(call, IoFault::Fail, true), [&] { saved = SaveTitle(path, kTitle); });
                return saved ? 1 : 0;
            });
            ASSERT_TRUE(WIFEXITED(status)) << layout.name << ", call " << call;
            ByteVector left = ReadFileBytes(path);
            OpenAgain(path, call % 2 == 0);
            ByteVector found = ReadFileBytes(path);
            bool saved = WEXITSTATUS(status) == 1;
            EXPECT_TRUE(saved ? SameSave(found, complete) : found == original)
                << layout.name << (saved ? ", saved" : ", refused") << ", failing from call " << call;
            EXPECT_FALSE(Exists(JournalOf(path))) << layout.name << ", call " << call;
            repairedByTheOpen += !saved && left != original;
        }
    }
    EXPECT_GT(repairedByTheOpen, 0u);
}

}  // namespace
