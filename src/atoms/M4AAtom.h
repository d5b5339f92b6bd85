#pragma once
// One box of the file: a header (size, type) followed by declared properties and
// then child atoms. Concrete types only declare their properties and expected
// children; this base reads, writes, generates and searches them.

#include <cstdint>
#include <cstring>
#include <string>

#include "../properties/M4AArray.h"
#include "../properties/M4APath.h"
#include "../properties/M4AProperty.h"

class M4AFile;

// The four bytes of a type in one word, the first in the top byte.
constexpr uint32_t AtomTypeCode(const char* type) {
    return uint32_t(uint8_t(type[0])) << 24 | uint32_t(uint8_t(type[1])) << 16 | uint32_t(uint8_t(type[2])) << 8 |
           uint8_t(type[3]);
}

struct ChildAtomInfo {
    constexpr ChildAtomInfo(const char* type, bool mandatory, bool onlyOne)
        : type(type), mandatory(mandatory), onlyOne(onlyOne), code(AtomTypeCode(type)) {}

    const char* type;
    bool mandatory;
    bool onlyOne;
    // The type as one word, which a read compares for every child it meets.
    uint32_t code;
};

// The children an atom class expects, in a table of the class's own that lives
// as long as the program: every instance points at it, so that making an atom
// copies nothing.
class ChildAtomTable {
public:
    constexpr ChildAtomTable() = default;
    constexpr ChildAtomTable(const ChildAtomInfo* entries, uint32_t count) : entries(entries), count(count) {}
    template <uint32_t N>
    constexpr ChildAtomTable(const ChildAtomInfo (&entries)[N]) : entries(entries), count(N) {}

    // The table less its last entry, for a class that expects one more child in
    // some places only.
    constexpr ChildAtomTable WithoutLast() const { return {entries, count > 0 ? count - 1 : 0}; }

    uint32_t GetCount() const { return count; }
    const ChildAtomInfo* begin() const { return entries; }
    const ChildAtomInfo* end() const { return entries + count; }

private:
    const ChildAtomInfo* entries = nullptr;
    uint32_t count = 0;
};

class M4AAtom : public M4AArenaObject {
public:
    // The type bytes start zeroed: a null type is the root's. The lists take
    // their whole inline room at once, so that adding to them meets no growth
    // until it is used up. Inline, so that a class's own literal type is folded
    // when compiling.
    explicit M4AAtom(const char* atomType = nullptr) {
        properties.ReserveInlineRoom();
        childAtoms.ReserveInlineRoom();
        if (atomType) memcpy(type, atomType, 4);
        typeFolds = FoldFourReadable(type, &foldedType);
    }
    virtual ~M4AAtom();
    M4AAtom(const M4AAtom&) = delete;
    M4AAtom& operator=(const M4AAtom&) = delete;

    virtual void Generate();
    virtual void Read();
    virtual void BeginWrite();
    virtual void Write();
    virtual void FinishWrite();

    // Reads one atom at the current position; none at the end of the file or when
    // the atom does not fit its parent (the position is then back at its header).
    // expected receives whether the parent expects the type of the atom read.
    static M4AAtom* ReadAtom(M4AFile* file, M4AAtom* parent, bool* expected);

    const char* GetType() const { return type; }
    // The type as FoldFirstFour gives it; false when the type needs MatchName.
    bool GetFoldedType(uint32_t* folded) const {
        *folded = foldedType;
        return typeFolds;
    }
    bool IsType(const char* fourBytes) const { return memcmp(type, fourBytes, 4) == 0; }
    bool IsUnrecognised() const { return unrecognised; }
    void SetUnrecognised(bool value = true) { unrecognised = value; }

    M4AFile* GetFile() const { return file; }
    void SetFile(M4AFile* value) { file = value; }
    M4AAtom* GetParent() const { return parent; }
    void SetParent(M4AAtom* value) { parent = value; }
    uint64_t GetStart() const { return start; }
    void SetStart(uint64_t value) { start = value; }
    uint64_t GetEnd() const { return end; }
    void SetEnd(uint64_t value) { end = value; }
    uint64_t GetSize() const { return size; }
    void SetSize(uint64_t value) { size = value; }
    uint32_t GetHeaderSize() const { return IsType("uuid") ? 24 : 8; }

