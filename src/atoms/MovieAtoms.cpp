// File level, movie, track and media atoms.

#include <cstring>

#include "../platform/Platform.h"
#include "AtomCatalogue.h"
#include "CatalogueAtom.h"

namespace {

// The identity transform, as nine big-endian 32-bit values (16.16 and 2.30 fixed point).
const uint8_t kUnityMatrix[36] = {
    0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x00, 0x00, 0x00,
};

// The body holds a major brand, a minor version and then brands up to its end, with no count
// stored. The row count of the table is therefore an implicit property that Read works out from
// the body size and Generate sets through the table.
class FileTypeAtom : public CatalogueAtom {
public:
    FileTypeAtom() : CatalogueAtom("ftyp") {
        majorBrand = Add(NewFixedString("majorBrand", 4));
        Add(new M4AUInt32Property("minorVersion"));
        brandCount = AddImplicitCount("compatibleBrandsCount");
        brand = NewFixedString("brand", 4);
        brands = AddTable("compatibleBrands", brandCount, {brand});
    }

    void Read() override {
        // Eight bytes go to majorBrand and minorVersion and four to each brand, so a 16-byte body
        // gives (16 - 8) / 4 = 2 rows. This comes before the base read, because the table takes
        // its number of rows from brandCount.
        SetCountFromBody(brandCount, 8, 4);
        M4AAtom::Read();
    }

    void Generate() override {
        M4AAtom::Generate();
        majorBrand->SetValue("mp42");
        // The two rows have to exist before brand is set by row index below.
        SetTableRowCount(brands, 2);
        brand->SetValue("mp42", 0);
        brand->SetValue("isom", 1);
    }

private:
    M4AStringProperty* majorBrand;
    M4AUInt32Property* brandCount;
    M4AStringProperty* brand;
    M4ATableProperty* brands;
};

// Free space and media data are never held in memory: reading steps over them.
class FreeAtom : public CatalogueAtom {
public:
    explicit FreeAtom(const char* type) : CatalogueAtom(type) {}

    void Read() override {
        // Jumping to the end leaves the contents out of keptBytes, so even a very large atom costs
        // no memory. Without a file there is no position to move.
        if (file) file->SetPosition(end);
    }

    // Claims the space without touching the bytes already there.
    void Write() override {
        if (!file) return;
        BeginWrite();
        // size counts the body without its header, so it must be set before the write; the step
        // then leaves the position at the atom's end for FinishWrite.
        file->SetPosition(file->GetPosition() + size);
        FinishWrite();
    }
};

class MediaDataAtom : public CatalogueAtom {
public:
    MediaDataAtom() : CatalogueAtom("mdat") {}

    void Read() override {
        if (file) file->SetPosition(end);
    }

    // The file object writes the media data between BeginWrite and FinishWrite.
    void Write() override {}
};

class MovieAtom : public CatalogueAtom {
public:
    MovieAtom() : CatalogueAtom("moov") {
        static constexpr ChildAtomInfo kChildren[] = {
            {"mvhd", true, true},
            {"iods", true, true},
            {"trak", true, false},
            {"udta", false, false},
            {"mvex", false, true},
        };
        // ExpectChildAtoms keeps only a pointer to the entries, so the table is static and shared
        // by every instance; a plain local array would be gone once the constructor returns.
        ExpectChildAtoms(kChildren);
    }
};

// Times and durations are 64-bit in version 1 and 32-bit otherwise. The layout
// is fixed once, when the atom is read or made; a later change of "version"
// does not change it.
class VersionedAtom : public CatalogueAtom {
public:
    // Only version and flags are added here, as properties 0 and 1. The fields after them depend
    // on the version, which is not known until Read has read it or Generate has chosen it.
    explicit VersionedAtom(const char* type) : CatalogueAtom(type) { AddVersionAndFlags(); }

    void Read() override {
        if (!file) return;
        // Version is read alone, since its value decides the width of the fields still to be
        // added. The second step then starts at property 1, the flags, and runs on through the new
        // layout.
        if (!ReadStep(0, 1)) return;
        // Only version 1 selects the wide layout; 0, 2 or another value gets 32-bit fields.
        AddLayout(GetVersion() == 1);
        if (!ReadStep(1)) return;
        // Bytes left between the last field and the atom's end are kept here, so that they are
        // written back.
        Skip();
    }

