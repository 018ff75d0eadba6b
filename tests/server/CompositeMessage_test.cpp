/*
 * Builds aggregate payloads byte by byte, opens them as composites and checks the offsets, codec
 * masks, times, splits and reference counts that come back. tags lays out the payload through
 * tagBytes, aggregate puts it into a message with a time, and open turns that message into a
 * composite. Expected sizes and offsets rest on a tag taking 15 bytes more than its payload. The
 * log level is shared by the process, so the test that changes it puts it back. Sub-messages count
 * references on their root, which the last two tests measure through the counts.
 */
#include "CompositeMessage.h"

#include <gtest/gtest.h>

#include <vector>

#include "CaptureSink.h"
#include "RZDiagnosticLogger.h"
#include "RZMessage.h"
#include "VirtualSlot.h"

namespace {

using ktl::CompositeMessage;
using ktl::CompositeMessagePtr;
using ktl::MessageTime;
using Bytes = std::vector<uint8_t>;

struct Tag {
    uint8_t type;
    uint32_t timestamp;
    Bytes payload;
};

// Lays out an 11-byte header, the payload and a 4-byte back pointer. Size and timestamp are
// big-endian, but the timestamp's top byte follows its low three: 0x01000010 is stored as 00 00 10
// 01.
Bytes tagBytes(const Tag& t) {
    uint32_t s = uint32_t(t.payload.size());
    Bytes b{t.type, uint8_t(s >> 16), uint8_t(s >> 8), uint8_t(s), uint8_t(t.timestamp >> 16),
            uint8_t(t.timestamp >> 8), uint8_t(t.timestamp), uint8_t(t.timestamp >> 24), 0, 0, 1};
    b.insert(b.end(), t.payload.begin(), t.payload.end());
    // The back pointer counts header and payload but not itself: a 2-byte payload gives 13, while
    // the whole tag takes 17 bytes.
    uint32_t back = s + 11;
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(back >> (i * 8)));
    return b;
}

// Type 22 is the aggregate type that open accepts; a test passes another to see it refused. The
// time is in a timescale of 1000, so its values are milliseconds.
RZMessagePtr aggregate(const Bytes& payload, int64_t time = 0, uint8_t type = 22) {
    RZMessagePtr m(new RZMessage(uint32_t(payload.size()), nullptr));
    m->header[0] = type;
    // An empty vector may have a null data pointer, so nothing is written for it.
    if (!payload.empty()) m->write(payload.data(), uint32_t(payload.size()));
    m->setTime(MessageTime{time, 1000, 0, 0});
    return m;
}

