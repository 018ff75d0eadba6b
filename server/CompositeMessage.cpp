/*
 * Opens an aggregate message in place: the root constructor walks the tags in the block and makes
 * one sub-message per tag, its payload a view into that same block. A cut makes a further
 * composite that holds just an index range and a partial view, and reaches the root's list through
 * m_pRoot. The counted m_parent chain keeps the ancestors, and with them the root and its list,
 * alive for as long as a range exists. splitAtTime and splitAtCount turn their argument into a
 * position in the root's list and leave the cut to splitAt. following and preceding climb m_parent
 * to find what was cut off on either side.
 */
#include "CompositeMessage.h"

#include <cstring>

#include "DiagnosticMessage.h"
#include "RZDiagnosticLogger.h"
#include "RZProcess.h"
#include "RZStackWalker.h"

namespace ktl {

namespace {
const char kSource[] = "..\\..\\..\\server\\compositemessage.cpp";
constexpr uint8_t kAggregate = 22;
constexpr uint32_t kTagTrailer = 4;  // back pointer behind each tag

const MessageTime& noTime() {
    static const MessageTime t{-1, 1000, 0, 1};
    return t;
}
}  // namespace

// ---- views

CompositeMessage::PartialMemory::PartialMemory(const RZMemoryPtr& block, uint32_t start, uint32_t length)
    : m_parent(block) {
    setView(block->getData() + start, length);
    setDataLength(int32_t(length));
}
// Drops the view before m_parent gives up its reference to the block, so the base destructor,
// which runs last, finds no pointer to bytes this object does not own.
CompositeMessage::PartialMemory::~PartialMemory() { setView(nullptr, 0); }

CompositeMessage::ProxyMemory::ProxyMemory(const RZMemoryPtr& block, uint8_t* data, uint32_t length)
    : m_parent(block) {
    setView(data, length);
    setDataLength(int32_t(length));
}
CompositeMessage::ProxyMemory::~ProxyMemory() { setView(nullptr, 0); }

// ---- sub-messages

SubMessage::SubMessage(CompositeMessage* owner, uint32_t index, uint32_t offset, const uint8_t* tagHeader,
                       RZMemory* view, int64_t compositeTime)
    : m_pOwner(owner), m_nOffset(offset), m_nIndex(index) {
    std::memcpy(header, tagHeader, kHeaderSize);
    takeFilterFlag();
    payload = view;
    setTime(MessageTime{CompositeMessage::subMessageTime(compositeTime, getTimestamp()), 1000, 0, 0});
}

// Counting is forwarded to the owner, so a counted pointer to one sub-message holds the whole
// root. The sub-message itself has no count and goes when the root's destructor deletes it.
int32_t SubMessage::addRef() { return m_pOwner->addRef(); }
int32_t SubMessage::release() { return m_pOwner->release(); }

// ---- composites

int64_t CompositeMessage::subMessageTime(int64_t compositeTime, uint32_t t) {
    // Takes the upper half from compositeTime and the lower half from t. For 0x1FFFFFFF0 and t
    // 0x10 the first result is 0x100000010; the step back of 0xFFFFFFE0 exceeds 2^31, so 2^32 is
    // added, giving 0x200000010. For 5000 and t 4990 the step is small and the result is simply
    // 4990.
    uint32_t t32 = uint32_t(uint64_t(compositeTime));
    int64_t value = compositeTime - int64_t(t32) + int64_t(t);
    if (t < t32 && t32 - t > 0x80000000u) value += int64_t(1) << 32;
    return value;
}

CompositeMessage* CompositeMessage::fromMessage(const SingleMessagePtr& message) {
    if (!message || message->getType() != kAggregate) {
        rzAssertFailed(kSource, 132);
        return nullptr;
    }
    if (!message->payload) {
        rzAssertFailed(kSource, 143);
        return nullptr;
    }
    uint32_t length = message->getPayloadLength();
    if (length > kMaxSize) {
        rzAssertFailed("..\\..\\..\\server\\compositemessage.h", 252);
        return nullptr;
    }
    return new CompositeMessage(message->payload, length, message->getTime());
}

CompositeMessage::CompositeMessage(const RZMemoryPtr& block, uint32_t length, const MessageTime& t)
    : m_pRoot(this) {
    std::memset(header, 0, sizeof header);
    header[0] = kAggregate;
    if (!block) {
        rzAssertFailed(kSource, 143);
        length = 0;
    }
    if (!setSize(length)) length = 0;  // refused: nothing to parse
    payload = block;
    if (block) {
        if (length > block->getCapacity()) length = block->getCapacity();
        block->setDataLength(int32_t(length));
    }
    MessageTime own = t;
    const uint8_t* data = block ? block->getData() : nullptr;
    if (length >= kHeaderSize) {
        // The first tag wins when it disagrees with the low 32 bits of the given time, and its
        // value is then taken without upper bits. A time of 0x100000005 survives a first tag of 5,
        // while a first tag of 6 makes the composite's time 6.
        uint32_t first = getTimestamp(data);
        if (first != uint32_t(uint64_t(t.value))) own = MessageTime{int64_t(first), 1000, 0, 0};
    }
    setTime(own);

    uint32_t offset = 0;
    while (offset < length) {
        uint32_t left = length - offset;
        // A bare header at the very end counts as damage as well, so even a tag of size 0 needs at
        // least one byte after its header.
        if (left <= kHeaderSize) {
            rzAssertFailed(kSource, 400);
            break;
        }
        const uint8_t* tag = data + offset;
        uint32_t s = getSize(tag);
        // A tag whose payload runs past the end ends the parse.
        if (s > left - kHeaderSize) {
            rzAssertFailed(kSource, 400);
            break;
        }
        RZMemory* view = new ProxyMemory(block, const_cast<uint8_t*>(tag) + kHeaderSize, s);
        m_subMessages.push_back(new SubMessage(this, uint32_t(m_subMessages.size()), offset, tag, view, own.value));
        // Summed in 64 bits so that a large tag cannot wrap the offset back into the block. The
        // last tag may lack its trailer: the sum then reaches the length and the loop ends without
        // an assertion.
        uint64_t next = uint64_t(offset) + kHeaderSize + s + kTagTrailer;
        if (next >= length) break;
        offset = uint32_t(next);
    }
    m_nFirst = 0;
    m_nLast = uint32_t(m_subMessages.size());
    if (m_subMessages.empty()) rzAssertFailed(kSource, 150);
    makeCounts();
}

CompositeMessage::CompositeMessage(CompositeMessage* parent, RZMemory* view, uint32_t first, uint32_t last)
    : m_parent(parent), m_pRoot(parent->m_pRoot), m_nFirst(first), m_nLast(last) {
    // The range must not be empty, because the time is taken from its first sub-message. The view
    // must start at that sub-message's tag, since splitAt measures its distances from there.
    if (first >= last) rzAssertFailed(kSource, 165);
    payload = view;
    std::memset(header, 0, sizeof header);
    header[0] = kAggregate;
    setSize(view ? view->getCapacity() : 0);
    if (first < last) setTime(list()[first]->getTime());
    makeCounts();
}

CompositeMessage::~CompositeMessage() {
    // A root owns its sub-messages; they are deleted directly, not released.
    for (SubMessage* s : m_subMessages) delete s;
    m_subMessages.clear();
    payload = nullptr;
}

SubMessage* CompositeMessage::subMessage(uint32_t index) const {
    return index < list().size() ? list()[index] : nullptr;
}

// The masks and flags are added to, not cleared, and rely on their zero initial values; each
// constructor calls this once.
void CompositeMessage::makeCounts() {
    m_nCount = 0;
    m_counts.reset();
    for (uint32_t i = m_nFirst; i < m_nLast && i < list().size(); ++i) {
        const SubMessage* s = list()[i];
        ++m_nCount;
        uint8_t type = s->getType();
        m_counts.increment(type);
        if (type == 8) m_nAudioCodecMask |= uint16_t(audioCodecBit(s->getCodecId()));
        if (type == 9) m_nVideoCodecMask |= uint16_t(videoCodecBit(s->getCodecId()));
        if (type == 15) m_nDataFlags |= 2;
        if (type == 18) m_nDataFlags |= 1;
    }
}

// Answers with the time of the last sub-message in the range, read from the list at each call, and
// not with the time the constructors stored. An empty range gives the value -1.
const MessageTime& CompositeMessage::getTime() const {
    if (m_nFirst >= m_nLast || m_nLast > list().size()) {
        rzAssertFailed(kSource, 357);
        if (DiagnosticLogger::getLevel() >= 3) {
            RZString text(util::getBacktrace(5, 0).c_str());
            text += u" @";
            text += kSource;
            text += u":358";
            DiagnosticLogger::getLogger()->writeToSinks(InformationMessage(text), DiagnosticMessage::Information);
        }
        return noTime();
    }
    return list()[m_nLast - 1]->getTime();
}

// x is a position in the root's list. At or beyond either end of the range no composite is made:
// one output becomes this object and the other null.
void CompositeMessage::splitAt(uint32_t x, CompositeMessagePtr& before, CompositeMessagePtr& from) {
    if (x <= m_nFirst) {
        before = nullptr;
        from = this;
        return;
    }
    if (x >= m_nLast) {
        before = this;
        from = nullptr;
        return;
    }
    // Offsets count from the root's block, while the payload starts at a. With a = 100, b = 160
    // and c = 90, the first view is 60 bytes from 0 and the second is 100 + 90 - 160 = 30 bytes
    // from 60.
    uint32_t a = list()[m_nFirst]->getOffset();
    uint32_t b = list()[x]->getOffset();
    uint32_t c = getPayloadLength();
    // Both halves exist, each counting this object as parent, before an output is assigned; the
    // assignment may drop the reference that kept this object alive.
    CompositeMessagePtr keepBefore(new CompositeMessage(this, new PartialMemory(payload, 0, b - a), m_nFirst, x));
    CompositeMessagePtr keepFrom(new CompositeMessage(this, new PartialMemory(payload, b - a, a + c - b), x, m_nLast));
    before = keepBefore;
    from = keepFrom;
}

void CompositeMessage::splitAtTime(const MessageTime& t, CompositeMessagePtr& before, CompositeMessagePtr& from) {
    uint32_t x = m_nFirst;
    for (; x < m_nLast; ++x) {
        const MessageTime& mt = list()[x]->getTime();
        int64_t target = t.value;
        // A timescale of 0 has no conversion: the value is compared as it is.
        if (mt.timescale != t.timescale && t.timescale != 0) {
            // Converts t into the sub-message's timescale, in 128 bits because the product can
            // exceed 64. A t of 3 at timescale 2 becomes 1500 at 1000. The first sub-message at or
            // past that value opens the second half.
            __int128 v = __int128(t.value) * mt.timescale / t.timescale;
            target = v > INT64_MAX ? INT64_MAX : v < INT64_MIN ? INT64_MIN : int64_t(v);
        }
        if (mt.value >= target) break;
    }
    splitAt(x, before, from);
}

void CompositeMessage::splitAtCount(uint32_t n, CompositeMessagePtr& before, CompositeMessagePtr& from) {
    // n counts from the start of this range: 0 puts everything in from, and n at or above the
    // count puts everything in before.
    splitAt(n < m_nCount ? m_nFirst + n : m_nLast, before, from);
}

// Climbs past ancestors that share the edge. With a root [0,10) cut to [4,10) and then to [4,7),
// the last edge of [4,7) stops at [4,10); for [4,10) itself no ancestor ends elsewhere, so the
// result is null.
CompositeMessage* CompositeMessage::nearestAncestor(bool byLast) const {
    const CompositeMessage* current = this;
    CompositeMessage* a = m_parent.get();
    while (a && (byLast ? a->m_nLast == current->m_nLast : a->m_nFirst == current->m_nFirst)) {
        current = a;
        a = a->m_parent.get();
    }
    return a;
}

// Returns the rest of the nearest ancestor that ends later, or null when there is none. Ranges
// nest, so m_nLast lies inside that ancestor and list()[m_nLast] exists. The start is measured
// from the ancestor's first tag, where its payload begins.
CompositeMessage* CompositeMessage::following() {
    CompositeMessage* a = nearestAncestor(true);
    if (!a) return nullptr;
    uint32_t start = list()[m_nLast]->getOffset() - list()[a->m_nFirst]->getOffset();
    return new CompositeMessage(a, new PartialMemory(a->payload, start, a->getPayloadLength() - start), m_nLast,
                                a->m_nLast);
}

// The mirror of following: the part of the nearest earlier-starting ancestor that lies before this
// range, again with that ancestor as parent.
CompositeMessage* CompositeMessage::preceding() {
    CompositeMessage* a = nearestAncestor(false);
    if (!a) return nullptr;
    uint32_t length = list()[m_nFirst]->getOffset() - list()[a->m_nFirst]->getOffset();
    return new CompositeMessage(a, new PartialMemory(a->payload, 0, length), a->m_nFirst, m_nFirst);
}

}  // namespace ktl
