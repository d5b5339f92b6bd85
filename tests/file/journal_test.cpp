// The journal beside the file: applied only when it matches the file and no
// live writer owns it, never when it is torn or belongs to something else; a
// directory that cannot take one still gets the save; a symbolic link keeps it
// beside its target.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file/Journal.h"
#include "reliability_support.h"

namespace {

const char kTitle[] = "Half saved";

// The first write of a save goes to the journal; the second is the first to the file.
constexpr uint32_t kFirstFileWrite = 2;

// Kills a save half-way through its first write to the file: the file is
// damaged and a journal that can put it right lies beside it.
ByteVector CrashMidSave(const std::string& path) {
    InChild([&] {
        WithFaults(FaultAt(IoOperation::Write, kFirstFileWrite, IoFault::CrashHalfway), [&] { SaveTitle(path, kTitle); });
        return 0;
    });
    return ReadFileBytes(path);
}

void OpenToRead(const std::string& path) {
    clinic_info_t info{};
    info.file_name = path.c_str();
    if (ReadM4A(&info)) CloseM4A(info.handle);
}

ByteVector Original() { return ReadFileBytes(FixturePath("aac-44k-stereo.m4a")); }

// Every open that may write rolls back first: the reads see the old file, and
// the optimization rewrites the old file.
TEST(Journal, AHotJournalIsRolledBackByTheNextOpen) {
    TempFile pristine(Original());
    ASSERT_TRUE(OptimizeM4A(pristine.CPath(), nullptr));
    struct Opener {
        const char* name;
        std::function<void(const std::string& path)> open;
        ByteVector expected;
    };
    const Opener openers[] = {
        {"ReadM4A", OpenToRead, Original()},
        {"WriteM4A's write test",
         [](const std::string& path) {
             clinic_info_t info{};
             info.file_name = path.c_str();
             info.file_size = 1;
             EXPECT_TRUE(WriteM4A(&info));
         },
         Original()},
        {"OptimizeM4A", [](const std::string& path) { EXPECT_TRUE(OptimizeM4A(path.c_str(), nullptr)); },
         pristine.Read()},
    };
    for (const Opener& opener : openers) {
        TempFile file(Original());
        ASSERT_NE(CrashMidSave(file.Path()), Original()) << opener.name;
        ASSERT_TRUE(Exists(JournalOf(file.Path()))) << opener.name;
        opener.open(file.Path());
        EXPECT_TRUE(SameSave(file.Read(), opener.expected)) << opener.name;
        EXPECT_FALSE(Exists(JournalOf(file.Path()))) << opener.name;
    }
}

// Each case changes the file or the journal after the crash; the open must then
// leave the file exactly as it finds it.
TEST(Journal, OneThatDoesNotMatchIsNeverApplied) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path, const std::string& journal)> change;
        bool journalStays;
    };
    const Case cases[] = {
        {"a bit of the journal flipped",
         [](const std::string&, const std::string& journal) {
             ByteVector bytes = ReadFileBytes(journal);
             bytes[bytes.size() / 2] ^= 0x01;
             WriteFileBytes(journal, bytes);
         },
         false},
        {"the journal cut short",
         [](const std::string&, const std::string& journal) { ASSERT_EQ(truncate(journal.c_str(), 100), 0); },
         false},
        {"the file replaced by another one",
         [](const std::string& path, const std::string&) {
             std::string other = path + ".other";
             WriteFileBytes(other, ReadFileBytes(FixturePath("aac-faststart.mp4")));
             ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
         },
         false},
        {"the file grown past the save",
         [](const std::string& path, const std::string&) {
             ByteVector bytes = ReadFileBytes(path);
             bytes.resize(bytes.size() + 65536, 0);
             WriteFileBytes(path, bytes);
         },
         false},
        {"another program's file under the journal's name",
         [](const std::string&, const std::string& journal) { WriteFileBytes(journal, {'n', 'o', 't', ' ', 'o', 'u', 'r', 's'}); },
         true},
    };
    for (const Case& c : cases) {
        TempFile file(Original());
        std::string journal = JournalOf(file.Path());
        CrashMidSave(file.Path());
        ASSERT_TRUE(Exists(journal)) << c.name;
        c.change(file.Path(), journal);
        ByteVector found = file.Read();
        ByteVector journalBytes = ReadFileBytes(journal);

        for (bool forWriting : {false, true}) {
            clinic_info_t info{};
            info.file_name = file.CPath();
            info.file_size = forWriting ? 1 : 0;
            if (forWriting ? WriteM4A(&info) : ReadM4A(&info)) CloseM4A(info.handle);
            EXPECT_EQ(file.Read(), found) << c.name;
        }
        EXPECT_EQ(Exists(journal), c.journalStays) << c.name;
        if (c.journalStays) {
            EXPECT_EQ(ReadFileBytes(journal), journalBytes) << c.name;
        }
        remove(journal.c_str());
    }
}

// While a handle for modification is open, its journal is its own: no other open applies it.
TEST(Journal, AnOpenLeavesTheJournalOfALiveWriterAlone) {
    TempFile file(Original());
    ByteVector damaged = CrashMidSave(file.Path());
    int owner = open(file.CPath(), O_RDWR);
    ASSERT_GE(owner, 0);
    ASSERT_TRUE(TryLockByte(owner, kWriterLockOffset, true));

    OpenToRead(file.Path());
    clinic_info_t writer{};
    writer.file_name = file.CPath();
    EXPECT_FALSE(WriteM4A(&writer));
    EXPECT_EQ(writer.channels, M4A_ERROR_FILE_LOCKED);
    EXPECT_EQ(file.Read(), damaged);
    EXPECT_TRUE(Exists(JournalOf(file.Path())));

    close(owner);
    OpenToRead(file.Path());
    EXPECT_EQ(file.Read(), Original());
}