Bytes tags(std::initializer_list<Tag> list) {
    Bytes out;
    for (const Tag& t : list) {
        Bytes b = tagBytes(t);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// fromMessage hands back a raw pointer, null for a message of another type, and the smart pointer
// takes it over. Callers test the result before using it.
CompositeMessagePtr open(const RZMessagePtr& m) {
    return CompositeMessagePtr(CompositeMessage::fromMessage(ktl::SingleMessagePtr(m.get())));
}

TEST(CompositeMessageTest, WellFormedAggregate) {
    Bytes p = tags({{8, 0, {0xA0, 1, 2, 3, 4}}, {18, 0, {2, 0, 0, 5, 5, 5, 5}}});
    // 5 + 15 and 7 + 15 make 20 and 22 bytes, 42 in total, which also puts the second tag at
    // offset 20.
    ASSERT_EQ(p.size(), 42u);
    CompositeMessagePtr c = open(aggregate(p));
    ASSERT_TRUE(c);
    ASSERT_EQ(c->getCount(), 2u);
    EXPECT_EQ(c->subMessage(0)->getOffset(), 0u);
    EXPECT_EQ(c->subMessage(1)->getOffset(), 20u);
    EXPECT_EQ(c->subMessage(1)->getIndex(), 1u);
    EXPECT_EQ(c->subMessage(1)->getPayloadLength(), 7u);
    EXPECT_EQ(c->subMessage(0)->getPayloadData(), c->getPayloadData() + 11);  // no copy
    // The high four bits of the audio byte 0xA0 are 10, and 1 << 10 is 0x0400.
    EXPECT_EQ(c->getAudioCodecMask(), 0x0400);
    EXPECT_EQ(c->getVideoCodecMask(), 0);
    EXPECT_EQ(c->getDataFlags(), 1);
    EXPECT_TRUE(c->isNotVideoPicture());
    EXPECT_EQ(c->getTypeByte(), 0x16);
    EXPECT_EQ(c->getSize(), 42u);
    ktl::MessageTypeCounts counts;
    c->countTypes(counts);
    EXPECT_EQ(counts.get(8), 1u);
    EXPECT_EQ(counts.get(18), 1u);
}

// A tag that does not fit ends the walk, and the tags before it still count. The composite itself
// is not null in these cases, just shorter or empty.
TEST(CompositeMessageTest, MalformedAggregatesStopSafely) {
    Bytes good = tags({{8, 0, {1, 2}}});
    Bytes sizePastEnd = good;
    // 17 bytes become 12: the header and one payload byte, where the header promises two.
    sizePastEnd.resize(good.size() - 5);  // the tag's payload and back pointer are cut
    Bytes hugeSize = good;
    // The size field now reads 0xFF0002, far beyond the 17 bytes present.
    hugeSize[1] = 0xFF;
    Bytes shortTail = good;
    shortTail.insert(shortTail.end(), 11, 0);  // an 11-byte tail after a good tag
    Bytes twelveTail = good;
    Bytes secondTag = tagBytes({9, 0, {0x17, 0, 0, 0, 0}});
    // The header announces 5 payload bytes and one is there, so the tail is long enough for a
    // header but not for its tag.
    twelveTail.insert(twelveTail.end(), secondTag.begin(), secondTag.begin() + 12);
    struct Case {
        const char* name;
        Bytes payload;
        uint32_t count;
    } cases[] = {
        {"empty", {}, 0}, {"size past the end", sizePastEnd, 0}, {"huge size", hugeSize, 0},
        {"11-byte tail", shortTail, 1}, {"12-byte tail whose size does not fit", twelveTail, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The bytes live in a block of exactly their size, so ASan sees any read past them.
        CompositeMessagePtr c = open(aggregate(k.payload));
        ASSERT_TRUE(c);
        EXPECT_EQ(c->getCount(), k.count);
        if (k.count == 0) {
            EXPECT_EQ(c->getTime().noTime, 1);
        }
    }
    EXPECT_FALSE(open(aggregate(good, 0, 9)));  // not an aggregate
}

TEST(CompositeMessageTest, EmptyRangeTimeIsNoTimeAndTracedFromInformationLevel) {
    CompositeMessagePtr empty = open(aggregate({}));
    ASSERT_TRUE(empty);
    // The level is global state, so it is saved here and restored after the loop for the tests
    // that follow.
    const int saved = DiagnosticLogger::getLevel();
    for (int level : {1, 2, 3, 4}) {
        SCOPED_TRACE(level);
        DiagnosticLogger::setLevel(level);
        // A new sink per level keeps the count of traces from adding up over the rounds.
        zeltest::CaptureSink log;
        const MessageTime& t = empty->getTime();
        EXPECT_EQ(t.value, -1);
        EXPECT_EQ(t.timescale, 1000u);
        EXPECT_EQ(t.noTime, 1);
        // This record is expected at all four levels, unlike the trace below, which appears from
        // level 3 on.
        EXPECT_TRUE(log.has(0xC00004FF, {u"..\\..\\..\\server\\compositemessage.cpp", u"357"}));
        const auto traces = log.withId(0x40000495);
        ASSERT_EQ(traces.size(), level >= 3 ? 1u : 0u);
        if (traces.empty()) continue;
        EXPECT_EQ(traces[0].severity, 1);
        EXPECT_EQ(traces[0].category, 258);
        ASSERT_EQ(traces[0].inserts.size(), 1u);
        // The call stack, then where it was asked.
        const std::u16string& text = traces[0].inserts[0];
        const std::u16string where = u" @..\\..\\..\\server\\compositemessage.cpp:358";
        ASSERT_GT(text.size(), where.size());
        // Just the head and the tail of the text are compared, so the call stack between them may
        // differ from run to run.
        EXPECT_EQ(text.substr(text.size() - where.size()), where) << traces[0].utf8();
        EXPECT_EQ(text.rfind(u"[Process : ", 0), 0u) << traces[0].utf8();
    }
    DiagnosticLogger::setLevel(saved);
    // The no-time value is one record, the same on every call.
    EXPECT_EQ(&empty->getTime(), &empty->getTime());
}

TEST(CompositeMessageTest, TimesFollowTheComposite) {
    Bytes first100 = tags({{8, 100, {1}}});
    // 100 is 0x64, the low 32 bits of 0x100000064, so the composite keeps its full 64-bit time.
    // With 200 below, the low bits disagree and the result is the plain tag time.
    CompositeMessagePtr keep = open(aggregate(first100, 0x100000064LL));
    EXPECT_EQ(keep->getTime().value, 0x100000064LL);
    Bytes first200 = tags({{8, 200, {1}}});
    CompositeMessagePtr reset = open(aggregate(first200, 0x100000064LL));
    EXPECT_EQ(reset->getTime().value, 200);

    // subMessageTime widens a 32-bit timestamp with the upper bits of the composite's time. In the
    // first row 0x10 lies far below 0xFFFFFF00, which counts as a wrap, so the upper part goes
    // from 1 to 2. The third row steps back by exactly 0x80000000 and keeps its upper part.
    struct { int64_t composite; uint32_t t; int64_t expected; } cases[] = {
        {0x1FFFFFF00LL, 0x10, 0x200000010LL},          // wrapped forward
        {0x100001000LL, 0xFFF, 0x100000FFFLL},         // a 1 ms step back is no wrap
        {0x100000000LL + 0x90000000LL, 0x10000000, 0x110000000LL},  // step back below 2^31
        {5, 7, 7},
    };
    for (auto& c : cases) EXPECT_EQ(CompositeMessage::subMessageTime(c.composite, c.t), c.expected);
}

// Three tags of 2 payload bytes, 17 bytes apiece; the sizes 17 and 34 in the split test depend on
// that.
CompositeMessagePtr threeAt0_40_80() {
    return open(aggregate(tags({{9, 0, {0x17, 1}}, {9, 40, {0x27, 2}}, {9, 80, {0x27, 3}}})));
}

TEST(CompositeMessageTest, SplitsFollowingAndPreceding) {
    CompositeMessagePtr c = threeAt0_40_80();
    ASSERT_EQ(c->getCount(), 3u);
    EXPECT_EQ(c->getTime().value, 80);
    // The low four bits of 0x17 and 0x27 are both 7, and 1 << 7 is 0x80.
    EXPECT_EQ(c->getVideoCodecMask(), 0x80);

    // A tag whose time equals the split time goes to the second part, so 40 leaves one tag before
    // and two from there on. 3600 in a timescale of 90000 is 3600 * 1000 / 90000 = 40 ms and cuts
    // at the same place.
    struct { MessageTime t; int before, from; } times[] = {
        {{40, 1000, 0, 0}, 1, 2}, {{0, 1000, 0, 0}, 0, 3}, {{81, 1000, 0, 0}, 3, 0},
        {{3600, 90000, 0, 0}, 1, 2},                     // 40 ms in a 90 kHz timescale
        {{INT64_MAX, 1, 0, 0}, 3, 0},                    // the product would overflow
        {{40, 0, 0, 0}, 1, 2},                           // no timescale: raw value
    };
    for (auto& k : times) {
        CompositeMessagePtr before, from;
        c->splitAtTime(k.t, before, from);
        EXPECT_EQ(before ? int(before->getCount()) : 0, k.before) << k.t.value;
        EXPECT_EQ(from ? int(from->getCount()) : 0, k.from) << k.t.value;
        // When one side would be empty, the other is the composite itself, not a new object over
        // the same range.
        if (k.before == 3) {
            EXPECT_EQ(before.get(), c.get());
        }
        if (k.from == 3) {
            EXPECT_EQ(from.get(), c.get());
        }
    }

    CompositeMessagePtr before, from;
    c->splitAtCount(0, before, from);
    EXPECT_FALSE(before);
    EXPECT_EQ(from.get(), c.get());
    c->splitAtCount(3, before, from);
    EXPECT_EQ(before.get(), c.get());
    EXPECT_FALSE(from);

    c->splitAtCount(1, before, from);
    ASSERT_TRUE(before && from);
    EXPECT_EQ(before->getSize(), 17u);  // one tag of 2 bytes + 15
    EXPECT_EQ(from->getSize(), 34u);
    // A part reports the time of its own last sub-message: 80 for the tags at 40 and 80, and 0 for
    // the first one alone.
    EXPECT_EQ(from->getTime().value, 80);
    EXPECT_EQ(before->getTime().value, 0);

    // Cut the second part again: [1,2) and [2,3).
    CompositeMessagePtr mid, last;
    from->splitAtCount(1, mid, last);
    ASSERT_TRUE(mid && last);
    // Firsts are numbered as in the root even for a part of a part. -1 with a count of 0 stands
    // for a null result.
    struct { CompositeMessage* c; int followingFirst, followingCount, precedingFirst, precedingCount; } table[] = {
        {mid.get(), 2, 1, 0, 1},    // after [1,2) within [1,3): [2,3); before it within the root: [0,1)
        {last.get(), -1, 0, 1, 1},  // nothing follows; [1,2) precedes within [1,3)
        {before.get(), 1, 2, -1, 0},
    };
    for (auto& k : table) {
        CompositeMessagePtr f(k.c->following());
        CompositeMessagePtr p(k.c->preceding());
        EXPECT_EQ(f ? int(f->getFirst()) : -1, k.followingFirst);
        EXPECT_EQ(f ? int(f->getCount()) : 0, k.followingCount);
        EXPECT_EQ(p ? int(p->getFirst()) : -1, k.precedingFirst);
        EXPECT_EQ(p ? int(p->getCount()) : 0, k.precedingCount);
        if (f) {  // starts on a tag header
            // 9 is the type byte at the start of a video tag, so the range begins at a header and
            // not at a payload.
            EXPECT_EQ(f->getPayloadData()[0], 9);
        }
        if (p) {
            EXPECT_EQ(p->getPayloadData()[0], 9);
        }
    }
}

TEST(CompositeMessageTest, VirtualsAnswerThroughTheBase) {
    CompositeMessagePtr c = open(aggregate(tags({{8, 0, {0xA0}}, {9, 30, {0x17, 1}}})));
    ASSERT_TRUE(c);
    const ktl::Message& m = *c;
    EXPECT_EQ(m.getTime().value, 30);  // the last sub-message's
    EXPECT_FALSE(m.isKeyFrame());      // even over a key frame
    EXPECT_FALSE(m.isNotVideoPicture());
    EXPECT_FALSE(m.isDisposableFrame());
    ktl::MessageTypeCounts counts;
    // The count for type 8 starts at 1 and must end at 2; a countTypes that cleared the record
    // first would give 1.
    counts.increment(8);
    m.countTypes(counts);  // adds to what is there
    EXPECT_EQ(counts.get(8), 2u);
    EXPECT_EQ(counts.get(9), 1u);

    // A sub-message answers as a single message, and counts on its root.
    const ktl::Message& sub = *c->subMessage(1);
    EXPECT_TRUE(sub.isKeyFrame());
    EXPECT_EQ(sub.getTime().value, 30);
    RZObject& counted = *c->subMessage(1);
    // The count is compared with a saved base, so the references held at this moment do not
    // matter.
    const int32_t rootRefs = c->getRefCount();
    EXPECT_EQ(counted.addRef(), rootRefs + 1);
    EXPECT_EQ(c->getRefCount(), rootRefs + 1);
    // Pairs with the addRef above and must return to the base, or the root would outlive the test.
    EXPECT_EQ(counted.release(), rootRefs);

#if ZELTEST_HAS_VIRTUAL_SLOTS
    using zeltest::virtualSlot;
    // Shifts the expected slots where a destructor fills more than one table entry: with two
    // entries d is 1 and getTime is at 8. addRef and release keep slots 1 and 2 without a shift.
    constexpr long d = zeltest::kDestructorEntries - 1;
    EXPECT_EQ(virtualSlot(&CompositeMessage::getTime), 7 + d);
    EXPECT_EQ(virtualSlot(&CompositeMessage::isNotVideoPicture), 9 + d);
    EXPECT_EQ(virtualSlot(&CompositeMessage::countTypes), 11 + d);
    EXPECT_EQ(virtualSlot(&ktl::SubMessage::addRef), 1);
    EXPECT_EQ(virtualSlot(&ktl::SubMessage::release), 2);
#endif
}

TEST(CompositeMessageTest, LastSubMessageReferenceFreesTheRoot) {
    // The source message stays in scope to the end, so its block can still be asked for its count
    // after the composite is gone.
    RZMessagePtr source = aggregate(tags({{8, 0, {1}}, {8, 1, {2}}}));
    RZMemory* block = source->payload.get();
    int32_t blockRefs = block->getRefCount();
    ktl::SingleMessagePtr sub;
    {
        // The inner scope drops the composite's own pointer and leaves the sub-message as the
        // holder.
        CompositeMessagePtr c = open(source);
        sub = c->subMessage(1);
        EXPECT_GT(block->getRefCount(), blockRefs);
    }
    EXPECT_EQ(sub->getPayloadData()[0], 2);  // the root lives on through its sub-message
    sub = nullptr;
    EXPECT_EQ(block->getRefCount(), blockRefs);  // root, sub-messages and views are gone
}

}  // namespace
