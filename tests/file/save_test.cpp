// Opening for modification and saving on close, checked byte for byte on small
// crafted files: where the movie atom goes, what covers the old one, the free
// space that pads a shorter file, and that a failed save leaves the file alone.

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SyntheticMovie.h"
#include "m4a.h"

namespace {

// Each test builds a small file image in memory, puts it in a temporary file, opens it through the
// exports for modification and closes it, since the save happens on close. The bytes read back are
// then compared slice by slice with the image they came from. A save stamps the current time into
// the movie atom, so the clock is read before and after it, and those four bytes are checked
// against that window instead of the original. Refused files are checked through the error code
// and through the file being unchanged.
const ByteVector kEmptyMediaHeader = {0, 0, 0, 8, 'm', 'd', 'a', 't'};

// Takes the half-open range [from, to) without a bounds check. Callers whose offsets depend on the
// saved size assert that size first, because a range past the end would be undefined behaviour.
ByteVector Slice(const ByteVector& bytes, size_t from, size_t to) {
    return ByteVector(bytes.begin() + from, bytes.begin() + to);
}

// The size is big-endian and counts the 8 header bytes themselves: 92 gives 0, 0, 0, 92 and then
// "free".
ByteVector FreeHeader(uint32_t total) {
    return {uint8_t(total >> 24), uint8_t(total >> 16), uint8_t(total >> 8), uint8_t(total), 'f', 'r', 'e', 'e'};
}

// The total must be at least 8, or the unsigned subtraction wraps. FreeAtom(100) is a header and
// 92 zero bytes.
ByteVector FreeAtom(uint32_t total) {
    AtomBuilder b;
    b.Begin("free").Zeros(total - 8).End();
    return b.Bytes();
}

SyntheticFile SavableFile(MovieLayout layout) {
    SyntheticFile file;
    file.layout = layout;
    MatchDecoderConfig(file.tracks[0]);
    return file;
}

// MP4 times count seconds from 1904 and time() counts from 1970; the constant is the distance
// between the two. The sum is made in 64 bits and then cut to the 32-bit field.
uint32_t MovieTimeNow() { return uint32_t(uint64_t(time(nullptr)) + 2082844800u); }

// Opens for modification and closes at once; returns the modification time
// window of the close.
bool WriteAndClose(const TempFile& file, uint16_t* code = nullptr) {
    // file_size stays 0, which asks for a real open. A nonzero value such as the 5 in
    // exports_test.cpp only tests whether the file can be written and gives no handle.
    clinic_info_t info{};
    info.file_name = file.CPath();
    if (!WriteM4A(&info)) {
        // A failed open reports its error code in channels. On success *code is not written, so
        // callers start it at 0.
        if (code) *code = info.channels;
        return false;
    }
    return CloseM4A(info.handle) != 0;
}

// The saved movie atom equals the original but for its modification time.
void ExpectSameMovieButTime(const ByteVector& original, const ByteVector& saved, uint32_t from, uint32_t to) {
    // The loops below index both vectors with the same positions, so a size mismatch has to end
    // the helper here. It ends only the helper; the calling test runs on.
    ASSERT_EQ(saved.size(), original.size());
    // The movie header is taken to be the first child, with 32-bit times: 8 bytes of "moov"
    // header, 8 of "mvhd" header, 4 of version and flags, 4 of creation time, so the modification
    // time is at 24.
    const size_t timeOffset = 8 + 8 + 4 + 4;
    uint32_t stamped = ReadBigEndian32(saved, timeOffset);
    // Both bounds are inclusive because the clock has a resolution of one second: before, stamp
    // and after are often the same number.
    EXPECT_GE(stamped, from);
    EXPECT_LE(stamped, to);
    ByteVector expected = original;
    // With the stamped bytes copied over, any difference that remains is a real one.
    for (int i = 0; i < 4; i++) expected[timeOffset + i] = saved[timeOffset + i];
    // A loop instead of comparing the vectors, so that a failure names the first differing offset
    // rather than printing two whole atoms.
    for (size_t i = 0; i < saved.size(); i++) {
        if (saved[i] != expected[i]) {
            ADD_FAILURE() << "first difference at byte " << i << " of the movie atom";
            return;
        }
    }
}

// Matching bytes alone do not show that the file still parses, so this opens it again through the
// read path.
void ExpectReadableWithItsSamples(const TempFile& file, const char* name) {
    clinic_info_t info{};
    info.file_name = file.CPath();
    ASSERT_TRUE(ReadM4A(&info)) << name;
    EXPECT_EQ(info.sample_count, 4u) << name;
    CloseM4A(info.handle);
}

}  // namespace

