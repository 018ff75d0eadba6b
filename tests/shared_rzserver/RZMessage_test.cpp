/*
 * Checks the message class and its pool from the outside: raw header bytes, codec and frame
 * answers, payload writes, bounded reads and cloning, then the counters of a pool and its
 * per-thread caches. Many tests build their input through messageOf, while poolSettings gives the
 * pool tests low limits that a handful of messages can reach. A message made with new starts with
 * one reference and one from allocate with two, and RZMessagePtr takes over one of them without
 * adding its own. Within a pool test the steps depend on their order, since the counters carry
 * over from one step to the next.
 */
#include "RZMessage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "RZDiagnosticLogger.h"
#include "VirtualSlot.h"

namespace {

using ktl::Message;
using ktl::MessageTime;
using ktl::MessageTypeCounts;

// The message starts at size 0 and write moves it to the length of the list, so size field and
// payload length agree afterwards. An empty list goes through write as well, and that write of
// length 0 has to succeed.
RZMessagePtr messageOf(uint8_t typeByte, std::vector<uint8_t> bytes) {
    RZMessagePtr m(new RZMessage(uint32_t(bytes.size()), nullptr));
    m->header[0] = typeByte;
    EXPECT_TRUE(m->write(bytes.data(), uint32_t(bytes.size())));
    return m;
}

TEST(KtlMessageTest, HeaderFields) {
    RZMessagePtr m(new RZMessage(0, nullptr));
    // The low 32 bits, 0x23456789, go into bytes 4 to 7 in an unusual order: 45 67 89 first and
    // the top byte 23 last. getTimestamp puts these four back together and so loses the leading 1,
    // while getTime still gives the whole 64-bit value.
    m->setTime(MessageTime{0x123456789LL, 1000, 0, 0});
    EXPECT_EQ(m->header[4], 0x45);
    EXPECT_EQ(m->header[5], 0x67);
    EXPECT_EQ(m->header[6], 0x89);
    EXPECT_EQ(m->header[7], 0x23);
    EXPECT_EQ(m->getTimestamp(), 0x23456789u);
    EXPECT_EQ(m->getTime().value, 0x123456789LL);

    // 0x29 is type 9 with bit 5 set. takeFilterFlag moves that bit out of the type byte into
    // filterFlag, which leaves 0x09.
    m->header[0] = 0x29;
    m->takeFilterFlag();
    EXPECT_EQ(m->getTypeByte(), 0x09);
    EXPECT_EQ(m->filterFlag, 1);

    // The type 8 is replaced by 0x16, bits 7 and 5 stay and bit 6 is cleared: 0xA0 | 0x16 is 0xB6.
    // getType then leaves out the two high bits.
    m->header[0] = 0xE8;  // bits 7, 6 and 5 with type 8
    m->setAggregateType();
    EXPECT_EQ(m->getTypeByte(), 0xB6);
    EXPECT_EQ(m->getType(), 0x16);

    // The three id bytes are read with the most significant first.
    m->header[8] = 1; m->header[9] = 2; m->header[10] = 3;
    EXPECT_EQ(m->getStreamId(), 0x010203u);

    // A size beyond 24 bits is refused, the old size stays.
    ASSERT_TRUE(Message::setSize(m->header, 0x10));
    EXPECT_FALSE(Message::setSize(m->header, 0x1000000));
    EXPECT_EQ(m->getSize(), 0x10u);
    // 0xFFFFFF is the largest number three size bytes can hold. The static setter is given just
    // the header, so no payload of that size is made here.
    EXPECT_TRUE(Message::setSize(m->header, 0xFFFFFF));
    EXPECT_EQ(m->getSize(), 0xFFFFFFu);
}

TEST(KtlMessageTest, CodecIdsAndFrameTypes) {
    // The first payload byte decides the answers. Audio keeps its codec id in the high four bits,
    // unshifted, so 0xAF gives 0xA0. Video has the codec in the low four bits and the frame type
    // in the high four: 0x17 is codec 7 and a key frame, 3 in the high bits is disposable and 5 is
    // no picture. An empty video message answers false to all three questions.
    struct Case {
        uint8_t type;
        std::vector<uint8_t> payload;
        uint8_t codec;
        bool key, notPicture, disposable;
    } cases[] = {
        {8, {0xAF, 1}, 0xA0, false, true, false},
        {8, {}, 0, false, true, false},          // audio of size 0
        {9, {0x17, 0}, 7, true, false, false},
        {9, {0x32}, 2, false, false, true},
        {9, {0x52}, 2, false, true, false},
        {9, {}, 0, false, false, false},         // empty video: nothing read
        {18, {2, 0, 0}, 0, false, true, false},
    };
    for (const Case& c : cases) {
        RZMessagePtr m = messageOf(c.type, c.payload);
        SCOPED_TRACE(int(c.type));
        EXPECT_EQ(m->getCodecId(), c.codec);
        EXPECT_EQ(m->isKeyFrame(), c.key);
        EXPECT_EQ(m->isNotVideoPicture(), c.notPicture);
        EXPECT_EQ(m->isDisposableFrame(), c.disposable);
    }
    // The audio id comes in its unshifted form: 0xA0 is codec 10, and 1 << 10 is 0x400. The video
    // id is used as it is, 1 << 7.
    EXPECT_EQ(Message::audioCodecBit(0xA0), 0x400u);
    EXPECT_EQ(Message::videoCodecBit(7), 0x80u);
}

TEST(KtlMessageTest, TypeCountsForEveryType) {
    MessageTypeCounts counts;
    // Types 0 to 23 get one count each, and types 24 to 31 are dropped without touching another
    // counter. With the folded 0x48 the total is 24 + 1 = 25.
    for (unsigned t = 0; t < 32; ++t) counts.increment(uint8_t(t));
    counts.increment(0x48);  // bit 6 folds onto type 8
    for (unsigned t = 0; t < 32; ++t) EXPECT_EQ(counts.get(uint8_t(t)), t < 24 ? (t == 8 ? 2u : 1u) : 0u) << t;
    EXPECT_EQ(counts.total(), 25u);
    MessageTypeCounts other = counts;
    other.add(counts);
    EXPECT_EQ(other.get(8), 4u);
    other.reset();
    EXPECT_EQ(other.total(), 0u);
}

// What each virtual answers when asked through the base, as the server's shared code asks.
struct BaseAnswers {
    int64_t time;
    bool key, notPicture, disposable;
    uint64_t counted;
};
// Kept out of line because the compiler sees only a base reference here and makes virtual calls.
// Inlined into the test, the calls could be bound directly to the known class, and a wrong table
// entry would go unnoticed.
__attribute__((noinline)) BaseAnswers askThroughBase(const Message& m, uint8_t countedType) {
    MessageTypeCounts counts;
    m.countTypes(counts);
    return {m.getTime().value, m.isKeyFrame(), m.isNotVideoPicture(), m.isDisposableFrame(), counts.get(countedType)};
}

TEST(KtlMessageTest, EachVirtualAnswersThroughTheBase) {
    struct Case {
        uint8_t type;
        std::vector<uint8_t> payload;
        bool key, notPicture, disposable;
    } cases[] = {
        {9, {0x17}, true, false, false},
        {9, {0x37}, false, false, true},
        {9, {0x57}, false, true, false},
        {8, {0xAF}, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.payload[0]));
        RZMessagePtr m = messageOf(c.type, c.payload);
        // The time needs 33 bits. An answer built from the four header bytes alone would be 7.
        m->setTime(MessageTime{0x100000007LL, 1000, 0, 0});
        const BaseAnswers a = askThroughBase(*m, c.type);
        EXPECT_EQ(a.time, 0x100000007LL);
        EXPECT_EQ(a.key, c.key);
        EXPECT_EQ(a.notPicture, c.notPicture);
        EXPECT_EQ(a.disposable, c.disposable);
        EXPECT_EQ(a.counted, 1u);
    }
    // The counted-object slots answer for the message too.
    RZMessagePtr m = messageOf(8, {1});
    // addRef and release return the count after the change, so the pair gives 2 and then 1. The
    // pointer's own reference is never given up, which keeps the message alive for the last check.
    RZObject& object = *m;
    EXPECT_EQ(object.getRefCount(), 1);
    EXPECT_EQ(object.addRef(), 2);
    EXPECT_EQ(object.release(), 1);
    EXPECT_EQ(object.getObject(), &object);
}

