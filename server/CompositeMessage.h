// An aggregate message opened without copying: one sub-message per tag, each a view into the
// aggregate's block, with per-type counts and codec masks; cut by time or count into composites
// that are ranges of the root's sub-messages.
#pragma once

#include <cstdint>
#include <vector>

#include "ktlmessage.h"

namespace ktl {

class CompositeMessage;
class CompositeMessagePtr;

class SubMessage : public SingleMessage {
public:
    // compositeTime: the owner's time value, which the tag timestamp extends to 64 bits.
    SubMessage(CompositeMessage* owner, uint32_t index, uint32_t offset, const uint8_t* tagHeader, RZMemory* view,
               int64_t compositeTime);
    ~SubMessage() override = default;

    // A sub-message lives exactly as long as its root.
    int32_t addRef() override;
    int32_t release() override;

    uint32_t getOffset() const { return m_nOffset; }
    uint32_t getIndex() const { return m_nIndex; }

private:
    CompositeMessage* m_pOwner;
    uint32_t m_nOffset;
    uint32_t m_nIndex;
};

class CompositeMessagePtr : public RZPtr<CompositeMessage, RZObject> {
public:
    using RZPtr<CompositeMessage, RZObject>::RZPtr;
    CompositeMessagePtr() = default;
    CompositeMessagePtr(const CompositeMessagePtr&) = default;
    CompositeMessagePtr& operator=(const CompositeMessagePtr& o) { assign(o.get()); return *this; }
    CompositeMessagePtr& operator=(CompositeMessage* p) { assign(p); return *this; }
    ~CompositeMessagePtr() override = default;
};

class CompositeMessage : public Message {
public:
    // Views into another block; destroying one never frees the bytes.
    class PartialMemory : public RZMemory {
    public:
        PartialMemory(const RZMemoryPtr& block, uint32_t start, uint32_t length);
        ~PartialMemory() override;

    private:
        RZMemoryPtr m_parent;
    };
    class ProxyMemory : public RZMemory {
    public:
        ProxyMemory(const RZMemoryPtr& block, uint8_t* data, uint32_t length);
        ~ProxyMemory() override;

    private:
        RZMemoryPtr m_parent;
    };

    // A new root over the message's payload; null unless it is an aggregate (type 22) whose
    // payload a 24-bit size can describe.
    static CompositeMessage* fromMessage(const SingleMessagePtr& message);

    // Root: parses the sub-tags, stopping at the first that does not fit in the length.
    CompositeMessage(const RZMemoryPtr& block, uint32_t length, const MessageTime& time);
    // Range [first, last) of the root's sub-messages, with a counted reference to parent.
    CompositeMessage(CompositeMessage* parent, RZMemory* view, uint32_t first, uint32_t last);
    ~CompositeMessage() override;

    const MessageTime& getTime() const override;
    bool isKeyFrame() const override { return false; }
    bool isNotVideoPicture() const override { return m_nAudioCodecMask != 0 && m_nVideoCodecMask == 0; }
    bool isDisposableFrame() const override { return false; }
    void countTypes(MessageTypeCounts& counts) const override { counts.add(m_counts); }

    void splitAtTime(const MessageTime& t, CompositeMessagePtr& before, CompositeMessagePtr& from);
    void splitAtCount(uint32_t n, CompositeMessagePtr& before, CompositeMessagePtr& from);
    CompositeMessage* following();
    CompositeMessage* preceding();

    uint16_t getAudioCodecMask() const { return m_nAudioCodecMask; }
    uint16_t getVideoCodecMask() const { return m_nVideoCodecMask; }
    uint8_t getDataFlags() const { return m_nDataFlags; }
    uint32_t getFirst() const { return m_nFirst; }
    uint32_t getLast() const { return m_nLast; }
    uint32_t getCount() const { return m_nCount; }
    const MessageTypeCounts& getCounts() const { return m_counts; }
    // Sub-message at a position of the root's list (not of this range).
    SubMessage* subMessage(uint32_t index) const;

    // The sub-message time for tag timestamp t under a composite time T: it follows T's upper
    // bits, counting a wrap only for a step back of more than 2^31.
    static int64_t subMessageTime(int64_t compositeTime, uint32_t t);

private:
    void makeCounts();
    void splitAt(uint32_t x, CompositeMessagePtr& before, CompositeMessagePtr& from);
    // The nearest ancestor whose range ends (byLast) or starts elsewhere than this one's.
    CompositeMessage* nearestAncestor(bool byLast) const;
    const std::vector<SubMessage*>& list() const { return m_pRoot->m_subMessages; }

    uint16_t m_nAudioCodecMask = 0;
    uint16_t m_nVideoCodecMask = 0;
    uint8_t m_nDataFlags = 0;
    CompositeMessagePtr m_parent;
    CompositeMessage* m_pRoot;
    uint32_t m_nFirst = 0;
    uint32_t m_nLast = 0;
    std::vector<SubMessage*> m_subMessages;
    uint32_t m_nCount = 0;
    MessageTypeCounts m_counts;
};

}  // namespace ktl