    void Generate() override {
        SetVersion(0);
        // The layout is added before the base generates, so that the base meets the complete
        // property list, and SetDefaults runs last because it needs the properties to exist and
        // its values must stand. AddLayout appends, so an atom goes through either Read or
        // Generate, once; a second pass would add every field again.
        AddLayout(false);
        M4AAtom::Generate();
        SetDefaults();
    }

protected:
    // Adds the fields behind version and flags in the order they have in the file; wide makes the
    // times and durations 64-bit.
    virtual void AddLayout(bool wide) = 0;
    virtual void SetDefaults() {}

    // Finds both fields by name, so it can be called only after AddLayout, and only by a class
    // whose layout declares creationTime and modificationTime. The lookup by name serves both
    // widths. One reading of the clock makes the two times equal in a new atom.
    void StampTimesNow() {
        uint64_t now = GetMp4Time();
        FindIntegerProperty("creationTime")->SetValue(now);
        FindIntegerProperty("modificationTime")->SetValue(now);
    }
};

class MovieHeaderAtom : public VersionedAtom {
public:
    MovieHeaderAtom() : VersionedAtom("mvhd") {}

protected:
    // With version and flags the body takes 100 bytes in the narrow form and 112 in the wide one,
    // as three fields grow by four bytes each. The member pointers are null until this has run.
    void AddLayout(bool wide) override {
        Add(NewInteger("creationTime", wide));
        Add(NewInteger("modificationTime", wide));
        timeScale = Add(new M4AUInt32Property("timeScale"));
        Add(NewInteger("duration", wide));
        rate = Add(NewFixed32("rate"));
        volume = Add(NewFixed16("volume"));
        AddReserved("reserved1", 70);
        nextTrackId = Add(new M4AUInt32Property("nextTrackId"));
    }

    void SetDefaults() override {
        StampTimesNow();
        timeScale->SetValue(1000);
        rate->SetValue(1.0f);
        volume->SetValue(1.0f);
        // The 70 bytes cover ten reserved bytes, the 36-byte matrix and 24 more bytes: 10 + 36 +
        // 24 = 70. Only the matrix is non-zero in a new atom. The property is read-only, hence
        // SetProtectedBytes.
        uint8_t reserved[70] = {};
        memcpy(reserved + 10, kUnityMatrix, sizeof(kUnityMatrix));
        SetProtectedBytes(FindBytes(this, "reserved1"), reserved, sizeof(reserved));
        nextTrackId->SetValue(1);
    }

private:
    M4AUInt32Property* timeScale = nullptr;
    M4AFloatProperty* rate = nullptr;
    M4AFloatProperty* volume = nullptr;
    M4AUInt32Property* nextTrackId = nullptr;
};

class InitialObjectDescriptorAtom : public CatalogueAtom {
public:
    InitialObjectDescriptorAtom() : CatalogueAtom("iods") {
        AddVersionAndFlags();
        Add(new M4ADescriptorProperty(nullptr, 0x10, 0x11, true, true));
    }
};

class TrackAtom : public CatalogueAtom {
public:
    TrackAtom() : CatalogueAtom("trak") {
        static constexpr ChildAtomInfo kChildren[] = {
            {"tkhd", true, true},
            {"tref", false, true},
            {"edts", false, true},
            {"mdia", true, true},
            {"udta", false, false},
        };
        ExpectChildAtoms(kChildren);
    }
};

class TrackHeaderAtom : public VersionedAtom {
public:
    TrackHeaderAtom() : VersionedAtom("tkhd") {}

protected:
    // Three fields change width, so the body with version and flags takes 84 bytes when narrow and
    // 96 when wide.
    void AddLayout(bool wide) override {
        Add(NewInteger("creationTime", wide));
        Add(NewInteger("modificationTime", wide));
        Add(new M4AUInt32Property("trackId"));
        AddReserved("reserved1", 4);
        Add(NewInteger("duration", wide));
        AddReserved("reserved2", 12);
        Add(NewFixed16("volume"));
        AddReserved("reserved3", 38);
        Add(NewFixed32("width"));
        Add(NewFixed32("height"));
    }

