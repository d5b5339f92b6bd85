// Opening, stream information, pictures, saving and optimizing through the
// session, and the errors users meet on the way.

#include "SessionTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <tuple>

#include "SyntheticMovie.h"
#include "m4a.h"

using namespace m4a;

namespace {

// Both pictures are read while the program starts, before a test runs. A missing fixture makes
// ReadFileBytes throw there, which ends the whole program instead of failing one test.
const ByteVector kJpeg = ReadFileBytes(FixturePath("cover.jpg"));
const ByteVector kPng = ReadFileBytes(FixturePath("cover.png"));

// Returns an empty string when the part is found and a sentence otherwise. Comparing the result
// with "" thus prints both texts on failure, which a plain true or false would not.
std::string Contains(const std::string& text, const std::string& part) {
    return text.find(part) == std::string::npos ? "\"" + text + "\" lacks \"" + part + "\"" : "";
}

// A copy of the fixture cut in the middle of its media.
ByteVector Truncated(const char* fixture) {
    ByteVector bytes = ReadFileBytes(FixturePath(fixture));
    bytes.resize(bytes.size() / 2);
    return bytes;
}

TEST(SessionOpen, RefusalsSayWhatFailedAndNameTheFile) {
    TempFile text(Bytes("just some words\n"), ".txt");
    TempFile empty;
    // A ten-byte ID3 header that declares an empty tag, followed by the start of an MPEG audio
    // frame.
    TempFile mp3(ByteVector{0x49, 0x44, 0x33, 3, 0, 0, 0, 0, 0, 0, 0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0}, ".mp3");
    // This fixture has its movie ahead of the media, so half of it still describes a track and
    // only the media is cut short. In tagged.m4a the movie comes last, so the next line's half has
    // lost it altogether.
    TempFile truncated(Truncated("aac-faststart.mp4"));
    TempFile noMovie(Truncated("tagged.m4a"));
    TempFile fragmented(ReadFileBytes(FixturePath("fragmented.m4a")));
    std::string directory = ::testing::TempDir();
    std::string missing = directory + "/no-such-file.m4a";

    struct Case {
        std::string path;
        OpenMode mode;
        int code;
        const char* words;
    };
    // One code can need different words: M4A_ERROR_NO_TRACK reads "not an MP4 file" for foreign
    // data but "truncated or damaged" for an MP4 that lost its movie. The truncated and fragmented
    // files are opened with Modify, as their codes concern what a change would do to the file's
    // end.
    const Case cases[] = {
        {missing, OpenMode::Read, M4A_ERROR_OPEN_FAILED, "No such file"},
        {directory, OpenMode::Read, kErrorNotRegularFile, "is a directory"},
        {text.Path(), OpenMode::Read, M4A_ERROR_NO_TRACK, "not an MP4 file"},
        {empty.Path(), OpenMode::Modify, M4A_ERROR_NO_TRACK, "not an MP4 file"},
        {mp3.Path(), OpenMode::Read, M4A_ERROR_NO_TRACK, "not an MP4 file"},
        {truncated.Path(), OpenMode::Modify, M4A_ERROR_UNSAFE_FILE_END, "truncated"},
        {noMovie.Path(), OpenMode::Read, M4A_ERROR_NO_TRACK, "truncated or damaged"},
        {fragmented.Path(), OpenMode::Modify, M4A_ERROR_FRAGMENTS_AFTER_MOVIE, "fragmented"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Error error = Raised([&] { Session::Open(c.path, c.mode); });
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(Contains(error.what(), c.path), "");
        EXPECT_EQ(Contains(error.what(), c.words), "");
        EXPECT_EQ(DescribeOpenError(c.code).empty(), false);
    }
}

// Offset of the first atom of the type in image: where its type is, less the size field.
size_t OffsetOf(const ByteVector& image, const char* type) {
    std::string bytes = AtomBuilder::AtomType(type);
    // This is a plain byte search, not a walk through the atoms. It gives the right offset only if
    // the four bytes don't turn up earlier as part of some other data.
    auto found = std::search(image.begin(), image.end(), bytes.begin(), bytes.end());
    // An ASSERT macro returns without a value, so it cannot be used in a function that returns an
    // offset.
    EXPECT_NE(found, image.end()) << type;
    return size_t(found - image.begin()) - 4;
}

ByteVector Renamed(ByteVector image, const char* type, const char* newType) {
    // The new type has the same length, so sizes and offsets stay valid and the atom simply stops
    // being found under its old type. The image was passed by value, which leaves the caller's
    // copy as it was.
    std::memcpy(image.data() + OffsetOf(image, type) + 4, newType, 4);
    return image;
}

std::string At(const char* what, size_t offset) { return std::string(what) + " at offset " + std::to_string(offset); }

// Beyond the words of the code, the engine's own: which atom or property
// failed and, where it lies in the file, its offset.
TEST(SessionOpen, FailuresNameTheAtomOrPropertyAndItsOffset) {
    ByteVector movie = BuildFile(SyntheticFile());
    ByteVector faststart = ReadFileBytes(FixturePath("aac-faststart.mp4"));
    ByteVector fragmented = ReadFileBytes(FixturePath("fragmented.m4a"));
    AtomBuilder second;
    // An empty atom is its 8-byte header. As the trailer ends the file, the second movie starts 8
    // bytes before the end of the image.
    second.Begin("moov").End();
    SyntheticFile twoMovies;
    twoMovies.trailer = second.Bytes();
    ByteVector twoMovieImage = BuildFile(twoMovies);
    // An ES descriptor one byte long: its fields run past its end.
    ByteVector overrun = movie;
    // Counted from the start of "esds", 8 bytes of header and 4 of version and flags put the
    // descriptor's tag at 12. Its length takes bytes 13 to 16 and its body starts at 17. Writing 1
    // into the last length byte makes the body one byte long.
    overrun[OffsetOf(movie, "esds") + 16] = 1;
    // The item is the list's first child, its "data" the item's.
    AtomBuilder shortValue;
    // The body of "data" is four bytes here, the type alone without the locale that should follow
    // it. The 8-byte headers of "ilst" and the item put "data" 16 bytes after the start of the
    // list, which is the offset expected below.
    shortValue.Begin("©nam").Begin("data").U32(1).End().End();
    ByteVector shortData = FileWithItems(shortValue.Bytes());
    SyntheticFile zeroScale;
    // The duration is found by dividing by this scale, so 0 has no usable result.
    zeroScale.tracks[0].timeScale = 0;

    struct Case {
        const char* name;
        ByteVector image;
        OpenMode mode;
        int code;
        std::string names;
    };
    // An atom that is missing has no offset of its own. The error then gives the path of the
    // property, or the offset of the track that lacks it, as with the renamed "stsz".
    const Case cases[] = {
        {"text", Bytes("just some words\n"), OpenMode::Read, M4A_ERROR_NO_TRACK, "moov.trak"},
        {"truncated", Truncated("aac-faststart.mp4"), OpenMode::Modify, M4A_ERROR_UNSAFE_FILE_END,
         At("mdat", OffsetOf(faststart, "mdat"))},
        {"fragmented", fragmented, OpenMode::Modify, M4A_ERROR_FRAGMENTS_AFTER_MOVIE,
         At("moof", OffsetOf(fragmented, "moof"))},
        {"two movie atoms", twoMovieImage, OpenMode::Modify, M4A_ERROR_TWO_MOVIE_ATOMS,
         At("moov", twoMovieImage.size() - 8)},
        {"no movie header", Renamed(movie, "mvhd", "xxxx"), OpenMode::Read, M4A_ERROR_NO_MODIFICATION_TIME,
         "moov.mvhd.modificationTime"},
        {"no sample sizes", Renamed(movie, "stsz", "xxxx"), OpenMode::Read, M4A_ERROR_TRACK_BUILD_FAILED,
         At("trak", OffsetOf(movie, "trak")) + ": stsz.sampleSize"},
        {"descriptor overrun", overrun, OpenMode::Read, M4A_ERROR_DESCRIPTOR_OVERRUN,
         "past the end of descriptor 0x03, whose 1-byte body is at offset " +
             std::to_string(OffsetOf(movie, "esds") + 17)},
        {"short value", shortData, OpenMode::Read, M4A_ERROR_ENGINE_FAILURE,
         At("moov.udta.meta.ilst.\xA9nam.data", OffsetOf(shortData, "ilst") + 16)},
        {"time scale 0", BuildFile(zeroScale), OpenMode::Read, M4A_ERROR_ENGINE_FAILURE, "mdhd.timeScale: 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.image);
        Error error = Raised([&] { Session::Open(file.Path(), c.mode); });
        EXPECT_EQ(error.code(), c.code);
        // The path and the general description must come together in this form. The engine's
        // detail is looked for separately, so its place in the message is left open.
        EXPECT_EQ(Contains(error.what(), file.Path() + ": " + DescribeOpenError(c.code)), "");
        EXPECT_EQ(Contains(error.what(), c.names), "");
    }
}

// Opening a FIFO for reading normally waits until someone opens it for writing. The open runs on a
// second thread so that the test can give up after five seconds.
TEST(SessionOpen, FifoFailsAtOnceInsteadOfBlocking) {
    std::string fifo = ::testing::TempDir() + "/session-fifo-" + std::to_string(getpid());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto opening = std::async(std::launch::async, [&] { return Raised([&] { Session::Open(fifo, OpenMode::Read); }).code(); });
    bool finished = opening.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // The future from std::async waits for its thread when destroyed. Without this step a blocked
    // open would hang the test at its end, even after the failure was reported.
    if (!finished) {
        // Unblock the open so the test ends: a writer makes it return.
        FILE* writer = fopen(fifo.c_str(), "w");
        if (writer) fclose(writer);
    }
    // The FIFO is removed before the assertion, which would leave the function and skip the
    // removal.
    unlink(fifo.c_str());
    ASSERT_TRUE(finished) << "opening a FIFO blocked";
    EXPECT_EQ(opening.get(), kErrorNotRegularFile);
}

// This needs an ordinary user: root may write to a file with mode 0444, so the open for
// modification would succeed.
TEST(SessionOpen, ReadOnlyFileOpensForReadingOnly) {
    FixtureCopy file("tagged.m4a");
    ASSERT_EQ(chmod(file.CPath(), 0444), 0);
    Error error = Raised([&] { OpenModify(file.Path()); });
    EXPECT_EQ(error.code(), M4A_ERROR_OPEN_FAILED);
    EXPECT_EQ(Contains(error.what(), file.Path()), "");
    EXPECT_EQ(Contains(error.what(), "read-only"), "");
    EXPECT_NO_THROW(OpenRead(file.Path()));
}

TEST(SessionOpen, ReadHandleRefusesEveryChange) {
    FixtureCopy file("tagged.m4a");
    ByteVector before = file.Read();
    auto session = OpenRead(file.Path());
    // Save is refused even though nothing has changed, so a caller learns of the wrong mode at
    // once.
    const std::function<void()> changes[] = {
        [&] { session->Set(ResolveKey("title"), {Value::Text("No")}); },
        [&] { session->Remove(ResolveKey("title")); },
        [&] { session->Clear(); },
        [&] { session->AddPicture(kPng); },
        [&] { session->RemovePicture(0); },
        [&] { session->Save(); },
    };
    for (const auto& change : changes) {
        Error error = Raised(change);
        EXPECT_EQ(error.code(), kErrorReadOnly);
        EXPECT_EQ(Contains(error.what(), file.Path()), "");
    }
    EXPECT_EQ(session->Get(ResolveKey("title")).at(0).text, "Fixture Title");
    // The session is closed before the bytes are compared, so that a write made while closing
    // would show as well.
    session->Close();
    EXPECT_EQ(file.Read(), before);
}

// A tuple lets one EXPECT_EQ compare every listed figure. A field added to StreamInfo is compared
// only once it is added here too.
auto Fields(const StreamInfo& info) {
    return std::make_tuple(info.duration, info.bitrate, info.maxBitrate, info.channels, info.sampleRate,
                           info.sampleCount, info.trackCount, info.audioTrack, info.videoTrack, info.videoCodec,
                           info.objectTypeId, info.audioObjectType, info.fileSize, info.fastStart);
}

// Media data that holds nothing does not decide fast start, in a file opened
// either way.
TEST(SessionInfo, FastStartPassesOverEmptyMediaData) {
    for (const auto& [fixture, movieFirst] : {std::pair{"aac-faststart.mp4", true}, {"aac-44k-stereo.m4a", false}}) {
        SCOPED_TRACE(fixture);
        ByteVector bytes = ReadFileBytes(FixturePath(fixture));
        // An atom starts with its size as four big-endian bytes, so the size of the first atom is
        // also the offset just after it. Bytes 0, 0, 0, 32 would give 32.
        size_t afterFileType = size_t(bytes[0]) << 24 | size_t(bytes[1]) << 16 | size_t(bytes[2]) << 8 | bytes[3];
        const uint8_t emptyMediaData[] = {0, 0, 0, 8, 'm', 'd', 'a', 't'};
        // The empty atom now lies ahead of the movie in both files. Counted as media, it would
        // turn the first result to false. Sample offsets in the movie are not moved along by 8,
        // which doesn't matter here because only Info() is read.
        bytes.insert(bytes.begin() + long(afterFileType), std::begin(emptyMediaData), std::end(emptyMediaData));
        TempFile file(bytes);
        EXPECT_EQ(OpenRead(file.Path())->Info().fastStart, movieFirst);
        EXPECT_EQ(OpenModify(file.Path())->Info().fastStart, movieFirst);
    }
}

TEST(SessionInfo, MatchesTheExportsAndAddsExactFigures) {
    for (const char* fixture : {"aac-44k-stereo.m4a", "aac-faststart.mp4", "video-audio.mp4", "aac-48k-5.1.m4a"}) {
        SCOPED_TRACE(fixture);
        std::string path = FixturePath(fixture);
        clinic_info_t summary{};
        summary.file_name = path.c_str();
        ASSERT_TRUE(ReadM4A(&summary));
        // The handle can be closed at once, since the figures compared below were already copied
        // into the struct.
        CloseM4A(summary.handle);
        StreamInfo read = OpenRead(path)->Info();
        EXPECT_EQ(read.channels, summary.channels);
        EXPECT_EQ(read.sampleRate, summary.sample_rate);
        EXPECT_EQ(read.sampleCount, summary.sample_count);
        EXPECT_EQ(read.bitrate, summary.bitrate);
        EXPECT_EQ(read.maxBitrate, summary.max_bitrate);
        EXPECT_EQ(read.trackCount, summary.track_count);
        EXPECT_EQ(read.audioTrack, summary.audio_track);
        EXPECT_EQ(read.videoTrack, summary.video_track);
        EXPECT_EQ(read.videoCodec, summary.video_codec);
        EXPECT_EQ(read.audioObjectType, summary.audio_object_type);
        // The exports give whole seconds, so the exact duration is cut to whole seconds before
        // comparing. The next check needs fixtures whose length is not a whole number of seconds.
        EXPECT_EQ(uint32_t(read.duration), uint32_t(summary.duration));
        EXPECT_GT(read.duration, summary.duration);  // the fraction the exports drop
        EXPECT_EQ(read.fileSize, ReadFileBytes(path).size());
        EXPECT_EQ(read.fastStart, std::string(fixture) == "aac-faststart.mp4");

        // Opening for modification uses a copy, so the shared fixture stays out of reach. Both
        // ways of opening must agree on each figure, the exact duration included.
        TempFile copy(ReadFileBytes(path));
        EXPECT_EQ(Fields(OpenModify(copy.Path())->Info()), Fields(read)) << "opened for modification";
    }
}

TEST(SessionInfo, DurationIsTheMediaDurationOverItsTimeScale) {
    SyntheticFile movie;
    movie.tracks[0].timeScale = 48000;
    movie.tracks[0].mediaDuration = 72000;
    TempFile file(BuildFile(movie));
    // 72000 / 48000 is 1.5, which a floating-point number holds exactly, so plain equality is
    // right here.
    EXPECT_EQ(OpenRead(file.Path())->Info().duration, 1.5);
}

TEST(SessionPictures, AddReplaceRemoveKeepOrderAndFormat) {
    FixtureCopy file("tagged.m4a");
    {
        auto session = OpenModify(file.Path());
        ASSERT_EQ(session->Pictures().size(), 1u);
        // Starting from the one fixture picture, the list becomes PNG, original; then PNG,
        // original, PNG; then PNG, original, JPEG; and after the removal PNG, JPEG. An index puts
        // the new picture at that place, and without one it goes to the end.
        session->AddPicture(kPng, 0);
        session->AddPicture(kPng);
        session->ReplacePicture(2, kJpeg);
        session->RemovePicture(1);
        const ByteVector notPicture = Bytes("GIF89a not supported");
        Error error = Raised([&] { session->AddPicture(notPicture); });
        EXPECT_EQ(error.code(), kErrorNotPicture);
        EXPECT_EQ(Contains(error.what(), file.Path()), "");
        EXPECT_EQ(Raised([&] { session->ReplacePicture(0, notPicture); }).code(), kErrorNotPicture);
        // Two pictures are left, so index 2 is the first one out of range.
        EXPECT_EQ(Raised([&] { session->RemovePicture(2); }).code(), kErrorNoSuchPicture);
        session->Save();
    }
    std::vector<Picture> pictures = OpenRead(file.Path())->Pictures();
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[0].format, PictureFormat::Png);
    EXPECT_EQ(pictures[0].data, kPng);
    EXPECT_EQ(pictures[1].format, PictureFormat::Jpeg);
    EXPECT_EQ(pictures[1].data, kJpeg);
}

TEST(SessionSave, SessionStaysUsableAcrossSaves) {
    FixtureCopy file("aac-44k-stereo.m4a");
    auto session = OpenModify(file.Path());
    for (const char* title : {"First", "Second", "Third"}) {
        session->Set(ResolveKey("title"), {Value::Text(title)});
        session->Save();
        EXPECT_FALSE(session->Modified());
        EXPECT_EQ(session->Info().fileSize, ReadFileBytes(file.Path()).size());
        // A second handle reads the file while the first is still open for modification, so each
        // title must have reached the disk by the time Save returns.
        EXPECT_EQ(OpenRead(file.Path())->Get(ResolveKey("title")).at(0).text, title);
    }
    session->Close();
    EXPECT_EQ(Raised([&] { session->Items(); }).code(), M4A_ERROR_OPEN_FAILED);
}

// Saved or not, the session ends closed and holds no lock: another handle for
// modification opens at once and reads what was saved.
TEST(SessionSave, SaveWithoutKeepingOpenClosesTheSession) {
    FixtureCopy file("aac-44k-stereo.m4a");
    SaveOptions closing;
    closing.keepOpen = false;
    // The order matters: the first pass writes the title, and the second saves without a change
    // and still expects to read it.
    for (bool change : {true, false}) {
        SCOPED_TRACE(change);
        auto session = OpenModify(file.Path());
        if (change) session->Set(ResolveKey("title"), {Value::Text("Closed")});
        session->Save(closing);
        EXPECT_EQ(Raised([&] { session->Items(); }).code(), M4A_ERROR_OPEN_FAILED);
        EXPECT_EQ(OpenModify(file.Path())->Get(ResolveKey("title")).at(0).text, "Closed");
    }
}

TEST(SessionSave, PreservesModificationTimeWhenAsked) {
    FixtureCopy file("aac-44k-stereo.m4a");
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.CPath(), old, 0), 0);
    for (bool preserve : {true, false}) {
        SCOPED_TRACE(preserve);
        auto session = OpenModify(file.Path());
        // The text differs in each pass, so both saves have something to write. The first pass
        // keeps the old time, which gives the second the same starting point.
        session->Set(ResolveKey("comment"), {Value::Text(preserve ? "kept" : "touched")});
        SaveOptions options;
        options.preserveModificationTime = preserve;
        session->Save(options);
        struct stat status {};
        ASSERT_EQ(stat(file.CPath(), &status), 0);
        EXPECT_EQ(status.st_mtim.tv_sec == 1000000000, preserve);
    }
}

