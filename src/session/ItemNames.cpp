// Item keys as users write them: the friendly names, freeform keys, four-
// character types, and how each type stores its values.

#include <algorithm>
#include <cstring>
#include <string_view>
#include <array>

#include "SessionInternal.h"
#include "properties/M4APath.h"

namespace m4a {

const char* const kFreeformType = "----";
const char* const kAppleNamespace = "com.apple.iTunes";
const char* const kGenreTextType = "\xA9gen";
const char* const kGenreNumberType = "gnre";
const char* const kCoverType = "covr";

namespace {

struct NameEntry {
    const char* name;
    const char* type;
    PairField field;
};

// The friendly names, in the order --help lists them. The first entry of a
// type is the name an item of that type shows.
const NameEntry kNames[] = {
    {"title", "\xA9nam", PairField::Whole},
    {"artist", "\xA9" "ART", PairField::Whole},
    {"album", "\xA9" "alb", PairField::Whole},
    {"albumartist", "aART", PairField::Whole},
    {"composer", "\xA9wrt", PairField::Whole},
    {"genre", "\xA9gen", PairField::Whole},
    {"date", "\xA9" "day", PairField::Whole},
    {"comment", "\xA9" "cmt", PairField::Whole},
    {"grouping", "\xA9grp", PairField::Whole},
    {"lyrics", "\xA9lyr", PairField::Whole},
    {"encodedby", "\xA9too", PairField::Whole},
    {"tracknumber", "trkn", PairField::Number},
    {"totaltracks", "trkn", PairField::Total},
    {"discnumber", "disk", PairField::Number},
    {"totaldiscs", "disk", PairField::Total},
    {"bpm", "tmpo", PairField::Whole},
    {"compilation", "cpil", PairField::Whole},
    {"gapless", "pgap", PairField::Whole},
    {"titlesort", "sonm", PairField::Whole},
    {"artistsort", "soar", PairField::Whole},
    {"albumsort", "soal", PairField::Whole},
    {"albumartistsort", "soaa", PairField::Whole},
    {"composersort", "soco", PairField::Whole},
    {"showsort", "sosn", PairField::Whole},
    {"work", "\xA9wrk", PairField::Whole},
    {"movement", "\xA9mvn", PairField::Whole},
    {"movementnumber", "\xA9mvi", PairField::Whole},
    {"movementtotal", "\xA9mvc", PairField::Whole},
    {"showmovement", "shwm", PairField::Whole},
    {"show", "tvsh", PairField::Whole},
    {"podcast", "pcst", PairField::Whole},
    {"copyright", "cprt", PairField::Whole},
    {"cover", "covr", PairField::Whole},
    {"rating", "rtng", PairField::Whole},
    {"userrating", "mmrt", PairField::Whole},
    {"ratingnumber", "rati", PairField::Whole},
    {"tvseason", "tvsn", PairField::Whole},
    {"tvepisode", "tves", PairField::Whole},
    {"tvepisodeid", "tven", PairField::Whole},
    {"tvnetwork", "tvnn", PairField::Whole},
    {"url", "\xA9url", PairField::Whole},
    {"originalartist", "\xA9ope", PairField::Whole},
    {"copyrighttext", "\xA9" "cpy", PairField::Whole},
    {"encodingperson", "\xA9" "enc", PairField::Whole},
    {"lyricist", "lyrt", PairField::Whole},
    {"originallyricist", "olyr", PairField::Whole},
    {"conductor", "cond", PairField::Whole},
    {"remixer", "rnam", PairField::Whole},
    {"fileurl", "furl", PairField::Whole},
    {"artisturl", "aurl", PairField::Whole},
    {"sourceurl", "surl", PairField::Whole},
    {"radiourl", "rurl", PairField::Whole},
    {"buyurl", "burl", PairField::Whole},
    {"mood", "mood", PairField::Whole},
    {"isrc", "isrc", PairField::Whole},
    {"label", "labl", PairField::Whole},
    {"catalognumber", "cat#", PairField::Whole},
    {"description", "desc", PairField::Whole},
    {"podcastdescription", "\xA9" "des", PairField::Whole},
    {"longdescription", "ldes", PairField::Whole},
    {"category", "catg", PairField::Whole},
    {"keywords", "keyw", PairField::Whole},
    {"purchasedate", "purd", PairField::Whole},
    {"podcasturl", "purl", PairField::Whole},
    {"episodeguid", "egid", PairField::Whole},
    {"accountid", "apID", PairField::Whole},
    {"mediatype", "stik", PairField::Whole},
    {"hdvideo", "hdvd", PairField::Whole},
    {"contentid", "cnID", PairField::Whole},
    {"artistid", "atID", PairField::Whole},
    {"genreid", "geID", PairField::Whole},
    {"storefrontid", "sfID", PairField::Whole},
    {"composerid", "cmID", PairField::Whole},
    {"playlistid", "plID", PairField::Whole},
};

struct TypeEntry {
    const char* type;
    TypeLayout layout;
};

// Types whose values are not text. Every other predefined type, and every
// type beginning with the copyright sign, holds text.
const TypeEntry kTypes[] = {
    {"trkn", {ValueKind::Pair, 8}},     {"disk", {ValueKind::Pair, 8}},
    {"gnre", {ValueKind::Genre, 2}},    {"covr", {ValueKind::Picture, 0}},
    {"cpil", {ValueKind::Boolean, 1}},  {"pgap", {ValueKind::Boolean, 1}},
    {"pcst", {ValueKind::Boolean, 1}},  {"shwm", {ValueKind::Boolean, 1}},
    {"hdvd", {ValueKind::Integer, 1}},  {"stik", {ValueKind::Integer, 1}},
    {"rtng", {ValueKind::Integer, 1}},  {"mmrt", {ValueKind::Integer, 2}},
    {"rati", {ValueKind::Integer, 2}},  {"tmpo", {ValueKind::Integer, 2}},
    {"\xA9mvi", {ValueKind::Integer, 2}}, {"\xA9mvc", {ValueKind::Integer, 2}},
    {"tvsn", {ValueKind::Integer, 4}},  {"tves", {ValueKind::Integer, 4}},
    {"cnID", {ValueKind::Integer, 4}},  {"atID", {ValueKind::Integer, 4}},
    {"geID", {ValueKind::Integer, 4}},  {"sfID", {ValueKind::Integer, 4}},
    {"cmID", {ValueKind::Integer, 4}},  {"plID", {ValueKind::Integer, 8}},
};

// The classic genre list; "gnre" numbers it from 1.
const char* const kGenres[] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop",
    "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game",
    "Sound Clip", "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative",
    "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial",
    "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40",
    "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave",
    "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical",
    "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob",
    "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock",
    "Psychedelic Rock", "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic",
    "Humour", "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus",
    "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad", "Power Ballad",
    "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A capella", "Euro-House", "Dance Hall",
};
constexpr int64_t kGenreCount = sizeof(kGenres) / sizeof(kGenres[0]);

const std::string kCopyrightUtf8 = "\xC2\xA9";

// Views: the tables' names are compared where they lie, not copied into texts.
bool EqualIgnoringCase(std::string_view left, std::string_view right) {
    return left.size() == right.size() &&
           std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) { return FoldCase(a) == FoldCase(b); });
}