    void SetDefaults() override {
        StampTimesNow();
        // Here the matrix follows two bytes and fills the rest of the block: 2 + 36 = 38.
        uint8_t reserved[38] = {};
        memcpy(reserved + 2, kUnityMatrix, sizeof(kUnityMatrix));
        SetProtectedBytes(FindBytes(this, "reserved3"), reserved, sizeof(reserved));
    }
};

class TrackReferenceAtom : public CatalogueAtom {
public:
    TrackReferenceAtom() : CatalogueAtom("tref") {
        static constexpr ChildAtomInfo kChildren[] = {
            {"dpnd", false, true}, {"hint", false, true}, {"ipir", false, true},
            {"mpod", false, true}, {"sync", false, true},
        };
        ExpectChildAtoms(kChildren);
    }
};

// "dpnd", "hint", "ipir", "mpod" and "sync": a list of track IDs filling the body.
class TrackReferenceTypeAtom : public CatalogueAtom {
public:
    explicit TrackReferenceTypeAtom(const char* type) : CatalogueAtom(type) {
        entryCount = AddImplicitCount("entryCount");
        AddTable("entries", entryCount, {new M4AUInt32Property("trackId")});
    }

    void Read() override {
        // The IDs start at the first body byte and take four bytes each, so a 12-byte body gives
        // three rows. An empty body gives none.
        SetCountFromBody(entryCount, 0, 4);
        M4AAtom::Read();
    }

private:
    M4AUInt32Property* entryCount;
};

class EditAtom : public CatalogueAtom {
public:
    EditAtom() : CatalogueAtom("edts") {
        static constexpr ChildAtomInfo kChildren[] = {{"elst", true, true}};
        ExpectChildAtoms(kChildren);
    }
};

// The entry count and the table stand at the same place in both versions, so the constructor adds
// them, the table still without columns. Only the columns wait for the version.
class EditListAtom : public VersionedAtom {
public:
    EditListAtom() : VersionedAtom("elst") {
        entries = AddTable("entries", Add(new M4AUInt32Property("entryCount")), {});
    }

protected:
    // The columns must be in place before the rows are read, which holds because Read calls this
    // between its two steps. A row takes 4 + 4 + 2 + 2 = 12 bytes when narrow and 20 when wide.
    void AddLayout(bool wide) override {
        entries->AddColumn(NewInteger("segmentDuration", wide));
        entries->AddColumn(NewInteger("mediaTime", wide));
        entries->AddColumn(new M4AUInt16Property("mediaRate"));
        entries->AddColumn(new M4AUInt16Property("reserved"));
    }

private:
    M4ATableProperty* entries;
};

class MediaAtom : public CatalogueAtom {
public:
    MediaAtom() : CatalogueAtom("mdia") {
        static constexpr ChildAtomInfo kChildren[] = {
            {"mdhd", true, true},
            {"hdlr", true, true},
            {"minf", true, true},
        };
        ExpectChildAtoms(kChildren);
    }
};

class MediaHeaderAtom : public VersionedAtom {
public:
    MediaHeaderAtom() : VersionedAtom("mdhd") {}

protected:
    void AddLayout(bool wide) override {
        Add(NewInteger("creationTime", wide));
        Add(NewInteger("modificationTime", wide));
        Add(new M4AUInt32Property("timeScale"));
        Add(NewInteger("duration", wide));
        Add(new M4AUInt16Property("language"));
        AddReserved("reserved", 2);
    }

    void SetDefaults() override { StampTimesNow(); }
};

class HandlerAtom : public CatalogueAtom {
public:
    HandlerAtom() : CatalogueAtom("hdlr") {
        AddVersionAndFlags();
        AddReserved("reserved1", 4);
        Add(NewFixedString("handlerType", 4));
        AddReserved("reserved2", 12);
        name = Add(new M4AStringProperty("name"));
    }

    // Some writers store the name as a length byte and text; that form is
    // recognised when the length byte accounts for exactly the rest of the body.
    // The name is written back NUL-terminated either way.
    void Read() override {
        if (!file) return;
        // The first five properties end with reserved2, which leaves the position at the name,
        // where NameIsCounted has to look.
        if (!ReadStep(0, 5)) return;
        name->SetCounted(NameIsCounted());
        bool complete = ReadStep(5, 1);
        // The counted form applies to this one read. It is switched off before the result is
        // checked, so that a read that stops early also leaves the name in its terminated form.
        name->SetCounted(false);
        if (!complete) return;
        Skip();
    }

private:
    // Peeks at the byte where the name starts without consuming it, so the read that follows
    // begins at the same place in either form.
    bool NameIsCounted() {
        uint64_t remaining = RemainingBytes();
        uint8_t length = 0;
        if (remaining == 0 || file->PeekBytes(&length, 1) != 1) return false;
        // With 13 bytes left, a first byte of 12 means a counted name, as 12 + 1 = 13. A
        // terminated name starting with "S" (83) would be taken for a counted one only if exactly
        // 84 bytes were left. A single zero byte also matches, and is an empty name in both forms.
        return uint64_t(length) + 1 == remaining;
    }

