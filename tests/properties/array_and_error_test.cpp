// The growable array's storage and bound checks, the error forms and the
// allocator wrappers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <tuple>

#include "EngineTestSupport.h"
#include "properties/M4AArena.h"
#include "properties/M4AArray.h"

namespace {

// Drives the growable array, the functions that raise errors and the memory wrappers through their
// edge cases. Errors are thrown as pointers, so most tests go through CatchError, which copies the
// fields out, releases the error and leaves plain values to compare. The array tests look at
// count, capacity and elements together, because growing or moving the storage must not lose a
// value. The arena test at the end reads a state shared by the whole process and therefore needs
// the tests before it to have freed their blocks.
TEST(Array, AppendsDoubleTheCapacityFromTwo) {
    M4AArray<uint64_t> array;
    EXPECT_EQ(array.GetCapacity(), 0u);
    // Entry i is the capacity after i + 1 appends: the third append finds 2 places full and goes
    // to 4, the fifth goes to 8 and the ninth to 16.
    const uint32_t expectedCapacity[] = {2, 2, 4, 4, 8, 8, 8, 8, 16};
    for (uint32_t i = 0; i < 9; i++) {
        array.Add(i * 10);
        EXPECT_EQ(array.GetCapacity(), expectedCapacity[i]) << i;
    }
    for (uint32_t i = 0; i < 9; i++) EXPECT_EQ(array[i], i * 10);
}

TEST(Array, InsertAndDeleteMoveTheOtherElements) {
    M4AArray<uint32_t> array;
    for (uint32_t value : {1, 2, 4}) array.Add(value);
    // The value comes first, then the index. {1,2,4} becomes {1,2,3,4}, then {0,1,2,3,4}; the last
    // call inserts at the count itself, which is allowed and appends.
    array.Insert(3, 2);
    array.Insert(0, 0);
    array.Insert(5, array.GetCount());
    for (uint32_t i = 0; i < 6; i++) EXPECT_EQ(array[i], i);

    uint32_t capacity = array.GetCapacity();
    // Each index refers to the array as the previous call left it: {0,1,2,3,4,5} becomes
    // {1,2,3,4,5}, then {1,2,3,4}, then {1,3,4}.
    array.Delete(0);
    array.Delete(4);
    array.Delete(1);
    ASSERT_EQ(array.GetCount(), 3u);
    EXPECT_EQ(array[0], 1u);
    EXPECT_EQ(array[1], 3u);
    EXPECT_EQ(array[2], 4u);
    // Deleting gives no storage back, unlike Resize, which sets the capacity too.
    EXPECT_EQ(array.GetCapacity(), capacity);
}

TEST(Array, OutOfRangeIndexesRaiseTheIndexErrorOfTheOperation) {
    M4AArray<void*> empty;
    M4AArray<float> three;
    for (float value : {1.0f, 2.0f, 3.0f}) three.Add(value);
    // For [] and Delete the count itself is already out of range, while Insert accepts it, so with
    // three elements the first bad insert index is 4. The index -1 arrives as 4294967295 and fails
    // the same upper bound check.
    const std::tuple<const char*, std::function<void()>, const char*> cases[] = {
        {"[] on empty", [&] { (void)empty[0]; }, "M4AArray::[]"},
        {"[] past the end", [&] { (void)three[3]; }, "M4AArray::[]"},
        {"[] with a negative index", [&] { (void)three[uint32_t(-1)]; }, "M4AArray::[]"},
        {"Insert past count", [&] { three.Insert(9.0f, 4); }, "M4AArray::Insert"},
        {"Delete on empty", [&] { empty.Delete(0); }, "M4AArray::Delete"},
        {"Delete past the end", [&] { three.Delete(3); }, "M4AArray::Delete"},
    };
    for (const auto& [name, action, where] : cases) {
        RaisedError error = CatchError(action);
        EXPECT_TRUE(error.raised) << name;
        // An index error is told by its number and the operation's name; the message stays empty.
        EXPECT_EQ(error.errorNumber, kErrorNumberRange) << name;
        EXPECT_EQ(error.where, where) << name;
        EXPECT_TRUE(error.message.empty()) << name;
    }
    // The refused Insert and Delete left the elements as they were.
    EXPECT_EQ(three.GetCount(), 3u);
    EXPECT_EQ(three[2], 3.0f);
}

TEST(Array, ResizeSetsCountAndCapacityAndKeepsValues) {
    M4AArray<uint16_t> array;
    for (uint16_t i = 0; i < 5; i++) array.Add(i + 100);
    ASSERT_EQ(array.GetCapacity(), 8u);
    // Shrinking drops the last two values and cuts the capacity to exactly 3.
    array.Resize(3);
    EXPECT_EQ(array.GetCount(), 3u);
    EXPECT_EQ(array.GetCapacity(), 3u);
    EXPECT_EQ(array[2], 102);
    array.Resize(0);
    EXPECT_EQ(array.GetCount(), 0u);
    // Growth must start again from nothing here, as doubling a capacity of 0 would give no room.
    array.Add(7);
    EXPECT_EQ(array[0], 7);
}

// Room asked for moves the elements out of the inline room or into a larger
// block, keeping them; room already there changes nothing.
TEST(Array, ReserveKeepsTheElementsAndNeverShrinks) {
    M4AArray<uint32_t, 4> array;
    for (uint32_t i = 0; i < 3; i++) array.Add(i + 1);
    // With inline room for 4, the request for 2 changes nothing, 20 moves the elements out, 40
    // needs a larger block and 8 is already covered. The final capacity is the 40 asked for, not a
    // power of two.
    for (uint32_t room : {2u, 20u, 40u, 8u}) {
        array.Reserve(room);
        EXPECT_GE(array.GetCapacity(), room) << room;
        ASSERT_EQ(array.GetCount(), 3u) << room;
        for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(array[i], i + 1) << room;
    }
    EXPECT_EQ(array.GetCapacity(), 40u);
    for (uint32_t i = 3; i < 40; i++) array.Add(i + 1);
    EXPECT_EQ(array.GetCapacity(), 40u) << "no growth while the room lasts";
    EXPECT_EQ(array[39], 40u);
}

TEST(Errors, ReadOnlyErrorCarriesItsMessageAndTheProperty) {
    RaisedError error = CatchError([] { ThrowReadOnlyError("timeScale"); });
    EXPECT_TRUE(error.raised);
    EXPECT_EQ(error.errorNumber, kErrorNumberAccess);
    EXPECT_EQ(error.message, "property is read-only");
    EXPECT_EQ(error.where, "timeScale");
    // Releasing null must be harmless: CatchError calls ReleaseError even when the pointer it
    // caught is null.
    ReleaseError(nullptr);
}

TEST(Errors, DescribedErrorsSayWhatFailedAndCarryTheirCode) {
    RaisedError plain = CatchError([] {
        // The cast gives the variadic argument the width that PRIu64 reads; a plain int there
        // would not match the format.
        ThrowError("stsz: %u rows do not fit in %u bytes at offset %" PRIu64, 4294967295u, 12u, uint64_t(1234));
    });
    EXPECT_TRUE(plain.raised);
    EXPECT_EQ(plain.message, "stsz: 4294967295 rows do not fit in 12 bytes at offset 1234");
    EXPECT_EQ(plain.code, 0);
    EXPECT_EQ(plain.errorNumber, 0);
    EXPECT_TRUE(plain.where.empty());

    RaisedError coded = CatchError([] { ThrowCodedError(kErrorDescriptorOverrun, "%s: past the end", "esds"); });
    EXPECT_EQ(coded.code, kErrorDescriptorOverrun);
    EXPECT_EQ(coded.message, "esds: past the end");

    // A message longer than the buffer is cut, not written past it.
    std::string longName(2000, 'x');
    RaisedError cut = CatchError([&] { ThrowError("%s", longName.c_str()); });
    // Of the 2000 characters 511 remain, which makes 512 with the terminating zero.
    EXPECT_EQ(cut.message, longName.substr(0, 511));
}

TEST(Errors, DescriptionNamesThePlaceAndTheCause) {
    // The three forms are place with message, place with the text of the error number, and message
    // alone without a leading colon. The second text is glibc's wording for ERANGE.
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[] { ThrowReadOnlyError("timeScale"); }, "timeScale: property is read-only"},
        {[] { ThrowIndexError("M4AArray::[]"); }, "M4AArray::[]: Numerical result out of range"},
        {[] { ThrowError("moov: no such atom"); }, "moov: no such atom"},
    };
    for (const auto& [raise, words] : cases) {
        try {
            raise();
            ADD_FAILURE() << words << ": nothing raised";
        } catch (M4AError* error) {
            // The description is taken before the release, since the error may not be used
            // afterwards.
            EXPECT_EQ(DescribeError(error), words);
            ReleaseError(error);
        }
    }
    EXPECT_EQ(DescribeError(nullptr), "");
}

