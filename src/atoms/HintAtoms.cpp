// Hint-track and fragment atoms.

#include <cstring>

#include "AtomCatalogue.h"
#include "CatalogueAtom.h"

namespace {

// Declares the layouts of hint statistics, RTP and SDP descriptions and movie fragments, so that
// the generic generate, read and write steps of M4AAtom can work on them. Most constructors add
// properties and expected children in file order. Where the layout hangs on the parent or on flag
// bits, it is completed in Read or Generate, before the bytes concerned are read. That relies on
// ReadAtom and CreateChildAtom setting the parent before they call Read or Generate. The factory
// reaches the classes through the catalogue at the end, and a body too short for its declared
// properties turns opaque and is written back unchanged.
class HintStatisticsAtom : public CatalogueAtom {
public:
    HintStatisticsAtom() : CatalogueAtom("hinf") {
        static constexpr ChildAtomInfo kChildren[] = {
            {"trpy", false, true},
            {"nump", false, true},
            {"tpyl", false, true},
            {"maxr", false, false},
            {"dmed", false, true},
            {"dimm", false, true},
            {"drep", false, true},
            {"tmin", false, true},
            {"tmax", false, true},
            {"pmax", false, true},
            {"dmax", false, true},
            {"payt", false, true},
        };
        ExpectChildAtoms(kChildren);
    }

    // A new "hinf" carries every statistic, all zero, although none is mandatory.
    void Generate() override {
        M4AAtom::Generate();
        // The base Generate makes only children that are both mandatory and single, which is none
        // here, so each type is made once by this loop. A row marked as both would be made twice.
        // Passing the current count as the index appends, which keeps the order of the table.
        for (const ChildAtomInfo& info : expectedChildren) CreateChildAtom(info.type, childAtoms.GetCount());
    }
};

// Atoms of a single integer field: most hint statistics and the children of
// the RTP hint sample entry.
struct SingleFieldLayout {
    const char* type;
    const char* name;
    bool wide;
};

// Each type given to SingleFieldAtom in the catalogue below needs a row here. The last column
// picks the width: "trpy" gets a 64-bit "bytes", "pmax" a 32-bit one.
const SingleFieldLayout kSingleFieldLayouts[] = {
    {"trpy", "bytes", true},      {"nump", "packets", true},    {"tpyl", "bytes", true},
    {"dmed", "bytes", true},      {"dimm", "bytes", true},      {"drep", "bytes", true},
    {"tmin", "milliSecs", false}, {"tmax", "milliSecs", false}, {"pmax", "bytes", false},
    {"dmax", "milliSecs", false}, {"tims", "timeScale", false}, {"tsro", "offset", false},
    {"snro", "offset", false},
};

class SingleFieldAtom : public CatalogueAtom {
public:
    explicit SingleFieldAtom(const char* type) : CatalogueAtom(type) {
        for (const SingleFieldLayout& layout : kSingleFieldLayouts) {
            // The loop does not stop at a match, so a type listed twice would get two fields. A
            // type without a row gets none, and its body is then kept as unread bytes.
            if (IsType(layout.type)) Add(NewInteger(layout.name, layout.wide));
        }
    }
};

class MaxDataRateAtom : public CatalogueAtom {
public:
    MaxDataRateAtom() : CatalogueAtom("maxr") {
        Add(new M4AUInt32Property("granularity"));
        Add(new M4AUInt32Property("bytes"));
    }
};

class PayloadTypeAtom : public CatalogueAtom {
public:
    PayloadTypeAtom() : CatalogueAtom("payt") {
        Add(new M4AUInt32Property("payloadNumber"));
        Add(new M4AStringProperty("rtpMap", true));
    }
};

// Atoms whose text runs to the end of the body, without a terminating NUL.
class BodyTextAtom : public CatalogueAtom {
public:
    using CatalogueAtom::CatalogueAtom;

protected:
    // Reads from the current position, so the properties before the text must have been read
    // already. An empty remainder leaves the text without a value, which WriteWithBareText allows
    // for.
    void ReadTextToEnd(M4AStringProperty* text) {
        uint64_t length = RemainingBytes();
        if (length == 0) return;
        if (length >= 0xFFFFFFFFu)
            ThrowError("%s at offset %" PRIu64 ": a text of %" PRIu64 " bytes is too long", GetPath().c_str(), start,
                       length);
        // The fixed length makes the read take exactly the rest of the body instead of looking for
        // a terminator. It is cleared afterwards so that a later value is not bound to the length
        // of this one.
        text->SetFixedLength(uint32_t(length));
        text->Read(file);
        text->SetFixedLength(0);
    }

