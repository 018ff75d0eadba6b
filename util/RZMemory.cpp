#include "RZMemory.h"

#include <cstring>
#include <new>

#include "RZMemoryPool.h"

RZMemory::RZMemory(uint32_t size, RZPool<RZMemory>* pool)
    : m_pData(nullptr),
      m_nCapacity(0),
      m_nDataLength(0),
      m_nAuxCount(0),
      m_pPool(pool),
      m_nRecycleCount(0),
      m_pNext(nullptr),
      m_pfnFree(nullptr) {
    // Allocated before anything else is touched: a failure leaves nothing to undo.
    m_pData = allocateArray(size, &m_pfnFree, false);
    m_nCapacity = size;
    if (pool) addRef();
}

RZMemory::RZMemory()
    : m_pData(nullptr),
      m_nCapacity(0),
      m_nDataLength(0),
      m_nAuxCount(0),
      m_pPool(nullptr),
      m_nRecycleCount(0),
      m_pNext(nullptr),
      m_pfnFree(nullptr) {}

RZMemory::~RZMemory() {
    if (m_pfnFree) m_pfnFree(m_pData);
}

int32_t RZMemory::release() {
    // Only the thread whose decrement leaves exactly 1 hands the block back, so it goes back once.
    // The pool is read first: a block without one may be deleted by another holder right after
    // the decrement (a pooled block is not: the pool holds the last reference).
    RZPool<RZMemory>* const pool = m_pPool;
    int32_t n = RZObject::release();
    if (n == 1 && pool) {
        ++m_nRecycleCount;
        pool->release(this);
    }
    return n;
}

void RZMemory::reserve(uint32_t size) {
    if (m_nCapacity >= size) return;
    if (m_pfnFree) m_pfnFree(m_pData);
    // Cleared first so that a failed allocation leaves an empty block, not a dangling one.
    m_pfnFree = nullptr;
    m_pData = nullptr;
    m_nCapacity = 0;
    FreeFunction fn = nullptr;
    uint8_t* p = allocateArray(size, &fn, false);
    m_pData = p;
    m_nCapacity = size;
    m_pfnFree = fn;
}

bool RZMemory::resize(uint32_t size) {
    if (size == m_nCapacity) return true;
    FreeFunction fn = nullptr;
    uint8_t* p = allocateArray(size, &fn, true);
    if (!p) return false;
    uint32_t keep = m_nCapacity < size ? m_nCapacity : size;
    if (keep && m_pData) std::memcpy(p, m_pData, keep);
    m_nCapacity = size;
    if (m_pfnFree) m_pfnFree(m_pData);
    m_pData = p;
    m_pfnFree = fn;
    return true;
}

int32_t RZMemory::reset() {
    m_pNext = nullptr;
    m_nAuxCount.exchange(0);
    return m_nDataLength.exchange(0);
}

uint8_t* RZMemory::allocateArray(uint32_t size, FreeFunction* freeFunction, bool nothrow) {
    uint8_t* p = nothrow ? new (std::nothrow) uint8_t[size] : new uint8_t[size];
    if (freeFunction) *freeFunction = &RZMemory::releaseArray;
    return p;
}

uint8_t* RZMemory::allocateArray(uint32_t size, FreeFunction* freeFunction) {
    return allocateArray(size, freeFunction, true);
}

void RZMemory::releaseArray(void* p) { delete[] static_cast<uint8_t*>(p); }

RZMemoryPtr::RZMemoryPtr(uint32_t size, RZPool<RZMemory>* pool)
    : RZPtr<RZMemory, RZObject>(pool ? pool->allocate(size) : new RZMemory(size, nullptr)) {}