// A save that may not grow the file fails with the file and its times as
// they were; once the limit is lifted the same session saves.
TEST(SessionSave, FailedSaveLeavesTheFileAndCanBeRetried) {
    FixtureCopy file("aac-44k-stereo.m4a");
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.CPath(), old, 0), 0);
    ByteVector before = file.Read();
    // A file size limit holds for the whole process, so it is set in a child and cannot disturb
    // the other tests. The child reports by exit code because assertion failures recorded there
    // never reach the parent.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The default action of this signal ends the process. When it is ignored, a write past the
        // limit fails with an error that Save can report.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        getrlimit(RLIMIT_FSIZE, &limit);
        struct rlimit tight = limit;
        // Four bytes of growth are far too few for 20000 bytes of lyrics. Only the soft limit is
        // lowered, because a process without privileges could not raise the hard limit again.
        tight.rlim_cur = before.size() + 4;
        setrlimit(RLIMIT_FSIZE, &tight);
        auto session = OpenModify(file.Path());
        session->Set(ResolveKey("lyrics"), {Value::Text(std::string(20000, 'x'))});
        SaveOptions options;
        options.preserveModificationTime = true;
        try {
            session->Save(options);
            _exit(10);
        } catch (const Error& error) {
            if (error.code() != kErrorSaveFailed) _exit(11);
            if (std::string(error.what()).find(file.Path()) == std::string::npos) _exit(12);
        }
        struct stat status {};
        if (file.Read() != before || stat(file.CPath(), &status) != 0) _exit(13);
        if (status.st_mtim.tv_sec != 1000000000) _exit(14);
        // The change must still be pending after the failure, or the second save would have
        // nothing to write.
        if (!session->Modified()) _exit(15);
        setrlimit(RLIMIT_FSIZE, &limit);
        session->Save();
        // Leaving by _exit skips destructors. The child's copy of the FixtureCopy therefore
        // doesn't delete the file that the parent is about to read.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "step that failed: " << WEXITSTATUS(status);
    EXPECT_EQ(OpenRead(file.Path())->Get(ResolveKey("lyrics")).at(0).text.size(), 20000u);
}

