#pragma once
// Shared by the session tests: crafted item lists, working copies of
// fixtures, and a catcher for the session's errors.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "AtomBuilder.h"
#include "session/M4ASession.h"

using ValueList = std::vector<std::pair<uint32_t, ByteVector>>;  // (indicator, bytes) per "data"

ByteVector Bytes(const std::string& text);
// An item atom with one "data" child per value.
ByteVector CraftedItem(const char* type, const ValueList& values);
ByteVector CraftedFreeform(const char* mean, const char* name, const ValueList& values);
// A playable synthetic movie whose item list holds items, under a "meta" of handler.
ByteVector FileWithItems(const ByteVector& items, const char* handler = "mdir");

// A temporary copy of a committed fixture.
class FixtureCopy : public TempFile {
public:
    explicit FixtureCopy(const char* name) : TempFile(ReadFileBytes(FixturePath(name))) {}
};

// The error call raised; a test failure when it raised none.
template <class Call>
m4a::Error Raised(Call&& call) {
    try {
        call();
    } catch (const m4a::Error& error) {
        return error;
    }
    ADD_FAILURE() << "no m4a::Error raised";
    return m4a::Error(-1, "");
}

std::unique_ptr<m4a::Session> OpenModify(const std::string& path);
std::unique_ptr<m4a::Session> OpenRead(const std::string& path);

namespace m4a {
inline bool operator==(const RawValue& left, const RawValue& right) {
    return left.indicator == right.indicator && left.bytes == right.bytes;
}
void PrintTo(const RawValue& raw, std::ostream* out);
}  // namespace m4a

// The stored form of every value: indicator and bytes.
std::vector<m4a::RawValue> RawsOf(const std::vector<m4a::Value>& values);