// Where the journal cannot be made, the save goes ahead as it did without one:
// undone from memory after a failed write, complete when tried again.
TEST(Journal, ADirectoryThatCannotTakeAJournalStillGetsTheSave) {
    TempFile file(Original());
    std::string journal = JournalOf(file.Path());
    ASSERT_EQ(mkdir(journal.c_str(), 0700), 0);
    clinic_info_t info{};
    info.file_name = file.CPath();
    ASSERT_TRUE(WriteM4A(&info));
    meta_info_t meta{info.handle, M4A_ITEM_TITLE, const_cast<char*>(kTitle), 0, 0, 0};
    ASSERT_TRUE(SetPredefinedMeta(&meta));

    bool saved = true;
    WithFaults(FaultAt(IoOperation::Write, 1, IoFault::Fail), [&] { saved = CloseM4A(info.handle); });
    EXPECT_FALSE(saved);
    EXPECT_EQ(file.Read(), Original());
    ASSERT_TRUE(CloseM4A(info.handle));
    EXPECT_EQ(ReadTitle(file.Path()), kTitle);
    struct stat status {};
    EXPECT_TRUE(stat(journal.c_str(), &status) == 0 && S_ISDIR(status.st_mode));
    rmdir(journal.c_str());
}

// The journal of a complete save, as a crash that took back its removal leaves
// it: the bytes that differ between the two files, from the first to the end.
JournalRecord RecordBetween(const ByteVector& before, const ByteVector& after, const FileIdentity& original) {
    size_t first = 0;
    while (first < before.size() && before[first] == after[first]) first++;
    FileRegion write{first, ByteVector(after.begin() + long(first), after.end())};
    FileRegion kept{first, ByteVector(before.begin() + long(first), before.end())};
    return {original, after.size(), {kept}, ChecksumsOf({write}), "", std::nullopt};
}

// A journal from another boot whose file holds its whole save belongs to a
// save that was complete: it goes unapplied. Any other is rolled back: one of
// this boot never outlives a save reported complete, and one without a boot
// cannot tell.
TEST(Journal, OnlyAJournalBroughtBackByACrashFindsItsSaveComplete) {
    struct Case {
        const char* name;
        const char* boot;  // nullptr: the running one
        bool wholeSave;
        bool rolledBack;
    };
    const Case cases[] = {
        {"an earlier boot, the save complete", "an earlier boot", true, false},
        {"an earlier boot, the save half done", "an earlier boot", false, true},
        {"this boot, the save complete", nullptr, true, true},
        {"no boot, the save complete", "", true, true},
    };
    for (const Case& c : cases) {
        TempFile file(Original());
        FileIdentity original;
        ASSERT_TRUE(ReadIdentityOfPath(file.CPath(), &original));
        ASSERT_TRUE(SaveTitle(file.Path(), kTitle)) << c.name;
        ByteVector saved = file.Read();
        JournalRecord record = RecordBetween(Original(), saved, original);
        record.boot = c.boot ? c.boot : BootIdentity();
        ByteVector found = saved;
        const FileRegion& kept = record.originals.front();
        if (!c.wholeSave) std::copy(kept.bytes.begin(), kept.bytes.end(), found.begin() + long(kept.offset));
        WriteFileBytes(file.Path(), found);
        ASSERT_TRUE(WriteJournal(JournalOf(file.Path()), record, 0600)) << c.name;

        OpenToRead(file.Path());
        EXPECT_EQ(file.Read(), c.rolledBack ? Original() : saved) << c.name;
        EXPECT_FALSE(Exists(JournalOf(file.Path()))) << c.name;
    }
}

TEST(Journal, ASaveThroughASymbolicLinkKeepsItsJournalBesideTheTarget) {
    TempFile target(Original());
    TempFile placeholder;
    std::string link = placeholder.Path() + ".link";
    ASSERT_EQ(symlink(target.CPath(), link.c_str()), 0);

    CrashMidSave(link);
    EXPECT_TRUE(Exists(JournalOf(target.Path())));
    EXPECT_FALSE(Exists(JournalOf(link)));
    OpenToRead(target.Path());
    EXPECT_EQ(target.Read(), Original());
    unlink(link.c_str());
}

// A record without an inserted range keeps the layout that builds from before
// inserted ranges write and read, byte for byte, so that a journal left by
// one is rolled back by the other. (The bytes were written by such a build.)
TEST(Journal, ARecordWithoutAnInsertedRangeKeepsTheEarlierLayout) {
    FileIdentity original;
    original.device = 0x801;
    original.inode = 1234567;
    original.size = 13388;
    original.modifiedSeconds = 1766500000;
    original.modifiedNanoseconds = 123456789;
    JournalRecord record{original, 13400, {{1126, {'f', 'r', 'e', 'e'}}}, ChecksumsOf({{1126, {'m', 'o', 'o', 'v'}}}),
                         "boot", std::nullopt};
    const char earlier[] =
        "6d34612d6a726e320000000000000801000000000012d687000000000000344c00000000694aa6a000000000075bcd15000000000000"
        "3458000000000000000100000000000000010000000000000004626f6f74000000000000046600000000000000046672656500000000"
        "000004660000000000000004c358862a8c8ff9e30082b886ebe2ba0f";
    TempFile journal;
    ASSERT_TRUE(WriteJournal(journal.Path(), record, 0600));
    std::string written;
    for (uint8_t byte : journal.Read()) {
        char hex[3];
        snprintf(hex, sizeof hex, "%02x", byte);
        written += hex;
    }
    EXPECT_EQ(written, earlier);
}

}  // namespace
