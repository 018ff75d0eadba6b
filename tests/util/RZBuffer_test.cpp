#include "RZBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RZMemoryTestProbe.h"

namespace {

constexpr uint32_t kCap = 16;

// A buffer over a 16-byte block holding the bytes 0..15.
class RZBufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        block = RZMemoryPtr(kCap);
        for (uint32_t i = 0; i < kCap; ++i) block->getData()[i] = static_cast<uint8_t>(i);
    }
    RZMemoryPtr block;
};

enum class Op { Read, Append, Skip, SetReadPosition };

struct EdgeCase {
    const char* name;
    uint32_t readPos, end;  // given to set(); may fail its check
    Op op;
    uint32_t n;
    uint32_t expectCount;   // bytes copied by read/append
    int expectAsserts;      // set() and the operation together
    uint32_t expectReadPos, expectEnd;
};

const EdgeCase kEdgeCases[] = {
    // Reads.
    {"read inside", 2, 10, Op::Read, 4, 4, 0, 6, 10},
    {"read more than available", 2, 10, Op::Read, 50, 8, 0, 10, 10},
    {"read at the end", 10, 10, Op::Read, 1, 0, 0, 10, 10},
    {"read zero", 0, 16, Op::Read, 0, 0, 0, 0, 16},
    {"read whole block", 0, 16, Op::Read, 16, 16, 0, 16, 16},
    {"read with position behind end", 5, 3, Op::Read, 4, 0, 1, 5, 3},
    {"read with end behind block", 12, 40, Op::Read, 40, 4, 1, 16, 40},
    {"read with both behind block", 30, 40, Op::Read, 40, 0, 1, 30, 40},
    // Appends.
    {"append into free space", 0, 4, Op::Append, 3, 3, 0, 0, 7},
    {"append more than free space", 0, 12, Op::Append, 10, 4, 0, 0, 16},
    {"append to full block", 0, 16, Op::Append, 1, 0, 0, 0, 16},
    {"append zero", 0, 5, Op::Append, 0, 0, 0, 0, 5},
    {"append with end behind block", 0, 40, Op::Append, 4, 0, 1, 0, 40},
    {"append with position behind end", 5, 3, Op::Append, 20, 13, 1, 5, 16},
    // Position changes.
    {"skip to the end", 4, 10, Op::Skip, 6, 0, 0, 10, 10},
    {"skip beyond the end", 4, 10, Op::Skip, 7, 0, 1, 11, 10},
    {"skip that wraps", 4, 10, Op::Skip, 0xFFFFFFFFu, 0, 1, 0xFFFFFFFFu, 10},
    {"read position at the end", 0, 10, Op::SetReadPosition, 10, 0, 0, 10, 10},
    {"read position beyond the end", 0, 10, Op::SetReadPosition, 11, 0, 1, 11, 10},
};

class RZBufferEdgeTest : public RZBufferTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(RZBufferEdgeTest, StaysInsideTheBlock) {
    const EdgeCase& c = GetParam();
    // Guard bytes on both sides of the caller's area catch copies past the count.
    std::vector<uint8_t> io(64 + 16, 0xEE);
    for (uint32_t i = 0; i < 64; ++i) io[8 + i] = static_cast<uint8_t>(0xA0 + i);
    uint8_t* area = io.data() + 8;

    AssertProbe probe;
    RZBuffer buf(block, c.readPos, c.end);
    uint32_t count = 0;
    switch (c.op) {
        case Op::Read: count = buf.read(area, c.n); break;
        case Op::Append: count = buf.append(area, c.n); break;
        case Op::Skip: buf.skip(c.n); break;
        case Op::SetReadPosition: buf.setReadPosition(c.n); break;
    }
    EXPECT_EQ(probe.count(), c.expectAsserts);
    EXPECT_EQ(count, c.expectCount);
    EXPECT_EQ(buf.getReadPosition(), c.expectReadPos);
    EXPECT_EQ(buf.getEnd(), c.expectEnd);
    EXPECT_EQ(buf.getCapacity(), kCap);

    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(io[i], 0xEE);
        EXPECT_EQ(io[8 + 64 + i], 0xEE);
    }
    if (c.op == Op::Read) {
        uint32_t from = c.readPos;
        for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(area[i], from + i) << i;
        if (count < 64) {
            EXPECT_EQ(area[count], 0xA0 + count);  // nothing copied past the count
        }
    }
    if (c.op == Op::Append) {
        uint32_t at = c.end;
        for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(block->getData()[at + i], 0xA0 + i);
        for (uint32_t i = 0; i < at && i < kCap; ++i) EXPECT_EQ(block->getData()[i], i);
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, RZBufferEdgeTest, ::testing::ValuesIn(kEdgeCases),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) {
                             std::string s = info.param.name;
                             for (char& ch : s)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return s;
                         });