    M4AStringProperty* name;
};

class MediaInformationAtom : public CatalogueAtom {
public:
    MediaInformationAtom() : CatalogueAtom("minf") {
        // The four media headers are alternatives that depend on the kind of media. The table
        // cannot express "one of these", so each is optional, while dinf and stbl are mandatory.
        static constexpr ChildAtomInfo kChildren[] = {
            {"vmhd", false, true},
            {"smhd", false, true},
            {"hmhd", false, true},
            {"nmhd", false, true},
            {"dinf", true, true},
            {"stbl", true, true},
        };
        ExpectChildAtoms(kChildren);
    }
};

class VideoMediaHeaderAtom : public CatalogueAtom {
public:
    VideoMediaHeaderAtom() : CatalogueAtom("vmhd") {
        AddVersionAndFlags();
        AddReserved("reserved", 8);
    }

    void Generate() override {
        M4AAtom::Generate();
        // Set after the base has generated the atom, so that the value 1 is the one that stays.
        SetFlags(1);
    }
};

class SoundMediaHeaderAtom : public CatalogueAtom {
public:
    SoundMediaHeaderAtom() : CatalogueAtom("smhd") {
        AddVersionAndFlags();
        AddReserved("reserved", 4);
    }
};

class HintMediaHeaderAtom : public CatalogueAtom {
public:
    HintMediaHeaderAtom() : CatalogueAtom("hmhd") {
        AddVersionAndFlags();
        Add(new M4AUInt16Property("maxPduSize"));
        Add(new M4AUInt16Property("avgPduSize"));
        Add(new M4AUInt32Property("maxBitRate"));
        Add(new M4AUInt32Property("avgBitRate"));
        Add(new M4AUInt32Property("slidingAvgBitRate"));
    }
};

class NullMediaHeaderAtom : public CatalogueAtom {
public:
    NullMediaHeaderAtom() : CatalogueAtom("nmhd") { AddVersionAndFlags(); }
};

class DataInformationAtom : public CatalogueAtom {
public:
    DataInformationAtom() : CatalogueAtom("dinf") {
        static constexpr ChildAtomInfo kChildren[] = {{"dref", true, true}};
        ExpectChildAtoms(kChildren);
    }
};

class DataReferenceAtom : public CatalogueAtom {
public:
    DataReferenceAtom() : CatalogueAtom("dref") {
        AddVersionAndFlags();
        entryCount = Add(new M4AUInt32Property("entryCount"));
        entryCount->SetReadOnly();
        static constexpr ChildAtomInfo kChildren[] = {
            {"url ", false, false},
            {"urn ", false, false},
        };
        ExpectChildAtoms(kChildren);
    }

    void Read() override {
        M4AAtom::Read();
        // The count follows the children actually read and not the number stored in the file: if
        // the file says 2 but one entry was read, it becomes 1. This has to come after the base
        // read, which creates the children.
        SetCountFromChildren(entryCount);
    }

private:
    M4AUInt32Property* entryCount;
};

// Flag bit 0 says the media data is in this same file; a location is stored only without it.
constexpr uint32_t kSelfContained = 0x000001;

class UrlAtom : public CatalogueAtom {
public:
    UrlAtom() : CatalogueAtom("url ") {
        AddVersionAndFlags();
        location = Add(new M4AStringProperty("location"));
    }

    void Read() override {
        if (!file) return;
        if (!ReadStep(0, 2)) return;
        // Property 2 is the location. With the flag set it is not read, and Skip keeps whatever
        // bytes the body still holds.
        if (!(GetFlags() & kSelfContained) && !ReadStep(2, 1)) return;
        Skip();
    }

    void Write() override {
        // The location decides the flag on writing, not the other way round: a null one sets bit
        // 0, another one clears it, and the other flag bits stay as they are. An empty string that
        // is not null still counts as a location.
        bool hasLocation = location->GetValue() != nullptr;
        SetFlags(hasLocation ? GetFlags() & ~kSelfContained : GetFlags() | kSelfContained);
        // An implicit property is left out of the written bytes, so the body matches the flag just
        // set. Both must be settled before the base writes.
        location->SetImplicit(!hasLocation);
        M4AAtom::Write();
    }

private:
    M4AStringProperty* location;
};

// A location is written only when there is one, so that an atom read without
// it comes back with the same bytes.
class UrnAtom : public CatalogueAtom {
public:
    UrnAtom() : CatalogueAtom("urn ") {
        AddVersionAndFlags();
        Add(new M4AStringProperty("name"));
        location = Add(new M4AStringProperty("location"));
    }

