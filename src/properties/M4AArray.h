#pragma once
// The engine's only container: a growable array of plain elements (pointers,
// integers, floats). It owns its storage block, never the objects pointed to.
// Up to InlineCount elements (two unless said otherwise) live inside the array
// itself: most properties hold one value, and a tree of thousands of them then
// needs no block for each.

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "M4AError.h"

template <class T, uint32_t InlineCount = 2>
class M4AArray {
public:
    static constexpr uint32_t kInlineRoom = InlineCount;

    M4AArray() = default;
    // One element, as Add makes it in an empty array, without the call: most
    // properties are made with their one row.
    explicit M4AArray(const T& first) : count(1), capacity(2) {
        static_assert(InlineCount >= 2, "the first growth stays inline");
        inlineElements[0] = first;
    }
    ~M4AArray() { FreeBlock(); }
    M4AArray(const M4AArray&) = delete;
    M4AArray& operator=(const M4AArray&) = delete;

    uint32_t GetCount() const { return count; }
    // The elements in order, for a walk that needs no index and no bounds test.
    T* begin() { return elements; }
    T* end() { return elements + count; }
    const T* begin() const { return elements; }
    const T* end() const { return elements + count; }
    uint32_t GetCapacity() const { return capacity; }

    // One comparison, which also refuses every index of an empty array: each
    // value of every field passes here.
    T& operator[](uint32_t index) {
        if (index >= count) ThrowIndexError("M4AArray::[]");
        return elements[index];
    }
    const T& operator[](uint32_t index) const {
        if (index >= count) ThrowIndexError("M4AArray::[]");
        return elements[index];
    }

    void Insert(const T& element, uint32_t index) {
        if (index > count) ThrowIndexError("M4AArray::Insert");
        if (count == capacity && !GrowInline()) Reallocate(NextCapacity());
        // Most inserts append: nothing to move, and no call for it.
        if (index < count) memmove(elements + index + 1, elements + index, sizeof(T) * size_t(count - index));
        elements[index] = element;
        count++;
    }

    void Add(const T& element) { Insert(element, count); }

    // Add without taking a block: false, with nothing changed, when the element
    // would need one. An owner appends so without guarding against a failure.
    bool AddInRoom(const T& element) {
        if (count == capacity && !GrowInline()) return false;
        elements[count++] = element;
        return true;
    }

    void Delete(uint32_t index) {
        if (index >= count) ThrowIndexError("M4AArray::Delete");
        memmove(elements + index, elements + index + 1, sizeof(T) * size_t(count - index - 1));
        count--;
    }

    // Room for capacity elements, for a holder that knows how many are coming:
    // they then take one block instead of one for each doubling.
    void Reserve(uint32_t newCapacity) {
        if (newCapacity > capacity) Reallocate(newCapacity);
    }
    // Reserve(kInlineRoom) without a call: the room is there already.
    void ReserveInlineRoom() {
        if (IsInline() && capacity < kInlineCount) capacity = kInlineCount;
    }

    void Resize(uint32_t newCount) {
        Reallocate(newCount);
        count = newCount;
    }

private:
    static constexpr uint32_t kInlineCount = InlineCount;

    bool IsInline() const { return elements == inlineElements; }
    void FreeBlock() {
        if (!IsInline()) M4AFree(elements);
    }

    uint32_t NextCapacity() const { return capacity <= 1 ? 2 : capacity * 2; }

    // Growth within the inline room moves nothing: most arrays never leave it.
    bool GrowInline() {
        uint32_t grown = NextCapacity();
        if (grown > kInlineCount || !IsInline()) return false;
        capacity = grown;
        return true;
    }

    // Keeps the first elements that fit; a capacity within the inline room uses it.
    void Reallocate(uint32_t newCapacity) {
        uint32_t kept = count < newCapacity ? count : newCapacity;
        if (newCapacity <= kInlineCount) {
            if (!IsInline()) {
                if (kept > 0) memcpy(inlineElements, elements, sizeof(T) * kept);
                FreeBlock();
                elements = inlineElements;
            }
        } else if (IsInline()) {
            T* block = static_cast<T*>(M4AMalloc(sizeof(T) * size_t(newCapacity)));
            if (kept > 0) memcpy(block, inlineElements, sizeof(T) * kept);
            elements = block;
        } else {
            elements = static_cast<T*>(M4ARealloc(elements, sizeof(T) * size_t(newCapacity)));
        }
        capacity = newCapacity;
        if (count > newCapacity) count = newCapacity;
    }

    uint32_t count = 0;
    uint32_t capacity = 0;
    T inlineElements[kInlineCount] = {};
    T* elements = inlineElements;
};

// Stores an object in an array whose holder owns what the elements point at;
// when the array cannot take it, the object is destroyed instead of lost.
// Taken by reference, so that the call moves nothing: every object of a load
// passes here.
template <class T, uint32_t InlineCount>
T* InsertOwned(M4AArray<T*, InlineCount>& array, std::unique_ptr<T>&& object, uint32_t index) {
    array.Insert(object.get(), index);
    return object.release();
}

template <class T, uint32_t InlineCount>
T* AddOwned(M4AArray<T*, InlineCount>& array, std::unique_ptr<T>&& object) {
    return InsertOwned(array, std::move(object), array.GetCount());
}

// AddOwned of an object taken over from a plain pointer, which needs no guard
// while the array has room. The guarded growth stays out of line, so that the
// common case saves no registers for it.
template <class T, uint32_t InlineCount>
[[gnu::noinline]] void AddOwnedWithGrowth(M4AArray<T*, InlineCount>& array, T* object) {
    AddOwned(array, std::unique_ptr<T>(object));
}

template <class T, uint32_t InlineCount>
void AddOwnedPointer(M4AArray<T*, InlineCount>& array, T* object) {
    if (!array.AddInRoom(object)) AddOwnedWithGrowth(array, object);
}
