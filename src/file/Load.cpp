// Opening a file: the whole file read into an atom tree, the movie header
// checked, the track list built, and, for modification, the place of the new
// movie atom decided. Nothing is written here: saving does all the writing.

#include <cstdio>
#include <cstring>

#include "../atoms/M4AAtom.h"
#include "../properties/M4APath.h"
#include "../tracks/M4ATrack.h"
#include "M4AFile.h"

bool M4AFile::OpenForRead(const char* name, M4AStreamSummary* summary) {
    SetFileName(name);
    mode = 'r';
    if (!Open("rb")) return false;
    LoadAtomTree();
    if (errorCode != kErrorNone) return false;
    if (!CheckMovieHeader()) return false;
    FillReadSummary(summary);
    EndSharedRead();
    return true;
}

bool M4AFile::OpenForModify(const char* name, bool writeTestOnly, M4AStreamSummary* summary) {
    SetFileName(name);
    mode = 'r';
    if (!Open("rb+")) return false;
    if (writeTestOnly) {
        errorCode = kErrorWriteTestPassed;
        return true;
    }
    LoadAtomTree();
    if (errorCode != kErrorNone) return false;
    // The movie atom must stay in front of fragments, which the placement would break.
    if (HasFragmentsAfterMovie()) {
        Refuse(kErrorFragmentsAfterMovie, Formatted("moof at offset %" PRIu64 ": the first movie fragment",
                                                    rootAtom->FindAtom("moof")->GetStart()));
        return false;
    }
    mode = 'w';
    uint16_t placement = savePlan.PlaceMovieAtom(*rootAtom, sizeAtOpen);
    if (placement != kErrorNone) return Refuse(placement, savePlan.Refusal());
    if (!CheckMovieHeader()) return false;
    RememberMovieHeader();
    savePlan.PlacePlaceholder(*this);
    FillModifySummary(summary);
    return true;
}

void M4AFile::LoadAtomTree() {
    SetPosition(0);
    if (rootAtom) {
        Refuse(kErrorTreeAlreadyLoaded, "the atom tree is loaded already");
        return;
    }
    // The root too comes from the arena, so that the whole tree may go with it.
    M4AArenaScope scope(&arena);
    rootAtom = new M4ARootAtom();
    if (!rootAtom) {
        Refuse(kErrorNoRootAtom, "the root atom cannot be made");
        return;
    }
    rootAtom->SetFile(this);
    rootAtom->SetStart(0);
    rootAtom->SetEnd(GetSize());
    rootAtom->SetSize(GetSize());
    if (errorCode == kErrorNone) rootAtom->Read();
    movieFirstAtOpen = rootAtom->IndexOfLeadingMovie() != kNoChildIndex;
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

// The track ID and the handler type are the header atoms' own, as the paths
// "trak.tkhd.trackId" and "trak.mdia.hdlr.handlerType" find them: no atom on
// the way holds a property.
void M4AFile::BuildTrackList() {
    std::vector<M4AAtom*> traks = GetTrakAtoms();
    if (traks.empty()) Refuse(kErrorNoTrack, "moov.trak: no such atom");
    for (M4AAtom* trak : traks) {
        M4AAtom* header = trak->FindChildAtom("tkhd");
        M4AAtom* media = trak->FindChildAtom("mdia");
        M4AAtom* handlerAtom = media ? media->FindChildAtom("hdlr") : nullptr;
        M4AIntegerProperty* trackId = header ? header->FindIntegerProperty("trackId") : nullptr;
        M4AStringProperty* handler = handlerAtom ? AsString(handlerAtom->FindOwnProperty("handlerType")) : nullptr;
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
            AddOwned(tracks, std::unique_ptr<M4ATrack>(new M4ATrack(this, trak)));
        } catch (M4AError* error) {
            Refuse(kErrorTrackBuildFailed, DescribeError(error));
            ReleaseError(error);
        }
    }
}

// The fields are the header atom's own, as their paths from the root find them:
// neither the root nor the movie atom holds a property.
bool M4AFile::CheckMovieHeader() {
    struct Requirement {
        const char* name;
        uint16_t code;
        M4AIntegerProperty** binding;
    };
    const Requirement requirements[] = {
        {"modificationTime", kErrorNoModificationTime, nullptr},
        {"timeScale", kErrorNoTimeScale, &movieTimeScale},
        {"duration", kErrorNoDuration, nullptr},
    };
    M4AAtom* movie = rootAtom->FindChildAtom("moov");
    M4AAtom* header = movie ? movie->FindChildAtom("mvhd") : nullptr;
    for (const Requirement& requirement : requirements) {
        M4AIntegerProperty* property = header ? header->FindIntegerProperty(requirement.name) : nullptr;
        if (requirement.binding) *requirement.binding = property;
        if (!property) {
            Refuse(requirement.code, std::string("moov.mvhd.") + requirement.name + ": missing, or not an integer");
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

// The name and the header as they were at open, so that a save can tell
// another writer's work.
void M4AFile::RememberMovieHeader() {
    savePath = ResolveLinks(fileName);
    M4AAtom* movie = rootAtom->FindAtom("moov");
    movieStartAtOpen = movie->GetStart();
    movieHeaderAtOpen.resize(8);
    if (!ReadAt(file->Descriptor(), movieHeaderAtOpen.data(), movieHeaderAtOpen.size(), movieStartAtOpen))
        ThrowError("moov: cannot read its header at offset %" PRIu64, movieStartAtOpen);
}