TEST(Save, MovieLastIsRewrittenInPlaceBehindAnEmptyMediaAtom) {
    ByteVector image = BuildFile(SavableFile(MovieLayout::MovieLast));
    TempFile file(image);
    size_t movieStart = size_t(TopLevelOffset(image, "moov"));
    // With the movie last and no trailer, the movie atom reaches to the end of the image.
    ByteVector movie = Slice(image, movieStart, image.size());

    uint32_t before = MovieTimeNow();
    ASSERT_TRUE(WriteAndClose(file));
    uint32_t after = MovieTimeNow();
    ByteVector saved = file.Read();

    // The only growth is the 8-byte empty "mdat"; the movie atom itself keeps its length and moves
    // back by 8.
    ASSERT_EQ(saved.size(), image.size() + 8);
    EXPECT_EQ(Slice(saved, 0, movieStart), Slice(image, 0, movieStart));
    EXPECT_EQ(Slice(saved, movieStart, movieStart + 8), kEmptyMediaHeader);
    ExpectSameMovieButTime(movie, Slice(saved, movieStart + 8, saved.size()), before, after);
}

TEST(Save, MovieFirstIsCoveredByFreeSpaceAndWrittenAtTheEnd) {
    ByteVector image = BuildFile(SavableFile(MovieLayout::MovieFirst));
    TempFile file(image);
    size_t movieStart = size_t(TopLevelOffset(image, "moov"));
    size_t mediaStart = size_t(TopLevelOffset(image, "mdat"));
    // In this layout the movie atom ends where the media data begins.
    ByteVector movie = Slice(image, movieStart, mediaStart);

    uint32_t before = MovieTimeNow();
    ASSERT_TRUE(WriteAndClose(file));
    uint32_t after = MovieTimeNow();
    ByteVector saved = file.Read();

    // The old movie atom's bytes stay in the file as free space, so the file grows by the empty
    // "mdat" and a whole second movie atom.
    ASSERT_EQ(saved.size(), image.size() + 8 + movie.size());
    EXPECT_EQ(Slice(saved, 0, movieStart), Slice(image, 0, movieStart));
    // Covering keeps the atom's size and rewrites only its header; the old children stay behind it
    // as payload. The media data therefore does not move, and the chunk offsets in the movie atom
    // can stay as they were.
    EXPECT_EQ(Slice(saved, movieStart, movieStart + 8), FreeHeader(uint32_t(movie.size())));
    EXPECT_EQ(Slice(saved, movieStart + 8, image.size()), Slice(image, movieStart + 8, image.size()));
    EXPECT_EQ(Slice(saved, image.size(), image.size() + 8), kEmptyMediaHeader);
    ExpectSameMovieButTime(movie, Slice(saved, image.size() + 8, saved.size()), before, after);
}

