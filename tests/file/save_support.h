#pragma once
// Saving through the exports, as a host does: open for modification, set the
// title, close.

#include "m4a.h"

inline bool SaveWithTitle(const char* path, const char* title) {
    clinic_info_t info{};
    info.file_name = path;
    if (!WriteM4A(&info)) return false;
    meta_info_t meta{};
    meta.handle = info.handle;
    meta.code = 12;
    meta.text = const_cast<char*>(title);
    bool set = SetPredefinedMeta(&meta);
    return CloseM4A(info.handle) && set;
}
