// Opening a file: the whole file read into an atom tree, the movie header
// checked, the track list built, and, for modification, the place of the new
// movie atom decided. Nothing is written here: saving does all the writing.

#include <cstdio>
#include <cstring>

#include "../../include/m4a.h"
#include "../atoms/M4AAtom.h"
#include "../tracks/M4ATrack.h"
#include "M4AFile.h"

bool M4AFile::OpenForRead(clinic_info_t* info) {
    SetFileName(info->file_name);
    mode = 'r';
    if (!Open("rb")) return false;
    LoadAtomTree();
    if (errorCode != kErrorNone) return false;
    if (!CheckMovieHeader()) return false;
    FillReadSummary(info);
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
    if (!PlaceMovieAtom()) return false;
    if (!CheckMovieHeader()) return false;
    CreateChildAtom(rootAtom, "mdat", rootAtom->GetChildAtomCount() - 1);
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
    if (errorCode == kErrorNone) rootAtom->Read();
    if (errorCode == kErrorNone) BuildTrackList();
}

void M4AFile::BuildTrackList() {
    for (uint32_t i = 0;; i++) {
        char path[32];
        snprintf(path, sizeof(path), "moov.trak[%u]", i);
        M4AAtom* trak = rootAtom->FindAtom(path);
        if (!trak) {
            if (i == 0) errorCode = kErrorNoTrack;
            return;
        }
        M4AProperty* trackId = nullptr;
        M4AProperty* handler = nullptr;
        uint32_t row = 0;
        if (!trak->FindProperty("trak.tkhd.trackId", &trackId, &row) ||
            !trak->FindProperty("trak.mdia.hdlr.handlerType", &handler, &row) || !IsIntegerType(trackId->GetType()) ||
            handler->GetType() != String) {
            trackIds.Add(0);
            continue;
        }
        trackIds.Add(uint32_t(static_cast<M4AIntegerProperty*>(trackId)->GetValue()));
        const char* handlerType = static_cast<M4AStringProperty*>(handler)->GetValue();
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
        M4AIntegerProperty** binding;
        uint16_t code;
    };
    const Requirement requirements[] = {
        {"moov.mvhd.modificationTime", &movieModificationTime, kErrorNoModificationTime},
        {"moov.mvhd.timeScale", &movieTimeScale, kErrorNoTimeScale},
        {"moov.mvhd.duration", &movieDuration, kErrorNoDuration},
    };
    for (const Requirement& requirement : requirements) {
        M4AProperty* property = FindPropertyByPath(requirement.path);
        *requirement.binding = nullptr;
        if (!property || !IsIntegerType(property->GetType())) {
            errorCode = requirement.code;
            return false;
        }
        *requirement.binding = static_cast<M4AIntegerProperty*>(property);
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

// Decides, in memory, where saving writes the movie atom: at the old movie atom
// when it is last (free space aside), else behind the last other atom, with the
// old movie atom to be covered by a "free" atom of the same length.
bool M4AFile::PlaceMovieAtom() {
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