    // The two adders take the object over; it is destroyed when it cannot be
    // stored. Inline, as every property of a load is added here.
    void AddProperty(M4AProperty* property) {
        if (!property) return;
        AddOwnedPointer(properties, property);
        property->SetParentAtom(this);
    }
    void AddVersionAndFlags();
    void AddReserved(const char* name, uint32_t size);
    void ExpectChildAtoms(ChildAtomTable table) { expectedChildren = table; }
    uint32_t GetPropertyCount() const { return properties.GetCount(); }
    M4AProperty* GetProperty(uint32_t index) { return properties[index]; }
    const ChildAtomInfo* FindChildAtomInfo(const char* type) const;

    uint32_t GetVersion();
    void SetVersion(uint32_t value);
    uint32_t GetFlags();
    void SetFlags(uint32_t value);

    uint32_t GetChildAtomCount() const { return childAtoms.GetCount(); }
    const M4AArray<M4AAtom*, 4>& GetChildAtoms() const { return childAtoms; }
    M4AAtom* GetChildAtom(uint32_t index) { return childAtoms[index]; }
    // Takes the child over, as AddProperty does.
    void InsertChildAtom(M4AAtom* child, uint32_t index);
    void AddChildAtom(M4AAtom* child) { InsertChildAtom(child, childAtoms.GetCount()); }
    // Makes a new child of the type at index, generated with its mandatory contents.
    M4AAtom* CreateChildAtom(const char* type, uint32_t index);
    void DeleteChildAtom(M4AAtom* child);
    // Called whenever a child comes or goes, so that lookups
    // remembered at the top of the tree are made again.
    virtual void NoteShapeChange();

    bool ReadProperties(uint32_t first = 0, uint32_t count = 0xFFFFFFFF);
    void ReadChildAtoms();
    void WriteProperties(uint32_t first = 0, uint32_t count = 0xFFFFFFFF);
    // Moves to the atom's end, keeping any bytes before it for writing back.
    void Skip();

    M4AAtom* FindAtom(const char* path);
    M4AAtom* FindChildAtom(const char* path);
    // FindChildAtom of "type[index]", without the path made.
    M4AAtom* FindChildAtom(const char* type, uint32_t index);
    // The types from the top of the tree down to this atom, as messages name it
    // ("moov.udta.meta").
    std::string GetPath() const;
    bool FindProperty(const char* path, M4AProperty** property, uint32_t* row);
    bool FindContainedProperty(const char* path, M4AProperty** property, uint32_t* row);

    // Typed lookups of this atom's own properties by name (exact match).
    M4AProperty* FindOwnProperty(const char* name);
    M4AIntegerProperty* FindIntegerProperty(const char* name);

    // Sets an integer property the atom itself keeps read-only.
    static void SetProtectedValue(M4AIntegerProperty* property, uint64_t value);
    static void SetProtectedBytes(M4ABytesProperty* property, const uint8_t* data, uint32_t length);

    uint32_t GetKeptByteCount() const { return keptSize; }
    bool IsOpaque() const { return opaque; }
    // Its header gave size 0: it runs to the end of the file, so nothing can follow it.
    bool RunsToEndOfFile() const { return runsToEndOfFile; }

protected:
    // Keeps the bytes from the current position to the atom's end.
    void KeepRemainingBytes();
    // Re-reads the whole body as opaque bytes, dropping the parsed form on writing.
    void BecomeOpaque();
    void WriteKeptBytes();

    M4AFile* file = nullptr;
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t size = 0;
    char type[5] = {0, 0, 0, 0, 0};
    uint32_t foldedType = 0;
    bool typeFolds = false;
    bool unrecognised = false;
    uint8_t extendedType[16] = {};
    M4AAtom* parent = nullptr;
    M4APropertyList properties;
    ChildAtomTable expectedChildren;
    // Most containers hold a few children.
    M4AArray<M4AAtom*, 4> childAtoms;