    // A text without value, or an empty one, is written as a single zero byte.
    // Otherwise every byte read comes back, zero bytes in it included.
    void WriteWithBareText(M4AStringProperty* text) {
        uint32_t length = text->GetValue() ? text->GetByteLength() : 0;
        if (length == 0) {
            M4AAtom::Write();
            return;
        }
        // The fixed length equals the text's own length just for this write, so no terminator is
        // added: "v=0" takes three bytes, not four. The base Write puts out the whole atom, with
        // any property before the text.
        text->SetFixedLength(length);
        M4AAtom::Write();
        text->SetFixedLength(0);
    }
};

class SdpAtom : public BodyTextAtom {
public:
    SdpAtom() : BodyTextAtom("sdp ") { text = Add(new M4AStringProperty("sdpText")); }

    void Read() override {
        if (!file) return;
        ReadTextToEnd(text);
        Skip();
    }

    void Write() override { WriteWithBareText(text); }

private:
    M4AStringProperty* text;
};

// The RTP hint sample entry inside "stsd", or the movie's RTP description
// inside "hnti"; which one is decided by the parent when read or made.
class RtpAtom : public BodyTextAtom {
public:
    RtpAtom() : BodyTextAtom("rtp ") {}

    void Generate() override {
        // The layout has to exist before the base Generate, which walks the properties and
        // expected children present at that moment. Chosen later, the sample entry would lack its
        // mandatory "tims".
        ChooseLayout();
        M4AAtom::Generate();
        if (layout == Layout::SampleEntry) {
            for (M4AIntegerProperty* field : {dataReferenceIndex, hintTrackVersion, highestCompatibleVersion}) {
                field->SetValue(1);
            }
        }
        if (layout == Layout::Description) descriptionFormat->SetValue("sdp ");
    }

    void Read() override {
        if (!file) return;
        // The parent is known by now, but the constructor ran without it. With neither layout
        // chosen there are no properties, and Skip keeps the whole body.
        ChooseLayout();
        if (layout == Layout::SampleEntry) {
            M4AAtom::Read();
            return;
        }
        if (layout == Layout::Description) {
            // Only the four-byte format is read as a normal property; the text after it has no
            // terminator and takes what is left. A 20-byte body gives 4 bytes of format and 16 of
            // text. A body under four bytes turns opaque, and reading stops there.
            if (!ReadStep(0, 1)) return;
            ReadTextToEnd(sdpText);
        }
        Skip();
    }

    void Write() override {
        if (layout == Layout::Description) {
            // This also serves an opaque atom: its text has no value, so the base Write is called
            // directly and puts out the kept bytes.
            WriteWithBareText(sdpText);
            return;
        }
        M4AAtom::Write();
    }

private:
    enum class Layout { None, SampleEntry, Description };

    void ChooseLayout() {
        // A layout is added at most once, so a further Read or Generate does not declare the same
        // properties again. Without a parent the choice stays open for a later call.
        if (layout != Layout::None || !parent) return;
        if (parent->IsType("stsd")) AddSampleEntryLayout();
        if (parent->IsType("hnti")) AddDescriptionLayout();
    }

    // The fixed part is 16 bytes: 6 reserved, three 16-bit fields and one 32-bit field. The child
    // atoms follow it. Of these only "tims" is made for a new entry.
    void AddSampleEntryLayout() {
        layout = Layout::SampleEntry;
        dataReferenceIndex = AddSampleEntryHeader();
        hintTrackVersion = Add(new M4AUInt16Property("hintTrackVersion"));
        highestCompatibleVersion = Add(new M4AUInt16Property("highestCompatibleVersion"));
        Add(new M4AUInt32Property("maxPacketSize"));
        static constexpr ChildAtomInfo kChildren[] = {
            {"tims", true, true},
            {"tsro", false, true},
            {"snro", false, true},
        };
        ExpectChildAtoms(kChildren);
    }

    void AddDescriptionLayout() {
        layout = Layout::Description;
        // Must stay the first property, since Read fetches it alone as property 0.
        descriptionFormat = Add(NewFixedString("descriptionFormat", 4));
        sdpText = Add(new M4AStringProperty("sdpText"));
    }

    Layout layout = Layout::None;
    // These pointers stay null until ChooseLayout adds the layout they belong to, so test the
    // layout before using them. The atom owns the properties.
    M4AUInt16Property* dataReferenceIndex = nullptr;
    M4AUInt16Property* hintTrackVersion = nullptr;
    M4AUInt16Property* highestCompatibleVersion = nullptr;
    M4AStringProperty* descriptionFormat = nullptr;
    M4AStringProperty* sdpText = nullptr;
};

// Holds the track's SDP inside a track's user data and the movie's RTP
// description elsewhere. Without a grandparent it expects nothing and keeps its
// body as it is.
class HintInformationAtom : public CatalogueAtom {
public:
    HintInformationAtom() : CatalogueAtom("hnti") {}

