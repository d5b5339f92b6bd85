#pragma once
// Each catalogue family lists its atom types with a maker; the factory merges the
// lists into one lookup by four-byte code.

#include <cstddef>

class M4AAtom;
class M4AFile;

struct AtomClassEntry {
    const char* type;  // four bytes; the byte 0xA9 written as "\xA9"
    M4AAtom* (*make)(M4AFile* file, const char* type);
};

struct AtomCatalogue {
    const AtomClassEntry* entries;
    size_t count;
};

template <class T>
M4AAtom* MakeAtom(M4AFile*, const char*) { return new T(); }

template <class T>
M4AAtom* MakeTypedAtom(M4AFile*, const char* type) { return new T(type); }

AtomCatalogue MovieAtomCatalogue();        // file level, movie, track and media atoms
AtomCatalogue SampleTableAtomCatalogue();  // sample table and sample description atoms
AtomCatalogue HintAtomCatalogue();         // hint-track and fragment atoms
AtomCatalogue MetadataAtomCatalogue();     // meta, item list and item atoms