// The order of the virtual methods is a binary contract. A method added or moved in the middle
// shifts the numbers of those after it, and code built against the old order would then call the
// wrong one.
TEST(KtlMessageTest, VirtualTableOrder) {
#if ZELTEST_HAS_VIRTUAL_SLOTS
    using zeltest::virtualSlot;
    // Numbered as in a table with one destructor entry (4): the entries after it lie d further on.
    constexpr long d = zeltest::kDestructorEntries - 1;
    // With two destructor entries d is 1, so isValid is expected at 6 and countTypes at 12. The
    // first four methods come before the destructor and keep their numbers whatever d is.
    struct Slot {
        const char* name;
        long slot;
        long expected;
    } slots[] = {
        {"getRefCount", virtualSlot(&RZObject::getRefCount), 0},
        {"addRef", virtualSlot(&RZObject::addRef), 1},
        {"release", virtualSlot(&RZObject::release), 2},
        {"getObject", virtualSlot(&RZObject::getObject), 3},
        {"isValid", virtualSlot(&RZObject::isValid), 5 + d},
        {"cleanup", virtualSlot(&RZObject::cleanup), 6 + d},
        {"getTime", virtualSlot(&Message::getTime), 7 + d},
        {"isKeyFrame", virtualSlot(&Message::isKeyFrame), 8 + d},
        {"isNotVideoPicture", virtualSlot(&Message::isNotVideoPicture), 9 + d},
        {"isDisposableFrame", virtualSlot(&Message::isDisposableFrame), 10 + d},
        {"countTypes", virtualSlot(&Message::countTypes), 11 + d},
        // Overrides keep their slots; the server message adds none.
        {"SingleMessage::isKeyFrame", virtualSlot(&ktl::SingleMessage::isKeyFrame), 8 + d},
        {"SingleMessage::countTypes", virtualSlot(&ktl::SingleMessage::countTypes), 11 + d},
        {"RZMessage::release", virtualSlot(&RZMessage::release), 2},
        {"RZMessage::isDisposableFrame", virtualSlot(&RZMessage::isDisposableFrame), 10 + d},
    };
    for (const Slot& s : slots) EXPECT_EQ(s.slot, s.expected) << s.name;
#else
    GTEST_SKIP() << "the table layout is read only under the x86-64 C++ ABI";
#endif
}

