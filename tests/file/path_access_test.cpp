// Property access by path on a loaded file: the setters and their read-only
// guard, track addressing by ID, and building atom paths.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "SyntheticMovie.h"
#include "atoms/M4AAtom.h"
#include "file/M4AFile.h"
#include "properties/M4AError.h"
#include "properties/M4AProperty.h"
#include "tracks/M4AStreamSummary.h"

namespace {

// Two tracks whose IDs run against their positions: the first trak has ID 2.
ByteVector TwoTrackFile() {
    SyntheticFile synthetic;
    // The copy is made before either ID is set, so the two tracks differ only in their IDs.
    synthetic.tracks.push_back(synthetic.tracks[0]);
    synthetic.tracks[0].trackId = 2;
    synthetic.tracks[1].trackId = 1;
    return BuildFile(synthetic);
}

// Keeps an image on disk and a file object open on it for one test. Callers check opened before
// using file.
class OpenedFile {
public:
    // Members are initialized in declaration order, so file exists before temp, but the open
    // happens in the body, when the temporary file is already written.
    OpenedFile(const ByteVector& image, bool forModification) : temp(image) {
        M4AStreamSummary summary;
        opened = forModification ? file.OpenForModify(temp.CPath(), false, &summary)
                                 : file.OpenForRead(temp.CPath(), &summary);
    }
    // The stream is closed in the destructor body, before temp is destroyed, so the file is no
    // longer open when its holder goes.
    ~OpenedFile() { file.CloseStream(); }
    M4AFile file;
    bool opened = false;

private:
    TempFile temp;
};

// The error code an action leaves, and whether it raised.
struct Outcome {
    bool raised;
    uint16_t code;
};

Outcome Attempt(M4AFile& file, const std::function<void()>& action) {
    // Clearing the code first means that whatever is reported afterwards comes from this action
    // and not from an earlier one.
    file.SetErrorCode(0);
    try {
        action();
    } catch (M4AError* error) {
        // The library throws errors by pointer. The code is copied into the file first, because
        // the error object must not be used after its release.
        file.RecordError(error);
        ReleaseError(error);
        return {true, file.GetErrorCode()};
    }
    return {false, file.GetErrorCode()};
}

uint64_t TimeScale(M4AFile& file) {
    M4AIntegerProperty* scale = AsInteger(file.FindPropertyByPath("moov.mvhd.timeScale"));
    // 0 stands for a property that is absent or not an integer, so a failed lookup cannot pass for
    // the expected 1000 or 600.
    return scale ? scale->GetValue() : 0;
}

}  // namespace

TEST(PathAccess, SettersRefuseReadHandlesAndIgnoreWrongPaths) {
    const uint8_t bytes[] = {1, 2};
    const struct {
        const char* name;
        std::function<void(M4AFile&)> action;
    } setters[] = {
        {"integer", [](M4AFile& f) { f.SetIntegerProperty("moov.mvhd.timeScale", 600); }},
        {"string", [](M4AFile& f) { f.SetStringProperty("moov.trak.mdia.hdlr.name", "x"); }},
        {"bytes", [&](M4AFile& f) { f.SetBytesProperty("moov.mvhd.reserved1", bytes, sizeof(bytes)); }},
    };
    // Each setter gets a path that suits its type, so the refusal with code 16 comes from the read
    // handle and not from the path. The time scale of 1000 afterwards shows that the integer
    // setter changed nothing before it raised.
    OpenedFile reading(TwoTrackFile(), false);
    ASSERT_TRUE(reading.opened);
    for (const auto& setter : setters) {
        Outcome outcome = Attempt(reading.file, [&] { setter.action(reading.file); });
        EXPECT_TRUE(outcome.raised) << setter.name;
        EXPECT_EQ(outcome.code, 16) << setter.name;
    }
    EXPECT_EQ(TimeScale(reading.file), 1000u);

    OpenedFile writing(TwoTrackFile(), true);
    ASSERT_TRUE(writing.opened);
    // The rows share one open file and depend on their order: the first changes 1000 to 600, and
    // the later ones must neither raise nor move it from 600. Text "7" must not turn into the
    // number 7, and entries[99] lies beyond the sample table.
    const struct {
        const char* name;
        std::function<void(M4AFile&)> action;
        uint64_t timeScale;
    } changes[] = {
        {"integer", [](M4AFile& f) { f.SetIntegerProperty("moov.mvhd.timeScale", 600); }, 600},
        {"text into an integer", [](M4AFile& f) { f.SetStringProperty("moov.mvhd.timeScale", "7"); }, 600},
        {"missing path", [](M4AFile& f) { f.SetIntegerProperty("moov.mvhd.nothing", 7); }, 600},
        {"row out of range", [](M4AFile& f) { f.SetIntegerProperty("moov.trak.mdia.minf.stbl.stsz.entries[99].sampleSize", 7); },
         600},
    };
    for (const auto& change : changes) {
        Outcome outcome = Attempt(writing.file, [&] { change.action(writing.file); });
        EXPECT_FALSE(outcome.raised) << change.name;
        EXPECT_EQ(TimeScale(writing.file), change.timeScale) << change.name;
    }
}