// Every type in the tables is four bytes: one comparison of four bytes, no
// length to count.
bool IsTableType(const std::string& type, const char* tableType) {
    return type.size() == 4 && memcmp(type.data(), tableType, 4) == 0;
}

// The first letter rules out most names before their length is counted.
const NameEntry* FindName(const std::string& name) {
    for (const NameEntry& entry : kNames) {
        if (FoldCase(name[0]) == FoldCase(entry.name[0]) && EqualIgnoringCase(name, entry.name)) return &entry;
    }
    return nullptr;
}

// What the tables say of a type: the name an item of it shows and how it
// stores its values. Gathered once, keyed by the type's four bytes, so that
// listing items looks each type up once rather than scanning both tables.
struct TypeTraits {
    const char* friendlyName = "";
    TypeLayout layout{ValueKind::Text, 0};  // every named type holds text unless kTypes says otherwise
};

uint32_t TypeCode(const char* type) {
    auto byte = [&](int i) { return uint32_t(static_cast<uint8_t>(type[i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// The gathered traits in a table of fixed size: a type's slot follows from
// its code by one multiplication, the next slots taken on a collision. The
// table is never full (a hundred types in 256 slots), so a search ends.
constexpr size_t kTraitSlots = 256;

struct TraitSlot {
    bool used = false;
    uint32_t code = 0;
    TypeTraits traits;
};

using TraitTable = std::array<TraitSlot, kTraitSlots>;

// The slot holding code, else the free one where it would go.
template <class Table>
auto& SlotFor(Table& table, uint32_t code) {
    size_t at = (code * 2654435769u) >> 24;
    while (table[at].used && table[at].code != code) at = (at + 1) % kTraitSlots;
    return table[at];
}

const TraitTable& TableTraits() {
    static const TraitTable* traits = [] {
        auto* gathered = new TraitTable();  // never destroyed: read until exit
        auto traitsOf = [&](const char* type) -> TypeTraits& {
            TraitSlot& slot = SlotFor(*gathered, TypeCode(type));
            slot.used = true;
            slot.code = TypeCode(type);
            return slot.traits;
        };
        for (const NameEntry& entry : kNames) {
            TypeTraits& named = traitsOf(entry.type);
            if (!*named.friendlyName) named.friendlyName = entry.name;  // the type's first name
        }
        for (const TypeEntry& entry : kTypes) traitsOf(entry.type).layout = entry.layout;
        traitsOf(kGenreNumberType).friendlyName = "genre";
        return gathered;
    }();
    return *traits;
}

// The traits of a type the tables know, else null.
const TypeTraits* TraitsOf(const std::string& type) {
    if (type.size() != 4) return nullptr;
    const TraitSlot& slot = SlotFor(TableTraits(), TypeCode(type.data()));
    return slot.used ? &slot.traits : nullptr;
}

// "©nam" as typed in UTF-8 becomes the stored "\xA9nam".
std::string StoredType(const std::string& userType) {
    if (userType.compare(0, kCopyrightUtf8.size(), kCopyrightUtf8) == 0) return "\xA9" + userType.substr(2);
    return userType;
}

// Lower-case letters and digits only: more likely a mistyped friendly name
// than a freeform name.
bool LooksLikeFriendlyName(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

bool HasLowerCase(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Four bytes name a type when the table knows them, when they begin with the
// copyright sign, or when some are lower case: all-capital names such as
// "MOOD" are freeform names, as other taggers write them.
bool LooksLikeType(const std::string& type) {
    if (type.size() != 4) return false;
    return TraitsOf(type) || static_cast<uint8_t>(type[0]) == 0xA9 || HasLowerCase(type);
}

[[noreturn]] void RaiseUnknownKey(const std::string& userKey) {
    throw Error(kErrorUnknownKey, "unknown item name \"" + userKey +
                                      "\" (use a name from the list, a four-character type, or ----:NAMESPACE:NAME)");
}

ItemKey FreeformKey(const std::string& userKey) {
    size_t separator = userKey.find(':', 5);
    if (separator == std::string::npos || separator == 5 || separator + 1 == userKey.size()) RaiseUnknownKey(userKey);
    return {kFreeformType, userKey.substr(5, separator - 5), userKey.substr(separator + 1)};
}

}  // namespace

bool ItemKey::operator==(const ItemKey& other) const {
    return type == other.type && mean == other.mean && name == other.name;
}

bool IsFreeform(const ItemKey& key) { return IsTableType(key.type, kFreeformType); }

bool SameItem(const ItemKey& left, const ItemKey& right) {
    if (left.type != right.type) return false;
    if (!IsFreeform(left)) return true;
    return EqualIgnoringCase(left.mean, right.mean) && EqualIgnoringCase(left.name, right.name);
}

ItemKey ResolveKey(const std::string& userKey) {
    if (const NameEntry* entry = FindName(userKey)) return {entry->type, "", ""};
    if (userKey.compare(0, 5, "----:") == 0) return FreeformKey(userKey);
    std::string type = StoredType(userKey);
    if (LooksLikeType(type)) return {type, "", ""};
    if (!userKey.empty() && userKey.find(':') == std::string::npos && !LooksLikeFriendlyName(userKey)) {
        return {kFreeformType, kAppleNamespace, userKey};
    }
    RaiseUnknownKey(userKey);
}

PairField FieldOfName(const std::string& userKey) {
    const NameEntry* entry = FindName(userKey);
    return entry ? entry->field : PairField::Whole;
}

TypeFacts FactsOf(const ItemKey& key) {
    if (const TypeTraits* traits = TraitsOf(key.type)) return {traits->friendlyName, traits->layout};
    bool text = static_cast<uint8_t>(key.type[0]) == 0xA9 || IsFreeform(key);
    return {"", {text ? ValueKind::Text : ValueKind::Binary, 0}};
}

const char* TableFriendlyName(const ItemKey& key) { return FactsOf(key).friendlyName; }

std::string FriendlyName(const ItemKey& key) { return TableFriendlyName(key); }

const std::vector<std::string>& FriendlyNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const NameEntry& entry : kNames) all.push_back(entry.name);
        return all;
    }();
    return names;
}

TypeLayout LayoutOf(const ItemKey& key) { return FactsOf(key).layout; }

ValueKind KindOf(const ItemKey& key) { return key.type.empty() ? ValueKind::Binary : LayoutOf(key).kind; }

std::string DisplayType(const std::string& storedType) {
    std::string shown;
    for (char c : storedType) {
        if (static_cast<uint8_t>(c) == 0xA9) shown += kCopyrightUtf8;
        else shown += c;
    }
    return shown;
}

const char* GenreName(int64_t number) {
    return number >= 1 && number <= kGenreCount ? kGenres[number - 1] : "";
}

int64_t GenreNumber(const std::string& name) {
    for (int64_t i = 0; i < kGenreCount; i++) {
        if (EqualIgnoringCase(name, kGenres[i])) return i + 1;
    }
    return 0;
}

}  // namespace m4a