    void Read() override {
        if (!file) return;
        if (!ReadStep(0, 3)) return;
        // No flag tells whether a location follows the name; only bytes left in the body do. A
        // body that ends after the name is complete, and its location is not read.
        if (RemainingBytes() > 0 && !ReadStep(3, 1)) return;
        Skip();
    }

    void Write() override {
        location->SetImplicit(location->GetValue() == nullptr);
        M4AAtom::Write();
    }

private:
    M4AStringProperty* location;
};

class UserDataAtom : public CatalogueAtom {
public:
    // Hint statistics, the last entry, belong to a track's user data only.
    UserDataAtom() : CatalogueAtom("udta") { ExpectChildAtoms(ChildAtomTable(kChildren).WithoutLast()); }

    void Read() override {
        // The parent is not known in the constructor, so the choice of table waits until here. It
        // comes before the base read, which checks each child's type against the expected ones.
        if (parent && parent->IsType("trak")) ExpectChildAtoms(kChildren);
        M4AAtom::Read();
    }

private:
    // WithoutLast drops whatever stands last, so "hinf" must stay there and new entries go above
    // it. The literals are split after \xA9 because a hex escape takes in every hex digit that
    // follows: in "\xA9cpy" the "c" would become part of the escape.
    static constexpr ChildAtomInfo kChildren[] = {
        {"cprt", false, false},
        {"hnti", false, true},
        {"meta", false, true},
        {"\xA9" "cpy", false, true},
        {"\xA9" "des", false, true},
        {"\xA9" "nam", false, true},
        {"\xA9" "cmt", false, true},
        {"\xA9" "prd", false, true},
        {"hinf", false, true},
    };
};

// Maps each four-byte type to the function that makes its atom. MakeTypedAtom serves classes that
// stand for several types and take the type in their constructor; MakeAtom serves those that name
// their own. The classes are local to this file, so an entry here is how the rest of the program
// reaches them. The space in "url " and "urn " is part of the type.
const AtomClassEntry kMovieAtoms[] = {
    {"ftyp", MakeAtom<FileTypeAtom>},
    {"moov", MakeAtom<MovieAtom>},
    {"mvhd", MakeAtom<MovieHeaderAtom>},
    {"iods", MakeAtom<InitialObjectDescriptorAtom>},
    {"trak", MakeAtom<TrackAtom>},
    {"tkhd", MakeAtom<TrackHeaderAtom>},
    {"tref", MakeAtom<TrackReferenceAtom>},
    {"dpnd", MakeTypedAtom<TrackReferenceTypeAtom>},
    {"hint", MakeTypedAtom<TrackReferenceTypeAtom>},
    {"ipir", MakeTypedAtom<TrackReferenceTypeAtom>},
    {"mpod", MakeTypedAtom<TrackReferenceTypeAtom>},
    {"sync", MakeTypedAtom<TrackReferenceTypeAtom>},
    {"edts", MakeAtom<EditAtom>},
    {"elst", MakeAtom<EditListAtom>},
    {"mdia", MakeAtom<MediaAtom>},
    {"mdhd", MakeAtom<MediaHeaderAtom>},
    {"hdlr", MakeAtom<HandlerAtom>},
    {"minf", MakeAtom<MediaInformationAtom>},
    {"vmhd", MakeAtom<VideoMediaHeaderAtom>},
    {"smhd", MakeAtom<SoundMediaHeaderAtom>},
    {"hmhd", MakeAtom<HintMediaHeaderAtom>},
    {"nmhd", MakeAtom<NullMediaHeaderAtom>},
    {"dinf", MakeAtom<DataInformationAtom>},
    {"dref", MakeAtom<DataReferenceAtom>},
    {"url ", MakeAtom<UrlAtom>},
    {"urn ", MakeAtom<UrnAtom>},
    {"udta", MakeAtom<UserDataAtom>},
    {"free", MakeTypedAtom<FreeAtom>},
    {"skip", MakeTypedAtom<FreeAtom>},
    {"mdat", MakeAtom<MediaDataAtom>},
};

}  // namespace

// The catalogue points into the static array, which lasts as long as the program, and the count
// follows from the array's size, so a new entry needs no change here.
AtomCatalogue MovieAtomCatalogue() { return {kMovieAtoms, sizeof(kMovieAtoms) / sizeof(kMovieAtoms[0])}; }
