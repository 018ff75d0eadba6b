// The server's message: a single message whose payload grows like a buffer, that can be cloned,
// and that goes back to its pool instead of being deleted when it came from one.
#pragma once

#include <cstdint>

#include "RZBuffer.h"
#include "RZMemoryPool.h"
#include "RZString.h"
#include "ktlmessage.h"
#include "rzparser.h"

class RZMessage;
using RZMessagePool = RZPool<RZMessage>;
class RZMessagePtr;

class RZMessage : public ktl::SingleMessage {
public:
    // What a pooled message costs beside its payload: itself and its payload block object.
    static constexpr uint32_t poolOverhead();
    static constexpr uint32_t kDefaultCapacity = 256;

    // With a pool the message starts with the pool's reference (count 1).
    RZMessage(uint32_t capacity, RZMessagePool* pool);
    ~RZMessage() override;

    // A request for n bytes gets n rounded down to a multiple of 4, plus 4.
    static uint32_t roundCapacity(uint32_t n) { return n - (n & 3) + 4; }

    // The process-wide pools; none is installed by the library itself.
    static RZMessagePool* processPool();
    static void setProcessPool(RZMessagePool* pool);
    static RZPool<RZMemory>* processMemoryPool();
    static void setProcessMemoryPool(RZPool<RZMemory>* pool);
    // From the process pool when there is one, else free-standing.
    static RZMessage* make(uint32_t capacity);

    void reset(uint32_t capacity);
    void resetForReuse(uint32_t capacity);
    // Recycles the message into its pool when only the pool's reference is left.
    int32_t release() override;

    // Pool block contract.
    RZMessage* getNext() const { return static_cast<RZMessage*>(getPoolLink()); }
    void setNext(RZMessage* next) { setPoolLink(next); }
    RZMessagePool* getPool() const { return m_pPool; }
    uint32_t getRecycleCount() const { return m_nRecycleCount; }

    int64_t getTimeValue() const { return time.value; }
    bool hasFlag40() const { return (header[0] & 0x40) != 0; }
    bool isContainer() const { return getType() == 19 || getType() == 16; }
    int getMediaKind() const;
    uint16_t getUserControlType() const;
    // The payload block's capacity; after a recycle the capacity it had.
    uint32_t getCapacity() const { return payload ? payload->getCapacity() : m_nCapacity; }
    void setUserFlag(uint8_t flag) { userFlag = flag; }
    void setPayloadLength(uint32_t n);
    // Header size and data length; a size beyond 24 bits is reported and refused.
    bool setSizeField(uint32_t n);
    void clearStreamId() { header[8] = header[9] = header[10] = 0; }
    bool reserve(uint32_t n);

    bool setSize(uint32_t n);
    bool write(const void* bytes, uint32_t length);
    bool writeU8(uint8_t v);
    bool writeU16(uint16_t v);
    bool writeU32(uint32_t v);
    bool writeU64(uint64_t v);
    bool writeString(const RZString& text);
    bool writeBuffer(const RZBuffer& buffer);

    // Both read between cursor and end and advance the cursor; a length that runs past end
    // gives an empty result and leaves the cursor where it was.
    static RZString readString(const uint8_t*& cursor, const uint8_t* end);
    static RZBuffer readBuffer(const uint8_t*& cursor, const uint8_t* end);

    // A new message with header and flags; shallow shares the payload block, deep copies it.
    RZMessagePtr clone(bool deep) const;
    // What the byte cursor reads: the payload bounded by the header size and the data length.
    RZMessagePayloadView payloadView() const;

    // One line naming the type, stream, time and what the payload holds; it parses commands, so
    // it lives with the command codec (zelserver).
    static RZString dump(const RZMessagePtr& message);

private:
    bool grow(uint32_t n, const char16_t* failure);

    RZMessagePool* m_pPool;
    uint32_t m_nRecycleCount = 0;
    uint32_t m_nCapacity = 0;
};

constexpr uint32_t RZMessage::poolOverhead() { return uint32_t(sizeof(RZMessage) + sizeof(RZMemory)); }

class RZMessagePtr : public RZPtr<RZMessage, RZObject> {
public:
    // A 256-byte message from the process pool, or free-standing.
    RZMessagePtr() : RZPtr<RZMessage, RZObject>(RZMessage::make(RZMessage::kDefaultCapacity)) {}
    RZMessagePtr(std::nullptr_t) {}
    RZMessagePtr(RZMessage* p) : RZPtr<RZMessage, RZObject>(p) {}
    RZMessagePtr(const RZMessagePtr&) = default;
    RZMessagePtr& operator=(const RZMessagePtr& o) { assign(o.get()); return *this; }
    RZMessagePtr& operator=(RZMessage* p) { assign(p); return *this; }
    ~RZMessagePtr() override = default;
};

extern template class RZPool<RZMessage>;
extern template class RZPoolCache<RZMessage>;