TEST(KtlMessageTest, LocksGoRoundRobin) {
    unsigned start = ktl::SingleMessage::nextLockIndex();
    RZMessagePtr a(new RZMessage(0, nullptr));
    RZMessagePtr b(new RZMessage(0, nullptr));
    EXPECT_NE(a->getLock(), nullptr);
    // When the first message gets the last lock, the next one wraps round to the start of the
    // table, so the two are not neighbours and the comparison is left out.
    if (start != ktl::SingleMessage::kLockCount - 1)
        EXPECT_EQ(b->getLock(), a->getLock() + 1);
}

TEST(RZMessageTest, CapacityRoundingAndGrowth) {
    // Capacity is the next multiple of 4 strictly above the asked size, (asked / 4 + 1) * 4. A
    // size that is already a multiple still gets four more: 8 gives 12 and 0 gives 4.
    for (auto [asked, got] : std::vector<std::pair<uint32_t, uint32_t>>{{9, 12}, {8, 12}, {0, 4}, {256, 260}}) {
        RZMessage m(asked, nullptr);
        EXPECT_EQ(m.getCapacity(), got) << asked;
    }
    RZMessagePtr m(new RZMessage(0, nullptr));
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(m->write(five, 5));
    // The message started with a capacity of 4, too little for five bytes, so write grew it by the
    // same rounding: (5 / 4 + 1) * 4 is 8.
    EXPECT_EQ(m->getCapacity(), 8u);
    EXPECT_EQ(m->getSize(), 5u);
    EXPECT_EQ(m->getPayloadLength(), 5u);
    EXPECT_EQ(0, std::memcmp(m->getPayloadData(), five, 5));

    // Each write appends after the five bytes already there, high byte first. 258 is 0x0102, so
    // its four bytes are 0 0 1 2, and the three numbers together take 4 + 2 + 8 = 14 bytes.
    ASSERT_TRUE(m->writeU32(258));
    ASSERT_TRUE(m->writeU16(0x0102));
    ASSERT_TRUE(m->writeU64(0x0102030405060708ULL));
    const uint8_t tail[] = {0, 0, 1, 2, 1, 2, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(0, std::memcmp(m->getPayloadData() + 5, tail, sizeof tail));
}

TEST(RZMessageTest, SizeLimits) {
    RZMessagePtr m(new RZMessage(4, nullptr));
    // The refusal has to come before any change: the size stays 0 and the capacity stays 8, which
    // is what the asked 4 was rounded to.
    EXPECT_FALSE(m->setSize(0x1000000));
    EXPECT_EQ(m->getSize(), 0u);
    EXPECT_EQ(m->getCapacity(), 8u);
    EXPECT_FALSE(m->setSizeField(0x1000000));
    EXPECT_EQ(m->getSize(), 0u);
    // An accepted size moves the header field and the payload length together. One more byte would
    // make 0x1000000, which has no form in three bytes.
    EXPECT_TRUE(m->setSize(0xFFFFFF));
    EXPECT_EQ(m->getSize(), 0xFFFFFFu);
    EXPECT_EQ(m->getPayloadLength(), 0xFFFFFFu);
    // A write past 24 bits fails and changes nothing.
    uint8_t b = 1;
    EXPECT_FALSE(m->write(&b, 1));
    EXPECT_EQ(m->getSize(), 0xFFFFFFu);
}

TEST(RZMessageTest, BoundedReads) {
    // The length prefix is four bytes, high byte first, so this one asks for 16777217 bytes while
    // a single one follows. A refused read must leave the cursor on the prefix.
    const uint8_t tooLong[] = {1, 0, 0, 1, 'x'};
    const uint8_t* c = tooLong;
    EXPECT_EQ(RZMessage::readString(c, tooLong + sizeof tooLong).length(), 0);
    EXPECT_EQ(c, tooLong);

    const uint8_t abc[] = {0, 0, 0, 3, 'a', 'b', 'c', 9};
    c = abc;
    EXPECT_EQ(RZMessage::readString(c, abc + sizeof abc), RZString(u"abc"));
    // Four prefix bytes and three of text were consumed. The 9 behind them is not part of the
    // string.
    EXPECT_EQ(c, abc + 7);
    // Past the end: nothing read, nothing moved.
    c = abc;
    EXPECT_EQ(RZMessage::readString(c, abc + 6).length(), 0);
    EXPECT_EQ(c, abc);

    const uint8_t buf[] = {0, 0, 0, 2, 7, 8, 0, 0, 0, 9};
    c = buf;
    RZBuffer b = RZMessage::readBuffer(c, buf + sizeof buf);
    ASSERT_EQ(b.getReadable(), 2u);
    EXPECT_EQ(b.getData()[0], 7);
    EXPECT_EQ(c, buf + 6);
    // A length far beyond the input allocates and copies nothing.
    b = RZMessage::readBuffer(c, buf + sizeof buf);
    EXPECT_EQ(b.getReadable(), 0u);
    EXPECT_EQ(c, buf + 6);
    // A null cursor with a null end is empty input: no byte is left, so not even the prefix may be
    // read.
    const uint8_t* none = nullptr;
    EXPECT_EQ(RZMessage::readBuffer(none, nullptr).getReadable(), 0u);

    // The string and buffer writers are the readers' inverse.
    RZMessagePtr m(new RZMessage(0, nullptr));
    ASSERT_TRUE(m->writeString(RZString(u"hé")));
    RZBuffer src(3);
    src.append("xyz", 3);
    ASSERT_TRUE(m->writeBuffer(src));
    // Taken only after the last write, because a write can grow the payload and move its bytes,
    // which would leave an earlier pointer dangling.
    c = m->getPayloadData();
    const uint8_t* end = c + m->getPayloadLength();
    EXPECT_EQ(RZMessage::readString(c, end), RZString(u"hé"));
    EXPECT_EQ(RZMessage::readBuffer(c, end).getReadable(), 3u);
    EXPECT_EQ(c, end);
}

TEST(RZMessageTest, UserControlTypeAndKinds) {
    RZMessagePtr m = messageOf(4, {0, 6, 0, 0});
    // The type is the first two payload bytes, high byte first. With one byte there is no full
    // number and the answer is 0, as the next check shows.
    EXPECT_EQ(m->getUserControlType(), 6);
    EXPECT_EQ(messageOf(4, {6})->getUserControlType(), 0);
    EXPECT_EQ(messageOf(8, {})->getMediaKind(), 0);
    EXPECT_EQ(messageOf(9, {})->getMediaKind(), 1);
    EXPECT_EQ(messageOf(19, {})->getMediaKind(), 3);
    EXPECT_EQ(messageOf(20, {})->getMediaKind(), 2);
    EXPECT_TRUE(messageOf(16, {})->isContainer());
    // 0x54 is type 0x14 with bit 6 set, and the flag is that bit.
    EXPECT_TRUE(messageOf(0x54, {})->hasFlag40());
}

TEST(RZMessageTest, ShallowAndDeepClone) {
    RZMessagePtr m = messageOf(9, {0x17, 1, 2});
    // The time needs 33 bits while the header carries the low 32, so copying the 11 header bytes
    // is not enough: both kinds of clone must take over the full time value too.
    m->setTime(MessageTime{0x100000005LL, 1000, 0, 0});
    m->userFlag = 3;
    RZMessagePtr shallow = m->clone(false);
    // A shallow clone points to the same payload object, so both messages look at the same bytes.
    // A deep clone gets a payload object of its own with equal content.
    EXPECT_EQ(shallow->payload.get(), m->payload.get());
    RZMessagePtr deep = m->clone(true);
    ASSERT_TRUE(deep);
    EXPECT_NE(deep->payload.get(), m->payload.get());
    for (RZMessage* c : {shallow.get(), deep.get()}) {
        EXPECT_EQ(0, std::memcmp(c->header, m->header, 11));
        EXPECT_EQ(c->userFlag, 3);
        EXPECT_EQ(c->getTimeValue(), 0x100000005LL);
        EXPECT_EQ(c->getPayloadLength(), 3u);
        EXPECT_EQ(0, std::memcmp(c->getPayloadData(), m->getPayloadData(), 3));
    }
}

TEST(RZMessageTest, ReaderViewIsBoundedByTheData) {
    RZMessagePtr m = messageOf(18, {2, 0, 1, 'a'});
    m->setPayloadLength(2);  // the header still says 4
    // Were the header's 4 taken as the bound, the reader would go on past the two bytes the
    // payload counts as its content.
    RZMessagePayloadView v = m->payloadView();
    RZDataParser reader(v, false);
    EXPECT_EQ(reader.end(), 2u);
}

// ---- pool

RZPoolSettings poolSettings(uint32_t limit = 4096, uint32_t freeLimit = 8) {
    // The tests vary just the block limit and the free count limit. With a free limit of 4, the
    // high mark of a thread's cache is 4 as well.
    RZPoolSettings s;
    s.threadSlot = 4;
    s.blockLimit = limit;
    s.freeCountLimit = freeLimit;
    s.freeByteBudget = 1 << 20;
    s.cacheShare = 256;
    s.statisticsThreshold = 1000;
    return s;
}

TEST(RZMessagePoolTest, FirstGetMakesABatchAndRecycleKeepsTheCapacity) {
    RZMessagePool pool(poolSettings());
    RZMessagePtr m(pool.allocate(100));
    // One reference belongs to the pointer and the other stays with the pooled message. When the
    // pointer lets go the count falls to 1, not 0, and the message is recycled.
    EXPECT_EQ(m->getRefCount(), 2);
    EXPECT_EQ(m->getCapacity(), 104u);
    auto* cache = pool.getThreadCache();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->getBlockCount(), 1u);  // min(2, high mark) - the caller's one
    EXPECT_EQ(cache->getOutstanding(), 1);
    // raw counts no reference. It can still be read after m is cleared because the cache keeps the
    // recycled message.
    RZMessage* raw = m.get();
    // Both fields are filled so that recycling has something to clear. Left in place, the extra
    // message would live on and the flag would reach the next user.
    m->extraRef1 = new RZMessage(0, nullptr);
    m->userFlag = 1;
    m = nullptr;
    EXPECT_EQ(raw->getRefCount(), 1);
    EXPECT_EQ(raw->payload.get(), nullptr);
    EXPECT_EQ(raw->extraRef1.get(), nullptr);
    EXPECT_EQ(raw->userFlag, 0);
    EXPECT_EQ(raw->getRecycleCount(), 1u);
    EXPECT_EQ(raw->getCapacity(), 104u);
    EXPECT_EQ(cache->getBlockCount(), 2u);
    EXPECT_EQ(cache->getOutstanding(), 0);
    // Both messages of the batch count with their capacity of 104, although the recycled one has
    // already let its payload go.
    EXPECT_EQ(cache->getStats().cachedBytes, 2 * (104 + RZMessage::poolOverhead()));
    EXPECT_EQ(RZMessage::poolOverhead(), sizeof(RZMessage) + sizeof(RZMemory));

    // Handed out again: a fresh payload of the asked capacity, header and time cleared.
    RZMessagePtr again(pool.allocate(20));
    // The capacity of 104 from the first use does not carry over: the new request decides, and 20
    // rounds to 24.
    EXPECT_EQ(again->getCapacity(), 24u);
    EXPECT_EQ(again->getSize(), 0u);
    EXPECT_EQ(again->getPoolLink(), nullptr);
    EXPECT_EQ(cache->getBlockCount(), 1u);
}

