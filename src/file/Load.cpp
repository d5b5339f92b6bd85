// Opening a file: the whole file read into an atom tree, the movie header
// checked, the track list built, and, for modification, the place of the new
// movie atom decided. Nothing is written here: saving does all the writing.

#include <cstdio>
#include <cstring>

#include "../../include/m4a.h"
#include "../atoms/M4AAtom.h"
#include "../properties/BigEndian.h"
#include "../properties/M4APath.h"
#include "../tracks/M4ATrack.h"
#include "M4AFile.h"

namespace {

// Fewer trailing bytes than an atom header cannot hold a truncated atom: they are
// junk that saving may overwrite.
constexpr uint64_t kTrailingBytesTolerated = 8;

// A plain header and nothing else.
constexpr uint64_t kEmptyAtomSize = 8;

}  // namespace

bool M4AFile::OpenForRead(clinic_info_t* info) {
    SetFileName(info->file_name);
    mode = 'r';
    if (!Open("rb")) return false;
    LoadAtomTree();
    if (errorCode != kErrorNone) return false;
    if (!CheckMovieHeader()) return false;
    FillReadSummary(info);
    EndSharedRead();
    return true;
}

bool M4AFile::OpenForModify(clinic_info_t* info) {
    SetFileName(info->file_name);
    mode = 'r';
    if (!Open("rb+")) return false;
    if (info->file_size != 0) {
        errorCode = kErrorWriteTestPassed;
        return true;
    }
    LoadAtomTree();
    if (errorCode != kErrorNone) return false;
    // The movie atom must stay in front of fragments, which the placement would break.
    if (HasFragmentsAfterMovie()) {
        errorCode = kErrorFragmentsAfterMovie;
        return false;
    }
    mode = 'w';
    RecordMovieSpace();
    if (!PlaceMovieAtom()) return false;
    if (!CheckMovieHeader()) return false;
    RememberMovieHeader();
    PlacePlaceholder();
    FillModifySummary(info);
    return true;
}

void M4AFile::LoadAtomTree() {
    SetPosition(0);
    if (rootAtom) {
        errorCode = kErrorTreeAlreadyLoaded;
        return;
    }
    rootAtom = CreateAtom(nullptr, nullptr);
    if (!rootAtom) {
        errorCode = kErrorNoRootAtom;
        return;
    }
    rootAtom->SetFile(this);
    rootAtom->SetStart(0);
    rootAtom->SetEnd(GetSize());
    rootAtom->SetSize(GetSize());
    M4AArenaScope scope(&arena);
    if (errorCode == kErrorNone) rootAtom->Read();
    if (errorCode == kErrorNone) BuildTrackList();
}

std::vector<M4AAtom*> M4AFile::GetTrakAtoms() {
    std::vector<M4AAtom*> traks;
    M4AAtom* movie = FindAtomByPath("moov");
    for (uint32_t i = 0; movie && i < movie->GetChildAtomCount(); i++) {
        M4AAtom* child = movie->GetChildAtom(i);
        if (MatchName(child->GetType(), "trak")) traks.push_back(child);
    }
    return traks;
}

void M4AFile::BuildTrackList() {
    std::vector<M4AAtom*> traks = GetTrakAtoms();
    if (traks.empty()) errorCode = kErrorNoTrack;
    for (M4AAtom* trak : traks) {
        M4AIntegerProperty* trackId = AsInteger(FindPropertyAt(trak, "trak.tkhd.trackId"));
        M4AStringProperty* handler = AsString(FindPropertyAt(trak, "trak.mdia.hdlr.handlerType"));
        if (!trackId || !handler) {
            trackIds.Add(0);
            continue;
        }
        trackIds.Add(uint32_t(trackId->GetValue()));
        const char* handlerType = handler->GetValue();
        if (handlerType && memcmp(handlerType, "hint", 5) == 0) {
            tracks.Add(nullptr);
            continue;
        }
        try {
            M4ATrack* track = new M4ATrack(this, trak);
            tracks.Add(track);
        } catch (M4AError* error) {
            errorCode = kErrorTrackBuildFailed;
            ReleaseError(error);
        }
    }
}

bool M4AFile::CheckMovieHeader() {
    struct Requirement {
        const char* path;
        uint16_t code;
        M4AIntegerProperty** binding;
    };
    const Requirement requirements[] = {
        {"moov.mvhd.modificationTime", kErrorNoModificationTime, nullptr},
        {"moov.mvhd.timeScale", kErrorNoTimeScale, &movieTimeScale},
        {"moov.mvhd.duration", kErrorNoDuration, nullptr},
    };
    for (const Requirement& requirement : requirements) {
        M4AIntegerProperty* property = AsInteger(FindPropertyByPath(requirement.path));
        if (requirement.binding) *requirement.binding = property;
        if (!property) {
            errorCode = requirement.code;
            return false;
        }
    }
    return true;
}