TEST(SessionSave, DestructorAndCloseDiscardUnsavedChanges) {
    FixtureCopy file("tagged.m4a");
    ByteVector before = file.Read();
    // The session is a temporary that is destroyed at the end of this statement, which tests the
    // destructor. The one below is closed explicitly.
    OpenModify(file.Path())->Set(ResolveKey("title"), {Value::Text("Lost")});
    auto session = OpenModify(file.Path());
    session->Remove(ResolveKey("title"));
    session->Close();
    EXPECT_EQ(file.Read(), before);
}

TEST(SessionOptimize, PutsTheMovieFirstAndKeepsItemsAndPermissions) {
    FixtureCopy file("tagged.m4a");
    ASSERT_EQ(chmod(file.CPath(), 0640), 0);
    // Without this check the test would prove nothing if the fixture already had its movie first.
    ASSERT_FALSE(OpenRead(file.Path())->Info().fastStart);
    Session::Optimize(file.Path());
    auto session = OpenRead(file.Path());
    EXPECT_TRUE(session->Info().fastStart);
    EXPECT_EQ(session->Get(ResolveKey("title")).at(0).text, "Fixture Title");
    struct stat status {};
    ASSERT_EQ(stat(file.CPath(), &status), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(status.st_mode & 0777, 0640u);

    TempFile text(Bytes("not a movie"), ".txt");
    Error error = Raised([&] { Session::Optimize(text.Path()); });
    EXPECT_EQ(error.code(), kErrorOptimizeFailed);
    EXPECT_EQ(Contains(error.what(), "not an MP4 file"), "");
    EXPECT_EQ(text.Read(), Bytes("not a movie"));
}

}  // namespace
