// Sample table and sample description atoms.

#include "AtomCatalogue.h"
#include "CatalogueAtom.h"

namespace {

// Declares the atoms found under a sample table: the table itself, the sample entries with their
// protection atoms, and the per-sample and per-chunk lists. Each constructor adds its fields in
// the order they are stored and names the children it expects, so that order is the file layout.
// Generate overrides fill in the values a new atom needs, and Read is overridden where a count or
// a table's presence has to be worked out. The counted lists share EntryTableAtom, which puts off
// loading their rows. The array at the end ties each type code to the function that makes its
// class.
class SampleTableAtom : public CatalogueAtom {
public:
    SampleTableAtom() : CatalogueAtom("stbl") {
        static constexpr ChildAtomInfo kChildren[] = {
            {"stsd", true, true},
            {"stts", true, true},
            {"ctts", false, true},
            {"stsz", true, true},
            {"stsc", true, true},
            {"stco", false, true},
            {"co64", false, true},
            {"stss", false, true},
            {"stsh", false, true},
            {"stdp", false, true},
        };
        ExpectChildAtoms(kChildren);
    }

    // A new table gets 32-bit chunk offsets; "stco" is optional only because a
    // file may carry "co64" instead.
    void Generate() override {
        M4AAtom::Generate();
        // Added at the end, behind the children that the base step made.
        CreateChildAtom("stco", childAtoms.GetCount());
    }
};

class SampleDescriptionAtom : public CatalogueAtom {
public:
    SampleDescriptionAtom() : CatalogueAtom("stsd") {
        AddVersionAndFlags();
        entryCount = Add(new M4AUInt32Property("entryCount"));
        // The count follows from the child atoms, so it is not for callers to set.
        entryCount->SetReadOnly();
        static constexpr ChildAtomInfo kChildren[] = {
            {"mp4a", false, false}, {"enca", false, false}, {"mp4s", false, false},
            {"mp4v", false, false}, {"encv", false, false}, {"rtp ", false, false},
        };
        ExpectChildAtoms(kChildren);
    }

    void Read() override {
        M4AAtom::Read();
        // Comes after the base read because the children must exist before they can be counted;
        // the stored number gives way to the one found.
        SetCountFromChildren(entryCount);
    }

private:
    M4AUInt32Property* entryCount;
};

// An unprotected audio entry. After the common sample entry header its fields take 8 + 2 + 2 + 4 +
// 2 + 2 = 20 bytes, and the esds child follows them.
class AudioSampleEntryAtom : public CatalogueAtom {
public:
    AudioSampleEntryAtom() : CatalogueAtom("mp4a") {
        dataReferenceIndex = AddSampleEntryHeader();
        AddReserved("reserved2", 8);
        channels = Add(new M4AUInt16Property("channels"));
        sampleSize = Add(new M4AUInt16Property("samplesize"));
        AddReserved("reserved2", 4);
        // The rate is a 16.16 fixed-point number in the file: this is its whole part and the two
        // reserved bytes after it are the fraction. 48000 fits, while 96000 is beyond 16 bits.
        Add(new M4AUInt16Property("timeScale"));
        AddReserved("reserved3", 2);
        static constexpr ChildAtomInfo kChildren[] = {{"esds", true, true}};
        ExpectChildAtoms(kChildren);
    }

    void Generate() override {
        M4AAtom::Generate();
        // Data references are numbered from 1, so this picks the first one.
        dataReferenceIndex->SetValue(1);
        channels->SetValue(2);
        sampleSize->SetValue(16);
    }

private:
    M4AUInt16Property* dataReferenceIndex;
    M4AUInt16Property* channels;
    M4AUInt16Property* sampleSize;
};

class ProtectedAudioSampleEntryAtom : public CatalogueAtom {
public:
    ProtectedAudioSampleEntryAtom() : CatalogueAtom("enca") {
        dataReferenceIndex = AddSampleEntryHeader();
        // Covers the same 16 bytes that "mp4a" splits into fields: eight reserved, two of
        // channels, two of sample size and four reserved. Channels and sample size can therefore
        // be reached only as bytes of this block.
        AddReserved("reserved2", 16);
        Add(new M4AUInt16Property("timeScale"));
        AddReserved("reserved3", 2);
        static constexpr ChildAtomInfo kChildren[] = {
            {"esds", true, true},
            {"sinf", true, true},
        };
        ExpectChildAtoms(kChildren);
    }