TEST_F(RZBufferTest, SetStoresPositionsThatFailTheCheck) {
    AssertProbe probe;
    RZBuffer buf;
    buf.set(block, 5, 3);
    EXPECT_EQ(probe.count(), 1);
    EXPECT_EQ(buf.getReadPosition(), 5u);
    EXPECT_EQ(buf.getEnd(), 3u);
    EXPECT_EQ(buf.getReadable(), 0u);
    EXPECT_EQ(buf.getFreeSpace(), 13u);
}

TEST_F(RZBufferTest, WithoutBlockNothingMoves) {
    AssertProbe probe;
    RZBuffer buf;
    uint8_t b[4] = {1, 2, 3, 4};
    EXPECT_EQ(buf.getData(), nullptr);
    EXPECT_EQ(buf.getFreeSpace(), 0u);
    EXPECT_EQ(buf.append(b, 4), 0u);
    EXPECT_EQ(buf.read(b, 4), 0u);
    EXPECT_EQ(probe.count(), 0);
    buf.set(RZMemoryPtr(), 0, 2);  // end beyond a capacity of 0
    EXPECT_EQ(probe.count(), 1);
    EXPECT_EQ(buf.read(b, 4), 0u);
    EXPECT_EQ(buf.append(b, 4), 0u);
}

TEST_F(RZBufferTest, NullSourceOrTargetCopiesNothing) {
    RZBuffer buf(block, 0, 8);
    EXPECT_EQ(buf.append(nullptr, 4), 0u);
    EXPECT_EQ(buf.read(nullptr, 4), 0u);
    EXPECT_EQ(buf.getEnd(), 8u);
    EXPECT_EQ(buf.getReadPosition(), 0u);
}

TEST_F(RZBufferTest, AppendThenReadRoundTrip) {
    RZBuffer buf(8);
    EXPECT_EQ(buf.getCapacity(), 8u);
    EXPECT_EQ(buf.getMemory()->getRefCount(), 1);
    const char text[] = "abcdefghij";
    EXPECT_EQ(buf.append(text, 5), 5u);
    EXPECT_EQ(buf.append(text + 5, 5), 3u);
    EXPECT_EQ(buf.getFreeSpace(), 0u);
    char out[16] = {};
    EXPECT_EQ(buf.read(out, 3), 3u);
    EXPECT_EQ(buf.read(out + 3, 16), 5u);
    EXPECT_STREQ(out, "abcdefgh");
    EXPECT_EQ(buf.read(out, 1), 0u);
}

TEST_F(RZBufferTest, CopiesShareTheBlockAndTakeItsCurrentArea) {
    RZBuffer a(block, 1, 4);
    EXPECT_EQ(block->getRefCount(), 2);
    {
        RZBuffer b(a);
        EXPECT_EQ(block->getRefCount(), 3);
        EXPECT_EQ(b.getData(), block->getData());
        EXPECT_EQ(b.getReadPosition(), 1u);
        EXPECT_EQ(b.getEnd(), 4u);
        RZBuffer c;
        c = b;
        EXPECT_EQ(block->getRefCount(), 4);
        c = c;
        EXPECT_EQ(block->getRefCount(), 4);
    }
    EXPECT_EQ(block->getRefCount(), 2);

    // A copy takes data pointer and capacity from the block, not from the other buffer.
    ASSERT_TRUE(block->resize(32));
    RZBuffer d(a);
    EXPECT_EQ(d.getCapacity(), 32u);
    EXPECT_EQ(d.getData(), block->getData());
    a = d;  // re-viewing refreshes the stale area of the original
    EXPECT_EQ(a.getCapacity(), 32u);
}

TEST_F(RZBufferTest, SetToAnotherBlockReleasesTheOldOne) {
    RZMemoryPtr other(4);
    RZBuffer buf(block, 0, 0);
    EXPECT_EQ(block->getRefCount(), 2);
    buf.set(other, 0, 4);
    EXPECT_EQ(block->getRefCount(), 1);
    EXPECT_EQ(other->getRefCount(), 2);
    EXPECT_EQ(buf.getCapacity(), 4u);
    buf.set(RZMemoryPtr(), 0, 0);
    EXPECT_EQ(other->getRefCount(), 1);
    EXPECT_EQ(buf.getData(), nullptr);
}

}  // namespace