    void Read() override {
        M4AAtom* grandparent = parent ? parent->GetParent() : nullptr;
        static constexpr ChildAtomInfo kTrackChildren[] = {{"sdp ", false, true}};
        static constexpr ChildAtomInfo kMovieChildren[] = {{"rtp ", false, true}};
        // Must precede the base Read, which looks for children only if some are expected and makes
        // an unexpected type as an unrecognised atom. An "rtp " inside a track's "hnti" is thus
        // held as plain bytes. Both arrays need the same length: with different lengths the
        // conditional would yield a bare pointer and lose the count.
        if (grandparent) ExpectChildAtoms(grandparent->IsType("trak") ? kTrackChildren : kMovieChildren);
        M4AAtom::Read();
    }
};

class MovieExtendsAtom : public CatalogueAtom {
public:
    MovieExtendsAtom() : CatalogueAtom("mvex") {
        // "trex" is mandatory but may repeat, so Generate does not make one: a new "mvex" starts
        // empty and the caller adds an entry per track.
        static constexpr ChildAtomInfo kChildren[] = {{"trex", true, false}};
        ExpectChildAtoms(kChildren);
    }
};

class TrackExtendsAtom : public CatalogueAtom {
public:
    TrackExtendsAtom() : CatalogueAtom("trex") {
        AddVersionAndFlags();
        Add(new M4AUInt32Property("trackId"));
        Add(new M4AUInt32Property("defaultSampleDesriptionIndex"));
        Add(new M4AUInt32Property("defaultSampleDuration"));
        Add(new M4AUInt32Property("defaultSampleSize"));
        Add(new M4AUInt32Property("defaultSampleFlags"));
    }
};

class MovieFragmentAtom : public CatalogueAtom {
public:
    MovieFragmentAtom() : CatalogueAtom("moof") {
        // A new fragment gets its "mfhd" but no "traf"; those are added by the caller.
        static constexpr ChildAtomInfo kChildren[] = {
            {"mfhd", true, true},
            {"traf", false, false},
        };
        ExpectChildAtoms(kChildren);
    }
};

class MovieFragmentHeaderAtom : public CatalogueAtom {
public:
    MovieFragmentHeaderAtom() : CatalogueAtom("mfhd") {
        AddVersionAndFlags();
        Add(new M4AUInt32Property("sequenceNumber"));
    }
};

class TrackFragmentAtom : public CatalogueAtom {
public:
    TrackFragmentAtom() : CatalogueAtom("traf") {
        static constexpr ChildAtomInfo kChildren[] = {
            {"tfhd", true, true},
            {"trun", false, false},
        };
        ExpectChildAtoms(kChildren);
    }
};

// A field that is present only when its flag bit is set.
struct FlaggedField {
    uint32_t flag;
    const char* name;
    bool wide;
};

// The order of the rows is the order of the fields in the file. Flags 0x000021 announce
// "baseDataOffset" and then "defaultSampleFlags", 8 + 4 = 12 bytes after "trackId".
const FlaggedField kTrackFragmentHeaderFields[] = {
    {0x000001, "baseDataOffset", true},
    {0x000002, "sampleDescriptionIndex", false},
    {0x000008, "defaultSampleDuration", false},
    {0x000010, "defaultSampleSize", false},
    {0x000020, "defaultSampleFlags", false},
};

const FlaggedField kTrackRunFields[] = {
    {0x000001, "dataOffset", false},
    {0x000004, "firstSampleFlags", false},
};

// These bits add a column to each sample's row rather than a single field to the atom.
const FlaggedField kTrackRunColumns[] = {
    {0x000100, "sampleDuration", false},
    {0x000200, "sampleSize", false},
    {0x000400, "sampleFlags", false},
    {0x000800, "sampleCompositionTimeOffset", false},
};

// Fragment atoms read their leading fields, then add what the flags announce
// and read that. A new one has flags 0 and so none of the optional fields.
class FlaggedFieldsAtom : public CatalogueAtom {
public:
    using CatalogueAtom::CatalogueAtom;