    void Generate() override {
        M4AAtom::Generate();
        dataReferenceIndex->SetValue(1);
        // Reserved words, then two channels of 16-bit samples.
        const uint8_t audioFields[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x02, 0x00, 0x10, 0, 0, 0, 0};
        // The array must stay as long as the field declared in the constructor. The numbers in it
        // are big-endian, so 0x00, 0x10 is 16.
        SetProtectedBytes(FindBytes(this, "reserved2"), audioFields, sizeof(audioFields));
    }

private:
    M4AUInt16Property* dataReferenceIndex;
};

class SystemSampleEntryAtom : public CatalogueAtom {
public:
    SystemSampleEntryAtom() : CatalogueAtom("mp4s") {
        dataReferenceIndex = AddSampleEntryHeader();
        static constexpr ChildAtomInfo kChildren[] = {{"esds", true, true}};
        ExpectChildAtoms(kChildren);
    }

    void Generate() override {
        M4AAtom::Generate();
        dataReferenceIndex->SetValue(1);
    }

private:
    M4AUInt16Property* dataReferenceIndex;
};

// "mp4v" and its protected form "encv", which adds the protection scheme.
class VisualSampleEntryAtom : public CatalogueAtom {
public:
    // The fields after the common header take 16 + 2 + 2 + 14 + 32 + 4 = 70 bytes for both types.
    // The type has to reach the base class first, because the choice of children below asks
    // IsType.
    explicit VisualSampleEntryAtom(const char* type) : CatalogueAtom(type) {
        dataReferenceIndex = AddSampleEntryHeader();
        AddReserved("reserved2", 16);
        Add(new M4AUInt16Property("width"));
        Add(new M4AUInt16Property("height"));
        AddReserved("reserved3", 14);
        Add(NewFixedString("compressorName", 32));
        AddReserved("reserved4", 4);
        // The protection scheme, the last entry, belongs to "encv" only.
        static constexpr ChildAtomInfo kChildren[] = {{"esds", true, true}, {"sinf", true, true}};
        ChildAtomTable children(kChildren);
        ExpectChildAtoms(IsType("encv") ? children : children.WithoutLast());
    }

