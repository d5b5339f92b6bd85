// Tables: rows of scalar columns whose count lives in an earlier integer property.
// Rows made only of fixed-width integers move in large blocks, so that sample
// tables of millions of rows load and save in a few reads or writes; such rows may
// also stay in the file until first used.

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "../atoms/M4AAtom.h"
#include "../file/M4AFile.h"
#include "BigEndian.h"
#include "M4APath.h"
#include "M4AProperty.h"
#include "OwnedBlock.h"

namespace {

constexpr uint64_t kLargestBlock = 0xFFFFFFFF;
// Rows move through a block of about this size, so a table never needs a second
// copy of itself in memory.
constexpr uint64_t kPieceBytes = 256 * 1024;

// Bytes a column takes in a block row: implicit columns take none; 0 also for
// columns that have no fixed byte width and so rule the block form out.
uint32_t BlockWidth(M4AProperty* column) {
    if (column->IsImplicit()) return 0;
    M4AIntegerProperty* integer = AsInteger(column);
    return integer ? integer->GetByteWidth() : 0;
}

// A derived table may read and write its rows in its own way, so only the plain
// table qualifies, and only when every read column is a fixed-width integer.
bool GetBlockRowWidth(M4ATableProperty* table, uint64_t* rowWidth) {
    if (typeid(*table) != typeid(M4ATableProperty)) return false;
    *rowWidth = 0;
    for (uint32_t i = 0; i < table->GetColumnCount(); i++) {
        M4AProperty* column = table->GetColumn(i);
        uint32_t width = BlockWidth(column);
        if (width == 0 && !column->IsImplicit()) return false;
        *rowWidth += width;
    }
    return true;
}

// What a table's messages name it by: the type of the atom holding it.
const char* AtomType(const M4AAtom* atom) { return atom ? atom->GetType() : "table"; }

uint64_t BlockSize(uint32_t rows, uint64_t rowWidth) {
    uint64_t size = uint64_t(rows) * rowWidth;
    if (size > kLargestBlock) ThrowError("%u rows of %" PRIu64 " bytes are too many to hold", rows, rowWidth);
    return size;
}

// The one place where block rows become column values: rows first to first + rows.
void DecodeBlockRows(M4ATableProperty* table, const uint8_t* block, uint32_t first, uint32_t rows,
                     uint64_t rowWidth) {
    uint64_t offset = 0;
    for (uint32_t i = 0; i < table->GetColumnCount(); i++) {
        uint32_t width = BlockWidth(table->GetColumn(i));
        if (width == 0) continue;
        M4AIntegerProperty* column = static_cast<M4AIntegerProperty*>(table->GetColumn(i));
        const uint8_t* cell = block + offset;
        for (uint32_t row = first; row < first + rows; row++, cell += rowWidth) {
            column->StoreValue(LoadBigEndian(cell, width), row);
        }
        offset += width;
    }
}

// Rows per piece of a block transfer; at least one.
uint32_t RowsPerPiece(uint64_t rowWidth) { return uint32_t(rowWidth >= kPieceBytes ? 1 : kPieceBytes / rowWidth); }

// Reads the rows piece by piece and decodes them; false when the file ended
// first, the missing rows left zero as one whole read would leave them.
bool ReadBlockRows(M4ATableProperty* table, M4AFile* file, uint32_t rows, uint64_t rowWidth) {
    uint32_t pieceRows = RowsPerPiece(rowWidth);
    OwnedBlock block(size_t(std::min<uint64_t>(rows, pieceRows) * rowWidth));
    bool complete = true;
    for (uint32_t first = 0; first < rows; first += pieceRows) {
        uint32_t count = std::min(pieceRows, rows - first);
        uint32_t size = uint32_t(count * rowWidth);
        memset(block.Get(), 0, size);
        complete = file->ReadBytes(block.Get(), size) == size && complete;
        DecodeBlockRows(table, block.Get(), first, count, rowWidth);
    }
    return complete;
}

void EncodeBlockRows(M4ATableProperty* table, uint8_t* block, uint32_t first, uint32_t rows, uint64_t rowWidth) {
    uint64_t offset = 0;
    for (uint32_t i = 0; i < table->GetColumnCount(); i++) {
        uint32_t width = BlockWidth(table->GetColumn(i));
        if (width == 0) continue;
        M4AIntegerProperty* column = static_cast<M4AIntegerProperty*>(table->GetColumn(i));
        uint8_t* cell = block + offset;
        for (uint32_t row = first; row < first + rows; row++, cell += rowWidth) {
            StoreBigEndian(cell, column->GetValue(row), width);
        }
        offset += width;
    }
}

// The fewest bits a row can take in the file, counted exactly for fixed-width
// fields and as one byte for texts and variable blocks.
uint64_t MinimumRowBits(M4ATableProperty* table) {
    uint64_t bits = 0;
    for (uint32_t i = 0; i < table->GetColumnCount(); i++) {
        M4AProperty* column = table->GetColumn(i);
        if (column->IsImplicit()) continue;
        switch (column->GetType()) {
            case String: {
                M4AStringProperty* text = static_cast<M4AStringProperty*>(column);
                uint32_t fixedLength = text->IsCounted() ? 0 : text->GetFixedLength();
                bits += 8 * uint64_t(fixedLength > 0 ? fixedLength : 1);
                break;
            }
            case Bytes: {
                uint32_t fixedSize = static_cast<M4ABytesProperty*>(column)->GetFixedSize();
                bits += 8 * uint64_t(fixedSize > 0 ? fixedSize : 1);
                break;
            }
            case Float:
                bits += 16;
                break;
            default: {
                M4AIntegerProperty* integer = AsInteger(column);
                if (!integer) break;
                // Only kinds without a byte width can be bit fields: the others need no cast.
                uint32_t width = integer->GetByteWidth();
                M4ABitFieldProperty* field = width == 0 ? dynamic_cast<M4ABitFieldProperty*>(integer) : nullptr;
                bits += field ? field->GetBitWidth() : 8 * uint64_t(width);
            }
        }
    }
    return bits;
}

// Bytes between the position and the end of the atom being read, or of the file
// when no atom end is known; false when neither is known (a stream being written).
bool GetBytesLeft(M4AFile* file, M4AAtom* atom, uint64_t* left) {
    uint64_t end = atom ? atom->GetEnd() : 0;
    if (file->GetMode() == 'r') {
        uint64_t fileSize = file->GetSize();
        if (end == 0 || end > fileSize) end = fileSize;
    }
    if (end == 0) return false;
    uint64_t position = file->GetPosition();
    *left = end > position ? end - position : 0;
    return true;
}

}  // namespace

