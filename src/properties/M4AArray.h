#pragma once
// The engine's only container: a growable array of plain elements (pointers,
// integers, floats). It owns its storage block, never the objects pointed to.

#include <cstdint>
#include <cstring>

#include "M4AError.h"

template <class T>
class M4AArray {
public:
    M4AArray() = default;
    ~M4AArray() { M4AFree(elements); }
    M4AArray(const M4AArray&) = delete;
    M4AArray& operator=(const M4AArray&) = delete;

    uint32_t GetCount() const { return count; }
    uint32_t GetCapacity() const { return capacity; }

    T& operator[](uint32_t index) {
        if (count == 0 || index > count - 1) ThrowIndexError("M4AArray::[]");
        return elements[index];
    }
    const T& operator[](uint32_t index) const {
        if (count == 0 || index > count - 1) ThrowIndexError("M4AArray::[]");
        return elements[index];
    }

    void Insert(const T& element, uint32_t index) {
        if (index > count) ThrowIndexError("M4AArray::Insert");
        if (count == capacity) {
            uint32_t newCapacity = capacity <= 1 ? 2 : capacity * 2;
            elements = static_cast<T*>(M4ARealloc(elements, sizeof(T) * size_t(newCapacity)));
            capacity = newCapacity;
        }
        memmove(elements + index + 1, elements + index, sizeof(T) * size_t(count - index));
        elements[index] = element;
        count++;
    }

    void Add(const T& element) { Insert(element, count); }

    void Delete(uint32_t index) {
        if (count == 0 || index > count - 1) ThrowIndexError("M4AArray::Delete");
        memmove(elements + index, elements + index + 1, sizeof(T) * size_t(count - index - 1));
        count--;
    }

    void Resize(uint32_t newCount) {
        elements = static_cast<T*>(M4ARealloc(elements, sizeof(T) * size_t(newCount)));
        count = capacity = newCount;
    }

private:
    uint32_t count = 0;
    uint32_t capacity = 0;
    T* elements = nullptr;
};
