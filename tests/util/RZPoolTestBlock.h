// A second block class for the pool template: no byte area, counts the live instances.
#pragma once

#include <atomic>
#include <cstdint>

#include "RZMemoryPool.h"
#include "RZObject.h"

struct TestBlock : RZObject {
    static std::atomic<int>& live() {
        static std::atomic<int> n{0};
        return n;
    }
    TestBlock(uint32_t size, RZPool<TestBlock>* pool) : m_cap(size), m_pool(pool) {
        ++live();
        if (pool) addRef();
    }
    ~TestBlock() override { --live(); }
    int32_t release() override {
        int32_t n = RZObject::release();
        if (n == 1 && m_pool) m_pool->release(this);
        return n;
    }
    uint32_t getCapacity() const { return m_cap; }
    TestBlock* getNext() const { return m_next; }
    void setNext(TestBlock* next) { m_next = next; }
    int32_t reset() {
        m_next = nullptr;
        return 0;
    }
    void reserve(uint32_t size) {
        if (m_cap < size) m_cap = size;
    }

    uint32_t m_cap;
    RZPool<TestBlock>* m_pool;
    TestBlock* m_next = nullptr;
};

using TestPool = RZPool<TestBlock>;
using TestBlockPtr = RZPtr<TestBlock>;
constexpr uint32_t kTestBlockSize = sizeof(TestBlock);
