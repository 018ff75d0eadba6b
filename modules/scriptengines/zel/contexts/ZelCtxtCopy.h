// What an event context copies of the core's arguments before it posts a job: the core's blocks
// and texts are valid only during its call.
#pragma once

#include <cstdint>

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

}  // namespace ktl::script::ctxtcopy
