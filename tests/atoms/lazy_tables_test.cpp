// Sample tables keep their rows in the file until first used: loading reads
// none of them, an unread table writes back its stored bytes, and the first use
// of a column brings every row of the table.

#include <gtest/gtest.h>

#include <unistd.h>

#include "../properties/EngineTestSupport.h"
#include "catalogue_support.h"

namespace {

struct TableCase {
    const char* type;
    const char* column;  // a column checked after the rows are read
    uint32_t index;      // its place in the row
    uint32_t columns;    // stored columns
    bool wide;           // 64-bit chunk offsets
};

const TableCase kTables[] = {
    {"stts", "sampleDelta", 1, 2, false},     {"ctts", "sampleOffset", 1, 2, false},
    {"stss", "sampleNumber", 0, 1, false},    {"stsz", "sampleSize", 0, 1, false},
    {"stsc", "samplesPerChunk", 1, 3, false}, {"stco", "chunkOffset", 0, 1, false},
    {"co64", "chunkOffset", 0, 1, true},
};

constexpr uint32_t kRows = 3000;

// Row r of every column holds a value made from r and the column number, so
// that a row read from the wrong place shows.
uint64_t CellValue(uint32_t row, uint32_t column, bool wide) {
    uint64_t value = 1 + row * 3 + column * 100000;
    return wide ? value << 33 | row : value;
}

ByteVector TableAtom(const TableCase& table) {
    AtomBuilder b;
    b.Begin(table.type).VersionFlags(0, 0);
    if (strcmp(table.type, "stsz") == 0) b.U32(0);
    b.U32(kRows);
    for (uint32_t row = 0; row < kRows; row++) {
        for (uint32_t column = 0; column < table.columns; column++) {
            // "stsc" counts chunks upwards from 1 in its first column.
            bool chunkNumber = strcmp(table.type, "stsc") == 0 && column == 0;
            uint64_t value = chunkNumber ? 1 + row * 2 : CellValue(row, column, table.wide);
            if (table.wide) {
                b.U64(value);
            } else {
                b.U32(uint32_t(value));
            }
        }
    }
    b.End();
    return b.Bytes();
}

// Each table alone in a sample table, loaded from a file of its own.
struct LoadedTable {
    explicit LoadedTable(const TableCase& table)
        : bytes(TableAtom(table)),
          tree(Inside(kSampleTablePath, bytes)),
          atom(tree.Find((kSampleTablePath + "." + table.type).c_str())),
          entries(static_cast<M4ATableProperty*>(PropertyAt(atom, (std::string(table.type) + ".entries").c_str()))) {}

    M4AIntegerProperty* Column(const char* name) {
        std::string path = std::string(atom->GetType()) + ".entries." + name;
        return static_cast<M4AIntegerProperty*>(PropertyAt(atom, path.c_str()));
    }

    ByteVector bytes;
    LoadedTree tree;
    M4AAtom* atom;
    M4ATableProperty* entries;
};

TEST(LazyTables, UnreadTablesWriteBackTheirStoredBytes) {
    for (const TableCase& table : kTables) {
        SCOPED_TRACE(table.type);
        LoadedTable loaded(table);
        EXPECT_TRUE(loaded.entries->HasPendingRows());
        EXPECT_EQ(loaded.entries->GetCount(), kRows);
        EXPECT_TRUE(WriteAtomBytes(loaded.tree.File(), loaded.atom) == loaded.bytes);
        EXPECT_TRUE(loaded.entries->HasPendingRows());
    }
}

TEST(LazyTables, FirstUseReadsEveryRowAndEditsAreWritten) {
    for (const TableCase& table : kTables) {
        SCOPED_TRACE(table.type);
        LoadedTable loaded(table);
        M4AIntegerProperty* column = loaded.Column(table.column);
        uint32_t index = table.index;
        ASSERT_EQ(column->GetCount(), kRows);
        EXPECT_FALSE(loaded.entries->HasPendingRows());
        for (uint32_t row : {0u, 1u, kRows / 2, kRows - 1}) {
            EXPECT_EQ(column->GetValue(row), CellValue(row, index, table.wide)) << row;
        }
        EXPECT_TRUE(WriteAtomBytes(loaded.tree.File(), loaded.atom) == loaded.bytes);

        column->SetValue(7, kRows - 1);
        ByteVector written = WriteAtomBytes(loaded.tree.File(), loaded.atom);
        ASSERT_EQ(written.size(), loaded.bytes.size());
        size_t cell = written.size() - (table.wide ? 8 : 4) * (table.columns - index);
        EXPECT_EQ(written[cell + (table.wide ? 7 : 3)], 7);
        EXPECT_TRUE(std::equal(written.begin(), written.begin() + long(cell), loaded.bytes.begin()));
    }
}

// The first sample of each run of chunks is numbered when the rows arrive.
TEST(LazyTables, SampleToChunkNumbersFirstSamplesOnFirstUse) {
    LoadedTable loaded(kTables[4]);
    ASSERT_TRUE(loaded.entries->HasPendingRows());
    M4AIntegerProperty* firstSample = loaded.Column("firstSample");
    uint64_t expected = 1;
    for (uint32_t row = 0; row < kRows; row++) {
        ASSERT_EQ(firstSample->GetValue(row), expected) << row;
        expected += 2 * CellValue(row, 1, false);
    }
}

// Rows that are gone from the file by the time they are used raise an error
// instead of coming back as zeros, and stay unread for a later try.
TEST(LazyTables, RowsMissingFromTheFileAtFirstUseRaise) {
    LoadedTable loaded(kTables[0]);
    const std::string& path = loaded.tree.File().GetFileName();
    ASSERT_EQ(truncate(path.c_str(), off_t(loaded.tree.File().GetSizeAtOpen() - 100)), 0);
    M4AIntegerProperty* column = loaded.Column("sampleDelta");
    EXPECT_TRUE(CatchError([&] { column->GetValue(0); }).raised);
    EXPECT_TRUE(loaded.entries->HasPendingRows());
}

}  // namespace
