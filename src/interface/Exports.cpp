// The twelve entry points. Each one checks its arguments, hands the request to
// the file object and turns every engine failure into a false result: nothing
// thrown inside ever reaches the host.

#include <cstring>
#include <new>

#include "m4a.h"

#include "file/M4AFile.h"
#include "metadata/ItemCodes.h"
#include "properties/M4AError.h"

#define M4A_EXPORT __attribute__((visibility("default")))

namespace {

enum class Outcome { False, True, Raised };

// Runs an engine call; an M4AError is released, any other exception (such as
// std::bad_alloc) is absorbed, and both count as Raised.
template <class Call>
Outcome Attempt(Call&& call) noexcept {
    try {
        return call() ? Outcome::True : Outcome::False;
    } catch (M4AError* error) {
        ReleaseError(error);
    } catch (...) {
    }
    return Outcome::Raised;
}

template <class Call>
m4a_bool Guarded(Call&& call) noexcept {
    return Attempt(call) == Outcome::True;
}

M4AFile* CreateFileObject() noexcept {
    M4AFile* file = nullptr;
    Attempt([&] { return (file = new (std::nothrow) M4AFile) != nullptr; });
    if (file) file->SetErrorCode(kErrorNone);
    return file;
}

void DestroyFileObject(M4AFile* file) noexcept {
    Attempt([&] {
        file->CloseStream();
        return true;
    });
    delete file;
}

M4AFile* FileOf(void* handle) { return static_cast<M4AFile*>(handle); }

bool IsCoverName(const char* name) { return strncmp(name, "cover", 5) == 0; }

// One-value items clear the caller's total when they report a value, except
// the flags "cpil" and "pcst" and the tempo, which leave it alone.
bool ClearsTotal(uint8_t code, ItemKind kind) {
    switch (kind) {
    case ItemKind::Rating:
    case ItemKind::Number32:
        return true;
    case ItemKind::Flag:
        return code == M4A_ITEM_GAPLESS;
    default:
        return false;
    }
}

// Codes 0 to 10: true whether or not the item is there; outputs only when it is.
bool GetNumeric(M4AFile* file, meta_info_t* meta, const ItemCode& item) {
    uint16_t value = 0;
    uint16_t total = 0;
    if (!file->GetNumericItem(item.type, &value, &total)) return true;
    meta->value = value;
    if (item.kind == ItemKind::Pair) meta->total = total;
    if (ClearsTotal(meta->code, item.kind)) meta->total = 0;
    return true;
}

// Code 11: a numeric genre comes back as text null and length the number.
bool GetGenre(M4AFile* file, meta_info_t* meta) {
    char* text = nullptr;
    uint32_t length = 0;
    if (!file->GetGenre(&text, &length)) return true;
    meta->text = text;
    meta->length = length;
    return true;
}

// Codes 12 to 49: false, outputs untouched, when the item is absent or empty.
bool GetText(M4AFile* file, meta_info_t* meta) {
    char* text = nullptr;
    uint32_t length = 0;
    if (!file->GetTextItem(meta->code, &text, &length)) return false;
    meta->text = text;
    meta->length = length;
    return true;
}

bool GetPredefined(M4AFile* file, meta_info_t* meta) {
    meta->value = 0;
    const ItemCode* item = FindItemCode(meta->code);
    if (!item) return false;
    switch (item->kind) {
    case ItemKind::Text:
        return GetText(file, meta);
    case ItemKind::Genre:
        return GetGenre(file, meta);
    default:
        return GetNumeric(file, meta, *item);
    }
}

bool SetPredefined(M4AFile* file, const meta_info_t* meta) {
    const ItemCode* item = FindItemCode(meta->code);
    if (!item) return false;
    switch (item->kind) {
    case ItemKind::Text:
        return file->SetTextItem(meta->text, meta->code);
    case ItemKind::Genre:
        return file->SetGenre(meta->text, meta->value);
    default:
        return file->SetNumericItem(item->type, meta->value, meta->total);
    }
}

}  // namespace

