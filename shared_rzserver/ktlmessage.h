// The media message: an 11-byte tag header kept inline, a counted payload block, two flag bytes
// and a 64-bit time. SingleMessage stands for exactly one tag; composites (server/) and the
// server's pooled message build on these.
#pragma once

#include <array>
#include <cstdint>

#include "RZMemory.h"
#include "RZObject.h"

class RZThreadOnlyMutex;

namespace ktl {

namespace util::hidden {
class Noncopyable {
protected:
    Noncopyable() = default;
    ~Noncopyable() = default;
    Noncopyable(const Noncopyable&) = delete;
    Noncopyable& operator=(const Noncopyable&) = delete;
};
}  // namespace util::hidden

struct MessageTime {
    int64_t value = 0;
    uint32_t timescale = 1000;
    uint8_t flag = 0;
    uint8_t noTime = 0;
};

// One counter per message type 0 to 23; types 24 to 31 have none and are not counted.
class MessageTypeCounts {
public:
    static constexpr unsigned kTypes = 24;
    // Bit 6 folds onto the base type. Returns the new count, 0 for a type without a counter.
    uint64_t increment(uint8_t type);
    uint64_t get(uint8_t type) const { return type < kTypes ? m_counts[type] : 0; }
    uint64_t total() const;
    void reset() { m_counts.fill(0); }
    void add(const MessageTypeCounts& other);

private:
    std::array<uint64_t, kTypes> m_counts{};
};

class MessageTypeCounts;

class Message : public RZObject, private util::hidden::Noncopyable {
public:
    static constexpr uint32_t kHeaderSize = 11;
    static constexpr uint32_t kMaxSize = 0xFFFFFF;

    Message() = default;
    ~Message() override = default;

    virtual const MessageTime& getTime() const { return time; }
    virtual bool isKeyFrame() const = 0;
    virtual bool isNotVideoPicture() const = 0;
    virtual bool isDisposableFrame() const = 0;
    virtual void countTypes(MessageTypeCounts& counts) const = 0;

    // Stores the whole record; the header carries the low 32 bits whatever the timescale.
    void setTime(const MessageTime& t);
    void takeFilterFlag();

    // Accessors over any 11-byte header.
    static uint8_t getType(const uint8_t* h) { return h[0] & 0x5F; }
    static uint32_t getSize(const uint8_t* h) { return uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3]; }
    // A size beyond 24 bits is reported and refused: the header keeps its old size.
    static bool setSize(uint8_t* h, uint32_t n);
    static uint32_t getTimestamp(const uint8_t* h) {
        return uint32_t(h[7]) << 24 | uint32_t(h[4]) << 16 | uint32_t(h[5]) << 8 | h[6];
    }
    static void setTimestamp(uint8_t* h, uint32_t t);
    static uint32_t getStreamId(const uint8_t* h) { return uint32_t(h[8]) << 16 | uint32_t(h[9]) << 8 | h[10]; }
    static void setAggregateType(uint8_t* h) { h[0] = uint8_t((h[0] & 0xA0) | 0x16); }
    static uint8_t getCodecId(const uint8_t* h, uint8_t firstPayloadByte);
    static uint32_t audioCodecBit(uint8_t codecId) { return 1u << ((codecId >> 4) & 0x1F); }
    static uint32_t videoCodecBit(uint8_t codecId) { return 1u << (codecId & 0x1F); }

    uint8_t getType() const { return getType(header); }
    uint8_t getTypeByte() const { return header[0]; }
    uint32_t getSize() const { return getSize(header); }
    bool setSize(uint32_t n) { return setSize(header, n); }
    uint32_t getTimestamp() const { return getTimestamp(header); }
    void setTimestamp(uint32_t t) { setTimestamp(header, t); }
    uint32_t getStreamId() const { return getStreamId(header); }
    void setAggregateType() { setAggregateType(header); }
    // 0 when the payload has no first byte.
    uint8_t getCodecId() const;

    uint8_t* getPayloadData() const { return payload ? payload->getData() : nullptr; }
    uint32_t getPayloadLength() const;
    // The first payload byte when the payload (bounded by its header size) holds one.
    bool firstPayloadByte(uint8_t& out) const;

    uint8_t header[kHeaderSize];
    RZMemoryPtr payload;
    uint8_t userFlag = 0;
    uint8_t filterFlag = 0;
    MessageTime time;
};

class SingleMessage : public Message {
public:
    static constexpr unsigned kLockCount = 250;

    SingleMessage();
    ~SingleMessage() override;

    bool isKeyFrame() const override;
    bool isNotVideoPicture() const override;
    bool isDisposableFrame() const override;
    void countTypes(MessageTypeCounts& counts) const override { counts.increment(getType()); }

    void* getPoolLink() const { return poolLink; }
    void setPoolLink(void* link) { poolLink = link; }
    RZThreadOnlyMutex* getLock() const { return lock; }
    // The position in the shared lock array the next message gets.
    static unsigned nextLockIndex();

    void* poolLink = nullptr;
    RZObjectPtr extraRef1;
    RZThreadOnlyMutex* lock;
    RZObjectPtr extraRef2;

protected:
    // The frame type nibble of a video message, or -1 when it is none or has no first byte.
    int videoFrameType() const;
};

class CompositeMessage;
class SubMessage;

class SingleMessagePtr : public RZPtr<SingleMessage, RZObject> {
public:
    using RZPtr<SingleMessage, RZObject>::RZPtr;
    SingleMessagePtr() = default;
    SingleMessagePtr(const SingleMessagePtr&) = default;
    SingleMessagePtr& operator=(const SingleMessagePtr& o) { assign(o.get()); return *this; }
    SingleMessagePtr& operator=(SingleMessage* p) { assign(p); return *this; }
    ~SingleMessagePtr() override = default;
};

}  // namespace ktl