bool M4AFile::HasFragmentsAfterMovie() {
    bool movieSeen = false;
    for (uint32_t i = 0; i < rootAtom->GetChildAtomCount(); i++) {
        M4AAtom* child = rootAtom->GetChildAtom(i);
        if (child->IsType("moov")) movieSeen = true;
        if (movieSeen && child->IsType("moof")) return true;
    }
    return false;
}

// Saving writes an empty "mdat" in front of the movie atom. One that an earlier
// save left there is used again, so that saves in a row add no more of them.
void M4AFile::PlacePlaceholder() {
    uint32_t movieIndex = rootAtom->GetChildAtomCount() - 1;
    M4AAtom* before = movieIndex > 0 ? rootAtom->GetChildAtom(movieIndex - 1) : nullptr;
    if (before && before->IsType("mdat") && before->GetEnd() - before->GetStart() == kEmptyAtomSize) {
        writePosition = before->GetStart();
        return;
    }
    CreateChildAtom(rootAtom, "mdat", movieIndex);
}

// Decides, in memory, where saving writes the movie atom: at the old movie atom
// when it is last (free space aside), else behind the last other atom, with the
// old movie atom to be covered by a "free" atom of the same length.
bool M4AFile::PlaceMovieAtom() {
    // Bytes behind the last whole atom (a truncated atom, say of media data) would
    // be overwritten by the new movie atom or buried under the padding.
    uint32_t count = rootAtom->GetChildAtomCount();
    uint64_t wholeAtomsEnd = count > 0 ? rootAtom->GetChildAtom(count - 1)->GetEnd() : 0;
    if (fileSize >= wholeAtomsEnd + kTrailingBytesTolerated) {
        errorCode = kErrorUnsafeFileEnd;
        return false;
    }
    M4AAtom* movie = rootAtom->FindAtom("moov");
    M4AAtom* lastOther = nullptr;
    for (uint32_t i = rootAtom->GetChildAtomCount(); i > 0; i--) {
        M4AAtom* child = rootAtom->GetChildAtom(i - 1);
        if (child->IsType("free") || child->IsType("skip")) {
            rootAtom->DeleteChildAtom(child);
            delete child;
            continue;
        }
        if (!child->IsType("moov")) {
            if (!lastOther) lastOther = child;
            continue;
        }
        if (child != movie) {
            errorCode = kErrorTwoMovieAtoms;
            return false;
        }
        if (!lastOther) {
            writePosition = movie->GetStart();
            return true;
        }
        // A movie atom written behind it would lie inside it.
        if (lastOther->RunsToEndOfFile() && !PlanSizeOfEndlessAtom(lastOther)) {
            errorCode = kErrorUnsafeFileEnd;
            return false;
        }
        rootAtom->DeleteChildAtom(movie);
        rootAtom->AddChildAtom(movie);
        movieCover = CreateAtom(nullptr, "free");
        movieCover->SetFile(this);
        movieCover->SetStart(movie->GetStart());
        movieCover->SetSize(movie->GetEnd() - movie->GetStart() - 8);
        writePosition = lastOther->GetEnd();
        return true;
    }
    errorCode = kErrorNoMovieAtom;
    return false;
}

bool M4AFile::PlanSizeOfEndlessAtom(M4AAtom* atom) {
    uint64_t size = atom->GetEnd() - atom->GetStart();
    if (size > 0xFFFFFFFFu) return false;
    FileRegion sizeField{atom->GetStart(), std::vector<uint8_t>(4)};
    StoreBigEndian(sizeField.bytes.data(), size, 4);
    sizeFieldWrites.push_back(std::move(sizeField));
    return true;
}

// The name and the header as they were at open, so that a save can tell
// another writer's work.
void M4AFile::RememberMovieHeader() {
    savePath = ResolveLinks(fileName);
    M4AAtom* movie = rootAtom->FindAtom("moov");
    movieStartAtOpen = movie->GetStart();
    movieHeaderAtOpen.resize(8);
    if (!ReadAt(file->Descriptor(), movieHeaderAtOpen.data(), movieHeaderAtOpen.size(), movieStartAtOpen)) ThrowBareError();
}