    void Generate() override {
        M4AAtom::Generate();
        dataReferenceIndex->SetValue(1);
        // 72 dpi both ways, a reserved word, one frame per sample.
        const uint8_t pictureFields[14] = {0x00, 0x48, 0, 0, 0x00, 0x48, 0, 0, 0, 0, 0, 0, 0x00, 0x01};
        // 24-bit depth, then the predefined -1.
        const uint8_t depthFields[4] = {0x00, 0x18, 0xFF, 0xFF};
        // Each resolution is a 16.16 fixed-point number, so the bytes 0x00, 0x48, 0, 0 stand for
        // 72.0. Both arrays match the lengths of their reserved fields, 14 and 4 bytes.
        SetProtectedBytes(FindBytes(this, "reserved3"), pictureFields, sizeof(pictureFields));
        SetProtectedBytes(FindBytes(this, "reserved4"), depthFields, sizeof(depthFields));
    }

private:
    M4AUInt16Property* dataReferenceIndex;
};

class ElementaryStreamDescriptorAtom : public CatalogueAtom {
public:
    ElementaryStreamDescriptorAtom() : CatalogueAtom("esds") {
        AddVersionAndFlags();
        // Accepts tag 3 alone, as the upper tag of 0 says, and requires exactly one such
        // descriptor. CreateDescriptor makes an M4AESDescriptor for that tag.
        Add(new M4ADescriptorProperty(nullptr, 0x03, 0, true, true));
    }
};

// A full atom holding a counted list of rows, read when first used: nothing a
// file's summary or tags need lies in them.
class EntryTableAtom : public CatalogueAtom {
public:
    // A derived class passes only its type and its columns, in stored order. The hook, if given,
    // is called once the rows are loaded and is the place to fill a column that is not stored.
    EntryTableAtom(const char* type, std::initializer_list<M4AProperty*> columns,
                   M4ATableProperty::RowsLoadedHook onRowsLoaded = nullptr)
        : CatalogueAtom(type) {
        AddVersionAndFlags();
        entryCount = Add(new M4AUInt32Property("entryCount"));
        // The table takes its number of rows from entryCount, which is read ahead of it.
        entries = AddTable("entries", entryCount, columns);
        entries->DeferRows(onRowsLoaded);
    }

protected:
    M4AUInt32Property* entryCount;
    M4ATableProperty* entries;
};

// Durations are stored as runs: the rows (10, 1024) and (1, 512) describe 11 samples lasting 10 *
// 1024 + 512 = 10752 ticks of the media time scale.
class TimeToSampleAtom : public EntryTableAtom {
public:
    TimeToSampleAtom()
        : EntryTableAtom("stts", {new M4AUInt32Property("sampleCount"), new M4AUInt32Property("sampleDelta")}) {}
};

// Runs again, but each row gives the distance from decoding time to composition time for
// sampleCount samples in a row.
class CompositionOffsetAtom : public EntryTableAtom {
public:
    CompositionOffsetAtom()
        : EntryTableAtom("ctts", {new M4AUInt32Property("sampleCount"), new M4AUInt32Property("sampleOffset")}) {}
};

// Lists the samples, numbered from 1, at which decoding can start. By the file format, a track
// without this atom has only such samples.
class SyncSampleAtom : public EntryTableAtom {
public:
    SyncSampleAtom() : EntryTableAtom("stss", {new M4AUInt32Property("sampleNumber")}) {}
};

class ShadowSyncAtom : public EntryTableAtom {
public:
    ShadowSyncAtom()
        : EntryTableAtom("stsh", {new M4AUInt32Property("shadowedSampleNumber"),
                                  new M4AUInt32Property("syncSampleNumber")}) {}
};

// Offsets count from the start of the file, so 32 bits reach just under 4 GiB.
class ChunkOffsetAtom : public EntryTableAtom {
public:
    ChunkOffsetAtom() : EntryTableAtom("stco", {new M4AUInt32Property("chunkOffset")}) {}
};

// The 64-bit counterpart of "stco". Table and column bear the same names, so a lookup by name
// below the atom works for either.
class LargeChunkOffsetAtom : public EntryTableAtom {
public:
    LargeChunkOffsetAtom() : EntryTableAtom("co64", {new M4AUInt64Property("chunkOffset")}) {}
};

// The priorities fill the body; there is no stored count.
class DegradationPriorityAtom : public CatalogueAtom {
public:
    DegradationPriorityAtom() : CatalogueAtom("stdp") {
        AddVersionAndFlags();
        entryCount = AddImplicitCount("entryCount");
        AddTable("entries", entryCount, {new M4AUInt16Property("priority")});
    }

    void Read() override {
        // The count must be set before the base read, which reads that many rows. With 4 bytes of
        // version and flags and 2 bytes per priority, a 24-byte body gives (24 - 4) / 2 = 10 rows.
        SetCountFromBody(entryCount, 4, 2);
        M4AAtom::Read();
    }

private:
    M4AUInt32Property* entryCount;
};

class SampleToChunkAtom : public EntryTableAtom {
public:
    SampleToChunkAtom()
        : EntryTableAtom("stsc",
                         {new M4AUInt32Property("firstChunk"), new M4AUInt32Property("samplesPerChunk"),
                          new M4AUInt32Property("sampleDescriptionIndex"), NewFirstSampleColumn()},
                         NumberFirstSamples) {}

private:
    static M4AProperty* NewFirstSampleColumn() {
        M4AUInt32Property* firstSample = new M4AUInt32Property("firstSample");
        // Implicit keeps the column out of the file, where a row has just the first three fields.
        firstSample->SetImplicit(true);
        return firstSample;
    }

