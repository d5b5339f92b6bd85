// Saves through the session keep a movie-first file movie-first: in place when
// the new movie atom fits the old one and the free space behind it, else by a
// rewrite that leaves room to grow; without leave to rewrite, the library's own
// placement. Every save is as safe as any other.

#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SyntheticMovie.h"
#include "m4a.h"
#include "optimize_support.h"
#include "reliability_support.h"
#include "session/M4ASession.h"

namespace {

struct TopAtom {
    std::string type;
    uint64_t offset;
    uint64_t size;
};

std::vector<TopAtom> TopLevelAtoms(const ByteVector& image) {
    std::vector<TopAtom> atoms;
    for (uint64_t at = 0; at + 8 <= image.size();) {
        uint64_t size = ReadBigEndian32(image, size_t(at));
        if (size < 8) break;
        atoms.push_back({std::string(image.begin() + at + 4, image.begin() + at + 8), at, size});
        at += size;
    }
    return atoms;
}

const TopAtom& Atom(const std::vector<TopAtom>& atoms, const char* type) {
    for (const TopAtom& atom : atoms) {
        if (atom.type == type) return atom;
    }
    ADD_FAILURE() << "no " << type << " atom";
    return atoms.front();
}

uint64_t PaddingFor(uint64_t movieSize) { return 1024 + movieSize / 100; }

void SetTitle(const std::string& path, const std::string& title, m4a::SaveOptions options = {}) {
    std::unique_ptr<m4a::Session> session = m4a::Session::Open(path, m4a::OpenMode::Modify);
    session->Set(m4a::ResolveKey("title"), {m4a::Value::Text(title)});
    session->Save(options);
}

std::string TitleOf(const std::string& path) {
    std::vector<m4a::Value> values = m4a::Session::Open(path, m4a::OpenMode::Read)->Get(m4a::ResolveKey("title"));
    return values.empty() ? "" : values.front().text;
}

ByteVector MediaFrom(const ByteVector& image) {
    return ByteVector(image.begin() + Atom(TopLevelAtoms(image), "mdat").offset, image.end());
}

// Every chunk still holds its bytes, each one moved by the same distance.
void ExpectChunksMovedBy(const std::vector<TrakChunks>& before, const std::string& path, int64_t distance) {
    std::vector<TrakChunks> after = ReadAllChunks(path);
    ASSERT_EQ(before.size(), after.size());
    for (size_t trak = 0; trak < before.size(); trak++) {
        EXPECT_EQ(before[trak].bytes, after[trak].bytes) << "trak " << trak;
        ASSERT_EQ(before[trak].offsets.size(), after[trak].offsets.size());
        for (size_t chunk = 0; chunk < before[trak].offsets.size(); chunk++) {
            ASSERT_EQ(after[trak].offsets[chunk], before[trak].offsets[chunk] + distance) << "chunk " << chunk;
        }
    }
}

// The file type, the movie atom, the padding and the media data, in that order.
void ExpectPaddedMovieFirst(const ByteVector& image) {
    std::vector<TopAtom> atoms = TopLevelAtoms(image);
    ASSERT_EQ(atoms.size(), 4u);
    EXPECT_EQ(atoms[0].type + atoms[1].type + atoms[2].type + atoms[3].type, "ftypmoovfreemdat");
    EXPECT_EQ(atoms[2].size, PaddingFor(atoms[1].size));
}

class FastStartSave : public ::testing::Test {
protected:
    std::string Copy(const char* fixture) {
        std::string path = scratch.File(fixture);
        WriteFileBytes(path, ReadFileBytes(FixturePath(fixture)));
        return path;
    }
    ScratchDir scratch;
};

TEST_F(FastStartSave, AMovieAtomThatOutgrowsItsRoomIsRewrittenPaddedAndTheNextSaveIsInPlace) {
    std::string path = Copy("aac-faststart.mp4");
    ByteVector original = ReadFileBytes(path);
    std::vector<TrakChunks> chunks = ReadAllChunks(path);
    std::string decoded = DecodedDigest(path);

    SetTitle(path, "First save");
    ByteVector rewritten = ReadFileBytes(path);
    ExpectPaddedMovieFirst(rewritten);
    int64_t moved =
        int64_t(Atom(TopLevelAtoms(rewritten), "mdat").offset) - int64_t(Atom(TopLevelAtoms(original), "mdat").offset);
    ExpectChunksMovedBy(chunks, path, moved);
    EXPECT_EQ(MediaFrom(rewritten), MediaFrom(original));
    EXPECT_EQ(TitleOf(path), "First save");
    EXPECT_TRUE(m4a::Session::Open(path, m4a::OpenMode::Read)->Info().fastStart);
    if (HaveTool("ffprobe")) {
        EXPECT_TRUE(ProbeSeesMovieFirst(path));
        EXPECT_EQ(DecodedDigest(path), decoded);
    }

    SetTitle(path, "Second save, ten bytes longer");
    ByteVector inPlace = ReadFileBytes(path);
    EXPECT_EQ(inPlace.size(), rewritten.size());
    EXPECT_EQ(MediaFrom(inPlace), MediaFrom(rewritten));
    ExpectChunksMovedBy(chunks, path, moved);
    std::vector<TopAtom> before = TopLevelAtoms(rewritten), after = TopLevelAtoms(inPlace);
    EXPECT_EQ(Atom(after, "moov").size + Atom(after, "free").size,
              Atom(before, "moov").size + Atom(before, "free").size);
    EXPECT_GT(Atom(after, "moov").size, Atom(before, "moov").size);
    EXPECT_EQ(TitleOf(path), "Second save, ten bytes longer");
}

// The room is the old movie atom and the free space right behind it; what the
// new one leaves of it must take a "free" atom, which needs 8 bytes.
TEST_F(FastStartSave, TheRoomLeftAndTheLeaveToRewriteDecideWhereTheMovieGoes) {
    enum class Outcome { InPlace, Rewritten, MovedToTheEnd };
    struct Case {
        uint64_t left;
        bool allowRewrite;
        Outcome outcome;
    } cases[] = {
        {0, true, Outcome::InPlace},    {8, true, Outcome::InPlace},          {300, true, Outcome::InPlace},
        {300, false, Outcome::InPlace}, {3, true, Outcome::Rewritten},        {7, true, Outcome::Rewritten},
        {3, false, Outcome::MovedToTheEnd},
    };
    for (const Case& c : cases) {
        std::string context = "left " + std::to_string(c.left) + (c.allowRewrite ? "" : ", no rewrite");
        std::string path = Copy("aac-faststart.mp4");
        m4a::Session::Optimize(path);
        SetTitle(path, "x");
        ByteVector padded = ReadFileBytes(path);
        std::vector<TopAtom> atoms = TopLevelAtoms(padded);
        uint64_t room = Atom(atoms, "moov").size + Atom(atoms, "free").size;
        // A longer title grows the movie atom byte for byte.
        uint64_t growth = room - c.left - Atom(atoms, "moov").size;
        m4a::SaveOptions options;
        options.allowRewrite = c.allowRewrite;
        std::string title = "x" + std::string(size_t(growth), 'y');
        SetTitle(path, title, options);

        ByteVector saved = ReadFileBytes(path);
        std::vector<TopAtom> now = TopLevelAtoms(saved);
        EXPECT_EQ(TitleOf(path), title) << context;
        switch (c.outcome) {
        case Outcome::InPlace:
            EXPECT_EQ(saved.size(), padded.size()) << context;
            EXPECT_EQ(MediaFrom(saved), MediaFrom(padded)) << context;
            EXPECT_EQ(Atom(now, "moov").size, room - c.left) << context;
            EXPECT_EQ(now.size(), c.left == 0 ? 3u : 4u) << context;
            if (c.left > 0) {
                EXPECT_EQ(Atom(now, "free").size, c.left) << context;
            }
            break;
        case Outcome::Rewritten:
            ExpectPaddedMovieFirst(saved);
            EXPECT_GT(Atom(now, "mdat").offset, Atom(atoms, "mdat").offset) << context;
            break;
        case Outcome::MovedToTheEnd:
            EXPECT_EQ(now.back().type, "moov") << context;
            EXPECT_FALSE(m4a::Session::Open(path, m4a::OpenMode::Read)->Info().fastStart) << context;
            break;
        }
    }
}

TEST_F(FastStartSave, OptimizeThroughTheSessionLeavesPaddingTheExportNone) {
    std::string session = Copy("aac-44k-stereo.m4a");
    m4a::Session::Optimize(session);
    ExpectPaddedMovieFirst(ReadFileBytes(session));

    std::string exported = scratch.File("exported.m4a");
    WriteFileBytes(exported, ReadFileBytes(FixturePath("aac-44k-stereo.m4a")));
    ASSERT_TRUE(OptimizeM4A(exported.c_str(), nullptr));
    EXPECT_EQ(TopLevelTypes(ReadFileBytes(exported)), (std::vector<std::string>{"ftyp", "moov", "mdat"}));
}

// A file that another program changed after the open is not replaced by a
// rewrite made from the stale tree.
TEST_F(FastStartSave, ARewriteRefusesAFileChangedSinceTheOpen) {
    std::string path = Copy("aac-faststart.mp4");
    std::unique_ptr<m4a::Session> session = m4a::Session::Open(path, m4a::OpenMode::Modify);
    session->Set(m4a::ResolveKey("title"), {m4a::Value::Text("Stale")});
    ByteVector changed = ReadFileBytes(path);
    changed.push_back(0);
    WriteFileBytes(path, changed);
    EXPECT_THROW(session->Save(), m4a::Error);
    EXPECT_EQ(ReadFileBytes(path), changed);
    EXPECT_EQ(scratch.Entries().size(), 1u);
}

// The children of an atom of the image, at their offsets in it.
std::vector<TopAtom> ChildAtoms(const ByteVector& image, const TopAtom& parent) {
    ByteVector body(image.begin() + parent.offset + 8, image.begin() + parent.offset + parent.size);
    std::vector<TopAtom> children = TopLevelAtoms(body);
    for (TopAtom& child : children) child.offset += parent.offset + 8;
    return children;
}

ByteVector AtomBytes(const ByteVector& image, const TopAtom& atom) {
    return ByteVector(image.begin() + atom.offset, image.begin() + atom.offset + atom.size);
}

// The sample table of the first track.
TopAtom SampleTable(const ByteVector& image) {
    TopAtom atom = Atom(TopLevelAtoms(image), "moov");
    for (const char* type : {"trak", "mdia", "minf", "stbl"}) atom = Atom(ChildAtoms(image, atom), type);
    return atom;
}

ByteVector SampleTableBytes(const ByteVector& image) { return AtomBytes(image, SampleTable(image)); }

// The same file with the user data, and the items in it, moved in front of the
// tracks; the movie atom keeps its size, so the media stays where it is.
ByteVector WithUserDataFirst(const ByteVector& image) {
    TopAtom movie = Atom(TopLevelAtoms(image), "moov");
    std::vector<TopAtom> children = ChildAtoms(image, movie);
    ByteVector reordered(image.begin(), image.begin() + movie.offset + 8);
    ByteVector userData = AtomBytes(image, Atom(children, "udta"));
    for (const TopAtom& child : children) {
        if (child.type == "udta") continue;
        ByteVector bytes = AtomBytes(image, child);
        reordered.insert(reordered.end(), bytes.begin(), bytes.end());
        if (child.type == "mvhd") reordered.insert(reordered.end(), userData.begin(), userData.end());
    }
    reordered.insert(reordered.end(), image.begin() + movie.offset + movie.size, image.end());
    return reordered;
}

// An in-place save writes the sample tables it never read as they were, whether
// the items behind them grow or the items before them grow and move them.
TEST_F(FastStartSave, AnInPlaceSaveKeepsTheTablesItNeverRead) {
    for (bool itemsFirst : {false, true}) {
        const char* context = itemsFirst ? "items before the tracks" : "items after the tracks";
        std::string path = Copy("aac-faststart.mp4");
        if (itemsFirst) WriteFileBytes(path, WithUserDataFirst(ReadFileBytes(path)));
        SetTitle(path, "First save");
        ByteVector padded = ReadFileBytes(path);
        SetTitle(path, "Second save, twenty bytes longer");
        ByteVector saved = ReadFileBytes(path);
        ASSERT_EQ(saved.size(), padded.size()) << context;
        EXPECT_EQ(TitleOf(path), "Second save, twenty bytes longer") << context;
        EXPECT_EQ(SampleTableBytes(saved), SampleTableBytes(padded)) << context;
        EXPECT_EQ(MediaFrom(saved), MediaFrom(padded)) << context;
    }
}

// A fault plan in which the file system lacks what the start says.
FaultPlan Lacking(FaultPlan plan, std::optional<IoOperation> lacking) {
    plan.lacking = lacking;
    return plan;
}

// Every call of the save fails in turn, once or from then on: the file is the
// old one or the complete save, and a save tried again with the same session
// completes it. A grown save whose journal cannot be made is a rewrite.
TEST(FastStartSaveFaults, AFailingCallLeavesTheOldFileAndASecondTryCompletesTheSave) {
    FfmpegFiles files;
    if (!files.Ready()) GTEST_SKIP() << "ffmpeg is needed to make the files";
    std::string path = files.Directory() + "/first.m4a";
    WriteFileBytes(path, files.movieFirst);
    m4a::Session::Optimize(path);
    const struct {
        const char* name;
        ByteVector original;
        std::optional<IoOperation> lacking;
    } starts[] = {{"grown", files.movieFirst, std::nullopt},
                  {"rewrite", files.movieFirst, IoOperation::Shift},
                  {"in place", ReadFileBytes(path), std::nullopt}};
    WriteFileBytes(path, files.movieFirst);
    WithFaults(Lacking({}, IoOperation::Shift), [&] { SetTitle(path, "Saved"); });
    ByteVector rewritten = ReadFileBytes(path);
    for (const auto& start : starts) {
        WriteFileBytes(path, start.original);
        uint32_t calls = WithFaults(Lacking({}, start.lacking), [&] { SetTitle(path, "Saved"); });
        ByteVector complete = ReadFileBytes(path);
        ASSERT_EQ(TitleOf(path), "Saved");
        auto isComplete = [&](const ByteVector& found) {
            return SameSave(found, complete) || (start.original == files.movieFirst && SameSave(found, rewritten));
        };
        for (bool persistent : {false, true}) {
            for (uint32_t call = 1; call <= calls; call++) {
                std::string where = std::string(start.name) + (persistent ? ", failing from call " : ", call ") +
                                    std::to_string(call);
                WriteFileBytes(path, start.original);
                std::unique_ptr<m4a::Session> session;
                bool saved = false;
                WithFaults(Lacking(FaultAt(call, IoFault::Fail, persistent), start.lacking), [&] {
                    try {
                        session = m4a::Session::Open(path, m4a::OpenMode::Modify);
                        session->Set(m4a::ResolveKey("title"), {m4a::Value::Text("Saved")});
                        session->Save();
                        saved = true;
                    } catch (const m4a::Error&) {
                    }
                });
                ByteVector found = ReadFileBytes(path);
                bool done = isComplete(found);
                if (saved) {
                    EXPECT_TRUE(done) << where;
                }
                // A disk that keeps failing may leave a half-written file for the journal to put right.
                if (!persistent) {
                    EXPECT_TRUE(done || found == start.original) << where;
                }
                if (done || !session) continue;
                WithFaults(Lacking({}, start.lacking), [&] { ASSERT_NO_THROW(session->Save()) << where; });
                session.reset();
                EXPECT_TRUE(isComplete(ReadFileBytes(path))) << where;
                EXPECT_FALSE(Exists(JournalOf(path))) << where;
            }
        }
    }
}

// The movie atom of a one-track file without what two saves of the same
// change may differ in: the modification time and the chunk offsets, which
// follow the media wherever it went.
ByteVector ComparableMovie(const ByteVector& image) {
    TopAtom movie = Atom(TopLevelAtoms(image), "moov");
    ByteVector bytes = AtomBytes(image, movie);
    TopAtom header = Atom(ChildAtoms(image, movie), "mvhd");
    size_t width = image[header.offset + 8] == 1 ? 8 : 4;
    size_t time = size_t(header.offset - movie.offset) + 12 + width;
    std::fill(bytes.begin() + long(time), bytes.begin() + long(time + width), 0);
    TopAtom offsets = Atom(ChildAtoms(image, SampleTable(image)), "stco");
    std::fill(bytes.begin() + long(offsets.offset - movie.offset + 16),
              bytes.begin() + long(offsets.offset - movie.offset + offsets.size), 0);
    return bytes;
}

uint64_t InodeOf(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? uint64_t(status.st_ino) : 0;
}

// Whether the file system of the directory inserts a block into a file.
bool InsertsRanges(const std::string& directory) {
    std::string probe = directory + "/insert-probe";
    WriteFileBytes(probe, ByteVector(65536, 0));
    int descriptor = open(probe.c_str(), O_RDWR);
    bool inserts = descriptor >= 0 && InsertRange(descriptor, 0, ShiftBlockSize(descriptor));
    if (descriptor >= 0) close(descriptor);
    unlink(probe.c_str());
    return inserts;
}

void Store32(ByteVector& image, uint64_t offset, uint64_t value) {
    for (int i = 0; i < 4; i++) image[size_t(offset) + size_t(i)] = uint8_t(value >> (24 - 8 * i));
}

ByteVector Filler(size_t size) { return AtomBuilder().Begin("junk").Zeros(size - 8).End().Bytes(); }

// A small movie-first file whose sample tables lie behind the first block
// boundary of 4096 bytes and whose room ends 1.7 KB into the next block:
// filler atoms of an unknown type go into the movie atom before and behind the
// track, and the chunk offsets follow the media.
ByteVector WithTablesBehindABlockBoundary() {
    ByteVector image = ReadFileBytes(FixturePath("aac-faststart.mp4"));
    TopAtom movie = Atom(TopLevelAtoms(image), "moov");
    TopAtom trak = Atom(ChildAtoms(image, movie), "trak");
    uint64_t before = 4096 + 8 - Atom(ChildAtoms(image, SampleTable(image)), "stts").offset;
    uint64_t behind = 5800 - 8 - before - (movie.offset + movie.size);
    ByteVector filled(image.begin(), image.begin() + long(trak.offset));
    for (const ByteVector& part : {Filler(size_t(before)), AtomBytes(image, trak), Filler(size_t(behind))}) {
        filled.insert(filled.end(), part.begin(), part.end());
    }
    filled.insert(filled.end(), image.begin() + long(trak.offset + trak.size), image.end());
    Store32(filled, movie.offset, movie.size + before + behind);
    TopAtom offsets = Atom(ChildAtoms(filled, SampleTable(filled)), "stco");
    for (uint64_t at = offsets.offset + 16; at < offsets.offset + offsets.size; at += 4) {
        Store32(filled, at, ReadBigEndian32(filled, size_t(at)) + before + behind);
    }
    return filled;
}

// Movie-first files without room to grow whose movie atoms span blocks of the
// file system, which the room needs to grow in place.
class GrownSave : public ::testing::Test {
protected:
    struct Start {
        const char* name;
        ByteVector original;
        std::string title;
    };
    static void SetUpTestSuite() {
        files = new FfmpegFiles;
        // The title makes the movie atom end behind the inserted range.
        starts = new std::vector<Start>{{"ffmpeg's", files->movieFirst, "Saved"},
                                        {"tables behind the boundary", WithTablesBehindABlockBoundary(),
                                         std::string(2900, 't')}};
    }
    static void TearDownTestSuite() {
        delete starts;
        delete files;
    }
    void SetUp() override {
        if (!files->Ready()) GTEST_SKIP() << "ffmpeg is needed to make the files";
    }
    static std::string CopyOf(const ByteVector& image, const std::string& name) {
        std::string path = files->Directory() + "/" + name;
        WriteFileBytes(path, image);
        return path;
    }
    static FfmpegFiles* files;
    static std::vector<Start>* starts;
};

FfmpegFiles* GrownSave::files = nullptr;
std::vector<GrownSave::Start>* GrownSave::starts = nullptr;

// The room grows by whole blocks in the same file, and the result holds what
// a rewrite would have given: the same movie atom, with the chunk offsets
// following the media, and the media byte for byte.
TEST_F(GrownSave, TheRoomGrowsInPlaceWithWhatARewriteWouldGive) {
    if (!InsertsRanges(files->Directory())) GTEST_SKIP() << "the file system cannot insert a range";
    for (const Start& start : *starts) {
        const ByteVector& original = start.original;
        std::string grown = CopyOf(original, "grown.m4a"), rewritten = CopyOf(original, "rewritten.m4a");
        std::vector<TrakChunks> chunks = ReadAllChunks(grown);
        uint64_t inode = InodeOf(grown);
        SetTitle(grown, start.title);
        WithFaults(Lacking({}, IoOperation::Shift), [&] { SetTitle(rewritten, start.title); });

        ByteVector grownImage = ReadFileBytes(grown), rewrittenImage = ReadFileBytes(rewritten);
        EXPECT_EQ(InodeOf(grown), inode) << start.name;
        EXPECT_NE(InodeOf(rewritten), InodeOf(grown)) << start.name;
        ASSERT_GT(grownImage.size(), original.size()) << start.name;
        EXPECT_EQ((grownImage.size() - original.size()) % 4096, 0u) << start.name;
        ExpectPaddedMovieFirst(rewrittenImage);
        std::vector<TopAtom> atoms = TopLevelAtoms(grownImage);
        ASSERT_EQ(atoms.size(), 4u) << start.name;
        EXPECT_EQ(atoms[0].type + atoms[1].type + atoms[2].type + atoms[3].type, "ftypmoovfreemdat");
        EXPECT_GE(atoms[2].size, PaddingFor(atoms[1].size)) << start.name;
        EXPECT_LT(atoms[2].size, PaddingFor(atoms[1].size) + 4096) << start.name;
        EXPECT_EQ(ComparableMovie(grownImage), ComparableMovie(rewrittenImage)) << start.name;
        for (const std::string& path : {grown, rewritten}) {
            ByteVector image = ReadFileBytes(path);
            int64_t moved = int64_t(Atom(TopLevelAtoms(image), "mdat").offset) -
                            int64_t(Atom(TopLevelAtoms(original), "mdat").offset);
            ExpectChunksMovedBy(chunks, path, moved);
            EXPECT_EQ(MediaFrom(image), MediaFrom(original)) << start.name;
            EXPECT_EQ(TitleOf(path), start.title) << start.name;
        }
        if (HaveTool("ffprobe")) {
            EXPECT_TRUE(ProbeSeesMovieFirst(grown)) << start.name;
            EXPECT_EQ(DecodedDigest(grown), DecodedDigest(CopyOf(original, "original.m4a"))) << start.name;
        }

        SetTitle(grown, start.title + ", saved again in the room left");
        EXPECT_EQ(ReadFileBytes(grown).size(), grownImage.size()) << start.name;
        EXPECT_EQ(MediaFrom(ReadFileBytes(grown)), MediaFrom(grownImage)) << start.name;
    }
}

// A file system that cannot insert a range (tmpfs, for one) gets the rewrite.
TEST_F(GrownSave, AFileSystemWithoutInsertionGetsTheRewrite) {
    struct stat status {};
    if (stat("/dev/shm", &status) != 0 || !S_ISDIR(status.st_mode)) GTEST_SKIP() << "no /dev/shm";
    ScratchDir memory("/dev/shm");
    if (InsertsRanges(memory.Path())) GTEST_SKIP() << "/dev/shm inserts ranges";
    std::string path = memory.File("book.m4a");
    WriteFileBytes(path, files->movieFirst);
    uint64_t inode = InodeOf(path);
    SetTitle(path, "Saved");
    EXPECT_NE(InodeOf(path), inode);
    ExpectPaddedMovieFirst(ReadFileBytes(path));
    EXPECT_EQ(TitleOf(path), "Saved");
    EXPECT_EQ(MediaFrom(ReadFileBytes(path)), MediaFrom(files->movieFirst));
}

// A file whose block map is split into many extents could be left half
// shifted by a power cut during an insert: it gets the rewrite.
TEST_F(GrownSave, AFileOfManyExtentsGetsTheRewrite) {
    if (!InsertsRanges(files->Directory())) GTEST_SKIP() << "the file system cannot insert a range";
    std::string path = CopyOf(files->movieFirst, "scattered.m4a");
    TopAtom media = Atom(TopLevelAtoms(files->movieFirst), "mdat");
    int descriptor = open(path.c_str(), O_RDWR);
    ASSERT_GE(descriptor, 0);
    // Holes in the media split its extent; they read as zeros from then on.
    for (uint64_t at = (media.offset / 4096 + 2) * 4096, holes = 0; holes < 6; at += 8192, holes++) {
        ASSERT_LT(at + 4096, media.offset + media.size);
        ASSERT_EQ(fallocate(descriptor, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(at), 4096), 0);
    }
    bool scattered = !ShiftsInOneStep(descriptor);
    close(descriptor);
    if (!scattered) GTEST_SKIP() << "the holes left the block map whole";
    ByteVector before = ReadFileBytes(path);
    uint64_t inode = InodeOf(path);
    SetTitle(path, "Saved");
    EXPECT_NE(InodeOf(path), inode);
    ExpectPaddedMovieFirst(ReadFileBytes(path));
    EXPECT_EQ(TitleOf(path), "Saved");
    EXPECT_EQ(MediaFrom(ReadFileBytes(path)), MediaFrom(before));
}

// A grown save cut short at any call: killed before the range goes in or after
// it, part way through a write or between two, or met by a disk that fails from
// that call on, so that the range may not come out again. The next open, for
// reading or for writing, finds the old file or the complete save (the one the
// process reported, if it did), and no journal. A save whose journal cannot be
// made is a rewrite.
TEST_F(GrownSave, CutShortAtAnyCallTheNextOpenFindsTheOldFileOrTheSave) {
    if (!InsertsRanges(files->Directory())) GTEST_SKIP() << "the file system cannot insert a range";
    const struct {
        const char* name;
        IoFault fault;
        bool persistent;
    } endings[] = {{"killed", IoFault::Crash, false},
                   {"killed half-way through", IoFault::CrashHalfway, false},
                   {"failing from", IoFault::Fail, true}};
    uint32_t repairedGrown = 0, repairedBeforeTheRange = 0;
    for (const Start& start : *starts) {
        const ByteVector& original = start.original;
        std::string path = CopyOf(original, "cut-short.m4a");
        // The session is not opened again after the save: only the save's calls count.
        m4a::SaveOptions once;
        once.keepOpen = false;
        WithFaults(Lacking({}, IoOperation::Shift), [&] { SetTitle(path, start.title, once); });
        ByteVector rewritten = ReadFileBytes(path);
        WriteFileBytes(path, original);
        uint32_t calls = WithFaults({}, [&] { SetTitle(path, start.title, once); });
        ByteVector complete = ReadFileBytes(path);
        ASSERT_GT(complete.size(), original.size()) << start.name;
        for (uint32_t call = 1; call <= calls; call++) {
            for (const auto& ending : endings) {
                std::string where = std::string(start.name) + ", " + ending.name + " call " + std::to_string(call);
                WriteFileBytes(path, original);
                int status = InChild([&] {
                    bool saved = false;
                    WithFaults(FaultAt(call, ending.fault, ending.persistent), [&] {
                        try {
                            SetTitle(path, start.title, once);
                            saved = true;
                        } catch (const m4a::Error&) {
                        }
                    });
                    return saved ? 1 : 0;
                });
                bool killed = ending.fault != IoFault::Fail;
                EXPECT_TRUE(killed ? WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL : WIFEXITED(status)) << where;
                bool saved = !killed && WEXITSTATUS(status) == 1;
                ByteVector left = ReadFileBytes(path);
                bool journal = Exists(JournalOf(path));
                m4a::Session::Open(path, call % 2 == 0 ? m4a::OpenMode::Modify : m4a::OpenMode::Read);
                ByteVector found = ReadFileBytes(path);
                bool old = found == original, whole = SameSave(found, complete) || SameSave(found, rewritten);
                EXPECT_TRUE(saved ? whole : old || (killed && whole)) << where;
                EXPECT_FALSE(Exists(JournalOf(path))) << where;
                if (!journal || !old) continue;
                repairedGrown += left.size() == complete.size() && left != complete;
                repairedBeforeTheRange += left.size() == original.size();
            }
        }
    }
    EXPECT_GT(repairedGrown, 0u);
    EXPECT_GT(repairedBeforeTheRange, 0u);
}

}  // namespace
