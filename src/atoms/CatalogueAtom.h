#pragma once
// Building blocks shared by the atom classes of the catalogue families: typed
// property declaration, reading in steps that falls back to an opaque atom, and
// the count updates that read-only count properties need.

#include <initializer_list>

#include "../file/M4AFile.h"
#include "M4AAtom.h"

class CatalogueAtom : public M4AAtom {
public:
    using M4AAtom::M4AAtom;

protected:
    static constexpr uint32_t kRemainingProperties = 0xFFFFFFFF;

    template <class P>
    P* Add(P* property) {
        AddProperty(property);
        return property;
    }

    // A count property the atom computes itself rather than reads.
    M4AUInt32Property* AddImplicitCount(const char* name) {
        M4AUInt32Property* count = Add(new M4AUInt32Property(name));
        count->SetImplicit(true);
        return count;
    }

    M4ATableProperty* AddTable(const char* name, M4AIntegerProperty* count,
                               std::initializer_list<M4AProperty*> columns) {
        M4ATableProperty* table = new M4ATableProperty(name, count);
        for (M4AProperty* column : columns) table->AddColumn(column);
        return Add(table);
    }

    // The first two fields of every sample entry; returns "dataReferenceIndex".
    M4AUInt16Property* AddSampleEntryHeader() {
        AddReserved("reserved1", 6);
        return Add(new M4AUInt16Property("dataReferenceIndex"));
    }

    // One step of a stepwise Read. A property that runs past the end leaves the
    // atom opaque, kept byte for byte, and the caller stops reading.
    bool ReadStep(uint32_t first, uint32_t count = kRemainingProperties) {
        if (ReadProperties(first, count)) return true;
        BecomeOpaque();
        return false;
    }

    uint64_t RemainingBytes() const {
        uint64_t position = file->GetPosition();
        return position < end ? end - position : 0;
    }

    // A row count that follows from the body size: rows of rowBytes after a
    // fixed part of fixedBytes. A body shorter than the fixed part has no rows.
    void SetCountFromBody(M4AIntegerProperty* count, uint64_t fixedBytes, uint64_t rowBytes) {
        uint64_t rows = size > fixedBytes ? (size - fixedBytes) / rowBytes : 0;
        SetProtectedValue(count, rows > 0xFFFFFFFFu ? 0xFFFFFFFFu : rows);
    }

    // Entry counts of "dref" and "stsd" describe the children actually read.
    void SetCountFromChildren(M4AIntegerProperty* count) {
        if (IsOpaque() || count->GetValue() == GetChildAtomCount()) return;
        SetProtectedValue(count, GetChildAtomCount());
    }
};

inline M4AIntegerProperty* NewInteger(const char* name, bool wide) {
    if (wide) return new M4AUInt64Property(name);
    return new M4AUInt32Property(name);
}

// Fixed-length strings start as the empty text so that a new atom keeps its
// layout: the field is written as that many zero bytes.
inline M4AStringProperty* NewFixedString(const char* name, uint32_t length) {
    M4AStringProperty* text = new M4AStringProperty(name);
    text->SetFixedLength(length);
    text->SetValue("");
    return text;
}

inline M4AFloatProperty* NewFixed16(const char* name) {
    M4AFloatProperty* value = new M4AFloatProperty(name);
    value->SetFixed16Format();
    return value;
}

inline M4AFloatProperty* NewFixed32(const char* name) {
    M4AFloatProperty* value = new M4AFloatProperty(name);
    value->SetFixed32Format();
    return value;
}

inline M4ABytesProperty* FindBytes(M4AAtom* atom, const char* name) { return AsBytes(atom->FindOwnProperty(name)); }

// Gives every column of a table the row count; the added rows are for the caller to fill.
inline void SetTableRowCount(M4ATableProperty* table, uint32_t rows) {
    M4AAtom::SetProtectedValue(table->GetCountProperty(), rows);
    for (uint32_t i = 0; i < table->GetColumnCount(); i++) table->GetColumn(i)->SetCount(rows);
}