    // The number, counting from 1, of the first sample of each run of chunks,
    // filled in as soon as the rows are read.
    // Unsigned 32-bit arithmetic throughout, as the table's own fields are.
    static void NumberFirstSamples(M4ATableProperty* entries) {
        // The column numbers follow the order in the constructor; a change there has to be matched
        // here.
        M4AIntegerProperty* firstChunk = static_cast<M4AIntegerProperty*>(entries->GetColumn(0));
        M4AIntegerProperty* samplesPerChunk = static_cast<M4AIntegerProperty*>(entries->GetColumn(1));
        M4AIntegerProperty* firstSample = static_cast<M4AIntegerProperty*>(entries->GetColumn(3));
        uint32_t rows = entries->GetCount();
        // With no rows there is no first entry to set, and a derived column shorter than the table
        // cannot be filled.
        if (rows == 0 || firstSample->GetCount() < rows) return;
        firstSample->SetValue(1, 0);
        for (uint32_t i = 0; i + 1 < rows; i++) {
            // A run lasts until the next row's first chunk. If the rows start at chunks 1, 3 and 6
            // with 10, 5 and 8 samples per chunk, the first samples are 1, 1 + 2 * 10 = 21 and 21
            // + 3 * 5 = 36. The last row's own length is not needed.
            uint32_t chunks = uint32_t(firstChunk->GetValue(i + 1)) - uint32_t(firstChunk->GetValue(i));
            uint32_t samples = chunks * uint32_t(samplesPerChunk->GetValue(i));
            firstSample->SetValue(uint32_t(firstSample->GetValue(i)) + samples, i + 1);
        }
    }
};

class SampleSizeAtom : public CatalogueAtom {
public:
    SampleSizeAtom() : CatalogueAtom("stsz") {
        AddVersionAndFlags();
        sampleSize = Add(new M4AUInt32Property("sampleSize"));
        entries = AddTable("entries", Add(new M4AUInt32Property("sampleCount")),
                           {new M4AUInt32Property("sampleSize")});
        entries->DeferRows();
    }

    // The table is stored only when samples differ in size (a common size of 0).
    void Read() override {
        if (!file) return;
        // Reads the first four properties, up to and including the sample count, and leaves the
        // table, which is the fifth.
        if (!ReadStep(0, 4)) return;
        // Has to stand between the two steps: the common size is known by now, and the table has
        // not yet been read.
        MarkTablePresence();
        if (!ReadStep(4)) return;
        Skip();
    }

    void Write() override {
        // The common size may have changed since the atom was read, so the table's presence is
        // settled again before anything is written.
        MarkTablePresence();
        M4AAtom::Write();
    }

private:
    // A common size of 0 keeps the table in the file; a size such as 1024 makes it implicit, and
    // only the size and the count are stored.
    void MarkTablePresence() { entries->SetImplicit(sampleSize->GetValue() != 0); }

