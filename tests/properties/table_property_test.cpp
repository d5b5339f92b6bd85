// Tables: rows read and written as blocks or row by row with the same result,
// overridden rows honoured, corrupt row counts refused before any allocation,
// and path lookup into rows and columns.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "EngineTestSupport.h"
#include "atoms/M4AAtom.h"
#include "properties/M4AProperty.h"

namespace {

// Reads and writes through the row-by-row path, counting the rows it saw.
class RowByRowTable : public M4ATableProperty {
public:
    using M4ATableProperty::M4ATableProperty;
    // Counts the row, then hands it to the base class, so the values stay those of a plain table
    // and only the path differs. Comparing rowsRead with the row count shows that each row really
    // came through here.
    void ReadEntry(M4AFile* file, uint32_t row) override {
        rowsRead++;
        M4ATableProperty::ReadEntry(file, row);
    }
    void WriteEntry(M4AFile* file, uint32_t row) override {
        rowsWritten++;
        M4ATableProperty::WriteEntry(file, row);
    }
    uint32_t rowsRead = 0;
    uint32_t rowsWritten = 0;
};

// A row count followed by its table, as atoms declare them.
template <class Table = M4ATableProperty>
struct CountedTable {
    // The table keeps a pointer to the count property, which is where it gets its number of rows.
    explicit CountedTable(const std::vector<M4AProperty*>& columns)
        : count(new M4AUInt32Property("entryCount")), table(new Table("entries", count.get())) {
        for (M4AProperty* column : columns) table->AddColumn(column);
    }
    // The order matters: the table sizes itself from the count just read, and its rows start where
    // the count ended.
    void Read(M4AFile& file) {
        count->Read(&file);
        table->Read(&file);
    }
    void Write(M4AFile& file) {
        count->Write(&file);
        table->Write(&file);
    }
    // The cast is unchecked, so the column must be an integer or bit field property. A text column
    // needs its own cast.
    M4AIntegerProperty* Integer(uint32_t column) { return static_cast<M4AIntegerProperty*>(table->GetColumn(column)); }

