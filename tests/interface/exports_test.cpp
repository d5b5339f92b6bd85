// The exported surface: symbol names, the version, the public header as a C
// host sees it, open failures and the null-argument frame of every export.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "AtomBuilder.h"
#include "file/M4AFile.h"
#include "m4a.h"

namespace {

// Checks the built library from outside and the same functions from inside: the first tests load
// it with dlopen and list its symbols with nm, the later ones call the exports directly with
// missing files, unwritable paths and null arguments. The class keeps the library loaded for as
// long as the object lives. A failed load leaves handle null, and dlsym may take null as a request
// to search the whole process, so a test must assert the handle before it calls Find.
class SharedLibrary {
public:
    SharedLibrary() : handle(dlopen(M4A_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL)) {}
    ~SharedLibrary() {
        if (handle) dlclose(handle);
    }
    void* Find(const char* name) const { return dlsym(handle, name); }
    void* handle;
};

// nm prints address, kind and name for each symbol, and the loop reads them as triples. Undefined
// symbols have no address and would shift the triples, which is why --defined-only is needed.
std::set<std::string> DefinedDynamicSymbols(const char* library) {
    int status = 0;
    std::istringstream lines(RunCommand(std::string("nm -D --defined-only '") + library + "'", &status));
    EXPECT_EQ(status, 0);
    std::set<std::string> names;
    std::string address, kind, name;
    while (lines >> address >> kind >> name) names.insert(name);
    return names;
}

// Compared as a whole set, so an extra exported symbol fails the test just as a missing one does.
const std::set<std::string> kExportedNames = {
    "ReadM4A",           "CloseM4A",          "OptimizeM4A",       "M4AQueryDLLVersion",
    "DeleteMeta",        "GetPredefinedMeta", "SetPredefinedMeta", "GetCustom",
    "SetCustom",         "GetCoverArtCount",  M4A_WRITE_SYMBOL,    M4A_CUSTOM_HAS_DATA_SYMBOL,
};

TEST(SharedLibrary, ExportsExactlyTheTwelveEntryPoints) {
    if (!HaveTool("nm")) GTEST_SKIP() << "nm not installed";
    EXPECT_EQ(DefinedDynamicSymbols(M4A_LIBRARY_PATH), kExportedNames);
}

TEST(SharedLibrary, ResolvesEveryEntryPointAndReportsVersion) {
    SharedLibrary library;
    ASSERT_NE(library.handle, nullptr) << dlerror();
    for (const std::string& name : kExportedNames) EXPECT_NE(library.Find(name.c_str()), nullptr) << name;

    // dlsym returns an untyped pointer, and calling through a wrong signature would be undefined
    // behaviour, so the cast has to match the header's declaration.
    auto version = reinterpret_cast<float (*)()>(library.Find("M4AQueryDLLVersion"));
    ASSERT_NE(version, nullptr);
    // Exact comparison works because both sides are the same float constant, with no arithmetic in
    // between.
    EXPECT_EQ(version(), 1.6f);
    EXPECT_EQ(M4AQueryDLLVersion(), 1.6f);
}

TEST(PublicHeader, CompilesAsStrictC) {
    if (!HaveTool("cc")) GTEST_SKIP() << "no C compiler";
    std::string source = std::string(M4A_SOURCE_DIR) + "/tests/interface/header_c_check.c";
    // -Werror turns each warning into a failing status, -fsyntax-only leaves no output file, and
    // 2>&1 brings the diagnostics into the string shown on failure.
    std::string command = "cc -std=c99 -Wall -Wextra -pedantic -Werror -fsyntax-only -I'" M4A_SOURCE_DIR
                          "/include' '" + source + "' 2>&1";
    int status = 0;
    std::string diagnostics = RunCommand(command, &status);
    EXPECT_EQ(status, 0) << diagnostics;
}

clinic_info_t InfoFor(const char* path) {
    clinic_info_t info{};
    info.file_name = path;
    info.handle = &info;  // any non-null value: the failure paths must clear it
    return info;
}

TEST(OpenFailures, ReadReportsWhyTheFileIsRefused) {
    TempFile text(ByteVector{'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't', '\n'}, ".txt");
    // The first path cannot be opened at all; the second opens but holds no track, so the two
    // codes tell these causes apart.
    const struct {
        const char* path;
        uint16_t code;
    } cases[] = {
        {"/nonexistent/dir/missing.m4a", M4A_ERROR_OPEN_FAILED},
        {text.CPath(), M4A_ERROR_NO_TRACK},
    };
    for (const auto& c : cases) {
        clinic_info_t info = InfoFor(c.path);
        EXPECT_EQ(ReadM4A(&info), 0) << c.path;
        EXPECT_EQ(info.handle, nullptr);
        EXPECT_EQ(info.channels, c.code) << c.path;
    }
}

TEST(OpenFailures, WriteTestOnWritableFilePassesAndChangesNothing) {
    TempFile file(ReadFileBytes(FixturePath("aac-44k-stereo.m4a")));
    ByteVector before = file.Read();
    clinic_info_t info = InfoFor(file.CPath());
    // A nonzero file_size asks only whether the file can be written. The call then returns 1 with
    // a null handle, so the return value alone does not mean that there is something to close.
    info.file_size = 5;
    EXPECT_EQ(WriteM4A(&info), 1);
    EXPECT_EQ(info.handle, nullptr);
    EXPECT_EQ(info.channels, M4A_ERROR_WRITE_TEST_PASSED);
    EXPECT_EQ(file.Read(), before);
}

// A directory cannot be opened for reading and writing, not even by root.
TEST(OpenFailures, WriteOfUnwritablePathReportsOpenError) {
    std::string pattern = "/tmp/m4a-dir-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real path from here on.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // 0 takes the ordinary open and 5 the write test; both must report the same error.
    for (uint32_t fileSize : {0u, 5u}) {
        clinic_info_t info = InfoFor(pattern.c_str());
        info.file_size = fileSize;
        EXPECT_EQ(WriteM4A(&info), 0) << "file_size " << fileSize;
        EXPECT_EQ(info.handle, nullptr);
        EXPECT_EQ(info.channels, M4A_ERROR_OPEN_FAILED);
    }
    rmdir(pattern.c_str());
}

TEST(NullArguments, EveryExportRefusesWithoutTouchingOutputs) {
    EXPECT_EQ(ReadM4A(nullptr), 0);
    EXPECT_EQ(WriteM4A(nullptr), false);
    EXPECT_EQ(OptimizeM4A(nullptr, nullptr), 0);
    EXPECT_EQ(CloseM4A(nullptr), 0);
    EXPECT_EQ(DeleteMeta(nullptr), 0);
    EXPECT_EQ(GetPredefinedMeta(nullptr), 0);
    EXPECT_EQ(SetPredefinedMeta(nullptr), 0);

    // The zeroed struct has a null handle, so these calls get past the check of the struct pointer
    // and are refused for the handle. Both outputs start nonzero, so clearing them would show.
    meta_info_t meta{};
    meta.code = M4A_ITEM_TITLE;
    meta.value = 7;
    meta.total = 9;
    EXPECT_EQ(GetPredefinedMeta(&meta), 0);
    EXPECT_EQ(SetPredefinedMeta(&meta), 0);
    EXPECT_EQ(meta.value, 7);
    EXPECT_EQ(meta.total, 9);
    EXPECT_EQ(meta.text, nullptr);

    uint32_t size = 3;
    uint8_t byte = 1;
    // size and data start out pointing to locals; unchanged pointers prove that the refused call
    // wrote neither.
    custom_info_t custom{"cover", &size, 0, &byte};
    EXPECT_EQ(GetCustom(nullptr, &custom), 0);
    EXPECT_EQ(custom.size, &size);
    EXPECT_EQ(custom.data, &byte);
    EXPECT_EQ(SetCustom(nullptr, "cover", 0, 1, &byte), 0);
    EXPECT_EQ(CustomHasData(nullptr, "cover"), false);

    uint16_t count = 4;
    EXPECT_EQ(GetCoverArtCount(nullptr, &count), 0);
    EXPECT_EQ(count, 4);
}

// A handle that was never opened: the argument checks must refuse before the
// file object is asked anything.
TEST(NullArguments, MissingNameOrCounterIsRefusedOnAValidHandle) {
    M4AFile file;
    // The null name is what has to be refused here; the handle points to a real object.
    custom_info_t custom{nullptr, nullptr, 0, nullptr};
    EXPECT_EQ(GetCustom(&file, nullptr), 0);
    EXPECT_EQ(GetCustom(&file, &custom), 0);
    EXPECT_EQ(SetCustom(&file, nullptr, 0, 0, nullptr), 0);
    EXPECT_EQ(CustomHasData(&file, nullptr), false);
    EXPECT_EQ(GetCoverArtCount(&file, nullptr), 0);
}

TEST(Optimize, MissingSourceLeavesEverythingAlone) {
    std::string destination = "/tmp/m4a-optimize-never-written.m4a";
    // A file left by an earlier run would make the check below fail.
    remove(destination.c_str());
    // The call returns 1 although the source is missing and no destination appears, so 1 does not
    // prove that a file was written.
    EXPECT_EQ(OptimizeM4A("/nonexistent/source.m4a", destination.c_str()), 1);
    struct stat status;
    EXPECT_NE(stat(destination.c_str(), &status), 0);
}

}  // namespace
