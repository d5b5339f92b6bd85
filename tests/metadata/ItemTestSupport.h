#pragma once
// Shared by the metadata tests: files with crafted item lists, handles opened
// through the exports, request helpers, and an independent byte-level view of
// the item list that a save left in a file.

#include <optional>
#include <string>
#include <vector>

#include "AtomBuilder.h"
#include "m4a.h"

class M4AFile;

// --- crafting files

// An item atom with one "data" child.
ByteVector DataItem(const char* type, uint32_t indicator, const ByteVector& value);
// A "----" item; `name` null leaves out the "name" child.
ByteVector CraftedFreeform(const char* name, const ByteVector& value);
// A playable synthetic movie whose "moov" ends in udta/meta(handler)/ilst(items),
// followed by `afterList` inside "meta"; with `withUserData` false, no "udta".
ByteVector MovieWithItems(const ByteVector& items, const char* handler = "mdir",
                          const ByteVector& afterList = {}, bool withUserData = true);
ByteVector TextBytes(const std::string& text);

// --- handles through the exports

class Handle {
public:
    static Handle Write(const std::string& path);
    static Handle Read(const std::string& path);
    Handle(Handle&& other) noexcept : handle(other.handle) { other.handle = nullptr; }
    ~Handle();
    explicit operator bool() const { return handle != nullptr; }
    m4a_handle Get() const { return handle; }
    M4AFile& File() const;
    bool Close();

private:
    explicit Handle(m4a_handle handle) : handle(handle) {}
    m4a_handle handle;
};

bool SetText(m4a_handle handle, uint8_t code, const char* text);
std::optional<std::string> GetText(m4a_handle handle, uint8_t code);
bool SetNumber(m4a_handle handle, uint8_t code, uint16_t value, uint16_t total = 0);

struct NumberResult {
    bool result;
    uint16_t value;
    uint16_t total;
};
// GetPredefinedMeta with `total` preset to `totalBefore`, so that untouched
// outputs show.
NumberResult GetNumber(m4a_handle handle, uint8_t code, uint16_t totalBefore = 0xBEEF);

// Genre as reported: a number ("#17") or a text; nullopt when nothing is reported.
std::optional<std::string> GetGenreText(m4a_handle handle);

// GetCustom's bytes for a picture ("cover", index) or a freeform name.
std::optional<ByteVector> GetCustomBytes(m4a_handle handle, const char* name, uint16_t index = 0);
uint16_t CoverCount(m4a_handle handle);

// --- the item list as bytes in a file

struct RawChild {
    std::string type;
    uint32_t flags = 0;  // version and flags; the type indicator of "data"
    ByteVector value;    // "metadata" of data/mean/name, the body otherwise
};

struct RawItem {
    std::string type;  // four raw bytes (0xA9, not UTF-8)
    ByteVector body;   // everything after the item header
    std::vector<RawChild> children;
};

struct RawMetadata {
    bool hasUserData = false;
    bool hasMeta = false;
    bool hasItemList = false;
    std::vector<std::string> metaChildren;  // types, in file order
    std::string handlerType;
    ByteVector handlerReserved;  // the 12 bytes after the handler type
    std::vector<RawItem> items;
    std::vector<std::string> userDataChildren;

    // First item of the type ("©nam" or raw bytes), or null.
    const RawItem* Find(const char* type) const;
    std::vector<std::string> ItemTypes() const;
};

RawMetadata ReadRawMetadata(const ByteVector& image);

// The namespace text of freeform items as other readers key them.
std::string FreeformNamespace();

// Runs a script with /usr/bin/python3 and the arguments; its output, or
// nullopt when python3-mutagen is not available.
std::optional<std::string> RunMutagen(const std::string& script, const std::vector<std::string>& arguments);