    M4AUInt32Property* sampleSize;
    M4ATableProperty* entries;
};

// Goes with the protected entries "enca" and "encv" and keeps what is needed to undo the
// protection: the original format, the scheme and the scheme's own data.
class ProtectionSchemeInfoAtom : public CatalogueAtom {
public:
    ProtectionSchemeInfoAtom() : CatalogueAtom("sinf") {
        static constexpr ChildAtomInfo kChildren[] = {
            {"frma", true, true},
            {"schm", true, true},
            {"schi", true, true},
        };
        ExpectChildAtoms(kChildren);
    }
};

class OriginalFormatAtom : public CatalogueAtom {
public:
    // The type code the entry had before protection, held as a number: "mp4a" is 0x6D703461.
    OriginalFormatAtom() : CatalogueAtom("frma") { Add(new M4AUInt32Property("data-format")); }
};

class SchemeTypeAtom : public CatalogueAtom {
public:
    SchemeTypeAtom() : CatalogueAtom("schm") {
        AddVersionAndFlags();
        Add(new M4AUInt32Property("scheme_type"));
        Add(new M4AUInt32Property("scheme_version"));
    }
};

class SchemeInformationAtom : public CatalogueAtom {
public:
    SchemeInformationAtom() : CatalogueAtom("schi") {
        static constexpr ChildAtomInfo kChildren[] = {
            {"iKMS", true, true},
            {"iSFM", true, true},
        };
        ExpectChildAtoms(kChildren);
    }
};

class KeyManagementAtom : public CatalogueAtom {
public:
    KeyManagementAtom() : CatalogueAtom("iKMS") {
        AddVersionAndFlags();
        Add(new M4AStringProperty("kms_URI"));
    }
};

class SampleFormatAtom : public CatalogueAtom {
public:
    SampleFormatAtom() : CatalogueAtom("iSFM") {
        AddVersionAndFlags();
        Add(new M4ABitFieldProperty("selective-encryption", 1));
        // Fills up the byte begun by the one-bit flag, so the 8-bit fields after it start on a
        // byte boundary.
        Add(new M4ABitFieldProperty("reserved", 7));
        Add(new M4AUInt8Property("key-indicator-length"));
        Add(new M4AUInt8Property("IV-length"));
    }
};

// An atom class takes effect through its row here. MakeTypedAtom suits a class whose constructor
// is given the type, as the visual entry serves two codes; MakeAtom suits those that fix their
// own.
const AtomClassEntry kSampleTableAtoms[] = {
    {"stbl", MakeAtom<SampleTableAtom>},
    {"stsd", MakeAtom<SampleDescriptionAtom>},
    {"mp4a", MakeAtom<AudioSampleEntryAtom>},
    {"mp4s", MakeAtom<SystemSampleEntryAtom>},
    {"mp4v", MakeTypedAtom<VisualSampleEntryAtom>},
    {"enca", MakeAtom<ProtectedAudioSampleEntryAtom>},
    {"encv", MakeTypedAtom<VisualSampleEntryAtom>},
    {"esds", MakeAtom<ElementaryStreamDescriptorAtom>},
    {"stts", MakeAtom<TimeToSampleAtom>},
    {"ctts", MakeAtom<CompositionOffsetAtom>},
    {"stss", MakeAtom<SyncSampleAtom>},
    {"stsh", MakeAtom<ShadowSyncAtom>},
    {"stdp", MakeAtom<DegradationPriorityAtom>},
    {"stsz", MakeAtom<SampleSizeAtom>},
    {"stsc", MakeAtom<SampleToChunkAtom>},
    {"stco", MakeAtom<ChunkOffsetAtom>},
    {"co64", MakeAtom<LargeChunkOffsetAtom>},
    {"sinf", MakeAtom<ProtectionSchemeInfoAtom>},
    {"frma", MakeAtom<OriginalFormatAtom>},
    {"schm", MakeAtom<SchemeTypeAtom>},
    {"schi", MakeAtom<SchemeInformationAtom>},
    {"iKMS", MakeAtom<KeyManagementAtom>},
    {"iSFM", MakeAtom<SampleFormatAtom>},
};

}  // namespace

AtomCatalogue SampleTableAtomCatalogue() {
    // The count is worked out from the array, so a new row needs no change here. The array is
    // static, and the pointer stays valid after the return.
    return {kSampleTableAtoms, sizeof(kSampleTableAtoms) / sizeof(kSampleTableAtoms[0])};
}