M4ATableProperty::M4ATableProperty(const char* name, M4AIntegerProperty* countProperty)
    : M4AProperty(name), countProperty(nullptr) {
    holdsProperties = true;
    if (!countProperty) return;
    M4APropertyType type = countProperty->GetType();
    if (type != UInt8 && type != UInt32) return;
    this->countProperty = countProperty;
    countProperty->SetReadOnly(true);
}

M4ATableProperty::~M4ATableProperty() {
    for (uint32_t i = 0; i < columns.GetCount(); i++) delete columns[i];
}

void M4ATableProperty::PassParentAtom(M4AAtom* atom) {
    for (uint32_t i = 0; i < columns.GetCount(); i++) columns[i]->SetParentAtom(atom);
}

uint32_t M4ATableProperty::GetCount() const { return countProperty ? uint32_t(countProperty->GetValue(0)) : 0; }

// Refused while the count property is read-only, as the constructor leaves it.
void M4ATableProperty::SetCount(uint32_t count) {
    if (countProperty) countProperty->SetValue(count, 0);
}

// The table owns what it is given; a kind that cannot be a column is dropped.
// Tables and descriptor lists, the properties that hold others, make no column.
void M4ATableProperty::AddColumn(M4AProperty* column) {
    if (!column) return;
    if (column->HoldsProperties()) {
        delete column;
        return;
    }
    AddOwnedPointer(columns, column);
    column->SetParentAtom(parentAtom);
    column->SetCount(0);
}

void M4ATableProperty::Read(M4AFile* file, uint32_t) {
    if (implicit || columns.GetCount() == 0) return;
    uint32_t rows = GetCount();
    CheckRowsFit(file, rows);
    if (DeferFixedWidthRows(file, rows)) return;
    for (uint32_t i = 0; i < columns.GetCount(); i++) columns[i]->SetCount(rows);
    if (ReadFixedWidthRows(file, rows)) {
        RowsLoaded();
        return;
    }
    for (uint32_t row = 0; row < rows; row++) ReadEntry(file, row);
    RowsLoaded();
}

void M4ATableProperty::Write(M4AFile* file, uint32_t) {
    if (implicit || columns.GetCount() == 0) return;
    uint32_t rows = GetCount();
    if (HasPendingRows() && rows == pendingRows && file == pendingFile && file->WritesElsewhere()) {
        CopyPendingRows(file);
        return;
    }
    LoadRows();
    uint64_t rowWidth = 0;
    if (!GetBlockRowWidth(this, &rowWidth)) {
        for (uint32_t row = 0; row < rows; row++) WriteEntry(file, row);
        return;
    }
    BlockSize(rows, rowWidth);
    uint32_t pieceRows = RowsPerPiece(rowWidth);
    OwnedBlock block(size_t(std::min(rows, pieceRows) * rowWidth));
    for (uint32_t first = 0; first < rows; first += pieceRows) {
        uint32_t count = std::min(pieceRows, rows - first);
        EncodeBlockRows(this, block.Get(), first, count, rowWidth);
        file->WriteBytes(block.Get(), uint32_t(count * rowWidth));
    }
}

