// m4a check: faults that other players misread, each with its fix. The layout
// is read by a walk of our own, so that files the engine refuses to load are
// examined too; the items come through the session when the file opens.

#include "m4a.h"
#include "session/CheckAtoms.h"
#include "session/M4ASession.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace m4a {
namespace {

using check::AtomBytes;
using check::AtomSpan;

// A movie atom larger than this is not read into memory; its tables go unchecked.
constexpr uint64_t kLargestMovieExamined = uint64_t(256) << 20;

using FileHandle = std::unique_ptr<FILE, int (*)(FILE*)>;

void Report(std::vector<Finding>& findings, const char* id, std::string message, std::string fix) {
    findings.push_back(Finding{id, std::move(message), std::move(fix)});
}

std::string Quoted(const std::string& type) { return "\"" + DisplayType(type) + "\""; }

// A plain "s" is appended, so 1 gives "1 chunk" while 0 and 2 give "0 chunks" and "2 chunks". Pass
// only nouns that form their plural this way.
std::string Counted(uint64_t count, const std::string& thing) {
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

// Opens a regular file for reading; a FIFO or a directory is refused before
// anything could block on it.
FileHandle OpenForCheck(const std::string& path, uint64_t& size) {
    // stat follows symbolic links, so a link to a regular file is accepted. The type is tested
    // before fopen because opening a FIFO for reading waits for a writer. size is set only when an
    // open file is returned; every refusal throws instead.
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        throw Error(M4A_ERROR_OPEN_FAILED, path + ": cannot open: " + std::strerror(errno));
    if (S_ISDIR(status.st_mode)) throw Error(kErrorNotRegularFile, path + ": is a directory, not a file");
    if (!S_ISREG(status.st_mode)) throw Error(kErrorNotRegularFile, path + ": not a regular file");
    FileHandle file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) throw Error(M4A_ERROR_OPEN_FAILED, path + ": cannot open: " + std::strerror(errno));
    size = uint64_t(status.st_size);
    return file;
}

// The source borrows the handle, so the file must stay open for as long as the source is used.
// Each call seeks to an absolute offset first, so calls may come in any order, and a short read
// counts as a failure.
check::ByteSource FileSource(FILE* file) {
    return [file](uint64_t offset, uint8_t* out, size_t size) {
        return fseeko(file, off_t(offset), SEEK_SET) == 0 && std::fread(out, 1, size, file) == size;
    };
}

// Null means that the movie is too large or could not be read whole; CheckStructure then returns
// the layout findings alone. The atom's file offset is passed on as the base, so spans found in
// the file stay valid for the copy in memory.
std::unique_ptr<AtomBytes> ReadAtom(FILE* file, const AtomSpan& atom) {
    if (atom.size > kLargestMovieExamined) return nullptr;
    std::vector<uint8_t> bytes(size_t(atom.size));
    if (!FileSource(file)(atom.offset, bytes.data(), bytes.size())) return nullptr;
    return std::make_unique<AtomBytes>(std::move(bytes), atom.offset);
}

// Needs only the top-level spans, so it still works when the movie atom itself cannot be read.
// With several movie atoms, the first one is compared with the media.
void CheckLayout(const std::vector<AtomSpan>& atoms, std::vector<Finding>& findings) {
    std::vector<AtomSpan> movies = check::OfType(atoms, "moov");
    if (movies.size() > 1)
        Report(findings, "several-moov",
               "the file holds " + Counted(movies.size(), "movie atom") +
                   " (\"moov\"); players disagree on which one counts",
               "remux the file into a new one with a single movie atom");
    if (movies.empty()) return;
    for (const AtomSpan& media : check::OfType(atoms, "mdat")) {
        if (media.BodySize() == 0) continue;  // an empty placeholder holds no media
        if (movies.front().offset > media.offset)
            Report(findings, "moov-after-mdat",
                   "the movie atom (\"moov\") comes after the media (\"mdat\"); players that stream "
                   "the file must read all of it before they can start",
                   "run m4a optimize");
        // The first "mdat" with a body settles the order: a movie before it also precedes all
        // later ones, and a movie after it needs just one finding.
        return;
    }
}

// The entries of a table atom: the count sits countOffset bytes into the
// body, the entries follow it. A count larger than the atom holds is cut to fit.
std::vector<uint64_t> ReadTable(const AtomBytes& movie, const AtomSpan& table, uint64_t countOffset, size_t width,
                                size_t fieldsPerEntry) {
    uint64_t count = 0;
    // The body must hold the count itself. This test also keeps the subtraction from End() below
    // from wrapping around.
    if (table.BodySize() < countOffset + 4 || !movie.ReadUInt(table.BodyOffset() + countOffset, 4, count)) return {};
    uint64_t first = table.BodyOffset() + countOffset + 4;
    // Cutting the count before the vector is allocated ties its size to the atom, not to a number
    // stored in the file. For example, a count of 5 with 40 bytes left and entries of three 4-byte
    // fields becomes 40 / 12 = 3 whole entries, so 9 numbers are returned in one flat list.
    count = std::min(count, (table.End() - first) / (width * fieldsPerEntry)) * fieldsPerEntry;
    std::vector<uint64_t> entries(count);
    for (uint64_t i = 0; i < count; ++i) movie.ReadUInt(first + i * width, width, entries[i]);
    return entries;
}

// How many samples each chunk holds and how large they are, from "stsc" and "stsz".
class ChunkSizes {
public:
    ChunkSizes(const AtomBytes& movie, const AtomSpan& sampleTable) {
        AtomSpan sizes, chunks;
        // Both tables must be found and the common size read, or known stays false and Next
        // returns 0 for each chunk. The chunk offsets themselves can still be checked then.
        known = movie.Find(sampleTable, {"stsz"}, sizes) && movie.Find(sampleTable, {"stsc"}, chunks) &&
                movie.ReadUInt(sizes.BodyOffset() + 4, 4, uniformSize);
        if (!known) return;
        // A common size of 0 means that "stsz" stores one size per sample. Its body has version
        // and flags, the common size at byte 4 and the count at byte 8.
        if (uniformSize == 0) sampleSizes = ReadTable(movie, sizes, 8, 4, 1);
        runs = ReadTable(movie, chunks, 4, 4, 3);  // first chunk, samples per chunk, description
    }

