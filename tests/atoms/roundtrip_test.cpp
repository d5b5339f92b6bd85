// Loading a movie atom and writing it back gives the bytes it was read from,
// except for the few normalisations the writer makes on purpose.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TreeIO.h"

namespace {

ByteVector MovieBytesAfterRoundTrip(const ByteVector& image, Capture into = Capture::File) {
    LoadedTree tree(image);
    M4AAtom* movie = tree.Find("moov");
    if (!movie) return {};
    return WriteAtomBytes(tree.File(), movie, into);
}

// Every MPEG-4 file among the fixtures and the saved fixtures.
std::vector<std::string> MovieFixtures() {
    std::vector<std::string> paths;
    for (const char* directory : {"", "saved"}) {
        for (const auto& entry : std::filesystem::directory_iterator(FixturePath(directory))) {
            std::string extension = entry.path().extension().string();
            if (extension == ".m4a" || extension == ".mp4") paths.push_back(entry.path().string());
        }
    }
    return paths;
}

}  // namespace

// Written back into memory, as a save serialises it, and through a file stream,
// with its sample tables still unread in the file either way.
TEST(RoundTrip, RealFilesComeBackByteForByte) {
    // ffmpeg writes descriptor lengths in the four-byte form, NUL-terminated
    // handler names and consistent counts, so none of the normalisations applies;
    // the saved fixtures are this library's own output.
    const std::pair<Capture, const char*> ways[] = {{Capture::Memory, "in memory"}, {Capture::File, "in a file"}};
    std::vector<std::string> fixtures = MovieFixtures();
    ASSERT_FALSE(fixtures.empty());
    for (const std::string& fixture : fixtures) {
        ByteVector image = ReadFileBytes(fixture);
        ByteVector movie = TopLevelAtomBytes(image, "moov");
        ASSERT_FALSE(movie.empty()) << fixture;
        for (const auto& [into, way] : ways) EXPECT_EQ(MovieBytesAfterRoundTrip(image, into), movie) << fixture << " " << way;
    }
}

TEST(RoundTrip, IntendedNormalisations) {
    struct Case {
        const char* name;
        ByteVector atomRead;     // a child of the movie atom as found in the file
        ByteVector atomWritten;  // the same child as written back
    };
    AtomBuilder shortLength, longLength;
    // An initial object descriptor with a one-byte length comes back with four.
    shortLength.Begin("iods").VersionFlags(0, 0).U8(0x10).U8(7).U16(0x004F).U8(0xFF).U8(0xFF).U8(0x29).U8(0xFF)
        .U8(0xFF).End();
    longLength.Begin("iods").VersionFlags(0, 0).U8(0x10).U8(0x80).U8(0x80).U8(0x80).U8(7).U16(0x004F).U8(0xFF)
        .U8(0xFF).U8(0x29).U8(0xFF).U8(0xFF).End();

    auto track = [](bool countedName, uint32_t referenceCount) {
        AtomBuilder b;
        b.Begin("trak").Begin("mdia").Begin("hdlr").VersionFlags(0, 0).U32(0).Str("soun").Zeros(12);
        if (countedName) {
            b.U8(5).Str("Sound");
        } else {
            b.Str("Sound").U8(0);
        }
        b.End().Begin("minf").Begin("dinf").Begin("dref").VersionFlags(0, 0).U32(referenceCount);
        b.Begin("url ").VersionFlags(0, 1).End().End().End().End().End().End();
        return b.Bytes();
    };
    // A sound description of version 1 carries 16 bytes before its "esds"; they
    // do not form a child that fits, so they and the rest are kept as they are.
    AtomBuilder soundV1;
    soundV1.Begin("trak").Begin("mdia").Begin("minf").Begin("stbl").Begin("stsd").VersionFlags(0, 0).U32(1);
    soundV1.Begin("mp4a").Zeros(6).U16(1).U16(1).Zeros(6).U16(2).U16(16).Zeros(4).U16(44100).U16(0);
    soundV1.U32(1024).U32(1536).U32(2).U32(2);
    soundV1.Begin("esds").VersionFlags(0, 0).U8(0x03).U8(5).U16(0).U8(0).U8(0x06).U8(1).U8(2).End();
    soundV1.End().End().End().End().End().End();
    const Case cases[] = {
        {"sound description version 1", soundV1.Bytes(), soundV1.Bytes()},
        {"descriptor length", shortLength.Bytes(), longLength.Bytes()},
        {"counted handler name", track(true, 1), track(false, 1)},
        {"data reference count", track(false, 3), track(false, 1)},
    };
    for (const Case& c : cases) {
        AtomBuilder read, written;
        read.Begin("moov").Raw(c.atomRead).End();
        written.Begin("moov").Raw(c.atomWritten).End();
        EXPECT_EQ(MovieBytesAfterRoundTrip(read.Bytes()), written.Bytes()) << c.name;
    }
}