    // Bytes of the body that neither properties nor children consumed.
    uint8_t* keptBytes = nullptr;
    uint32_t keptSize = 0;
    bool opaque = false;
    bool runsToEndOfFile = false;
};

// The property FindProperty reaches from atom (the path starts with the atom's
// own type), or null, also for a null atom; row, when given, receives its row.
M4AProperty* FindPropertyAt(M4AAtom* atom, const char* path, uint32_t* row = nullptr);

// Takes the atom out of its parent and destroys it with everything below it.
void DetachAndDestroy(M4AAtom* atom);

// The atom factory: a new atom of the class for the type; the root for null.
M4AAtom* CreateAtom(M4AFile* file, const char* type);
// An atom kept with its body as bytes, whatever its type.
M4AAtom* CreateUnrecognisedAtom(const char* type);

class M4ARootAtom : public M4AAtom {
public:
    M4ARootAtom();
    void Read() override;
    void BeginWrite() override;
    void Write() override {}
    void FinishWrite() override;

    void WriteChildAtomsOfType(const char* type, bool firstOnly);
    uint32_t IndexOfLastMdat();
    // The movie atom's index when it comes before every media data atom that
    // holds media (fast start); kNoChildIndex otherwise.
    uint32_t IndexOfLeadingMovie() const;
    // padded puts a "free" atom behind the movie atom for it to grow into.
    void BeginOptimizedWrite(bool padded = false);
    // Room for a movie atom to grow, so that later saves rewrite it in place:
    // the total size of the "free" atom that follows it.
    static uint64_t PaddingAfterMovie(uint64_t movieSize);
    // A "free" atom of that total size, zero-filled, at the current position.
    void WritePadding(uint64_t totalSize);
    void FinishOptimizedWrite();

    void NoteShapeChange() override { shapeVersion++; }
    // FindAtom(path), remembered until the tree changes shape; path must be a
    // constant that outlives the tree, as lookups met again and again use.
    M4AAtom* FindRememberedAtom(const char* path);
    // FindRememberedAtom(parentPath)->FindChildAtom(type), null without the
    // parent, answered for a type of four bytes from an index of the parent's
    // children by folded type; it is made again when another parent is asked
    // or the tree changes shape. The gets of a handle ask the item list for one
    // item after another; parentPath is a constant, as FindRememberedAtom's.
    M4AAtom* FindIndexedChild(const char* parentPath, const char* type);

private:
    struct RememberedAtom {
        const char* path = nullptr;
        M4AAtom* atom = nullptr;
        uint64_t shapeVersion = 0;
    };
    static constexpr uint32_t kRememberedAtoms = 4;
    RememberedAtom remembered[kRememberedAtoms];
    uint64_t shapeVersion = 1;

    // The first child of each folded type, in open addressing at most half
    // full. A child whose type does not fold, or more children than half the
    // slots, leave the index unused: FindChildAtom then decides.
    class ChildTypeIndex {
    public:
        void Build(M4AAtom* parent);
        bool IsUsable() const { return usable; }
        M4AAtom* Find(uint32_t folded) const;

    private:
        static constexpr uint32_t kBits = 6;
        static constexpr uint32_t kMask = (1u << kBits) - 1;
        static uint32_t SlotOf(uint32_t folded) { return (folded * 0x9E3779B1u) >> (32 - kBits); }
        struct Slot {
            uint32_t type = 0;
            M4AAtom* atom = nullptr;
        };
        Slot slots[1u << kBits];
        bool usable = false;
    };

    void IndexChildren(const char* parentPath);
    const char* indexedPath = nullptr;
    uint64_t indexedVersion = 0;
    M4AAtom* indexedParent = nullptr;
    ChildTypeIndex childIndex;
};

constexpr uint32_t kNoChildIndex = 0xFFFFFFFF;
