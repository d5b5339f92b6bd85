// The cost of a one-tag save through builds of libm4a.so side by side:
//   bench_journal <file.m4a> <rounds> <settled|fresh> <name>=<libm4a.so>:<journal|nojournal> ...
// Each round saves once through every variant in turn, so that a busy disk
// weighs on all of them alike. "nojournal" puts a directory where the journal
// would go: the save then runs without one, as in a directory that cannot take
// a journal. "settled" saves a file whose bytes are already on the disk;
// "fresh" copies it anew before each save, so that its pages are still dirty,
// as after a download. Prints each variant's median milliseconds per save.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "m4a.h"

namespace {

struct Library {
    m4a_write_fn write;
    m4a_bool (*set)(meta_info_t*);
    m4a_bool (*close)(m4a_handle);
};

// A namespace of its own for each build: they all carry the same soname.
bool Load(const std::string& path, Library* library) {
    void* handle = dlmopen(LM_ID_NEWLM, path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    library->write = reinterpret_cast<m4a_write_fn>(dlsym(handle, M4A_WRITE_SYMBOL));
    library->set = reinterpret_cast<m4a_bool (*)(meta_info_t*)>(dlsym(handle, "SetPredefinedMeta"));
    library->close = reinterpret_cast<m4a_bool (*)(m4a_handle)>(dlsym(handle, "CloseM4A"));
    return library->write && library->set && library->close;
}

struct Variant {
    std::string name;
    Library library;
    bool journal;
    std::string path;
    std::vector<double> milliseconds;
};

// name=library:journal
bool ParseVariant(const std::string& argument, const std::string& source, size_t index, Variant* variant) {
    size_t equals = argument.find('='), colon = argument.rfind(':');
    if (equals == std::string::npos || colon == std::string::npos || colon < equals) return false;
    variant->name = argument.substr(0, equals);
    variant->journal = argument.substr(colon + 1) == "journal";
    variant->path = source + ".bench" + std::to_string(index) + ".m4a";
    return Load(argument.substr(equals + 1, colon - equals - 1), &variant->library);
}

bool CopyFile(const std::string& from, const std::string& to) {
    FILE* in = fopen(from.c_str(), "rb");
    FILE* out = fopen(to.c_str(), "wb");
    std::vector<char> buffer(1 << 20);
    size_t got = 0;
    bool copied = in && out;
    while (copied && (got = fread(buffer.data(), 1, buffer.size(), in)) > 0) copied = fwrite(buffer.data(), 1, got, out) == got;
    if (in) fclose(in);
    if (out) copied = fclose(out) == 0 && copied;
    return copied;
}

void SyncFile(const std::string& path) {
    int descriptor = open(path.c_str(), O_RDONLY);
    if (descriptor < 0) return;
    fsync(descriptor);
    close(descriptor);
}

bool SaveTitle(const Library& library, const std::string& path, const char* title) {
    clinic_info_t info{};
    info.file_name = path.c_str();
    if (!library.write(&info)) return false;
    meta_info_t meta{};
    meta.handle = info.handle;
    meta.code = M4A_ITEM_TITLE;
    meta.text = const_cast<char*>(title);
    return library.set(&meta) && library.close(info.handle);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: %s <file.m4a> <rounds> <settled|fresh> <name>=<libm4a.so>:<journal|nojournal> ...\n",
                argv[0]);
        return 2;
    }
    std::string source = argv[1];
    int rounds = atoi(argv[2]);
    bool fresh = strcmp(argv[3], "fresh") == 0;
    std::vector<Variant> variants(size_t(argc - 4));
    for (size_t i = 0; i < variants.size(); i++) {
        if (!ParseVariant(argv[i + 4], source, i, &variants[i])) {
            fprintf(stderr, "cannot load the variant %s\n", argv[i + 4]);
            return 1;
        }
        if (!variants[i].journal) mkdir((variants[i].path + ".m4a-journal").c_str(), 0700);
    }
    int failures = 0;
    for (int round = 0; round < rounds && failures == 0; round++) {
        for (Variant& variant : variants) {
            if (round == 0 || fresh) {
                if (!CopyFile(source, variant.path)) return 1;
                if (!fresh) SyncFile(variant.path);
            }
            auto start = std::chrono::steady_clock::now();
            if (!SaveTitle(variant.library, variant.path, round % 2 ? "Odd title" : "Even title")) failures++;
            auto elapsed = std::chrono::steady_clock::now() - start;
            variant.milliseconds.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
        }
    }
    for (Variant& variant : variants) {
        rmdir((variant.path + ".m4a-journal").c_str());
        remove(variant.path.c_str());
        printf("%s %.3f\n", variant.name.c_str(), Median(variant.milliseconds));
    }
    if (failures) fprintf(stderr, "a save failed\n");
    return failures ? 1 : 0;
}