TEST(Save, ShorterFilesArePaddedWithFreeSpace) {
    struct Case {
        const char* name;
        ByteVector movieExtra;  // dropped on saving
        ByteVector trailer;
        size_t expectedGrowth;
        // Size of the free atom that ends the file, header included.
        uint32_t expectedFree;
    };
    // With E as the old file end, the new movie atom ends at E - 100 + 8 = E - 92 in the first two
    // cases, so a 92-byte free atom fills the file up to E. In the third it ends at E - 11 + 8 = E
    // - 3. Three bytes cannot hold an 8-byte header, so the free atom runs on to E + 5.
    const Case cases[] = {
        // A trailing free atom is taken over by the new movie atom and the padding.
        {"trailing free", {}, FreeAtom(100), 0, 92},
        // The movie atom shrinks by 100 bytes: 92 bytes of free space end the file.
        {"shrinks by 100", FreeAtom(100), {}, 0, 92},
        // It shrinks by 11: an empty free atom goes where the old file ended 3 bytes later.
        {"shrinks by 11", FreeAtom(11), {}, 5, 8},
    };
    for (const Case& c : cases) {
        SyntheticFile synthetic = SavableFile(MovieLayout::MovieLast);
        synthetic.extraMovieChildren = c.movieExtra;
        synthetic.trailer = c.trailer;
        ByteVector image = BuildFile(synthetic);
        TempFile file(image);
        ASSERT_TRUE(WriteAndClose(file)) << c.name;
        ByteVector saved = file.Read();
        EXPECT_EQ(saved.size(), image.size() + c.expectedGrowth) << c.name;
        // Counted back from the end, so the free atom must be the last thing in the file.
        size_t freeStart = saved.size() - c.expectedFree;
        EXPECT_EQ(Slice(saved, freeStart, freeStart + 8), FreeHeader(c.expectedFree)) << c.name;
        ExpectReadableWithItsSamples(file, c.name);
    }
}

TEST(Save, RefusesFilesItCannotPlaceAndLeavesThemAlone) {
    AtomBuilder secondMovie, fragment;
    secondMovie.Begin("moov").End();
    fragment.Begin("moof").Begin("mfhd").VersionFlags(0, 0).U32(1).End().End();
    struct Case {
        const char* name;
        ByteVector trailer;
        uint16_t code;
    };
    // The codes are those the open leaves in channels. The truncated atom declares 0x1000 = 4096
    // bytes but has only 11.
    const Case cases[] = {
        {"two movie atoms", secondMovie.Bytes(), 11},
        {"fragments after the movie atom", fragment.Bytes(), 14},
        // A truncated atom: the new movie atom would overwrite its bytes.
        {"truncated media data at the end", {0, 0, 0x10, 0, 'm', 'd', 'a', 't', 1, 2, 3}, 23},
    };
    for (const Case& c : cases) {
        SyntheticFile synthetic = SavableFile(MovieLayout::MovieFirst);
        synthetic.trailer = c.trailer;
        ByteVector image = BuildFile(synthetic);
        TempFile file(image);
        uint16_t code = 0;
        // The refusal comes from the open, so no close and no save takes place.
        EXPECT_FALSE(WriteAndClose(file, &code)) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_EQ(file.Read(), image) << c.name;
    }

    // Fewer bytes than a header are junk that saving may overwrite.
    SyntheticFile junkAtTheEnd = SavableFile(MovieLayout::MovieFirst);
    junkAtTheEnd.trailer = {1, 2, 3, 4, 5};
    TempFile file(BuildFile(junkAtTheEnd));
    EXPECT_TRUE(WriteAndClose(file));
    clinic_info_t reopened{};
    reopened.file_name = file.CPath();
    ASSERT_TRUE(ReadM4A(&reopened));
    EXPECT_TRUE(CloseM4A(reopened.handle));
}

