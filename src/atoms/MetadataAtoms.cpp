// The metadata atoms: "meta", the item list, its items and their value atoms.

#include <cstring>
#include <vector>

#include "AtomCatalogue.h"
#include "CatalogueAtom.h"

namespace {

// The item types, in the order the item list declares them.
const char* const kItemTypes[] = {
    "\xA9" "nam", "\xA9" "ART", "\xA9" "wrt", "\xA9" "alb", "\xA9" "day", "\xA9" "too", "\xA9" "cmt",
    "\xA9" "gen", "\xA9" "grp", "\xA9" "lyr", "\xA9" "url", "\xA9" "ope", "\xA9" "cpy", "\xA9" "enc",
    "aART", "cat#", "catg", "cond", "covr", "cpil", "cprt", "desc", "ldes", "disk", "egid", "gnre",
    "isrc", "keyw", "labl", "lyrt", "mood", "olyr", "orch", "pcst", "pgap", "purd", "purl", "rati",
    "rtng", "mmrt", "rnam", "stik", "tmpo", "trkn", "tvnn", "tvsh", "tven", "tvsn", "tves", "furl",
    "aurl", "surl", "rurl", "burl", "apID", "----",
};

// Items that may hold several values: one picture per "data", and freeform items.
bool HoldsSeveral(const char* type) { return memcmp(type, "covr", 4) == 0 || memcmp(type, "----", 4) == 0; }

class MetaAtom : public CatalogueAtom {
public:
    MetaAtom() : CatalogueAtom("meta") {
        AddVersionAndFlags();
        static constexpr ChildAtomInfo kChildren[] = {
            {"hdlr", true, true},
            {"ilst", true, true},
        };
        ExpectChildAtoms(kChildren);
    }

    // Some writers start the body directly with the handler atom, without
    // version and flags; such an atom is read and written back in that form.
    void Read() override {
        if (!file) return;
        bool bare = BeginsWithHandler();
        GetProperty(0)->SetImplicit(bare);
        GetProperty(1)->SetImplicit(bare);
        M4AAtom::Read();
    }

private:
    bool BeginsWithHandler() {
        uint8_t header[8];
        if (RemainingBytes() < sizeof(header) || file->PeekBytes(header, sizeof(header)) != sizeof(header)) {
            return false;
        }
        return memcmp(header + 4, "hdlr", 4) == 0;
    }
};

class ItemListAtom : public CatalogueAtom {
public:
    ItemListAtom() : CatalogueAtom("ilst") {
        static const std::vector<ChildAtomInfo> children = ItemChildren();
        ExpectChildAtoms(ChildAtomTable(children.data(), uint32_t(children.size())));
    }

private:
    static std::vector<ChildAtomInfo> ItemChildren() {
        std::vector<ChildAtomInfo> children;
        for (const char* itemType : kItemTypes) children.push_back({itemType, false, !HoldsSeveral(itemType)});
        return children;
    }
};

class ItemAtom : public CatalogueAtom {
public:
    explicit ItemAtom(const char* type) : CatalogueAtom(type) {
        static constexpr ChildAtomInfo kChildren[] = {{"data", true, true}};
        ExpectChildAtoms(kChildren);
    }
};

// A new genre item gets its value atom from the operation that sets it.
class GenreItemAtom : public CatalogueAtom {
public:
    GenreItemAtom() : CatalogueAtom("gnre") {
        static constexpr ChildAtomInfo kChildren[] = {{"data", false, true}};
        ExpectChildAtoms(kChildren);
    }
};

class CoverItemAtom : public CatalogueAtom {
public:
    CoverItemAtom() : CatalogueAtom("covr") {
        static constexpr ChildAtomInfo kChildren[] = {{"data", true, false}};
        ExpectChildAtoms(kChildren);
    }
};

class FreeformItemAtom : public CatalogueAtom {
public:
    FreeformItemAtom() : CatalogueAtom("----") {
        static constexpr ChildAtomInfo kChildren[] = {
            {"mean", true, true},
            {"name", true, true},
            {"data", true, true},
        };
        ExpectChildAtoms(kChildren);
    }
};

// "data", "mean" and "name": version, flags (in "data" the type indicator),
// four reserved bytes in "data" only, then the value filling the body.
class ValueAtom : public CatalogueAtom {
public:
    explicit ValueAtom(const char* type) : CatalogueAtom(type), fixedBytes(IsType("data") ? 8 : 4) {
        AddVersionAndFlags();
        if (IsType("data")) AddReserved("reserved2", 4);
        value = Add(new M4ABytesProperty("metadata"));
    }

    void Read() override {
        // A value block holds at most 4 GiB less one byte.
        if (size < fixedBytes || size - fixedBytes > 0xFFFFFFFFu)
            ThrowError("%s at offset %" PRIu64 ": a body of %" PRIu64 " bytes cannot hold its value", GetPath().c_str(),
                       start, size);
        value->SetValueSize(uint32_t(size - fixedBytes));
        M4AAtom::Read();
    }

private:
    uint32_t fixedBytes;
    M4ABytesProperty* value;
};

// "cprt" is an item with a "data" child in an item list, and a language code
// with a notice in user data. A new one is an item; one being read is an item
// when a "data" atom follows its header.
class CopyrightAtom : public CatalogueAtom {
public:
    explicit CopyrightAtom(M4AFile* source) : CatalogueAtom("cprt") {
        if (HoldsItemValue(source)) {
            static constexpr ChildAtomInfo kChildren[] = {{"data", true, false}};
            ExpectChildAtoms(kChildren);
            return;
        }
        AddVersionAndFlags();
        Add(new M4AUInt16Property("language"));
        Add(new M4AStringProperty("notice"));
    }

private:
    static bool HoldsItemValue(M4AFile* source) {
        if (!source) return true;
        uint64_t position = source->GetPosition();
        uint64_t fileSize = source->GetSize();
        if (fileSize < position || fileSize - position < 12) return false;
        uint8_t childHeader[8];
        if (source->PeekBytes(childHeader, sizeof(childHeader)) != sizeof(childHeader)) return false;
        return memcmp(childHeader + 4, "data", 4) == 0;
    }
};

M4AAtom* MakeCopyrightAtom(M4AFile* file, const char*) { return new CopyrightAtom(file); }

decltype(AtomClassEntry::make) ItemMaker(const char* type) {
    if (memcmp(type, "cprt", 4) == 0) return MakeCopyrightAtom;
    if (memcmp(type, "gnre", 4) == 0) return MakeAtom<GenreItemAtom>;
    if (memcmp(type, "covr", 4) == 0) return MakeAtom<CoverItemAtom>;
    if (memcmp(type, "----", 4) == 0) return MakeAtom<FreeformItemAtom>;
    return MakeTypedAtom<ItemAtom>;
}

std::vector<AtomClassEntry> MetadataEntries() {
    std::vector<AtomClassEntry> entries = {
        {"meta", MakeAtom<MetaAtom>},
        {"ilst", MakeAtom<ItemListAtom>},
        {"data", MakeTypedAtom<ValueAtom>},
        {"mean", MakeTypedAtom<ValueAtom>},
        {"name", MakeTypedAtom<ValueAtom>},
    };
    for (const char* itemType : kItemTypes) entries.push_back({itemType, ItemMaker(itemType)});
    return entries;
}

}  // namespace

AtomCatalogue MetadataAtomCatalogue() {
    static const std::vector<AtomClassEntry> entries = MetadataEntries();
    return {entries.data(), entries.size()};
}