    void Read() override {
        if (!file) return;
        // Covers version, flags and one more field, so a derived constructor must add exactly
        // three properties. The flags are known only after this step, and the next one starts at
        // property 3. If the flags announced nothing, that step may have nothing to read and still
        // succeeds.
        if (!ReadStep(0, 3)) return;
        AddFlaggedFields(GetFlags());
        if (!ReadStep(3)) return;
        Skip();
    }

protected:
    // Called between the two read steps; whatever it adds must follow file order. Setting the
    // flags later does not add or remove fields, so flags and layout have to be changed together.
    virtual void AddFlaggedFields(uint32_t flags) = 0;

    // Hands each field whose flag bit is set, in table order, to use.
    template <size_t N, class Use>
    static void ForEachPresent(const FlaggedField (&fields)[N], uint32_t flags, Use use) {
        // Each property is newly allocated, and use must hand it to an owner. Bits without a row
        // are ignored.
        for (const FlaggedField& field : fields) {
            if (flags & field.flag) use(NewInteger(field.name, field.wide));
        }
    }
};

class TrackFragmentHeaderAtom : public FlaggedFieldsAtom {
public:
    TrackFragmentHeaderAtom() : FlaggedFieldsAtom("tfhd") {
        AddVersionAndFlags();
        Add(new M4AUInt32Property("trackId"));
    }

protected:
    void AddFlaggedFields(uint32_t flags) override {
        ForEachPresent(kTrackFragmentHeaderFields, flags, [this](M4AProperty* field) { Add(field); });
    }
};

class TrackRunAtom : public FlaggedFieldsAtom {
public:
    TrackRunAtom() : FlaggedFieldsAtom("trun") {
        AddVersionAndFlags();
        sampleCount = Add(new M4AUInt32Property("sampleCount"));
    }

protected:
    void AddFlaggedFields(uint32_t flags) override {
        ForEachPresent(kTrackRunFields, flags, [this](M4AProperty* field) { Add(field); });
        // The table comes after the optional fields, as in the file, and takes its row count from
        // "sampleCount", read in the first step. Flags 0x000301 with two samples give a 4-byte
        // "dataOffset" and two rows of duration and size, 4 + 2 * 8 = 20 bytes.
        M4ATableProperty* samples = AddTable("samples", sampleCount, {});
        ForEachPresent(kTrackRunColumns, flags, [samples](M4AProperty* column) { samples->AddColumn(column); });
    }

private:
    M4AUInt32Property* sampleCount;
};

// A row here is not enough for an atom to be read as its class: the parent must also list the type
// among its expected children, or ReadAtom makes an unrecognised atom. MakeTypedAtom serves a
// class shared by several types, which has to be told which one it is.
const AtomClassEntry kHintAtoms[] = {
    {"hinf", MakeAtom<HintStatisticsAtom>},
    {"trpy", MakeTypedAtom<SingleFieldAtom>},
    {"nump", MakeTypedAtom<SingleFieldAtom>},
    {"tpyl", MakeTypedAtom<SingleFieldAtom>},
    {"maxr", MakeAtom<MaxDataRateAtom>},
    {"dmed", MakeTypedAtom<SingleFieldAtom>},
    {"dimm", MakeTypedAtom<SingleFieldAtom>},
    {"drep", MakeTypedAtom<SingleFieldAtom>},
    {"tmin", MakeTypedAtom<SingleFieldAtom>},
    {"tmax", MakeTypedAtom<SingleFieldAtom>},
    {"pmax", MakeTypedAtom<SingleFieldAtom>},
    {"dmax", MakeTypedAtom<SingleFieldAtom>},
    {"payt", MakeAtom<PayloadTypeAtom>},
    {"hnti", MakeAtom<HintInformationAtom>},
    {"rtp ", MakeAtom<RtpAtom>},
    {"sdp ", MakeAtom<SdpAtom>},
    {"tims", MakeTypedAtom<SingleFieldAtom>},
    {"tsro", MakeTypedAtom<SingleFieldAtom>},
    {"snro", MakeTypedAtom<SingleFieldAtom>},
    {"mvex", MakeAtom<MovieExtendsAtom>},
    {"trex", MakeAtom<TrackExtendsAtom>},
    {"moof", MakeAtom<MovieFragmentAtom>},
    {"mfhd", MakeAtom<MovieFragmentHeaderAtom>},
    {"traf", MakeAtom<TrackFragmentAtom>},
    {"tfhd", MakeAtom<TrackFragmentHeaderAtom>},
    {"trun", MakeAtom<TrackRunAtom>},
};

}  // namespace

// The entries have static storage, so the pointer stays valid, and the count follows the array
// when rows are added.
AtomCatalogue HintAtomCatalogue() { return {kHintAtoms, sizeof(kHintAtoms) / sizeof(kHintAtoms[0])}; }
