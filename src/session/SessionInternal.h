#pragma once
// What the session's source files share: the item table, value coding, the
// item list in the atom tree, and the conversion of engine failures.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "M4ASession.h"
#include "properties/M4AError.h"

class M4AFile;
struct M4AStreamSummary;

namespace m4a {

// --- item table

// How the session stores an item type: its value kind and, for integers, the
// byte width of new values.
struct TypeLayout {
    ValueKind kind;
    uint8_t width;
};
TypeLayout LayoutOf(const ItemKey& key);

extern const char* const kFreeformType;    // "----"
extern const char* const kAppleNamespace;  // "com.apple.iTunes"
extern const char* const kGenreTextType;   // "\xA9gen"
extern const char* const kGenreNumberType; // "gnre"
extern const char* const kCoverType;       // "covr"

// FriendlyName as the table holds it, "" when none.
const char* TableFriendlyName(const ItemKey& key);

// TableFriendlyName and LayoutOf at once, the type looked up once.
struct TypeFacts {
    const char* friendlyName;
    TypeLayout layout;
};
TypeFacts FactsOf(const ItemKey& key);

bool IsFreeform(const ItemKey& key);
// Keys match by type; freeform keys by namespace and name, ignoring ASCII case.
bool SameItem(const ItemKey& left, const ItemKey& right);

// The name of a standard genre number (1-based), empty when out of range.
const char* GenreName(int64_t number);
// The number of a standard genre name (ignoring case), 0 when none.
int64_t GenreNumber(const std::string& name);

// --- value coding

// Appends value as width big-endian bytes.
void AppendBigEndian(std::vector<uint8_t>& bytes, uint64_t value, uint32_t width);

// The item as messages name it: its friendly name, type or freeform key.
std::string DescribeKey(const ItemKey& key);

// The value as the item's layout reads it, its text and bytes where raw lies;
// layout is LayoutOf(key).kind, for a caller that has it already.
ValueRef DecodeValue(const ItemKey& key, const RawValueRef& raw);
ValueRef DecodeValue(const ItemKey& key, ValueKind layout, const RawValueRef& raw);
// Throws kErrorBadValue or kErrorNotPicture; what names the item in messages.
RawValue EncodeValue(const ItemKey& key, const Value& value, const std::string& what);

// --- the item list in the tree

// The item list where the tree holds it: each item's key and the run of its
// values in values, the rest of each ItemRef left for the session to fill
// (Session::ReferItems takes the items as they are). Valid until the tree
// changes.
struct StoredListRef {
    std::vector<ItemRef> items;
    std::vector<RawValueRef> values;
};

// Every child of the item list, in file order; only those of onlyType, when
// given. Nothing but the keys is copied.
StoredListRef ReferItemList(M4AFile& engine, const std::string* onlyType = nullptr);
// Replaces the first item matching key by one holding values (at its place,
// else at the end of the list) and removes any other match; no values removes
// it. True when an item matched. Throws Error when the list cannot take items.
bool StoreItem(M4AFile& engine, const ItemKey& key, const std::vector<RawValue>& values);
// Removes every child of the item list; true when there was one.
bool ClearItemList(M4AFile& engine);

// --- the engine object

// Closes the stream and destroys the engine object, without saving.
struct EngineCloser {
    void operator()(M4AFile* engine) const noexcept;
};
using EngineHandle = std::unique_ptr<M4AFile, EngineCloser>;

// --- failures

// Opens as OpenForRead (Read) or OpenForModify (Modify, with its write test
// only when asked) does and catches what that raises. Either way the engine
// object then holds the code and the words of a failure: a refusal leaves them
// there, a raised error's are recorded.
struct OpenOutcome {
    bool opened = false;  // the open returned true
    bool raised = false;  // an error ended it
};
OpenOutcome OpenOnEngine(M4AFile& engine, const char* fileName, OpenMode mode, bool writeTestOnly,
                         M4AStreamSummary* summary) noexcept;

// Runs an engine call and turns whatever it raises into Error(code, path: what[: detail]),
// the detail being the engine's words.
template <class Call>
auto Shielded(const std::string& path, int code, const char* what, Call&& call) -> decltype(call());

[[noreturn]] void RaiseEngineFailure(const std::string& path, int code, const char* what, M4AError* error);
[[noreturn]] void RaiseFailure(const std::string& path, int code, const char* what, const char* detail);

template <class Call>
auto Shielded(const std::string& path, int code, const char* what, Call&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const Error&) {
        throw;
    } catch (M4AError* error) {
        RaiseEngineFailure(path, code, what, error);
    } catch (const std::exception& error) {
        RaiseFailure(path, code, what, error.what());
    } catch (...) {
        RaiseFailure(path, code, what, nullptr);
    }
}

}  // namespace m4a
