// Layout optimization: a new file with the file type atom, the movie atom and the
// user data first, then one media data atom holding every chunk in playing
// order. The new file is made beside the source (the file a symbolic link
// names), unnamed until it is complete, and replaces the source in a single
// rename: the source's name always holds either the old file or the complete
// new one, and a killed process leaves no partial copy behind.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>

#include "../atoms/M4AAtom.h"
#include "../platform/Platform.h"
#include "../tracks/M4ATrack.h"
#include "M4AFile.h"

namespace {

// Large writes keep the copy close to the speed of a plain file copy. The source
// keeps its small default buffer: its chunks may be read from scattered places.
constexpr size_t kOutputBufferSize = size_t(1) << 20;

bool HasTopLevelAtom(M4AAtom* root, const char* type) {
    for (uint32_t i = 0; i < root->GetChildAtomCount(); i++) {
        if (root->GetChildAtom(i)->IsType(type)) return true;
    }
    return false;
}

bool IsHintTrak(M4AAtom* trak) {
    uint32_t row = 0;
    M4AStringProperty* handler = AsString(FindPropertyAt(trak, "trak.mdia.hdlr.handlerType", &row));
    const char* type = handler ? handler->GetValue(row) : nullptr;
    return type && strcmp(type, "hint") == 0;
}

// True when path names the very file open on the descriptor: writing there
// would destroy the source while it is being read.
bool IsSameFile(const char* path, int descriptor) {
    struct stat named {}, open {};
    if (stat(path, &named) != 0 || fstat(descriptor, &open) != 0) return false;
    return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// One block reused for every chunk, grown to the largest chunk met.
class ChunkBuffer {
public:
    ~ChunkBuffer() { M4AFree(block); }
    uint8_t* Reserve(uint32_t size) {
        if (size > capacity) {
            block = static_cast<uint8_t*>(M4ARealloc(block, size));
            capacity = size;
        }
        return block;
    }

private:
    uint8_t* block = nullptr;
    uint32_t capacity = 0;
};

// One track's progress through its chunks during the copy.
struct ChunkWalk {
    M4ATrack* track;
    uint32_t listPosition;
    uint32_t next;
    uint32_t count;
    uint64_t nextTime;
    M4ATrack::Cursor cursor;
};

// Earliest chunk first; on equal times the track earlier in the list.
struct StartsLater {
    bool operator()(const ChunkWalk* left, const ChunkWalk* right) const {
        if (left->nextTime != right->nextTime) return left->nextTime > right->nextTime;
        return left->listPosition > right->listPosition;
    }
};

// Every trak whose chunks move: those with a track object, and the hint traks,
// which get a view of their own here.
std::vector<M4ATrack*> TracksWithChunks(M4AFile& file, std::vector<std::unique_ptr<M4ATrack>>& hintViews) {
    std::unordered_map<const M4AAtom*, M4ATrack*> trackOfTrak;
    for (uint32_t i = 0; i < file.GetTrackCount(); i++) {
        if (M4ATrack* track = file.GetTrack(i)) trackOfTrak.emplace(track->GetTrakAtom(), track);
    }
    std::vector<M4ATrack*> found;
    for (M4AAtom* trak : file.GetTrakAtoms()) {
        auto known = trackOfTrak.find(trak);
        M4ATrack* track = known != trackOfTrak.end() ? known->second : nullptr;
        if (!track && IsHintTrak(trak)) {
            hintViews.emplace_back(std::make_unique<M4ATrack>(&file, trak));
            track = hintViews.back().get();
        }
        if (track) found.push_back(track);
    }
    return found;
}

// Opens the source and loads it; false for the early stops, which write nothing.
bool LoadSource(M4AFile& file, const char* path) {
    file.SetFileName(path);
    file.SetMode('r');
    if (!file.Open("rb")) return false;
    file.LoadAtomTree();
    // A fragmented file keeps media that no track table describes, and its movie
    // atom is already in front.
    return file.GetErrorCode() == kErrorNone && file.CheckMovieHeader() && !HasTopLevelAtom(file.GetRootAtom(), "moof");
}

// The new file, in the directory a destination names, else beside the source.
bool CreateNewFile(M4AFile& file, const char* destination, const std::string& target, ReplacementFile& newFile) {
    bool created = !(destination && IsSameFile(destination, file.GetDescriptor())) &&
                   newFile.Create(DirectoryOf(destination ? destination : target.c_str()));
    if (!created) file.SetErrorCode(kErrorOpenFailed);
    return created;
}

// The new file's whole contents, with the source's owner, group and mode.
void WriteOptimizedFile(M4AFile& file, DescriptorStream& source, FILE* output, bool padded) {
    FileStream destination(output, false);
    ScopedStream writing(file, destination);
    file.SetMode('w');
    file.SetIntegerProperty("moov.mvhd.modificationTime", GetMp4Time());
    M4ARootAtom* root = file.GetRootAtom();
    root->BeginOptimizedWrite(padded);
    file.CopyMediaInterleaved(source, destination);
    root->FinishOptimizedWrite();
    if (!destination.Flush()) ThrowError("cannot write the new file: %s", strerror(errno));
    CopyOwnerAndMode(source.Descriptor(), destination.Descriptor());
}

}  // namespace

void M4AFile::ReplaceFile(ReplacementFile& newFile, const std::string& sourcePath) {
    if (newFile.Replace(sourcePath)) return;
    ThrowCodedError(kErrorReplaceFailed, "%s: the new file cannot take its place: %s", sourcePath.c_str(),
                    strerror(errno));
}

void M4AFile::Optimize(const char* source, const char* destination, bool padded) {
    std::string target = ResolveLinks(source);
    // Declared first, so that the new file's stream is closed before its buffer goes.
    std::vector<char> outputBuffer;
    ReplacementFile newFile;
    if (!LoadSource(*this, target.c_str()) || !CreateNewFile(*this, destination, target, newFile)) {
        CloseStream();
        return;
    }
    outputBuffer.resize(kOutputBufferSize);
    setvbuf(newFile.Stream(), outputBuffer.data(), _IOFBF, outputBuffer.size());
    try {
        WriteOptimizedFile(*this, *file, newFile.Stream(), padded);
    } catch (...) {
        CloseStream();
        throw;
    }
    CloseStream();
    ReplaceFile(newFile, target);
}

// Every chunk of every track, hint tracks included, goes into the new media data
// in order of its start time on the movie's time line.
void M4AFile::CopyMediaInterleaved(ByteStream& source, ByteStream& destination) {
    ScopedStream writing(*this, destination);
    std::vector<std::unique_ptr<M4ATrack>> hintViews;
    std::vector<ChunkWalk> walks;
    for (M4ATrack* track : TracksWithChunks(*this, hintViews)) {
        walks.push_back({track, uint32_t(walks.size()), 1, track->GetChunkCount(), 0, {}});
    }

    uint32_t movieScale = uint32_t(movieTimeScale->GetValue());
    auto timeOfNextChunk = [movieScale](ChunkWalk& walk) {
        uint64_t start = walk.track->GetChunkTime(walk.next, walk.cursor);
        return ConvertTimeScale(start, walk.track->GetTimeScale(), movieScale);
    };
    std::priority_queue<ChunkWalk*, std::vector<ChunkWalk*>, StartsLater> pending;
    for (ChunkWalk& walk : walks) {
        if (walk.count == 0) continue;
        walk.nextTime = timeOfNextChunk(walk);
        pending.push(&walk);
    }

    uint64_t sourceSize = 0;
    if (!source.GetSize(&sourceSize)) ThrowError("cannot read the size of the file: %s", strerror(errno));
    ChunkBuffer buffer;
    while (!pending.empty()) {
        ChunkWalk& walk = *pending.top();
        pending.pop();
        uint32_t size = walk.track->GetChunkSize(walk.next, walk.cursor);
        uint64_t offset = walk.track->GetChunkOffset(walk.next);
        if (offset > sourceSize || size > sourceSize - offset)
            ThrowError("chunk %u of track %u: %u bytes at offset %" PRIu64 " lie past the end of the file", walk.next,
                       walk.track->GetTrackId(), size, offset);
        uint8_t* bytes = buffer.Reserve(size);
        ReadSourceBytes(source, offset, bytes, size);
        walk.track->WriteChunk(walk.next, bytes, size);
        if (++walk.next > walk.count) continue;
        walk.nextTime = timeOfNextChunk(walk);
        pending.push(&walk);
    }
}

void M4AFile::ReadSourceBytes(ByteStream& source, uint64_t offset, uint8_t* bytes, uint32_t size) {
    ScopedStream reading(*this, source);
    SetPosition(offset);
    if (size > 0 && ReadBytes(bytes, size) != size)
        ThrowError("cannot read %u bytes of media at offset %" PRIu64, size, offset);
}