    // Declared before table on purpose: members are built in this order, so count exists when
    // table takes its pointer, and they are destroyed in reverse, so the table never outlives its
    // count.
    std::unique_ptr<M4AUInt32Property> count;
    std::unique_ptr<Table> table;
};

std::vector<M4AProperty*> MixedWidthColumns() {
    // The implicit column sits at index 2, between stored ones, so a reader that gave it bytes
    // would shift all that follows. It also moves the indexes: "c" is 3, "d" is 4 and "e" is 5.
    M4AUInt32Property* computed = new M4AUInt32Property("computed");
    computed->SetImplicit(true);
    return {new M4AUInt8Property("a"), new M4AUInt16Property("b"), computed, new M4AUInt24Property("c"),
            new M4AUInt64Property("d"), new M4AUInt32Property("e")};
}

// Rows of 1 + 2 + 3 + 8 + 4 bytes; the implicit column takes none.
ByteVector MixedWidthBytes(uint32_t rows) {
    AtomBuilder bytes;
    bytes.U32(rows);
    for (uint32_t row = 0; row < rows; row++) {
        // Fields follow the order of MixedWidthColumns with "computed" left out. Each value
        // carries its row number, so a value taken from the wrong row differs from the expected
        // one.
        bytes.U8(uint8_t(row)).U16(uint16_t(0x100 + row)).U24(0x0A0000 + row).U64(0x1122334455667700ull + row);
        bytes.U32(0xF0000000u + row);
    }
    return bytes.Bytes();
}

TEST(TableProperty, BlockAndRowByRowReadingAgree) {
    const uint32_t rows = 37;
    ByteVector bytes = MixedWidthBytes(rows);
    FileSession session;
    CountedTable<> block(MixedWidthColumns());
    CountedTable<RowByRowTable> byRow(MixedWidthColumns());
    // Both tables read the same image from its start and must stop exactly at its end: 4 + 37 * 18
    // = 670 bytes.
    block.Read(session.Reading(bytes));
    EXPECT_EQ(session.Position(), bytes.size());
    byRow.Read(session.Reading(bytes));
    EXPECT_EQ(session.Position(), bytes.size());
    EXPECT_EQ(byRow.table->rowsRead, rows);

    ASSERT_EQ(block.table->GetCount(), rows);
    for (uint32_t column = 0; column < 6; column++) {
        ASSERT_EQ(block.table->GetColumn(column)->GetCount(), rows) << column;
        // The implicit column has an entry per row, but none of them came from the file, so there
        // is nothing to compare.
        if (column == 2) continue;
        for (uint32_t row = 0; row < rows; row++) {
            EXPECT_EQ(block.Integer(column)->GetValue(row), byRow.Integer(column)->GetValue(row)) << column << "," << row;
        }
    }
    // Agreement alone would also hold if both paths made the same mistake, so two values are
    // checked against the builder's formula: row 5 of "c" is 0x0A0000 + 5.
    EXPECT_EQ(block.Integer(3)->GetValue(5), 0x0A0005u);
    EXPECT_EQ(block.Integer(4)->GetValue(36), 0x1122334455667700ull + 36);

    EXPECT_EQ(session.Written([&](M4AFile& f) { block.Write(f); }), bytes);
    EXPECT_EQ(session.Written([&](M4AFile& f) { byRow.Write(f); }), bytes);
    EXPECT_EQ(byRow.table->rowsWritten, rows);
}

TEST(TableProperty, ColumnsOfOtherKindsAreReadRowByRow) {
    AtomBuilder bytes;
    bytes.U32(3);
    const char* names[] = {"one", "", "three"};
    // The middle byte holds both bit fields, flag in the top bit and level in the low seven: row 2
    // stores 0x82, which reads as flag 1 and level 2. The second name is empty, so only its
    // terminating zero is stored.
    for (uint32_t row = 0; row < 3; row++) bytes.U16(uint16_t(row + 1)).U8(uint8_t(0x80 | row)).Str(names[row]).U8(0);
    // Belongs to no row. Reading must stop before it, and the expected output below leaves it off.
    bytes.U8(0xEE);
    CountedTable<> table({new M4AUInt16Property("id"), new M4ABitFieldProperty("flag", 1),
                          new M4ABitFieldProperty("level", 7), new M4AStringProperty("name")});
    FileSession session;
    table.Read(session.Reading(bytes.Bytes()));
    EXPECT_EQ(session.Position(), bytes.Size() - 1);
    auto* name = static_cast<M4AStringProperty*>(table.table->GetColumn(3));
    for (uint32_t row = 0; row < 3; row++) {
        EXPECT_EQ(table.Integer(0)->GetValue(row), row + 1);
        EXPECT_EQ(table.Integer(1)->GetValue(row), 1u);
        EXPECT_EQ(table.Integer(2)->GetValue(row), row);
        EXPECT_STREQ(name->GetValue(row), names[row]);
    }
    ByteVector expected(bytes.Bytes().begin(), bytes.Bytes().end() - 1);
    EXPECT_EQ(session.Written([&](M4AFile& f) { table.Write(f); }), expected);
}

TEST(TableProperty, ZeroRowsReadNothingAndEmptyEveryColumn) {
    CountedTable<> table({new M4AUInt32Property("a"), new M4AStringProperty("b")});
    FileSession session;
    // After the zero count come two bytes that would pass for the text "A"; the position staying
    // at 4 shows that no column touched them.
    table.Read(session.Reading({0, 0, 0, 0, 0x41, 0x00}));
    EXPECT_EQ(session.Position(), 4u);
    EXPECT_EQ(table.table->GetColumn(0)->GetCount(), 0u);
    EXPECT_EQ(table.table->GetColumn(1)->GetCount(), 0u);
}

struct FitCase {
    const char* name;
    // A function rather than a list, so that each table gets newly made properties of its own.
    std::function<std::vector<M4AProperty*>()> columns;
    uint32_t rows;
    uint32_t bytesAfterCount;
    bool accepted;
};

// The rows after the count must fit in what is left of the file.
TEST(TableProperty, RowCountsThatCannotFitAreRefusedBeforeAllocating) {
    // The smallest possible size of the rows is set against the bytes left. Three 4-byte rows fill
    // 12 bytes and four would need 16; nine rows of 1 + 7 bits need 9 bytes where 8 remain; four
    // rows with an implicit 64-bit column need only 4 * 2 = 8.
    const FitCase cases[] = {
        {"integers that fit exactly", [] { return std::vector<M4AProperty*>{new M4AUInt32Property("a")}; },
         3, 12, true},
        {"integers one row too many", [] { return std::vector<M4AProperty*>{new M4AUInt32Property("a")}; },
         4, 12, false},
        {"a corrupt huge count", [] { return std::vector<M4AProperty*>{new M4AUInt32Property("a")}; },
         0xFFFFFFFF, 12, false},
        {"texts take at least a byte", [] { return std::vector<M4AProperty*>{new M4AStringProperty("s")}; },
         5, 4, false},
        {"bit fields count their bits",
         [] {
             return std::vector<M4AProperty*>{new M4ABitFieldProperty("f", 1),
                                                        new M4ABitFieldProperty("g", 7)};
         },
         9, 8, false},
        {"implicit columns take nothing",
         [] {
             M4AUInt64Property* computed = new M4AUInt64Property("c");
             computed->SetImplicit(true);
             return std::vector<M4AProperty*>{computed, new M4AUInt16Property("a")};
         },
         4, 8, true},
    };
    for (const FitCase& c : cases) {
        AtomBuilder bytes;
        bytes.U32(c.rows).Zeros(c.bytesAfterCount);
        CountedTable<> table(c.columns());
        FileSession session;
        M4AFile& file = session.Reading(bytes.Bytes());
        // The file is opened outside the caught call, so an error counted here can only come from
        // reading the count or the table.
        RaisedError error = CatchError([&] { table.Read(file); });
        EXPECT_EQ(error.raised, !c.accepted) << c.name;
        if (!c.accepted) {
            // An empty column shows that the refusal came before room was made for the rows.
            EXPECT_EQ(table.table->GetColumn(0)->GetCount(), 0u) << c.name;
        }
    }
}

TEST(TableProperty, RowsMustFitInTheParentAtom) {
    for (uint32_t rows : {2u, 3u}) {
        AtomBuilder bytes;
        bytes.U32(rows).Zeros(40);
        CountedTable<> table({new M4AUInt32Property("a")});
        M4AAtom atom("stco");
        // The atom ends 8 bytes after the count, room for two 4-byte rows, while the file goes on
        // for 40. Three rows would fit in the file, so only the parent's end can refuse them.
        atom.SetEnd(4 + 8);
        table.table->SetParentAtom(&atom);
        FileSession session;
        M4AFile& file = session.Reading(bytes.Bytes());
        RaisedError error = CatchError([&] { table.Read(file); });
        EXPECT_EQ(error.raised, rows == 3) << rows;
        if (error.raised) {
            EXPECT_EQ(error.message, "stco: 3 rows do not fit in 8 bytes at offset 4");
        }
    }
}

TEST(TableProperty, RowCountIsOwnedByTheCountProperty) {
    CountedTable<> table({new M4AUInt32Property("sampleCount")});
    EXPECT_TRUE(table.count->IsReadOnly());
    // Building the table made the count read-only, so setting it through the table fails too, and
    // the error names the count property, not the table.
    RaisedError error = CatchError([&] { table.table->SetCount(3); });
    EXPECT_EQ(error.errorNumber, kErrorNumberAccess);
    EXPECT_EQ(error.where, "entryCount");

    M4AUInt8Property shortCount("count");
    M4ATableProperty shortTable("items", &shortCount);
    EXPECT_TRUE(shortCount.IsReadOnly());

    // Neither a table nor a null pointer is accepted as a column, so the one column from the start
    // remains.
    table.table->AddColumn(new M4ATableProperty("nested", table.count.get()));
    table.table->AddColumn(nullptr);
    EXPECT_EQ(table.table->GetColumnCount(), 1u);
}

TEST(TableProperty, PathsReachRowsAndColumns) {
    ByteVector bytes = MixedWidthBytes(5);
    CountedTable<> table(MixedWidthColumns());
    FileSession session;
    table.Read(session.Reading(bytes));

    struct PathCase {
        const char* path;
        bool found;
        M4AProperty* property;
        uint32_t row;
    };
    M4AProperty* whole = table.table.get();
    M4AProperty* e = table.table->GetColumn(5);
    // A row of 99 means that FindProperty left the argument alone. A valid index is stored even if
    // the rest of the path then fails, as for "entries[1]", which names no column, and
    // "entries[0].zz". Index 5 is out of range for five rows and is not stored. Names match in
    // either case.
    const PathCase cases[] = {
        {"entries", true, whole, 99},         {"ENTRIES.e", true, e, 99},      {"entries[4].e", true, e, 4},
        {"entries[5].e", false, nullptr, 99}, {"entries[1]", false, nullptr, 1}, {"entries[0].zz", false, nullptr, 0},
        {"stts.e", false, nullptr, 99},
    };
    for (const PathCase& c : cases) {
        M4AProperty* property = nullptr;
        uint32_t row = 99;
        EXPECT_EQ(table.table->FindProperty(c.path, &property, &row), c.found) << c.path;
        EXPECT_EQ(property, c.property) << c.path;
        EXPECT_EQ(row, c.row) << c.path;
    }

    M4AUInt32Property count("n");
    M4ATableProperty nameless(nullptr, &count);
    M4AProperty* property = nullptr;
    // A table without a name matches no path, and the row argument may be null here.
    EXPECT_FALSE(nameless.FindProperty("entries", &property, nullptr));
}

}  // namespace
