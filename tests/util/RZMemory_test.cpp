#include "RZMemory.h"

#include <gtest/gtest.h>

#include <cstring>

#include "RZMemoryPool.h"

namespace {

// A plain block that reports its destruction.
struct TrackedMemory : RZMemory {
    TrackedMemory(uint32_t size, bool* destroyed) : RZMemory(size), m_destroyed(destroyed) {}
    ~TrackedMemory() override { *m_destroyed = true; }
    bool* m_destroyed;
};

void fill(RZMemory& m) {
    for (uint32_t i = 0; i < m.getCapacity(); ++i) m.getData()[i] = static_cast<uint8_t>(i + 1);
}

TEST(RZMemoryTest, NewBlockFields) {
    RZMemory m(32);
    EXPECT_NE(m.getData(), nullptr);
    EXPECT_EQ(m.getCapacity(), 32u);
    EXPECT_EQ(m.getRefCount(), 0);
    EXPECT_EQ(m.getPool(), nullptr);
    EXPECT_EQ(m.getNext(), nullptr);
    EXPECT_EQ(m.getDataLength(), 0);
    EXPECT_EQ(m.getAuxCount(), 0);
    EXPECT_EQ(m.getRecycleCount(), 0);
    EXPECT_EQ(m.getFreeFunction(), &RZMemory::releaseArray);
    EXPECT_EQ(m.behindObject(), reinterpret_cast<uint8_t*>(&m) + sizeof(RZMemory));

    RZMemory empty;
    EXPECT_EQ(empty.getData(), nullptr);
    EXPECT_EQ(empty.getCapacity(), 0u);
    EXPECT_EQ(empty.getFreeFunction(), nullptr);
}

TEST(RZMemoryTest, ReserveKeepsLargeEnoughBlocksAndDiscardsOnGrowth) {
    RZMemory m(16);
    fill(m);
    uint8_t* before = m.getData();
    m.reserve(8);
    m.reserve(16);
    EXPECT_EQ(m.getData(), before);
    EXPECT_EQ(m.getCapacity(), 16u);
    EXPECT_EQ(m.getData()[15], 16);

    m.reserve(64);
    EXPECT_EQ(m.getCapacity(), 64u);
    EXPECT_NE(m.getData(), nullptr);
    EXPECT_EQ(m.getFreeFunction(), &RZMemory::releaseArray);
    std::memset(m.getData(), 0x5A, 64);  // the whole new area is writable
}

TEST(RZMemoryTest, ResizeKeepsTheLeadingBytes) {
    RZMemory m(16);
    fill(m);
    uint8_t* before = m.getData();
    EXPECT_TRUE(m.resize(16));
    EXPECT_EQ(m.getData(), before);  // same size: nothing allocated

    EXPECT_TRUE(m.resize(4));
    EXPECT_EQ(m.getCapacity(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m.getData()[i], i + 1);

    EXPECT_TRUE(m.resize(40));
    EXPECT_EQ(m.getCapacity(), 40u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m.getData()[i], i + 1);

    RZMemory empty;
    EXPECT_TRUE(empty.resize(8));
    EXPECT_EQ(empty.getCapacity(), 8u);
    EXPECT_EQ(empty.getFreeFunction(), &RZMemory::releaseArray);
}

TEST(RZMemoryTest, ResetReturnsTheOldLengthAndClears) {
    RZMemory m(8);
    RZMemory other(8);
    m.setDataLength(5);
    m.setAuxCount(3);
    m.setNext(&other);
    EXPECT_EQ(m.reset(), 5);
    EXPECT_EQ(m.getDataLength(), 0);
    EXPECT_EQ(m.getAuxCount(), 0);
    EXPECT_EQ(m.getNext(), nullptr);
}

TEST(RZMemoryTest, AllocateArrayAlwaysGivesTheArrayRelease) {
    RZMemory::FreeFunction fn = nullptr;
    uint8_t* p = RZMemory::allocateArray(10, &fn, false);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(fn, &RZMemory::releaseArray);
    fn(p);
    fn = nullptr;
    p = RZMemory::allocateArray(10, &fn);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(fn, &RZMemory::releaseArray);
    fn(p);
}

TEST(RZMemoryTest, PlainBlockIsFreedWithItsLastReference) {
    bool destroyed = false;
    auto* m = new TrackedMemory(8, &destroyed);
    {
        RZMemoryPtr a(m);
        RZMemoryPtr b(a);
        EXPECT_EQ(m->getRefCount(), 2);
        a = nullptr;
        EXPECT_FALSE(destroyed);
    }
    EXPECT_TRUE(destroyed);
}

TEST(RZMemoryPtrTest, SizingConstructor) {
    RZMemoryPtr plain(24);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->getCapacity(), 24u);
    EXPECT_EQ(plain->getRefCount(), 1);
    EXPECT_EQ(plain->getPool(), nullptr);

    RZMemoryPool pool;
    {
        RZMemoryPtr pooled(24, &pool);
        EXPECT_EQ(pooled->getRefCount(), 2);  // the pool's reference and this one
        EXPECT_EQ(pooled->getPool(), &pool);
    }
    RZMemoryPtr none;
    EXPECT_FALSE(none);
    EXPECT_TRUE(none.isNull());
}

}  // namespace
