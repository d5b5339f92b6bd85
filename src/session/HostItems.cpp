// The item codes of the exports and their value layouts, on the engine's own
// item operations.

#include "HostItems.h"

#include <new>

#include "file/M4AFile.h"
#include "metadata/ItemCodes.h"
#include "properties/M4AError.h"
#include "SessionInternal.h"

namespace m4a {

namespace {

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
bool GetNumeric(M4AFile& file, meta_info_t* meta, const ItemCode& item) {
    uint16_t value = 0;
    uint16_t total = 0;
    if (!file.GetNumericItem(item.type, &value, &total)) return true;
    meta->value = value;
    if (item.kind == ItemKind::Pair) meta->total = total;
    if (ClearsTotal(meta->code, item.kind)) meta->total = 0;
    return true;
}

// Code 11: a numeric genre comes back as text null and length the number.
bool GetGenre(M4AFile& file, meta_info_t* meta) {
    char* text = nullptr;
    uint32_t length = 0;
    if (!file.GetGenre(&text, &length)) return true;
    meta->text = text;
    meta->length = length;
    return true;
}

// Codes 12 to 49: false, outputs untouched, when the item is absent or empty.
bool GetText(M4AFile& file, meta_info_t* meta) {
    char* text = nullptr;
    uint32_t length = 0;
    if (!file.GetTextItem(meta->code, &text, &length)) return false;
    meta->text = text;
    meta->length = length;
    return true;
}

// What an error raised inside a request says stays in the file object, where
// the handle's owner finds its code.
template <class Call>
auto OnEngine(Session& session, Call&& call) -> decltype(call(session.Engine())) {
    M4AFile& engine = session.Engine();
    return Shielded(session.Path(), kErrorEngineFailure, "the request failed", [&] {
        try {
            return call(engine);
        } catch (M4AError* error) {
            engine.RecordError(error);
            throw;
        }
    });
}

// ReadM4A reports an error that carried no code as an engine failure; WriteM4A
// reports the code as it stands, 0 included.
uint16_t ReportedCode(OpenMode mode, bool raised, uint16_t code) {
    return mode == OpenMode::Read && raised && code == kErrorNone ? uint16_t(kErrorEngineFailure) : code;
}

}  // namespace

HostOpening HostOpen(const char* fileName, OpenMode mode, bool writeTestOnly) noexcept {
    HostOpening opening;
    EngineHandle engine(new (std::nothrow) M4AFile);
    if (!engine) return opening;
    opening.created = true;
    engine->SetErrorCode(kErrorNone);
    OpenOutcome outcome = OpenOnEngine(*engine, fileName, mode, writeTestOnly, &opening.summary);
    opening.summarised = outcome.opened && !writeTestOnly;
    opening.code = ReportedCode(mode, outcome.raised, engine->GetErrorCode());
    opening.writeTestPassed = outcome.opened && opening.code == kErrorWriteTestPassed;
    if (!outcome.opened || opening.code != kErrorNone) return opening;
    try {
        opening.session = Session::Adopt(engine.get(), mode);
        engine.release();
    } catch (...) {
        opening.code = kErrorEngineFailure;
    }
    return opening;
}

void HostClose(Session& session) {
    OnEngine(session, [](M4AFile& engine) { engine.Close(); });
}

void HostOptimize(const char* source, const char* destination) {
    EngineHandle engine(new M4AFile);
    engine->SetErrorCode(kErrorNone);
    Shielded(source, kErrorOptimizeFailed, "cannot optimize", [&] { engine->Optimize(source, destination); });
}

bool HostDeleteMetadata(Session& session) {
    return OnEngine(session, [](M4AFile& engine) { return engine.DeleteMetadata(); });
}

bool HostGetPredefined(Session& session, meta_info_t* meta) {
    return OnEngine(session, [meta](M4AFile& engine) {
        meta->value = 0;
        const ItemCode* item = FindItemCode(meta->code);
        if (!item) return false;
        switch (item->kind) {
        case ItemKind::Text:
            return GetText(engine, meta);
        case ItemKind::Genre:
            return GetGenre(engine, meta);
        default:
            return GetNumeric(engine, meta, *item);
        }
    });
}

bool HostSetPredefined(Session& session, const meta_info_t* meta) {
    return OnEngine(session, [meta](M4AFile& engine) {
        const ItemCode* item = FindItemCode(meta->code);
        if (!item) return false;
        switch (item->kind) {
        case ItemKind::Text:
            return engine.SetTextItem(meta->text, meta->code);
        case ItemKind::Genre:
            return engine.SetGenre(meta->text, meta->value);
        default:
            return engine.SetNumericItem(item->type, meta->value, meta->total);
        }
    });
}

bool HostGetCustom(Session& session, custom_info_t* custom) {
    return OnEngine(session, [custom](M4AFile& engine) {
        if (IsCoverName(custom->name)) return engine.GetCoverArt(custom->index, &custom->size, &custom->data);
        return engine.GetFreeformItem(custom->name, &custom->size, &custom->data);
    });
}

bool HostSetCustom(Session& session, const char* name, uint8_t index, uint32_t size, const uint8_t* data) {
    return OnEngine(session, [&](M4AFile& engine) {
        if (IsCoverName(name)) return engine.SetCoverArt(index, size, data);
        return engine.SetFreeformItem(name, size, data);
    });
}

bool HostHasData(Session& session, const char* name) {
    return OnEngine(session, [name](M4AFile& engine) { return engine.HasItemData(name); });
}

uint16_t HostCoverCount(Session& session) {
    return OnEngine(session, [](M4AFile& engine) { return engine.CountCoverArt(); });
}

}  // namespace m4a