// Size 0: the atom runs to the end of the file. A movie atom behind it would lie
// inside it, so the save first writes the atom's real size into its header.
TEST(Save, AtomRunningToTheEndGetsItsSizeBeforeTheMovieGoesBehindIt) {
    struct Case {
        const char* name;
        ByteVector trailer;
    };
    // Both trailers start with four zero bytes, which read as an atom of size 0; for the padding
    // the type is four zero bytes as well.
    const Case cases[] = {
        {"trailing zero padding", ByteVector(4096, 0)},
        {"media data of size 0 at the end", {0, 0, 0, 0, 'm', 'd', 'a', 't', 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SyntheticFile synthetic = SavableFile(MovieLayout::MovieFirst);
        synthetic.trailer = c.trailer;
        ByteVector image = BuildFile(synthetic);
        size_t trailerStart = image.size() - c.trailer.size();
        TempFile file(image);
        ASSERT_TRUE(WriteAndClose(file)) << c.name;

        ByteVector saved = file.Read();
        // The written size spans from the trailer's start to the old end of the file: 4096 or 11.
        EXPECT_EQ(ReadBigEndian32(saved, trailerStart), c.trailer.size()) << c.name;
        // Starts behind the size field: type and payload must be untouched.
        EXPECT_EQ(Slice(saved, trailerStart + 4, image.size()), Slice(image, trailerStart + 4, image.size())) << c.name;
        EXPECT_EQ(Slice(saved, image.size(), image.size() + 8), kEmptyMediaHeader) << c.name;
        EXPECT_EQ(TopLevelOffset(saved, "moov"), long(image.size() + 8)) << c.name;
        ExpectReadableWithItsSamples(file, c.name);
    }
}

// A size beyond the 32-bit field cannot be written there: such a file stays refused.
TEST(Save, AtomRunningToTheEndBeyondFourGigabytesIsRefused) {
    SyntheticFile synthetic = SavableFile(MovieLayout::MovieFirst);
    synthetic.trailer = {0, 0, 0, 0, 'm', 'd', 'a', 't'};
    ByteVector image = BuildFile(synthetic);
    TempFile file(image);
    // The trailer's 8-byte header plus 4 GiB makes the atom 2^32 + 8 bytes long, too much for 32
    // bits.
    const uint64_t size = image.size() + (4ull << 30);
    // Extending with truncate leaves a hole, so hardly any disk space is used. A file system that
    // refuses the size skips the test.
    if (truncate(file.CPath(), off_t(size)) != 0) GTEST_SKIP() << "no room for a sparse 4 GiB file";
    uint16_t code = 0;
    EXPECT_FALSE(WriteAndClose(file, &code));
    EXPECT_EQ(code, 23);
    // The length stands in for a comparison of contents, which would mean reading 4 GiB.
    struct stat status {};
    ASSERT_EQ(stat(file.CPath(), &status), 0);
    EXPECT_EQ(uint64_t(status.st_size), size);
}

TEST(Save, NothingChangesBeforeClose) {
    for (MovieLayout layout : {MovieLayout::MovieLast, MovieLayout::MovieFirst}) {
        ByteVector image = BuildFile(SavableFile(layout));
        TempFile file(image);
        clinic_info_t info{};
        info.file_name = file.CPath();
        ASSERT_TRUE(WriteM4A(&info));
        meta_info_t title{};
        title.handle = info.handle;
        title.code = 12;
        title.text = const_cast<char*>("Title");
        EXPECT_TRUE(SetPredefinedMeta(&title));
        // The file is read from disk while the handle is still open and already holds the new
        // title.
        EXPECT_EQ(file.Read(), image);
        ASSERT_TRUE(CloseM4A(info.handle));
        EXPECT_NE(file.Read(), image);
    }
}

TEST(Save, ReadHandleWritesNothing) {
    ByteVector image = BuildFile(SavableFile(MovieLayout::MovieLast));
    TempFile file(image);
    clinic_info_t info{};
    info.file_name = file.CPath();
    ASSERT_TRUE(ReadM4A(&info));
    ASSERT_TRUE(CloseM4A(info.handle));
    // Not even the modification time may change when a read handle is closed.
    EXPECT_EQ(file.Read(), image);
}

// A save that may not grow the file fails, leaves it as it was, and keeps the
// handle; once the limit is lifted the same handle saves what a first save would.
TEST(Save, FailedSaveRestoresTheFile) {
    for (MovieLayout layout : {MovieLayout::MovieLast, MovieLayout::MovieFirst}) {
        ByteVector image = BuildFile(SavableFile(layout));
        TempFile file(image);
        TempFile reference(image);
        // An unhindered save of the same image gives the bytes to expect after the retry.
        ASSERT_TRUE(WriteAndClose(reference));

        // The size limit and the ignored signal apply to a whole process, so a child takes them on
        // and the test process stays as it was.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // By default this signal kills a process that writes past the limit; ignored, the
            // write fails with an error that the save can handle.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit;
            getrlimit(RLIMIT_FSIZE, &limit);
            struct rlimit tight = limit;
            // Both layouts must grow by at least the 8-byte empty "mdat", so 4 bytes of room make
            // either save fail. Only the soft limit is lowered, which lets the child raise it
            // again without privileges.
            tight.rlim_cur = image.size() + 4;
            setrlimit(RLIMIT_FSIZE, &tight);
            clinic_info_t info{};
            info.file_name = file.CPath();
            // Test macros in the child would not report to the parent, so each step has its own
            // exit code. _exit also skips the destructors and exit handlers that belong to the
            // parent.
            if (!WriteM4A(&info)) _exit(10);
            if (CloseM4A(info.handle)) _exit(11);
            if (file.Read() != image) _exit(12);
            setrlimit(RLIMIT_FSIZE, &limit);
            if (!CloseM4A(info.handle)) _exit(13);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0) << "step that failed: " << WEXITSTATUS(status);

        ByteVector saved = file.Read();
        ByteVector expected = reference.Read();
        ASSERT_EQ(saved.size(), expected.size());
        // The two saves may fall in different seconds, so the time is taken from the saved file
        // before comparing.
        long timeOffset = MovieModificationTimeOffset(saved);
        for (int i = 0; i < 4; i++) expected[size_t(timeOffset) + i] = saved[size_t(timeOffset) + i];
        EXPECT_EQ(saved, expected);
    }
}

// A hint track has no track object: its atoms, statistics and descriptions come
// back as they were read.
TEST(Save, HintTrackComesBackUnchanged) {
    SyntheticFile synthetic = SavableFile(MovieLayout::MovieLast);
    SyntheticTrack hint;
    hint.trackId = 2;
    hint.handler = "hint";
    hint.timeScale = 90000;
    hint.sampleSizes = {40, 44};
    // One entry covers both samples, each lasting 3000 ticks.
    hint.timeToSample = {{2, 3000}};
    synthetic.tracks.push_back(hint);
    ByteVector image = BuildFile(synthetic);
    TempFile file(image);
    size_t movieStart = size_t(TopLevelOffset(image, "moov"));

    clinic_info_t info{};
    info.file_name = file.CPath();
    ASSERT_TRUE(ReadM4A(&info));
    EXPECT_EQ(info.track_count, 2);
    EXPECT_EQ(info.audio_track, 1);
    ASSERT_TRUE(CloseM4A(info.handle));

    uint32_t before = MovieTimeNow();
    ASSERT_TRUE(WriteAndClose(file));
    uint32_t after = MovieTimeNow();
    ByteVector saved = file.Read();
    // The 8 skipped bytes are the empty "mdat" in front of the movie atom.
    ExpectSameMovieButTime(Slice(image, movieStart, image.size()), Slice(saved, movieStart + 8, saved.size()), before,
                           after);
}

TEST(Save, FragmentedFileFromFfmpegIsReadButNotModified) {
    ByteVector image = ReadFileBytes(FixturePath("fragmented.m4a"));
    TempFile file(image);
    uint16_t code = 0;
    EXPECT_FALSE(WriteAndClose(file, &code));
    // The same code as for the crafted "moof" trailer above.
    EXPECT_EQ(code, 14);
    EXPECT_EQ(file.Read(), image);

    clinic_info_t info{};
    info.file_name = file.CPath();
    ASSERT_TRUE(ReadM4A(&info));
    EXPECT_EQ(info.sample_rate, 44100u);
    EXPECT_EQ(info.channels, 2);
    EXPECT_TRUE(CloseM4A(info.handle));
}
