// Writers, readers and other programs on one file at the same time: a second
// handle for modification fails at once, two writers never damage the file, a
// reader never reports a half-saved file as read, and a file another program
// changed after WriteM4A is refused and left as that program left it.

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <iostream>
#include <cstring>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SyntheticMovie.h"
#include "file/M4AFile.h"
#include "session/M4ASession.h"
#include "tracks/M4AStreamSummary.h"
#include "tracks/M4ATrack.h"
#include "../properties/EngineTestSupport.h"
#include "reliability_support.h"

namespace {

struct Fixture {
    const char* name;
    const char* file;
};
// The tests that loop over these run once per layout, and the name in their messages tells which
// one failed.
const Fixture kLayouts[] = {{"movie last", "aac-44k-stereo.m4a"}, {"movie first", "aac-faststart.mp4"}};

// Checks nothing itself: the caller looks at the handle, which is null after a refusal, with the
// error code then in channels.
clinic_info_t OpenForModification(const TempFile& file) {
    clinic_info_t info{};
    info.file_name = file.CPath();
    WriteM4A(&info);
    return info;
}

void SetTitle(m4a_handle handle, const char* title) {
    meta_info_t meta{handle, M4A_ITEM_TITLE, const_cast<char*>(title), 0, 0, 0};
    // A failure is recorded but leaves only this helper; the calling test goes on.
    ASSERT_TRUE(SetPredefinedMeta(&meta));
}

// A handle whose save can never succeed is let go without saving.
void Abandon(m4a_handle handle) { delete static_cast<m4a::Session*>(handle); }

// Memory shared with child processes, with a barrier that they all meet at.
template <class Shared>
class SharedBlock {
public:
    // Has to be constructed before the fork, because the children reach the block through the
    // mapping they inherit. The number of parties must equal the number of processes that call
    // Meet; with fewer, everyone waits at the barrier.
    explicit SharedBlock(unsigned parties) {
        void* memory = mmap(nullptr, sizeof(Block), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        // The parentheses value-initialise the block, so a plain Shared starts out with its flags
        // false and its strings empty.
        block = new (memory) Block();
        pthread_barrierattr_t attributes;
        pthread_barrierattr_init(&attributes);
        // A barrier is private to one process by default, and using such a barrier from two
        // processes is undefined.
        pthread_barrierattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
        pthread_barrier_init(&block->barrier, &attributes, parties);
        pthread_barrierattr_destroy(&attributes);
    }
    // Runs in the parent alone, as children from Spawn leave through _exit. It belongs after the
    // children have ended, since a barrier in use must not be destroyed. The destructor of Shared
    // is not called, so Shared should be plain data.
    ~SharedBlock() {
        pthread_barrier_destroy(&block->barrier);
        munmap(block, sizeof(Block));
    }
    Shared& operator*() { return block->shared; }
    void Meet() { pthread_barrier_wait(&block->barrier); }

private:
    struct Block {
        pthread_barrier_t barrier;
        Shared shared;
    };
    Block* block;
};

// A child that hangs, at a barrier say, is ended after a minute.
pid_t Spawn(const std::function<int()>& action) {
    pid_t child = fork();
    if (child != 0) return child;
    // The default action of SIGALRM ends the child. It then counts as ended by a signal, and
    // ExitedCleanly returns false.
    alarm(60);
    // The child must not return into the test runner, nor run the destructors of objects copied
    // from the parent.
    _exit(action());
}

bool ExitedCleanly(pid_t child) {
    int status = 0;
    // Waits without a limit of its own and relies on the alarm in Spawn to end a child that hangs.
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Locks, ASecondHandleForModificationFailsAtOnceAndReadersBlockNoOne) {
    TempFile file(ReadFileBytes(FixturePath("aac-44k-stereo.m4a")));
    clinic_info_t reader{};
    reader.file_name = file.CPath();
    // This read handle stays open until the end of the test, so opening for modification and
    // saving both happen beside a reader.
    ASSERT_TRUE(ReadM4A(&reader));

    clinic_info_t first = OpenForModification(file);
    ASSERT_NE(first.handle, nullptr);
    auto started = std::chrono::steady_clock::now();
    clinic_info_t second = OpenForModification(file);
    // The bound tells an immediate refusal from one that comes after waiting for the lock.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
    EXPECT_EQ(second.handle, nullptr);
    EXPECT_EQ(second.channels, M4A_ERROR_FILE_LOCKED);

    clinic_info_t alongside{};
    alongside.file_name = file.CPath();
    ASSERT_TRUE(ReadM4A(&alongside));
    EXPECT_TRUE(CloseM4A(alongside.handle));
    SetTitle(first.handle, "First");
    EXPECT_TRUE(CloseM4A(first.handle));

    // A third handle shows that closing the first released the lock, and that the refused attempt
    // did not leave one behind.
    clinic_info_t third = OpenForModification(file);
    ASSERT_NE(third.handle, nullptr);
    EXPECT_TRUE(CloseM4A(third.handle));
    EXPECT_TRUE(CloseM4A(reader.handle));
    // The last handle was closed without a change, so the title of the first save must still be
    // there.
    EXPECT_EQ(ReadTitle(file.Path()), "First");
}

// Both writers start each round together; whoever comes second must get a
// clear refusal, and the file must hold a complete save of one who succeeded.
TEST(Locks, TwoWritersSaving200TimesLeaveOneCompleteSaveEachRound) {
    constexpr int kRounds = 200;
    const char* titles[2] = {"Writer one", "Writer two"};
    // Fixed arrays only: a std::string would keep its text on the heap of one process, where the
    // other and the parent cannot read it. Each writer fills its own column, and writer 0 alone
    // fills title and samples.
    struct Rounds {
        bool saved[kRounds][2];
        uint16_t code[kRounds][2];
        char title[kRounds][16];
        uint32_t samples[kRounds];
    };
    for (const Fixture& layout : kLayouts) {
        TempFile file(ReadFileBytes(FixturePath(layout.file)));
        clinic_info_t original{};
        original.file_name = file.CPath();
        ASSERT_TRUE(ReadM4A(&original));
        CloseM4A(original.handle);

        SharedBlock<Rounds> shared(2);
        pid_t writers[2];
        for (int writer = 0; writer < 2; writer++) {
            writers[writer] = Spawn([&, writer] {
                for (int round = 0; round < kRounds; round++) {
                    // Three meetings make up a round. The first lets both saves start together,
                    // the second waits until both are over so that the file is quiet while writer
                    // 0 reads it, and the third holds back the next round until that reading is
                    // done. Both writers must make all three, or the other one would hang.
                    shared.Meet();
                    (*shared).saved[round][writer] = SaveTitle(file.Path(), titles[writer], &(*shared).code[round][writer]);
                    shared.Meet();
                    if (writer == 0) {
                        clinic_info_t info{};
                        info.file_name = file.CPath();
                        if (ReadM4A(&info)) {
                            (*shared).samples[round] = info.sample_count;
                            CloseM4A(info.handle);
                        }
                        // At most 15 characters are copied, so the 16th byte keeps its initial
                        // zero and ends the string.
                        strncpy((*shared).title[round], ReadTitle(file.Path()).c_str(), 15);
                    }
                    shared.Meet();
                }
                return 0;
            });
        }
        ASSERT_TRUE(ExitedCleanly(writers[0]));
        ASSERT_TRUE(ExitedCleanly(writers[1]));

        // The checks are made here because a failure recorded in a child would be lost with that
        // process.
        for (int round = 0; round < kRounds; round++) {
            const auto& saved = (*shared).saved[round];
            std::string title = (*shared).title[round];
            for (int writer = 0; writer < 2; writer++) {
                if (saved[writer]) continue;
                EXPECT_EQ((*shared).code[round][writer], M4A_ERROR_FILE_LOCKED) << layout.name << ", round " << round;
            }
            // Both saves may succeed, one after the other, and then either title will do. If both
            // were refused this is false, so at least one writer has to get through in each round.
            bool fromASuccessfulWriter = (saved[0] && title == titles[0]) || (saved[1] && title == titles[1]);
            EXPECT_TRUE(fromASuccessfulWriter) << layout.name << ", round " << round << ": " << title;
            EXPECT_EQ((*shared).samples[round], original.sample_count) << layout.name << ", round " << round;
        }
    }
}

// A reader that loads the file while saves go on: a read may fail, but one
// that succeeds reports the file as one of its complete saves left it. A large
// picture keeps each save's writes long enough for a reader to meet them.
TEST(Locks, AReaderAlongsideSavesNeverReportsAHalfSavedFile) {
    const uint32_t kSaves = 60;
    ByteVector cover = ReadFileBytes(FixturePath("cover.jpg"));
    // Keeps the picture's first bytes and fills up with 0x5A to 1048576 bytes.
    cover.resize(size_t(1) << 20, 0x5A);
    for (const Fixture& layout : kLayouts) {
        TempFile file(ReadFileBytes(FixturePath(layout.file)));
        clinic_info_t first = OpenForModification(file);
        ASSERT_NE(first.handle, nullptr);
        ASSERT_TRUE(SetCustom(first.handle, "cover", 0, uint32_t(cover.size()), cover.data()));
        // Reads can come before the child's first save, so the file must already carry one of the
        // two accepted titles.
        SetTitle(first.handle, "Even");
        ASSERT_TRUE(CloseM4A(first.handle));
        // Taken after the picture was added. The child's saves change the title only, so sample
        // count and duration must stay at these values.
        clinic_info_t expected{};
        expected.file_name = file.CPath();
        ASSERT_TRUE(ReadM4A(&expected));
        CloseM4A(expected.handle);

        pid_t writer = Spawn([&] {
            for (uint32_t save = 0; save < kSaves; save++) {
                // The exit status carries a failed save to the parent, which checks it after the
                // loop.
                if (!SaveTitle(file.Path(), save % 2 ? "Odd" : "Even")) return 1;
            }
            return 0;
        });
        uint32_t reads = 0, refused = 0;
        int status = 0;
        // Zero means that the writer is still running. The call that finds it finished also fills
        // in status, which is why there is no second wait.
        while (waitpid(writer, &status, WNOHANG) == 0) {
            clinic_info_t info{};
            info.file_name = file.CPath();
            if (!ReadM4A(&info)) {
                // A read may be refused, but only because of the lock; another code would mean
                // that the reader met a damaged file.
                EXPECT_EQ(info.channels, M4A_ERROR_FILE_LOCKED) << layout.name;
                refused++;
                continue;
            }
            reads++;
            uint16_t pictures = 0;
            // The text starts out null and is filled in by the call. It is copied with its length
            // before the free below, and freeing a null pointer does nothing.
            meta_info_t meta{info.handle, M4A_ITEM_TITLE, nullptr, 0, 0, 0};
            bool titled = GetPredefinedMeta(&meta);
            std::string title = titled ? std::string(meta.text, meta.length) : "";
            free(meta.text);
            EXPECT_TRUE(title == "Even" || title == "Odd") << layout.name << ": " << title;
            EXPECT_TRUE(GetCoverArtCount(info.handle, &pictures) && pictures == 1) << layout.name;
            EXPECT_EQ(info.sample_count, expected.sample_count) << layout.name;
            EXPECT_EQ(info.duration, expected.duration) << layout.name;
            CloseM4A(info.handle);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << layout.name;
        // Without one successful read the comparisons above would not have run at all.
        EXPECT_GT(reads, 0u) << layout.name << ", refused " << refused;
    }
}

struct ForeignChange {
    const char* name;
    bool needsMutagen;
    std::function<bool(const std::string& path)> apply;
};

bool HaveMutagen() {
    int status = 0;
    // The exit status of the import is the answer; its error text is thrown away.
    RunCommand("/usr/bin/python3 -c 'import mutagen' 2>/dev/null", &status);
    return status == 0;
}

bool RewriteInPlace(const std::string& path, const std::function<void(ByteVector&)>& edit) {
    ByteVector bytes = ReadFileBytes(path);
    edit(bytes);
    WriteFileBytes(path, bytes);
    // The constant result lets a change return this call directly as its own outcome.
    return true;
}

const ForeignChange kForeignChanges[] = {
    {"another tagger sets the title", true,
     [](const std::string& path) {
         int status = 0;
         // The doubled backslash leaves \xa9 for Python to decode. The path goes in as an argument
         // in single quotes, so it must not contain one itself.
         RunCommand("/usr/bin/python3 -c 'import sys, mutagen.mp4 as m; f = m.MP4(sys.argv[1]); "
                    "f[\"\\xa9nam\"] = [\"Theirs\"]; f.save()' '" + path + "'",
                    &status);
         return status == 0;
     }},
    {"rewritten in place, one byte longer", false,
     [](const std::string& path) { return RewriteInPlace(path, [](ByteVector& bytes) { bytes.push_back(0); }); }},
    {"truncated", false, [](const std::string& path) { return truncate(path.c_str(), 4000) == 0; }},
    {"replaced by a rename", false,
     [](const std::string& path) {
         // The new file has the same bytes under the same path, so neither the content nor the
         // size can reveal the change.
         std::string other = path + ".other";
         WriteFileBytes(other, ReadFileBytes(path));
         return rename(other.c_str(), path.c_str()) == 0;
     }},
    // Same size and modification time: only the bytes at the movie atom tell.
    {"movie atom covered, time kept", false,
     [](const std::string& path) {
         // The times are taken before the rewrite, because writing changes the modification time.
         struct stat before {};
         stat(path.c_str(), &before);
         RewriteInPlace(path, [](ByteVector& bytes) {
             // An atom starts with its four-byte size, so + 4 overwrites the type only. The size
             // stays valid, and the atom now reads as free space of the same length.
             memcpy(&bytes[size_t(TopLevelOffset(bytes, "moov")) + 4], "free", 4);
         });
         // The timespec values keep the nanoseconds; restoring whole seconds only could leave a
         // difference in time.
         const timespec times[2] = {before.st_atim, before.st_mtim};
         return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
     }},
};

TEST(ForeignWriter, AChangeBetweenOpenAndCloseIsRefusedAndLeftAsItIs) {
    bool mutagen = HaveMutagen();
    if (!mutagen) std::cout << "mutagen missing: the other tagger's case is skipped\n";
    for (const Fixture& layout : kLayouts) {
        for (const ForeignChange& change : kForeignChanges) {
            if (change.needsMutagen && !mutagen) continue;
            TempFile file(ReadFileBytes(FixturePath(layout.file)));
            clinic_info_t info = OpenForModification(file);
            ASSERT_NE(info.handle, nullptr);
            SetTitle(info.handle, "Ours");
            if (!change.apply(file.Path())) {
                Abandon(info.handle);
                ADD_FAILURE() << change.name << ": the change could not be made";
                continue;
            }
            // Read after the change and before the close, so this is what the refused save has to
            // leave behind.
            ByteVector theirs = file.Read();
            EXPECT_FALSE(CloseM4A(info.handle)) << layout.name << ", " << change.name;
            EXPECT_EQ(file.Read(), theirs) << layout.name << ", " << change.name;
            // A refused save must not leave a journal next to the other program's file.
            EXPECT_FALSE(Exists(JournalOf(file.Path()))) << layout.name << ", " << change.name;
            // The refused close leaves the session alive, so it still has to be let go here.
            Abandon(info.handle);
        }
    }
}

// What the sample tables of a read handle's first track give; their rows are
// read from the file on first use, long after the open.
std::vector<uint64_t> TableFigures(M4AFile& file) {
    // Asks for sizes, times and chunks alike, so that several sample tables have to fetch their
    // rows from the file.
    M4ATrack* track = file.GetTrack(0);
    uint64_t start = 0;
    uint32_t duration = 0;
    track->GetSampleTime(2, &start, &duration);
    return {track->GetTotalSampleBytes(), track->GetMaxSampleSize(), start, duration, track->GetChunkSize(1)};
}

bool OpenToRead(M4AFile& reader, const TempFile& file) {
    M4AStreamSummary summary;
    return reader.OpenForRead(file.CPath(), &summary);
}

struct LaterChange {
    const char* name;
    // Runs between the open and the first use of the rows; false when it cannot.
    std::function<bool(const std::string& path)> apply;
    // True when the rows must raise an error instead of giving figures.
    bool readRefused;
};

// The saves of another process move the movie atom behind a new placeholder:
// rows read at the old offsets would be other bytes, not an error.
const LaterChange kLaterChanges[] = {
    {"nothing", [](const std::string&) { return true; }, false},
    {"another process saved",
     [](const std::string& path) {
         // InChild gives a wait status and not the plain result, hence the two macros below.
         int status = InChild([&] { return SaveTitle(path, "Theirs") ? 0 : 1; });
         return WIFEXITED(status) && WEXITSTATUS(status) == 0;
     },
     true},
    {"moved in place by a program that takes no lock",
     [](const std::string& path) {
         return RewriteInPlace(path, [](ByteVector& bytes) {
             // A complete empty atom: size 8, type free. Put in front of the movie atom, it shifts
             // that atom and what follows by eight bytes.
             const uint8_t freeAtom[] = {0, 0, 0, 8, 'f', 'r', 'e', 'e'};
             bytes.insert(bytes.begin() + long(TopLevelOffset(bytes, "moov")), freeAtom, freeAtom + 8);
         });
     },
     true},
};

TEST(LaterReads, RowsReadAfterTheOpenAreTheOpenedFilesOrAnError) {
    TempFile reference(ReadFileBytes(FixturePath("aac-44k-stereo.m4a")));
    M4AFile unchanged;
    ASSERT_TRUE(OpenToRead(unchanged, reference));
    // The figures of an untouched copy are the measure for the case in which nothing changes.
    std::vector<uint64_t> expected = TableFigures(unchanged);
    unchanged.CloseStream();

    for (const LaterChange& change : kLaterChanges) {
        TempFile file(reference.Read());
        M4AFile reader;
        ASSERT_TRUE(OpenToRead(reader, file)) << change.name;
        ASSERT_TRUE(change.apply(file.Path())) << change.name;
        std::vector<uint64_t> figures;
        // Figures stays empty when the call raises, so it is compared only when it did not.
        bool raised = CatchError([&] { figures = TableFigures(reader); }).raised;
        EXPECT_EQ(raised, change.readRefused) << change.name;
        if (!raised) {
            EXPECT_EQ(figures, expected) << change.name;
        }
        reader.CloseStream();
    }
}

// A save under way holds the lock: the rows wait for it, then give up.
TEST(LaterReads, RowsWaitForARunningSaveAndThenFail) {
    TempFile file(ReadFileBytes(FixturePath("aac-44k-stereo.m4a")));
    M4AFile reader;
    // The reader opens before the lock is taken, so that the lock is met by the later row reads
    // and not by the open.
    ASSERT_TRUE(OpenToRead(reader, file));
    // A second descriptor on the same file plays the part of the running save. It holds the lock
    // until after the rows were asked for, so they cannot succeed by waiting.
    int saver = open(file.CPath(), O_RDWR);
    ASSERT_GE(saver, 0);
    ASSERT_TRUE(LockForWriting(saver));
    // The figures are dropped, since only the error matters here.
    RaisedError failed = CatchError([&] { TableFigures(reader); });
    EXPECT_TRUE(failed.raised);
    EXPECT_EQ(failed.code, kErrorFileLocked);
    // The message has to name the file, so that a user can tell which one was locked.
    EXPECT_NE(failed.message.find(file.Path()), std::string::npos) << failed.message;
    UnlockAfterWriting(saver);
    close(saver);
    reader.CloseStream();
}

}  // namespace
