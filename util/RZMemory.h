// Reference-counted memory blocks and their counted pointer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "RZObject.h"

template <class Block>
class RZPool;

// One byte area of a fixed capacity. A block made by a pool keeps one reference for its pool and
// goes back to it when only that reference is left.
class RZMemory : public RZObject {
public:
    using FreeFunction = void (*)(void*);

    // Allocates size bytes (throws on failure). With a pool the block starts with the pool's
    // reference (count 1); without one it starts at 0 like every RZObject.
    explicit RZMemory(uint32_t size, RZPool<RZMemory>* pool = nullptr);
    RZMemory();
    ~RZMemory() override;

    // Hands the block back to its pool when the count falls to exactly 1.
    int32_t release() override;

    // Ensures a capacity of at least size; a larger area replaces the old one without its bytes.
    void reserve(uint32_t size);
    // Changes the capacity keeping the leading bytes; false (block unchanged) when out of memory.
    bool resize(uint32_t size);
    // Clears the free-list link and both counters; returns the old data length.
    int32_t reset();

    // Allocates a byte array and writes the matching release function to *freeFunction.
    static uint8_t* allocateArray(uint32_t size, FreeFunction* freeFunction, bool nothrow);
    static uint8_t* allocateArray(uint32_t size, FreeFunction* freeFunction);
    static void releaseArray(void* p);

    uint8_t* getData() const { return m_pData; }
    uint32_t getCapacity() const { return m_nCapacity; }
    RZMemory* getNext() const { return m_pNext; }
    void setNext(RZMemory* next) { m_pNext = next; }
    // The address just behind this object (where views that share one allocation keep bytes).
    uint8_t* behindObject() { return reinterpret_cast<uint8_t*>(this) + sizeof(RZMemory); }
    // Calls the free function on the data without clearing anything (for derived views that
    // manage the area themselves); the block must not be destroyed with the same function after.
    void freeData() const {
        if (m_pfnFree) m_pfnFree(m_pData);
    }

    int32_t getDataLength() const { return m_nDataLength.load(); }
    void setDataLength(int32_t n) { m_nDataLength.store(n); }
    int32_t getAuxCount() const { return m_nAuxCount.load(); }
    void setAuxCount(int32_t n) { m_nAuxCount.store(n); }
    RZPool<RZMemory>* getPool() const { return m_pPool; }
    int32_t getRecycleCount() const { return m_nRecycleCount; }
    FreeFunction getFreeFunction() const { return m_pfnFree; }

protected:
    // For derived views over someone else's bytes: no free function is set.
    void setView(uint8_t* data, uint32_t capacity) {
        m_pData = data;
        m_nCapacity = capacity;
    }

private:
    uint8_t* m_pData;
    uint32_t m_nCapacity;
    std::atomic<int32_t> m_nDataLength;
    std::atomic<int32_t> m_nAuxCount;
    RZPool<RZMemory>* m_pPool;
    int32_t m_nRecycleCount;
    RZMemory* m_pNext;
    FreeFunction m_pfnFree;
};

// The layout the pool's footprint arithmetic and the message blocks build on.
static_assert(sizeof(void*) != 8 || sizeof(RZMemory) == 72, "RZMemory layout changed");

class RZMemoryPtr : public RZPtr<RZMemory, RZObject> {
public:
    RZMemoryPtr() = default;
    // A new block of size bytes: from the pool when one is given (count 2 afterwards: the pool's
    // reference and this one), otherwise a plain block (count 1).
    explicit RZMemoryPtr(uint32_t size, RZPool<RZMemory>* pool = nullptr);
    RZMemoryPtr(RZMemory* p) : RZPtr<RZMemory, RZObject>(p) {}
    RZMemoryPtr(const RZMemoryPtr&) = default;
    RZMemoryPtr& operator=(const RZMemoryPtr& o) {
        assign(o.get());
        return *this;
    }
    RZMemoryPtr& operator=(RZMemory* p) {
        assign(p);
        return *this;
    }
    ~RZMemoryPtr() override = default;
};