TEST(RZMessagePoolTest, OversizeAndFootprintWindowLeaveNoDrift) {
    RZMessagePool pool(poolSettings(65536));
    auto* cache = pool.getThreadCache();
    {
        // Far above the block limit of 65536, so it is counted as oversize and never as
        // outstanding. The inner scope frees it before the second counter is read.
        RZMessagePtr big(pool.allocate(1000000));
        EXPECT_EQ(cache->getStats().oversizeMade, 1);
    }
    EXPECT_EQ(cache->getStats().oversizeFreed, 1);
    EXPECT_EQ(cache->getOutstanding(), 0);
    // Within the overhead below the limit: served by the cache, deleted on recycle, not outstanding.
    for (int i = 0; i < 5; ++i) {
        // The asked size is below the limit, but with the whole overhead added it is about half an
        // overhead above it. The outstanding count must go down on this path as well: five rounds
        // would pile up any that was missed.
        RZMessagePtr near(pool.allocate(65536 - RZMessage::poolOverhead() / 2));
        EXPECT_EQ(cache->getOutstanding(), 1);
    }
    EXPECT_EQ(cache->getOutstanding(), 0);
}

TEST(RZMessagePoolTest, ReturnAboveHighMarkTrimAndThreadExit) {
    RZMessagePool pool(poolSettings(4096, 4));
    std::thread t([&] {
        std::vector<RZMessagePtr> held;
        for (int i = 0; i < 10; ++i) held.emplace_back(pool.allocate(64));
        held.clear();  // the cache passes its high mark (4) and hands everything to the pool
        auto* cache = pool.getThreadCache();
        EXPECT_LE(cache->getBlockCount(), 4u);
        EXPECT_EQ(pool.getSnapshot().cacheCount, 1u);
    });
    // The thread's cache goes back to the pool when the thread ends, so the snapshot is taken
    // after the join. Before it, the cache could still be counted.
    t.join();
    RZPoolSnapshot s = pool.getSnapshot();
    EXPECT_EQ(s.cacheCount, 0u);
    EXPECT_LE(s.freeCount, 4u);
    {
        // The message goes back at the end of the scope, so none is in a caller's hands when the
        // sums below are compared.
        RZMessagePtr m(pool.allocate(8));  // this thread's cache: trim cuts the list to its bound
    }
    s = pool.getSnapshot();
    EXPECT_LE(s.freeCount, 4u);
    RZPoolStats c = s.cacheStats;
    // The live cache's own counters are added to those of the snapshot. Without them, what this
    // thread made and freed would be missing from the sum.
    c.add(pool.getThreadCache()->getStats());
    // Every message made is freed, free in the pool or in this thread's cache: none is lost.
    EXPECT_EQ(s.made + c.made - s.freed - c.freed, int64_t(s.freeCount) + pool.getThreadCache()->getBlockCount());
}

