// What an event context copies of the core's arguments before it posts a job: the core's blocks
// and texts are valid only during its call.
#pragma once

#include <cstdint>
#include <cstring>

#include "RZBuffer.h"
#include "RZString.h"
#include "zelinterfaces.h"

namespace ktl::script::ctxtcopy {

// A block of the core's becomes a new block of exactly its length (a null block is empty).
inline RZBuffer copyBytes(const uint8_t* data, uint32_t length) {
    if (data == nullptr) length = 0;
    RZBuffer buffer(length);
    if (length != 0) buffer.append(data, length);
    return buffer;
}

inline RZBuffer copyBytes(const KtlByteBlock& block) { return copyBytes(block.data, block.length); }

// A null text is the empty text.
inline RZMBString copyText(const char* text) { return RZMBString(text ? text : ""); }

// A short text and a small block carried inside the job itself. The job is made on the core's
// thread and freed on the script thread; a text or block of their own made there as well would
// cost an allocation on one thread freed on another each, which the allocator serves on its slow
// path. Made from these on the script thread, they are allocated and freed where they are used.
class SmallCopy {
public:
    static constexpr uint32_t kRoom = 112;
    // Whether the text (null: empty) and the block fit.
    static bool fits(const char* text, const KtlByteBlock& block, size_t& textLength) {
        textLength = text ? std::strlen(text) : 0;
        const uint32_t bytes = block.data ? block.length : 0;
        return textLength <= kRoom && bytes <= kRoom - textLength;
    }
    SmallCopy(const char* text, size_t textLength, const KtlByteBlock& block)
        : m_textLength(uint8_t(textLength)), m_bytesLength(uint8_t(block.data ? block.length : 0)) {
        if (m_textLength) std::memcpy(m_room, text, m_textLength);
        if (m_bytesLength) std::memcpy(m_room + m_textLength, block.data, m_bytesLength);
    }
    RZMBString text() const { return RZMBString(reinterpret_cast<const char*>(m_room), m_textLength); }
    RZBuffer bytes() const { return copyBytes(m_room + m_textLength, m_bytesLength); }

private:
    uint8_t m_textLength;
    uint8_t m_bytesLength;
    uint8_t m_room[kRoom];
};

}  // namespace ktl::script::ctxtcopy
