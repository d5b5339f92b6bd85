// Lists of MPEG-4 descriptors that follow one another while their tags lie in the
// list's range; a nameless list is transparent to path lookup.

#include "../descriptors/M4ADescriptor.h"
#include "../file/M4AFile.h"
#include "M4APath.h"
#include "M4AProperty.h"

// Owns an array of descriptors whose tags lie between lowestTag and highestTag; a highestTag of 0
// narrows the range to lowestTag alone. Read and Generate both go through AddDescriptor, which
// checks the tag, makes the object and hands it the parent atom. Write and path lookup then walk
// the array in order, testing for the null slots that SetCount can leave.
M4ADescriptorProperty::M4ADescriptorProperty(const char* name, uint8_t lowestTag, uint8_t highestTag, bool mandatory,
                                             bool onlyOne)
    : M4AProperty(name),
      lowestTag(lowestTag),
      highestTag(highestTag ? highestTag : lowestTag),
      mandatory(mandatory),
      onlyOne(onlyOne) {
    holdsProperties = true;
}

M4ADescriptorProperty::~M4ADescriptorProperty() {
    for (uint32_t i = 0; i < descriptors.GetCount(); i++) delete descriptors[i];
}

void M4ADescriptorProperty::PassParentAtom(M4AAtom* atom) {
    for (uint32_t i = 0; i < descriptors.GetCount(); i++) {
        if (descriptors[i]) descriptors[i]->SetParentAtom(atom);
    }
}

void M4ADescriptorProperty::SetCount(uint32_t count) {
    uint32_t oldCount = descriptors.GetCount();
    // Dropped descriptors are deleted while the array still holds their pointers; Resize would
    // forget them.
    for (uint32_t i = count; i < oldCount; i++) delete descriptors[i];
    descriptors.Resize(count);
    for (uint32_t i = oldCount; i < count; i++) descriptors[i] = nullptr;
}

void M4ADescriptorProperty::Generate() {
    // Only a list that must hold exactly one descriptor gets a default one; others start empty.
    if (!mandatory || !onlyOne) return;
    M4ADescriptor* descriptor = AddDescriptor(lowestTag);
    if (descriptor) descriptor->Generate();
}

M4ADescriptor* M4ADescriptorProperty::CreateDescriptor(uint8_t tag) { return ::CreateDescriptor(tag); }

M4ADescriptor* M4ADescriptorProperty::AddDescriptor(uint8_t tag) {
    if (tag < lowestTag || tag > highestTag) return nullptr;
    std::unique_ptr<M4ADescriptor> created(CreateDescriptor(tag));
    if (!created) return nullptr;
    // If the array cannot grow, AddOwned destroys the new descriptor before the error leaves.
    M4ADescriptor* descriptor = AddOwned(descriptors, std::move(created));
    descriptor->SetParentAtom(parentAtom);
    return descriptor;
}

void M4ADescriptorProperty::Read(M4AFile* file, uint32_t) {
    if (implicit) return;
    uint64_t start = file->GetPosition();
    for (;;) {
        uint64_t position = file->GetPosition();
        // Tested only between descriptors, and 0 means no limit: with start 100 and limit 20,
        // another may begin at 119 but not at 120.
        if (sizeLimit != 0 && position >= start + sizeLimit) return;
        uint8_t tag = 0;
        uint32_t peeked = 0;
        try {
            peeked = file->PeekBytes(&tag, 1);
        } catch (M4AError* error) {
            // In read mode, a failed peek at or past the end of the file just ends the list; any
            // other failure goes on to the caller.
            if (file->GetMode() != 'r' || position < file->GetSize()) throw;
            ReleaseError(error);
            return;
        }
        if (peeked == 0 || tag < lowestTag || tag > highestTag) return;
        M4ADescriptor* descriptor = AddDescriptor(tag);
        if (!descriptor) return;
        descriptor->Read(file);
    }
}

void M4ADescriptorProperty::Write(M4AFile* file, uint32_t) {
    if (implicit) return;
    for (uint32_t i = 0; i < descriptors.GetCount(); i++) {
        if (descriptors[i]) descriptors[i]->Write(file);
    }
}

bool M4ADescriptorProperty::FindProperty(const char* path, M4AProperty** property, uint32_t* row) {
    if (!name || !*name) return FindContainedProperty(path, property, row);
    if (!MatchName(name, path)) return false;
    uint32_t index = 0;
    bool indexed = ParseIndex(path, &index);
    if (indexed && index >= descriptors.GetCount()) return false;
    const char* rest = NextComponent(path);
    if (!rest) {
        // "name[1]" alone finds nothing, since a descriptor is not itself a property; "name" gives
        // the list.
        if (indexed) return false;
        if (property) *property = this;
        return true;
    }
    // Without an index, "name.x" takes the first descriptor that has x; "name[1].x" asks only the
    // second.
    if (!indexed) return FindContainedProperty(rest, property, row);
    return descriptors[index] && descriptors[index]->FindProperty(rest, property, row);
}

bool M4ADescriptorProperty::FindContainedProperty(const char* path, M4AProperty** property, uint32_t* row) {
    for (uint32_t i = 0; i < descriptors.GetCount(); i++) {
        if (descriptors[i] && descriptors[i]->FindProperty(path, property, row)) return true;
    }
    return false;
}