M4A_EXPORT m4a_bool ReadM4A(clinic_info_t* info) {
    if (!info) return 0;
    M4AFile* file = CreateFileObject();
    if (!file) {
        info->handle = nullptr;
        return 0;
    }
    Outcome opened = Attempt([&] { return file->OpenForRead(info); });
    if (opened == Outcome::True && file->GetErrorCode() == kErrorNone) {
        info->handle = file;
        return 1;
    }
    if (opened == Outcome::Raised && file->GetErrorCode() == kErrorNone) file->SetErrorCode(kErrorEngineFailure);
    info->handle = nullptr;
    if (file->GetErrorCode() > kErrorWriteTestPassed) info->channels = file->GetErrorCode();
    DestroyFileObject(file);
    return 0;
}

M4A_EXPORT bool WriteM4A(clinic_info_t* info) {
    if (!info) return false;
    M4AFile* file = CreateFileObject();
    if (!file) {
        info->handle = nullptr;
        return false;
    }
    Outcome opened = Attempt([&] { return file->OpenForModify(info); });
    if (opened == Outcome::True && file->GetErrorCode() == kErrorNone) {
        info->handle = file;
        return true;
    }
    bool writeTestPassed = opened == Outcome::True && file->GetErrorCode() == kErrorWriteTestPassed;
    info->handle = nullptr;
    info->channels = file->GetErrorCode();
    DestroyFileObject(file);
    return writeTestPassed;
}

M4A_EXPORT m4a_bool CloseM4A(m4a_handle handle) {
    if (!handle) return 0;
    M4AFile* file = FileOf(handle);
    Outcome closed = Attempt([&] {
        file->Close();
        return true;
    });
    if (closed != Outcome::True) return 0;
    delete file;
    return 1;
}

M4A_EXPORT m4a_bool OptimizeM4A(const char* source, const char* destination) {
    if (!source) return 0;
    M4AFile* file = CreateFileObject();
    if (!file) return 0;
    Outcome optimized = Attempt([&] {
        file->Optimize(source, destination);
        return true;
    });
    DestroyFileObject(file);
    return optimized == Outcome::True;
}

M4A_EXPORT float M4AQueryDLLVersion(void) { return 1.6f; }

M4A_EXPORT m4a_bool DeleteMeta(m4a_handle handle) {
    if (!handle) return 0;
    return Guarded([&] { return FileOf(handle)->DeleteMetadata(); });
}

M4A_EXPORT m4a_bool GetPredefinedMeta(meta_info_t* meta) {
    if (!meta || !meta->handle) return 0;
    return Guarded([&] { return GetPredefined(FileOf(meta->handle), meta); });
}

M4A_EXPORT m4a_bool SetPredefinedMeta(meta_info_t* meta) {
    if (!meta || !meta->handle) return 0;
    return Guarded([&] { return SetPredefined(FileOf(meta->handle), meta); });
}

M4A_EXPORT m4a_bool GetCustom(m4a_handle handle, custom_info_t* custom) {
    if (!handle || !custom || !custom->name) return 0;
    M4AFile* file = FileOf(handle);
    return Guarded([&] {
        if (IsCoverName(custom->name)) return file->GetCoverArt(custom->index, &custom->size, &custom->data);
        return file->GetFreeformItem(custom->name, &custom->size, &custom->data);
    });
}

M4A_EXPORT m4a_bool SetCustom(m4a_handle handle, const char* name, uint8_t index, uint32_t size,
                              const uint8_t* data) {
    if (!handle || !name) return 0;
    M4AFile* file = FileOf(handle);
    return Guarded([&] {
        if (IsCoverName(name)) return file->SetCoverArt(index, size, data);
        return file->SetFreeformItem(name, size, data);
    });
}

M4A_EXPORT bool CustomHasData(void* handle, const char* name) {
    if (!handle || !name) return false;
    return Guarded([&] { return FileOf(handle)->HasItemData(name); });
}

M4A_EXPORT m4a_bool GetCoverArtCount(m4a_handle handle, uint16_t* count) {
    if (!handle || !count) return 0;
    return Guarded([&] {
        *count = FileOf(handle)->CountCoverArt();
        return true;
    });
}