TEST(Memory, WrappersHandleEmptyRequestsAndCopies) {
    EXPECT_EQ(M4ARealloc(nullptr, 0), nullptr);
    // Whatever a request for 0 bytes returns, M4AFree must accept it.
    EXPECT_FALSE(CatchError([] { M4AFree(M4AMalloc(0)); }).raised);

    uint8_t* zeros = static_cast<uint8_t*>(M4ACalloc(64));
    EXPECT_EQ(std::count(zeros, zeros + 64, 0), 64);
    M4AFree(zeros);

    char* copy = M4AStrdup("abc");
    EXPECT_STREQ(copy, "abc");
    M4AFree(copy);
    EXPECT_EQ(M4AStrdup(nullptr), nullptr);
    M4AFree(nullptr);

    // No allocator can meet this size, so the wrapper has to raise an error instead of returning
    // null. The error carries no error number.
    RaisedError tooLarge = CatchError([] { M4AMalloc(SIZE_MAX); });
    EXPECT_TRUE(tooLarge.raised);
    EXPECT_EQ(tooLarge.errorNumber, 0);
}

// Blocks made while an arena is current are the arena's: freeing one costs
// nothing, a resize moves its bytes out, and only blocks from the heap count as
// heap memory alive, which decides whether a tree may go with its arena unvisited.
TEST(Memory, ArenaBlocksAreNoHeapMemoryAndKeepTheirBytesWhenMoved) {
    // The answer covers the whole process, so a block left over from another test would make the
    // checks below meaningless; hence the fatal assertion.
    ASSERT_FALSE(M4ATaggedHeapMemoryIsAlive()) << "no earlier test may leave tagged heap memory";
    M4AArena arena;
    uint8_t* block = nullptr;
    {
        // The arena is current until the closing brace. It is declared outside, so the block taken
        // here stays readable after the scope has ended.
        M4AArenaScope scope(&arena);
        block = static_cast<uint8_t*>(M4AMalloc(8));
        memcpy(block, "12345678", 8);
        EXPECT_FALSE(M4ATaggedHeapMemoryIsAlive());
        // One byte above the shared limit is enough to go to the heap although the arena is
        // current.
        void* large = M4AMalloc(M4AArena::kLargestShared + 1);
        EXPECT_TRUE(M4ATaggedHeapMemoryIsAlive()) << "a large block comes from the heap";
        M4AFree(large);
        EXPECT_FALSE(M4ATaggedHeapMemoryIsAlive());
        // The result replaces the old pointer because a resize may move the block; the first 4
        // bytes must survive either way.
        block = static_cast<uint8_t*>(M4ARealloc(block, 4));
        EXPECT_EQ(memcmp(block, "1234", 4), 0);
    }
    // No arena is current any more, yet the wrapper must still recognise the block as an arena's
    // and copy its 4 bytes instead of handing it to the heap's realloc.
    uint8_t* moved = static_cast<uint8_t*>(M4ARealloc(block, 4096));
    EXPECT_EQ(memcmp(moved, "1234", 4), 0);
    EXPECT_TRUE(M4ATaggedHeapMemoryIsAlive()) << "outside the scope the block moves to the heap";
    M4AFree(moved);
    EXPECT_FALSE(M4ATaggedHeapMemoryIsAlive());
}

}  // namespace