    // The bytes of the next chunk (chunks are asked for in order); 0 when unknown.
    uint64_t Next() {
        // Chunks are numbered from 1 in "stsc", so the counter goes up before it is compared. With
        // runs {1, 10, 1, 4, 5, 1}, chunks 1 to 3 hold 10 samples each; at chunk 4, runs[3] <= 4
        // moves run to 3 and the chunk holds 5. The last run applies to all chunks after it.
        ++chunk;
        while (run + 3 < runs.size() && runs[run + 3] <= chunk) run += 3;
        uint64_t samples = known && run + 1 < runs.size() ? runs[run + 1] : 0;
        uint64_t bytes = 0;
        // sample carries on from one call to the next, which is why chunks must be asked for in
        // order. A sample without a stored size adds 0. Each size comes from a 4-byte field, so
        // the sum ends below 2^48 + 2^32.
        for (uint64_t i = 0; i < samples && bytes < kLargestChunk; ++i, ++sample)
            bytes += uniformSize ? uniformSize : sample < sampleSizes.size() ? sampleSizes[sample] : 0;
        return bytes;
    }

private:
    static constexpr uint64_t kLargestChunk = uint64_t(1) << 48;  // no sum of sizes can overflow past it
    bool known = false;
    uint64_t uniformSize = 0;
    std::vector<uint64_t> sampleSizes;
    std::vector<uint64_t> runs;
    size_t run = 0;
    uint64_t chunk = 0;
    uint64_t sample = 0;
};

// Chunks of one "stco" (4-byte offsets) or "co64" (8-byte offsets) whose
// samples reach past the end of the file.
uint64_t ChunksPastEnd(const AtomBytes& movie, const AtomSpan& sampleTable, const AtomSpan& offsets, size_t width,
                       uint64_t fileSize) {
    // Each offset table gets a fresh ChunkSizes, so that its first entry is matched with chunk 1.
    ChunkSizes sizes(movie, sampleTable);
    uint64_t pastEnd = 0;
    for (uint64_t offset : ReadTable(movie, offsets, 4, width, 1)) {
        // Next must run for every entry, even one whose offset is already past the end, or the
        // chunks after it would be given the wrong sizes.
        uint64_t bytes = sizes.Next();
        // Testing the offset first keeps the subtraction from wrapping, and adding offset and
        // bytes could overflow. In a file of 1000 bytes, a chunk at 900 may hold 100 bytes but not
        // 101. When the size is unknown, bytes is 0 and only the offset decides.
        if (offset >= fileSize || bytes > fileSize - offset) ++pastEnd;
    }
    return pastEnd;
}

void CheckChunkOffsets(const AtomBytes& movie, const AtomSpan& moov, uint64_t fileSize,
                       std::vector<Finding>& findings) {
    std::vector<AtomSpan> tracks = check::OfType(movie.Children(moov), "trak");
    // Tracks are numbered from 1 by their place among all "trak" atoms. One without a sample table
    // is skipped but still takes up its number.
    for (size_t t = 0; t < tracks.size(); ++t) {
        AtomSpan sampleTable;
        if (!movie.Find(tracks[t], {"mdia", "minf", "stbl"}, sampleTable)) continue;
        for (const AtomSpan& table : movie.Children(sampleTable)) {
            // A width of 0 marks a child that is not an offset table; it yields no chunks and so
            // no finding.
            size_t width = table.type == "stco" ? 4 : table.type == "co64" ? 8 : 0;
            uint64_t pastEnd = width ? ChunksPastEnd(movie, sampleTable, table, width, fileSize) : 0;
            if (pastEnd == 0) continue;
            Report(findings, "chunk-past-end",
                   "track " + std::to_string(t + 1) + ": " + Counted(pastEnd, "chunk") + " (" +
                       Quoted(table.type) + ") reaching past the end of the file (" + std::to_string(fileSize) +
                       " bytes); the file is cut short or its offsets are wrong",
                   "get a complete copy of the file; missing media cannot be restored");
        }
    }
}

void CheckHandler(const AtomBytes& movie, const AtomSpan& moov, std::vector<Finding>& findings) {
    AtomSpan meta, handler, list;
    if (!movie.Find(moov, {"udta", "meta"}, meta)) return;
    if (!movie.Find(meta, {"hdlr"}, handler) || !movie.Find(meta, {"ilst"}, list)) return;
    // The handler type follows 4 bytes of version and flags and 4 more bytes in the "hdlr" body.
    std::string handlerType = movie.ReadType(handler.BodyOffset() + 8);
    // Four zero bytes are accepted as well as "mdir". The string is built from a length because a
    // literal would end at its first zero byte.
    if (handlerType == "mdir" || handlerType == std::string(4, '\0')) return;
    size_t itemCount = movie.Children(list).size();
    if (itemCount == 0) return;
    Report(findings, "foreign-handler",
           Counted(itemCount, "item") + " under a \"meta\" whose handler is " +
               Quoted(handlerType) + ", not \"mdir\"; most players ignore them and m4a cannot add items there",
           "remux the file without keyed metadata, then tag it again");
}

// The bytes {0x01, 0x02} give 1 * 256 + 2 = 258, and an empty list gives 0. Beyond eight bytes,
// the earliest ones are shifted out.
uint64_t BigEndianValue(const std::vector<uint8_t>& bytes) {
    uint64_t value = 0;
    for (uint8_t byte : bytes) value = value << 8 | byte;
    return value;
}

std::string SetCommand(const Item& item, const std::string& value) {
    std::string name = item.friendlyName.empty() ? DisplayType(item.key.type) : item.friendlyName;
    return "m4a set FILE " + name + "=" + value;
}

void CheckTrackNumber(const Item& item, const Value& value, std::vector<Finding>& findings) {
    const std::vector<uint8_t>& bytes = value.raw.bytes;
    if (bytes.size() == 8) return;
    // The pair stays a placeholder for the user to fill in unless both numbers are present, which
    // takes 6 bytes. {0, 0, 0, 3, 0, 12} gives "3/12".
    std::string pair = "N/T";
    if (bytes.size() >= 6)
        pair = std::to_string(bytes[2] << 8 | bytes[3]) + "/" + std::to_string(bytes[4] << 8 | bytes[5]);
    Report(findings, "short-trkn",
           "\"trkn\" holds " + std::to_string(bytes.size()) +
               " bytes instead of 8; some players then show no track number",
           "write it again in 8 bytes: " + SetCommand(item, pair));
}

// The suggested command uses the value of all the bytes, not just the first. A "stik" stored as
// {0, 2} reads as 0 from its first byte, but the fix proposes 2.
void CheckOneByteItem(const Item& item, const Value& value, std::vector<Finding>& findings) {
    const std::vector<uint8_t>& bytes = value.raw.bytes;
    if (bytes.size() == 1) return;
    Report(findings, item.key.type == "rtng" ? "wide-rtng" : "wide-stik",
           Quoted(item.key.type) + " holds " + std::to_string(bytes.size()) +
               " bytes instead of 1; players read the first byte and see a different value",
           "write it again in one byte: " + SetCommand(item, std::to_string(BigEndianValue(bytes))));
}

// The text of the value goes into the command when there is one; otherwise NAME is left for the
// user to replace.
void CheckGenreNumber(const Item& item, const Value& value, std::vector<Finding>& findings) {
    if (value.raw.indicator == kIndicatorImplicit) return;
    Report(findings, "gnre-indicator",
           "\"gnre\" has type indicator " + std::to_string(value.raw.indicator) +
               " instead of 0; players that check it show no genre",
           "store the genre as text: " + SetCommand(item, value.text.empty() ? "NAME" : value.text));
}

uint32_t IndicatorOfFormat(PictureFormat format) {
    switch (format) {
        case PictureFormat::Jpeg: return kIndicatorJpeg;
        case PictureFormat::Png: return kIndicatorPng;
        case PictureFormat::Bmp: return kIndicatorBmp;
        default: return kIndicatorImplicit;
    }
}

// The format is detected from the picture bytes, and the stored indicator is then held against it.
// An unknown format returns early, since no indicator could be matched to it.
void CheckPicture(size_t index, const Value& value, std::vector<Finding>& findings) {
    PictureFormat shown = DetectPictureFormat(value.raw.bytes);
    std::string position = std::to_string(index);
    std::string picture = "picture " + position;
    if (shown == PictureFormat::Unknown) {
        Report(findings, "picture-indicator", picture + ": its bytes are neither JPEG, PNG nor BMP",
               "remove it: m4a cover FILE remove " + position);
        return;
    }
    if (value.raw.indicator == IndicatorOfFormat(shown)) return;
    // The order of the suggested commands matters: the picture is extracted before it is removed,
    // and --index puts it back in its old position.
    Report(findings, "picture-indicator",
           picture + ": type indicator " + std::to_string(value.raw.indicator) + " does not match its " +
               PictureFormatName(shown) + " bytes (" + std::to_string(IndicatorOfFormat(shown)) +
               "); some players ignore it",
           "store it again: m4a cover FILE extract --index " + position + " OUT, m4a cover FILE remove " +
               position + ", m4a cover FILE add OUT --index " + position);
}

// Every value of an item is checked, so one item can give several findings. The index passed for
// pictures counts from 0 and appears unchanged in the suggested cover commands.
void CheckItem(const Item& item, std::vector<Finding>& findings) {
    const std::string& type = item.key.type;
    for (size_t i = 0; i < item.values.size(); ++i) {
        const Value& value = item.values[i];
        if (type == "trkn") CheckTrackNumber(item, value, findings);
        if (type == "rtng" || type == "stik") CheckOneByteItem(item, value, findings);
        if (type == "gnre") CheckGenreNumber(item, value, findings);
        if (type == "covr") CheckPicture(i, value, findings);
    }
}

// The layout of the file, read without the engine: top-level atoms and the
// first movie atom.
std::vector<Finding> CheckStructure(const std::string& path) {
    uint64_t fileSize = 0;
    FileHandle file = OpenForCheck(path, fileSize);
    std::vector<AtomSpan> atoms = check::ListAtoms(FileSource(file.get()), 0, fileSize);
    std::vector<Finding> findings;
    CheckLayout(atoms, findings);
    std::vector<AtomSpan> movies = check::OfType(atoms, "moov");
    if (movies.empty()) return findings;
    // With several movie atoms, only the tables of the first are examined; CheckLayout has already
    // reported the surplus.
    std::unique_ptr<AtomBytes> movie = ReadAtom(file.get(), movies.front());
    if (!movie) return findings;
    AtomSpan moov = movies.front();
    CheckChunkOffsets(*movie, moov, fileSize, findings);
    CheckHandler(*movie, moov, findings);
    return findings;
}

}  // namespace

// The structure check comes first so that its findings exist before the engine can refuse the
// file. A path that cannot be opened or is not a regular file throws there, before any session is
// tried.
std::vector<Finding> Check(const std::string& path) {
    std::vector<Finding> findings = CheckStructure(path);
    std::unique_ptr<Session> session;
    try {
        session = Session::Open(path, OpenMode::Read);
    } catch (const Error&) {
        // The layout faults found explain why the file does not open.
        if (!findings.empty()) return findings;
        // With no finding to explain the refusal, the engine's own error goes on to the caller.
        throw;
    }
    for (const Item& item : session->Items()) CheckItem(item, findings);
    return findings;
}

}  // namespace m4a