TEST(PathAccess, TracksAreAddressedByTheirIds) {
    OpenedFile opened(TwoTrackFile(), false);
    ASSERT_TRUE(opened.opened);
    M4AFile& file = opened.file;
    // ID 2 sits at index 0 and ID 1 at index 1, so a lookup that confused ID with position would
    // give a different path here.
    EXPECT_STREQ(file.MakeTrackPath(2, "tkhd.trackId"), "moov.trak[0].tkhd.trackId");
    // A null property name yields the path of the trak alone, with no trailing dot.
    EXPECT_STREQ(file.MakeTrackPath(1, nullptr), "moov.trak[1]");
    EXPECT_EQ(file.GetTrackIntegerProperty(1, "tkhd.trackId"), 1u);
    EXPECT_EQ(file.GetTrackIntegerProperty(2, "tkhd.trackId"), 2u);
    // Neither 0 nor 7 is the ID of a track in the file, and both must raise with code 13 instead
    // of yielding a path.
    for (uint32_t missing : {0u, 7u}) {
        Outcome outcome = Attempt(file, [&] { file.MakeTrackPath(missing, "tkhd"); });
        EXPECT_TRUE(outcome.raised) << missing;
        EXPECT_EQ(outcome.code, 13) << missing;
    }
}

TEST(PathAccess, MakeAtomPathCreatesOnlyWhatIsMissing) {
    OpenedFile opened(TwoTrackFile(), true);
    ASSERT_TRUE(opened.opened);
    M4AFile& file = opened.file;
    M4AAtom* movie = file.FindAtomByPath("moov");
    ASSERT_NE(movie, nullptr);
    // Counted before anything is made: building udta.meta adds one child to moov, the udta, since
    // meta goes inside it.
    uint32_t children = movie->GetChildAtomCount();
    M4AAtom* meta = file.MakeAtomPath(movie, "udta.meta");
    ASSERT_NE(meta, nullptr);
    EXPECT_TRUE(meta->IsType("meta"));
    EXPECT_EQ(movie->GetChildAtomCount(), children + 1);
    // Asking again, from the atom or from its path, must return the very same atom, and the child
    // count must stay at one more than before.
    EXPECT_EQ(file.MakeAtomPath(movie, "udta.meta"), meta);
    EXPECT_EQ(file.MakeAtomPathAt("moov", "udta.meta"), meta);
    EXPECT_EQ(movie->GetChildAtomCount(), children + 1);
    // An empty path and a parent that does not exist both give null, and neither may leave a new
    // atom under moov.
    EXPECT_EQ(file.MakeAtomPath(movie, ""), nullptr);
    EXPECT_EQ(file.MakeAtomPathAt("moov.nothing", "udta"), nullptr);
    EXPECT_EQ(movie->GetChildAtomCount(), children + 1);
}
