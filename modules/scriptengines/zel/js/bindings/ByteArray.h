// The native side of a ByteArray script object: a growable byte buffer with a read/write
// position, a byte order and an object encoding. Scripts make one with `new ByteArray()`; the
// serializer and the bindings make them for bytes that come from a client or the core.
//
// The buffer is off the engine's heap: its capacity is reported to the engine as memory of the
// object (so dead arrays are collected under pressure) and counts against the application's
// memory limit. Script thread only.
#pragma once

#include <js/TypeDecls.h>

#include <atomic>
#include <cstdint>

#include "RZJSHook.h"

namespace ktl::js {

class RZByteArray : public RZJSHook {
public:
    // The longest array: lengths and positions are 32-bit.
    static constexpr uint64_t kMaxLength = 0xFFFFFFFFu;

    RZByteArray();
    ~RZByteArray() override;
    void init() override {}

    const uint8_t* data() const { return m_data; }
    uint8_t* data() { return m_data; }
    uint32_t length() const { return m_length; }
    uint32_t capacity() const { return m_capacity; }
    uint32_t position() const { return m_position; }
    void setPosition(uint32_t position) { m_position = position; }
    int32_t objectEncoding() const { return m_objectEncoding; }
    void setObjectEncoding(int32_t encoding) { m_objectEncoding = encoding; }
    bool littleEndian() const { return m_littleEndian; }
    void setLittleEndian(bool little) { m_littleEndian = little; }

    // Native writers (no script context at hand): copies n bytes in at the position, growing the
    // array, and leaves the position after them. RZOutOfMemory when the array cannot grow.
    void writeRaw(const uint8_t* bytes, uint32_t n);

    // Growth with the application's limit (cx may be null: only the 32-bit bound then). False,
    // nothing changed, when the size cannot be had.
    bool reserve(JSContext* cx, uint64_t size);
    // reserve, then the length; a later growth within the capacity shows the bytes still there.
    bool setLength(JSContext* cx, uint64_t length);
    // Room for n bytes at the position: the length becomes position + n. Null when refused.
    uint8_t* prepareWrite(JSContext* cx, uint64_t n);
    // Frees the buffer; length, capacity and position become 0.
    void clear();
    // Takes a malloc'd buffer over as the data (the old one is freed).
    void adopt(uint8_t* buffer, uint32_t capacity, uint32_t length);

    // The bytes the application may still take for arrays: its limit less what its heap and
    // its arrays hold (the engine's cap when no application limit is known).
    static uint64_t headroom(JSContext* cx);

    // The object this hook is the private data of: reports the buffer from now on.
    void attach(JSObject* obj);
    // The object is being finalized: the buffer goes now, the hook after the collection.
    void detachFinalized(JSObject* obj);

    static std::atomic<int32_t> s_defaultObjectEncoding;

private:
    void account(int64_t delta);

    uint8_t* m_data = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_length = 0;
    uint32_t m_position = 0;
    int32_t m_objectEncoding;
    bool m_littleEndian = false;
    // What is reported to the engine for the object (0 before attach).
    uint64_t m_reported = 0;
    bool m_attached = false;
};

}  // namespace ktl::js