TEST(RZMessagePoolTest, LargeSettingsDeriveMarksWithoutOverflow) {
    RZPoolSettings s = poolSettings(4096, 0x01000000);
    s.freeByteBudget = 0xFFFFFFFF;
    // The free limit is 2^24 and the share 2^10. Their product, 2^34, does not fit in 32 bits and
    // would wrap to 0 there.
    s.cacheShare = 1024;
    s.blockLimit = 64;
    RZMessagePool pool(s);
    EXPECT_EQ(pool.getLowMark(), pool.getHighMark());
}

TEST(RZMessagePoolTest, DefaultPointerUsesTheProcessPool) {
    // A default-made pointer is not null: it comes with a message, here a plain one whose capacity
    // of 260 is what an asked 256 rounds to.
    RZMessagePtr plain;
    EXPECT_EQ(plain->getPool(), nullptr);
    EXPECT_EQ(plain->getCapacity(), 260u);
    RZMessagePool pool(poolSettings());
    RZMessage::setProcessPool(&pool);
    {
        // The inner scope returns both messages while the pool still exists.
        RZMessagePtr pooled;
        EXPECT_EQ(pooled->getPool(), &pool);
        RZMessagePtr c = pooled->clone(true);
        EXPECT_EQ(c->getPool(), &pool);
    }
    // The process pool is shared by the whole program and pool is a local. Left set, it would
    // point to a destroyed pool when a later test makes a default pointer.
    RZMessage::setProcessPool(nullptr);
}

}  // namespace
