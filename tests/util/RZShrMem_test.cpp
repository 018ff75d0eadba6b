/*
 * Tests a heap that lives in a named shared memory section, mostly by reading its bytes directly
 * at fixed offsets. Tests allocate and free through one or more heap objects, then compare tags,
 * sizes and the top with hand-computed values, and checkHeap walks the lists to confirm that the
 * section is consistent. Others open the same name twice, from a forked child or after a killed
 * creator, to show who shares a heap and when a fresh one begins. Log captures in the fixture tell
 * reported misuse from silent refusal.
 */
#include "RZShrMem.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "CaptureSink.h"

namespace {

constexpr uint32_t kAssertId = 0xC00004FF;
constexpr uint32_t kNearlyFullId = 0x800004CB;

// The counter separates heaps within one process and the process id separates runs. Each call
// gives a new name, so a test that opens a heap twice has to keep the result.
RZString uniqueName(const char* what) {
    static int counter = 0;
    std::string n = std::string("zel-test-shm-") + what + "-" + std::to_string(getpid()) + "-" +
                    std::to_string(++counter);
    return RZString(n.c_str());
}

uint32_t load32(const void* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint64_t load64(const void* p) {
    // Blocks are aligned to 4 bytes only, so a 64-bit field may lie at an address unfit for a
    // direct uint64_t read; memcpy has no such demand.
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
const uint8_t* bytes(const void* p) { return static_cast<const uint8_t*>(p); }
// A block begins with a 40-byte head whose last eight bytes are the tag and the size, directly
// before the caller's data. Both stay readable after a free, because the section remains mapped.
uint32_t tagOf(const void* data) { return load32(bytes(data) - 8); }
uint32_t sizeOf(const void* data) { return load32(bytes(data) - 4); }
// Counts from the section's start, so the headers are part of it: an empty heap without a caller's
// header has 328.
uint64_t used(const RZShrMem& heap) { return bytes(heap.top()) - bytes(heap.base()); }
uint64_t blockOf(const RZShrMem& heap, const void* data) { return heap.toOffset(data) - 40; }

// Walks the section by its documented layout: the all-blocks list in address order without
// overlaps and below the top, every list link answered by its neighbour, and the free lists
// holding exactly the blocks tagged free, each in its size class.
void checkHeap(const RZShrMem& heap) {
    const uint8_t* base = bytes(heap.base());
    // A list node is two offsets, next and then prev, counted from the section's base and not
    // stored as pointers.
    auto next = [&](uint64_t node) { return load64(base + node); };
    auto prev = [&](uint64_t node) { return load64(base + node + 8); };
    std::set<uint64_t> freeBlocks;
    uint64_t end = 0;
    int steps = 0;
    // The node at offset 8 is the list's own head and no block. An empty list points back to it,
    // so the loop then does nothing.
    for (uint64_t b = next(8); b != 8; b = next(b)) {
        ASSERT_LT(++steps, 100000) << "all-blocks list does not close";
        ASSERT_EQ(prev(next(b)), b);
        ASSERT_GE(b, end) << "blocks overlap";
        uint32_t tag = load32(base + b + 32);
        ASSERT_TRUE(tag == RZShrMem::kTagFree || tag == RZShrMem::kTagInUse) << "tag " << std::hex << tag;
        // The stored size includes the 40-byte head, so this is where the next block may start at
        // the earliest.
        end = b + load32(base + b + 36);
        ASSERT_LE(end, used(heap));
        if (tag == RZShrMem::kTagFree) freeBlocks.insert(b);
    }
    // Upper size limits of the classes, inclusive. Class c holds sizes above bounds[c - 1] up to
    // bounds[c]: a block of 184 belongs to class 3, between 128 and 256. The last class, 17, has
    // no upper limit, which is why 17 entries serve 18 classes.
    const uint32_t bounds[] = {0, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536,
                               131072, 262144, 524288, 1048576, 2097152};
    size_t listed = 0;
    for (uint64_t cls = 0; cls < 18; ++cls) {
        // The class heads are nodes of 16 bytes, from offset 24 for class 0 to 296 for class 17.
        uint64_t head = 24 + 16 * cls;
        for (uint64_t node = next(head); node != head; node = next(node)) {
            ASSERT_LT(++steps, 200000) << "free list does not close";
            ASSERT_EQ(prev(next(node)), node);
            // Free lists link through a second node that lies 16 bytes into the block head, behind
            // the all-blocks node.
            uint64_t b = node - 16;
            ASSERT_TRUE(freeBlocks.count(b)) << "listed block not tagged free: " << b;
            uint32_t size = load32(base + b + 36);
            if (cls < 17) {
                ASSERT_LE(size, bounds[cls]);
            }
            if (cls > 0) {
                ASSERT_GT(size, bounds[cls - 1]);
            }
            // The mark may stand higher than the highest class in use, but never below a class
            // that holds a block.
            ASSERT_LE(head, load64(base + 312)) << "class above the highest-head mark";
            ++listed;
        }
    }
    // Each listed block was found among the free ones, so equal counts mean that no free block is
    // missing from the lists.
    ASSERT_EQ(listed, freeBlocks.size());
}

class ShrMem : public ::testing::Test {
protected:
    zeltest::EventLogCapture events;
    zeltest::CaptureSink log;
};

TEST_F(ShrMem, CreatorWritesTheHeapHeader) {
    RZShrMem heap(uniqueName("header"), 64, 65536, true);
    ASSERT_TRUE(heap.isCreated());
    EXPECT_TRUE(heap.isFirstCreator());
    EXPECT_EQ(heap.size(), 65536u);
    const uint8_t* base = bytes(heap.base());
    EXPECT_EQ(base[0], 1);
    // 328 bytes of fixed headers, then the 64 bytes the creator asked for.
    EXPECT_EQ(used(heap), 328u + 64u);
    EXPECT_EQ(load64(base + 8), 8u);       // no blocks
    // An empty class head points to itself; class 5 stands at 24 + 80 = 104.
    EXPECT_EQ(load64(base + 24 + 16 * 5), 24u + 16 * 5);
    EXPECT_EQ(load64(base + 312), 24u);
    EXPECT_EQ(load64(base + 320), 328u);
    EXPECT_EQ(heap.headerArea(), base + 328);
    EXPECT_DOUBLE_EQ(heap.usage(), 392.0 / 65536.0);
    EXPECT_TRUE(heap.create(64, 65536));  // once only
    EXPECT_EQ(log.count(), 0u);
}

TEST_F(ShrMem, BlockSizesRoundUpPlusTheHead) {
    RZShrMem heap(uniqueName("sizes"), 3, 65536, true);
    struct Case {
        uint32_t n;
        uint32_t block;
    } cases[] = {{0, 40}, {1, 44}, {4, 44}, {5, 48}, {100, 140}};
    uint64_t expectedStart = 332;  // the top after a 3-byte creator's header, aligned
    for (const auto& c : cases) {
        void* p = heap.allocate(c.n);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(sizeOf(p), c.block) << c.n;
        EXPECT_EQ(tagOf(p), RZShrMem::kTagInUse);
        EXPECT_EQ(blockOf(heap, p), expectedStart) << c.n;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4, 0u);
        // The blocks follow one another without gaps, starting at 332, 372, 416, 460 and 508, and
        // the top ends at 648.
        expectedStart += c.block;
    }
    EXPECT_EQ(used(heap), expectedStart);
    checkHeap(heap);
}

TEST_F(ShrMem, FreeBlockIsTakenWholeOrSplit) {
    struct Case {
        uint32_t hole;  // caller's bytes of the freed block
        bool split;
    } cases[] = {{140, false}, {144, true}};  // blocks of 180 and 184 against a need of 140
    // A request for 100 needs 140 bytes. The 180-byte hole would leave 40, just a head with no
    // data, so it is handed out whole. The 184-byte hole leaves 44 and is split.
    for (const auto& c : cases) {
        RZShrMem heap(uniqueName("split"), 0, 65536, true);
        void* hole = heap.allocate(c.hole);
        // Without a block behind it, the hole would be the topmost block and go back to the top
        // instead of into a free list.
        void* guard = heap.allocate(0);
        heap.free(hole);
        EXPECT_EQ(tagOf(hole), RZShrMem::kTagFree);
        void* p = heap.allocate(100);
        ASSERT_EQ(p, hole);
        if (!c.split) {
            EXPECT_EQ(sizeOf(p), 180u);
        } else {
            EXPECT_EQ(sizeOf(p), 140u);
            // Back over the head to the block's start, then forward over its 140 bytes to the
            // block made from the rest.
            const uint8_t* rest = bytes(p) - 40 + 140;
            EXPECT_EQ(load32(rest + 32), RZShrMem::kTagFree);
            EXPECT_EQ(load32(rest + 36), 44u);
            EXPECT_EQ(heap.allocate(4), rest + 40);  // the 44-byte rest fits a 4-byte request
        }
        checkHeap(heap);
        heap.free(guard);
    }
}

TEST_F(ShrMem, NeighboursMergeInAnyOrderAndTheTopComesBack) {
    for (bool atTop : {false, true}) {
        RZShrMem heap(uniqueName("merge"), 0, 65536, true);
        uint64_t start = used(heap);
        void* a = heap.allocate(100);
        void* b = heap.allocate(100);
        void* c = heap.allocate(100);
        void* guard = atTop ? nullptr : heap.allocate(100);
        heap.free(a);
        heap.free(c);
        // b goes last, so it finds a free neighbour on both sides and has to join all three.
        heap.free(b);
        checkHeap(heap);
        if (atTop) {
            EXPECT_EQ(used(heap), start);  // nothing left: all three went back to the top
        } else {
            EXPECT_EQ(tagOf(a), RZShrMem::kTagFree);
            // Three blocks of 140 have become one that starts at a. The heads of b and c are now
            // plain bytes inside it, with their tags cleared.
            EXPECT_EQ(sizeOf(a), 420u);
            EXPECT_EQ(tagOf(b), 0u);
            EXPECT_EQ(tagOf(c), 0u);
        }
        // Freeing the merged or returned blocks again changes nothing.
        uint64_t top = used(heap);
        // The cleared tags are what make these repeated frees recognisable.
        heap.free(b);
        heap.free(c);
        if (atTop) heap.free(a);
        EXPECT_EQ(used(heap), top);
        checkHeap(heap);
        // The merged block serves one request of its whole size.
        void* whole = heap.allocate(380);
        EXPECT_EQ(whole, a);
        void* other = heap.allocate(100);
        // b and c now lie inside the block at a, so handing out either address would mean
        // overlapping blocks.
        EXPECT_NE(other, b);
        EXPECT_NE(other, c);
        checkHeap(heap);
        // guard is null in the round at the top, so this relies on free accepting null.
        heap.free(guard);
    }
    EXPECT_TRUE(log.withId(kAssertId).empty());
}

TEST_F(ShrMem, FreeingTheTopBlockMovesTheTopDown) {
    RZShrMem heap(uniqueName("top"), 0, 65536, true);
    void* a = heap.allocate(10);
    uint64_t afterA = used(heap);
    void* b = heap.allocate(1000);
    heap.free(b);
    // The block for 10 bytes takes 52, so with 328 bytes of headers the top returns to 380.
    EXPECT_EQ(used(heap), afterA);
    EXPECT_EQ(tagOf(b), 0u);
    heap.free(b);  // again: harmless
    EXPECT_EQ(used(heap), afterA);
    EXPECT_TRUE(log.withId(kAssertId).empty());
    checkHeap(heap);
    EXPECT_EQ(heap.allocate(1000), b);
    heap.free(a);
    checkHeap(heap);
}

// Small blocks, the 0-byte one whose data starts right at the top among them: freed at the
// top, the top comes back below them; freed inside, they wait in a free list and serve the next
// request of their size.
TEST_F(ShrMem, SmallBlocksAtTheTopAndInsideAreFreed) {
    // A 0-byte request still gets a block, one consisting of its head alone, so its data pointer
    // equals the top.
    for (uint32_t n : {0u, 1u, 8u}) {
        for (bool atTop : {true, false}) {
            RZShrMem heap(uniqueName("small"), 0, 65536, true);
            void* a = heap.allocate(10);
            uint64_t below = used(heap);
            void* b = heap.allocate(n);
            ASSERT_NE(b, nullptr) << n;
            void* guard = atTop ? nullptr : heap.allocate(10);
            heap.free(b);
            if (atTop) {
                EXPECT_EQ(used(heap), below) << n;
                EXPECT_EQ(tagOf(b), 0u) << n;
            } else {
                EXPECT_EQ(tagOf(b), RZShrMem::kTagFree) << n;
            }
            uint64_t top = used(heap);
            heap.free(b);  // again: harmless
            EXPECT_EQ(used(heap), top) << n;
            checkHeap(heap);
            EXPECT_EQ(heap.allocate(n), b) << n << (atTop ? " at the top" : " inside");
            EXPECT_EQ(tagOf(b), RZShrMem::kTagInUse);
            heap.free(b);
            // In the inside case b is already free when the guard above it goes, so the top has to
            // pass over both; freeing a then leaves the headers only.
            heap.free(guard);
            heap.free(a);
            EXPECT_EQ(used(heap), 328u) << n;
            checkHeap(heap);
        }
    }
    EXPECT_TRUE(log.withId(kAssertId).empty());
}

TEST_F(ShrMem, FullSectionAndRefusedRequests) {
    const uint32_t size = 4096;
    RZShrMem heap(uniqueName("full"), 0, size, true);
    uint32_t need = size - 328;  // a block ending exactly at the size
    // The request makes a block of 3768 bytes, and 328 + 3768 is exactly 4096. It is refused: a
    // block has to end before the end of the section.
    EXPECT_EQ(heap.allocate(need - 40), nullptr);
    EXPECT_EQ(used(heap), 328u);
    // Requests that rounding would wrap into a small block, or larger than the section.
    for (uint32_t n : {UINT32_MAX, UINT32_MAX - 3, UINT32_MAX - 39, size + 1})
        EXPECT_EQ(heap.allocate(n), nullptr) << n;
    // A wrapped size would have moved the top. In 32 bits, UINT32_MAX - 39 plus the head is 0, and
    // UINT32_MAX - 3 plus the head is 36.
    EXPECT_EQ(used(heap), 328u);
    void* p = heap.allocate(need - 44);  // ends 4 bytes short of the size
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(used(heap), size - 4u);
    // Even an empty block needs 40 bytes, and only 4 are left.
    EXPECT_EQ(heap.allocate(0), nullptr);
    checkHeap(heap);
}

TEST_F(ShrMem, NearlyFullIsWarnedOncePerCrossing) {
    const RZString name = uniqueName("warn");
    RZShrMem heap(name, 0, 10000, true);
    std::vector<void*> blocks;
    while (void* p = heap.allocate(960)) blocks.push_back(p);  // 1000-byte blocks
    // Nine blocks fit, since 328 + 9000 is 9328 and a tenth would pass 10000. Eight of them use 83
    // percent, so the ninth is the one that crosses.
    ASSERT_GT(heap.usage(), 0.9);
    std::u16string insert(name.c_str(), static_cast<size_t>(name.length()));
    EXPECT_EQ(log.withId(kNearlyFullId).size(), 1u);
    EXPECT_TRUE(log.has(kNearlyFullId, {insert}));
    heap.free(blocks.back());
    blocks.pop_back();
    heap.free(blocks.back());
    blocks.pop_back();
    // Seven blocks remain, about 73 percent, so filling up again crosses a second time and warns a
    // second time.
    ASSERT_LT(heap.usage(), 0.9);
    while (void* p = heap.allocate(960)) blocks.push_back(p);
    EXPECT_EQ(log.withId(kNearlyFullId).size(), 2u);
}

TEST_F(ShrMem, ConversionsAndBadPointersAreReported) {
    RZShrMem heap(uniqueName("conv"), 16, 8192, true);
    const uint8_t* base = bytes(heap.base());
    EXPECT_EQ(heap.toPointer(328), base + 328);
    EXPECT_EQ(heap.toOffset(base + 500), 500u);
    // Offset 0 stands for no pointer in this conversion and is not reported.
    EXPECT_EQ(heap.toPointerOrNull(0), nullptr);
    EXPECT_TRUE(log.withId(kAssertId).empty());

    // The section's size is the first offset outside it.
    EXPECT_EQ(heap.toPointer(8192), nullptr);
    EXPECT_EQ(heap.toOffset(base - 1), 0u);
    EXPECT_EQ(log.withId(kAssertId).size(), 2u);

    // Pointers that are no block of this heap are reported and ignored.
    log.clear();
    void* p = heap.allocate(10);
    uint64_t top = used(heap);
    int outside = 0;
    heap.free(&outside);
    heap.free(heap.base());
    heap.free(static_cast<uint8_t*>(heap.base()) + heap.size());
    // One report each for an address outside the section, its very start and its very end. The two
    // frees below come after this count, so for them the test settles only that the heap stays
    // unchanged.
    EXPECT_EQ(log.withId(kAssertId).size(), 3u);
    heap.free(static_cast<uint8_t*>(heap.top()) + 100);  // beyond the top: no block in use
    heap.free(static_cast<uint8_t*>(p) + 4);  // inside a block: no block head there
    EXPECT_EQ(used(heap), top);
    EXPECT_EQ(tagOf(p), RZShrMem::kTagInUse);
    heap.free(nullptr);
    checkHeap(heap);
}

TEST_F(ShrMem, CreateRefusesSizesWithoutRoomForTheHeaders) {
    // The last argument keeps the constructor from creating the section, so that the result of
    // create can be tested directly.
    RZShrMem zero(uniqueName("zero"), 0, 0, false);
    EXPECT_FALSE(zero.create(0, 0));
    EXPECT_FALSE(zero.isCreated());
    RZShrMem small(uniqueName("small"), 100, 400, true);
    EXPECT_FALSE(small.isCreated());
    EXPECT_EQ(small.allocate(1), nullptr);
    EXPECT_EQ(log.withId(kAssertId).size(), 3u);  // the zero size, and twice no room
    // 328 + 100 is exactly 428, so the headers fit and creation succeeds, but nothing is left for
    // even an empty block.
    RZShrMem exact(uniqueName("exact"), 100, 428, true);
    EXPECT_TRUE(exact.isCreated());
    EXPECT_EQ(exact.allocate(0), nullptr);
}

TEST_F(ShrMem, OpenerSharesTheHeapAndTheLastOneOutRemovesIt) {
    const RZString name = uniqueName("share");
    // Held by pointer so that the creator can go while the opener is still in scope.
    auto creator = std::make_unique<RZShrMem>(name, 32, 16384, true);
    ASSERT_TRUE(creator->isFirstCreator());
    // Eight bytes include the terminating zero, which the string comparisons below depend on.
    std::memcpy(creator->headerArea(), "creator", 8);
    void* p = creator->allocate(64);
    std::memcpy(p, "payload", 8);
    {
        RZShrMem opener(name, 0, 100, true);  // asks for a size, maps the section's
        ASSERT_TRUE(opener.isCreated());
        EXPECT_FALSE(opener.isFirstCreator());
        EXPECT_EQ(opener.size(), 16384u);
        EXPECT_STREQ(static_cast<const char*>(opener.headerArea()), "creator");
        // Two objects need not map the section at the same address, so a block is passed between
        // them as an offset and turned back into a pointer on the other side.
        EXPECT_STREQ(static_cast<const char*>(opener.toPointer(creator->toOffset(p))), "payload");
        void* q = opener.allocate(10);
        EXPECT_EQ(tagOf(creator->toPointer(opener.toOffset(q))), RZShrMem::kTagInUse);
        // The creator leaves first: the opener keeps the heap alive.
        creator.reset();
        RZShrMem third(name, 0, 100, true);
        EXPECT_FALSE(third.isFirstCreator());
        EXPECT_STREQ(static_cast<const char*>(third.headerArea()), "creator");
    }
    // Both remaining users left with the scope above, so the name starts over with the new size
    // and a zeroed header area.
    RZShrMem fresh(name, 32, 8192, true);
    EXPECT_TRUE(fresh.isFirstCreator());
    EXPECT_EQ(fresh.size(), 8192u);
    EXPECT_EQ(bytes(fresh.headerArea())[0], 0);
}

TEST_F(ShrMem, NamesAnyTextBecomeValidObjectNames) {
    const RZString names[] = {RZString(u"a/b\\c d"), RZString(u"\u00e9t\u00e9-heap"), RZString(u"")};
    for (const auto& base : names) {
        RZString name = base;
        name += uniqueName("x");
        RZShrMem heap(name, 0, 4096, true);
        EXPECT_TRUE(heap.isFirstCreator());
        // Opening by the same odd text must reach the same section, so the conversion of the name
        // has to give the same result each time.
        RZShrMem opener(name, 0, 4096, true);
        EXPECT_FALSE(opener.isFirstCreator());
    }
    // Longer than the 255 bytes that Linux usually allows for a single file name.
    std::u16string longName(400, u'n');
    RZShrMem heap(RZString(longName.c_str()), 0, 4096, true);
    EXPECT_TRUE(heap.isCreated());
}

// A random mix of requests and frees against a record of the live blocks: no block overlaps
// another, every block keeps its bytes, and the section stays consistent.
TEST_F(ShrMem, RandomAllocationsKeepTheHeapConsistent) {
    RZShrMem heap(uniqueName("random"), 8, 1 << 20, true);
    // A fixed seed makes a failing sequence repeatable.
    std::mt19937 rng(106);
    std::map<uint8_t*, std::pair<uint32_t, uint8_t>> live;
    for (int i = 0; i < 20000; ++i) {
        // Two rounds in three allocate, so the heap tends to fill up and refusals become part of
        // the mix.
        if (live.empty() || rng() % 3 != 0) {
            uint32_t n = rng() % 4 == 0 ? rng() % 20000 : rng() % 300;
            auto* p = static_cast<uint8_t*>(heap.allocate(n));
            if (!p) continue;
            // The record is ordered by address, so checking the nearest live block on either side
            // is enough to rule out an overlap with the others.
            auto after = live.lower_bound(p);
            if (after != live.end()) {
                ASSERT_LE(p + n, after->first);
            }
            if (after != live.begin()) {
                auto before = std::prev(after);
                ASSERT_LE(before->first + before->second.first, p);
            }
            uint8_t fillByte = static_cast<uint8_t>(rng());
            std::memset(p, fillByte, n);
            live[p] = {n, fillByte};
        } else {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            // Checked just before the free, so the bytes had to survive whatever was allocated,
            // split or merged in the meantime.
            for (uint32_t k = 0; k < it->second.first; ++k) ASSERT_EQ(it->first[k], it->second.second);
            heap.free(it->first);
            live.erase(it);
        }
        if (i % 1000 == 0) {
            checkHeap(heap);
            // A failed ASSERT leaves only checkHeap, so the test has to look for it and stop by
            // itself.
            if (HasFatalFailure()) return;
        }
    }
    for (auto& [p, info] : live) heap.free(p);
    checkHeap(heap);
    // With nothing live, all blocks have merged and gone back to the top, leaving the fixed
    // headers and the caller's 8 bytes.
    EXPECT_EQ(used(heap), 328u + 8u);
}

// Waits for a child, killing it when it has not ended within a bounded time; its exit code or -1.
int reap(pid_t pid) {
    int status = 0;
    for (int i = 0; i < 1000; ++i) {
        // WEXITSTATUS has a meaning only after a normal exit, so a child ended by a signal gives
        // -1.
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

TEST_F(ShrMem, ForkedChildOpensTheCreatorsHeap) {
    const RZString name = uniqueName("fork");
    RZShrMem heap(name, 16, 32768, true);
    auto* area = static_cast<uint64_t*>(heap.headerArea());
    void* p = heap.allocate(32);
    std::memcpy(p, "from the parent", 16);
    // The header area is the meeting point: slot 0 carries the parent's block to the child and
    // slot 1 the child's block back, both as offsets.
    area[0] = heap.toOffset(p);
    pid_t pid = fork();
    if (pid == 0) {
        // Codes 2 to 4 tell which step failed. The inner scope matters, because _exit runs no
        // destructors and the child's heap object and lock must be gone before it.
        int code = 0;
        {
            RZShrMem child(name, 16, 1000, true);
            auto* childArea = static_cast<uint64_t*>(child.headerArea());
            if (!child.isCreated() || child.isFirstCreator() || child.size() != 32768) code = 2;
            else if (std::strcmp(static_cast<const char*>(child.toPointer(childArea[0])), "from the parent") != 0)
                code = 3;
            else {
                RZShrMemLock lock(child);
                void* q = child.allocate(32);
                if (!q) code = 4;
                else {
                    std::memcpy(q, "from the child", 15);
                    childArea[1] = child.toOffset(q);
                }
            }
        }
        _exit(code);
    }
    ASSERT_GT(pid, 0);
    ASSERT_EQ(reap(pid), 0);
    ASSERT_NE(area[1], 0u);
    void* q = heap.toPointer(area[1]);
    EXPECT_STREQ(static_cast<const char*>(q), "from the child");
    // The child has closed its heap object by now, yet its block stays in use, since the parent
    // keeps the section alive.
    EXPECT_EQ(tagOf(q), RZShrMem::kTagInUse);
    checkHeap(heap);
}

TEST_F(ShrMem, KilledCreatorLeavesNoStaleHeap) {
    const RZString name = uniqueName("killed");
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        RZShrMem heap(name, 8, 16384, true);
        std::memcpy(heap.headerArea(), "stale", 6);
        heap.allocate(1000);
        char c = heap.isFirstCreator() ? 'C' : 'X';
        if (write(pipeFds[1], &c, 1) != 1) _exit(2);
        // The child must not leave its scope, or the destructor would tidy up and the kill would
        // prove nothing.
        for (;;) pause();
    }
    ASSERT_GT(pid, 0);
    // With the parent's copy of the write end closed, a child that dies early ends the read below
    // instead of blocking it forever.
    close(pipeFds[1]);
    char c = 0;
    ASSERT_EQ(read(pipeFds[0], &c, 1), 1);
    close(pipeFds[0]);
    EXPECT_EQ(c, 'C');
    kill(pid, SIGKILL);
    // Confirms that the child was ended by the signal and not by an exit of its own.
    EXPECT_EQ(reap(pid), -1);

    RZShrMem heap(name, 8, 8192, true);
    EXPECT_TRUE(heap.isFirstCreator());
    // The new size, the zeroed header area and a top at 328 + 8 show that nothing of the dead
    // creator's heap was taken over.
    EXPECT_EQ(heap.size(), 8192u);
    EXPECT_EQ(bytes(heap.headerArea())[0], 0);
    EXPECT_EQ(used(heap), 336u);
    checkHeap(heap);
}

}  // namespace