bool M4ATableProperty::ReadFixedWidthRows(M4AFile* file, uint32_t rows) {
    uint64_t rowWidth = 0;
    if (!GetBlockRowWidth(this, &rowWidth)) return false;
    BlockSize(rows, rowWidth);
    ReadBlockRows(this, file, rows, rowWidth);
    return true;
}

void M4ATableProperty::DeferRows(RowsLoadedHook hook) {
    deferRows = true;
    onRowsLoaded = hook;
}

// Only while loading from a file, and only when the rows lie wholly inside it;
// every column must be an integer so that each one can ask for the rows.
bool M4ATableProperty::DeferFixedWidthRows(M4AFile* file, uint32_t rows) {
    uint64_t rowWidth = 0;
    if (!deferRows || file->GetMode() != 'r' || !GetBlockRowWidth(this, &rowWidth)) return false;
    for (uint32_t i = 0; i < columns.GetCount(); i++) {
        if (!AsInteger(columns[i])) return false;
    }
    uint64_t size = BlockSize(rows, rowWidth);
    uint64_t offset = file->GetPosition();
    if (offset + size > file->GetSize()) return false;
    file->SetPosition(offset + size);
    pendingFile = file;
    pendingOffset = offset;
    pendingRows = rows;
    MarkColumnsPending(this);
    return true;
}

void M4ATableProperty::MarkColumnsPending(M4ATableProperty* table) {
    for (uint32_t i = 0; i < columns.GetCount(); i++) AsInteger(columns[i])->SetPendingTable(table);
}

void M4ATableProperty::LoadRows() {
    if (!HasPendingRows()) return;
    uint64_t rowWidth = 0;
    GetBlockRowWidth(this, &rowWidth);
    MarkColumnsPending(nullptr);
    try {
        for (uint32_t i = 0; i < columns.GetCount(); i++) columns[i]->SetCount(pendingRows);
        pendingFile->ReadLater([&] {
            pendingFile->SetPosition(pendingOffset);
            if (!ReadBlockRows(this, pendingFile, pendingRows, rowWidth))
                ThrowError("%s.%s: %u rows at offset %" PRIu64 " run past the end of the file", AtomType(parentAtom),
                           name, pendingRows, pendingOffset);
        });
    } catch (...) {
        MarkColumnsPending(this);
        throw;
    }
    pendingFile = nullptr;
    RowsLoaded();
}

// The stored bytes, copied from the file to where the file object writes.
void M4ATableProperty::CopyPendingRows(M4AFile* file) {
    uint64_t rowWidth = 0;
    GetBlockRowWidth(this, &rowWidth);
    file->WriteFileBytes(pendingOffset, pendingRows * rowWidth);
}

void M4ATableProperty::RowsLoaded() {
    if (onRowsLoaded) onRowsLoaded(this);
}

void M4AIntegerProperty::LoadTableRows(M4ATableProperty* table) { table->LoadRows(); }

// A corrupt count must not turn into a huge allocation or a long loop.
void M4ATableProperty::CheckRowsFit(M4AFile* file, uint32_t rows) {
    uint64_t minimumBits = MinimumRowBits(this);
    uint64_t left = 0;
    if (rows == 0 || minimumBits == 0 || !GetBytesLeft(file, parentAtom, &left)) return;
    // The bit reader may still hold up to 7 bits of a byte it has already taken.
    uint64_t availableBits = left * 8 + 7;
    if (rows > availableBits / minimumBits)
        ThrowError("%s: %u rows do not fit in %" PRIu64 " bytes at offset %" PRIu64, AtomType(parentAtom), rows, left,
                   file->GetPosition());
}

void M4ATableProperty::ReadEntry(M4AFile* file, uint32_t row) {
    for (uint32_t i = 0; i < columns.GetCount(); i++) columns[i]->Read(file, row);
}

void M4ATableProperty::WriteEntry(M4AFile* file, uint32_t row) {
    for (uint32_t i = 0; i < columns.GetCount(); i++) columns[i]->Write(file, row);
}

bool M4ATableProperty::FindProperty(const char* path, M4AProperty** property, uint32_t* row) {
    if (!name || !MatchName(name, path)) return false;
    uint32_t index = 0;
    bool indexed = ParseIndex(path, &index);
    if (indexed) {
        if (index >= GetCount()) return false;
        if (row) *row = index;
    }
    const char* rest = NextComponent(path);
    if (rest) return FindContainedProperty(rest, property, row);
    if (indexed) return false;
    if (property) *property = this;
    return true;
}

bool M4ATableProperty::FindContainedProperty(const char* path, M4AProperty** property, uint32_t* row) {
    for (M4AProperty* column : columns) {
        if (column->FindProperty(path, property, row)) return true;
    }
    return false;
}
