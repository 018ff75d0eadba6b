#include "RZBuffer.h"

#include <cstring>

#include "RZProcess.h"

namespace {
const char kSource[] = "util\\RZBuffer";
}

RZBuffer::RZBuffer() : m_pData(nullptr), m_nCapacity(0), m_nReadPos(0), m_nEnd(0) {}

RZBuffer::RZBuffer(uint32_t capacity) : m_pData(nullptr), m_nCapacity(0), m_nReadPos(0), m_nEnd(0) {
    set(RZMemoryPtr(capacity), 0, 0);
}

RZBuffer::RZBuffer(const RZMemoryPtr& memory, uint32_t readPosition, uint32_t end)
    : m_pData(nullptr), m_nCapacity(0), m_nReadPos(0), m_nEnd(0) {
    set(memory, readPosition, end);
}

RZBuffer::RZBuffer(const RZBuffer& other)
    : m_pData(nullptr), m_nCapacity(0), m_nReadPos(0), m_nEnd(0) {
    set(other.m_memory, other.m_nReadPos, other.m_nEnd);
}

RZBuffer& RZBuffer::operator=(const RZBuffer& other) {
    if (this != &other) set(other.m_memory, other.m_nReadPos, other.m_nEnd);
    return *this;
}

void RZBuffer::set(const RZMemoryPtr& memory, uint32_t readPosition, uint32_t end) {
    if (memory.get() != m_memory.get()) m_memory = memory;  // new reference first, then the old
    RZMemory* m = m_memory.get();
    m_pData = m ? m->getData() : nullptr;
    m_nCapacity = m ? m->getCapacity() : 0;
    if (readPosition > end || end > m_nCapacity) rzAssertFailed(kSource, 123);
    m_nEnd = end;
    m_nReadPos = readPosition;
}

uint32_t RZBuffer::getFreeSpace() const { return m_nEnd < m_nCapacity ? m_nCapacity - m_nEnd : 0; }

uint32_t RZBuffer::getReadable() const {
    // The stored end may lie beyond the block after a failed check; only bytes inside count.
    uint32_t limit = m_nEnd < m_nCapacity ? m_nEnd : m_nCapacity;
    return m_nReadPos < limit ? limit - m_nReadPos : 0;
}

uint32_t RZBuffer::append(const void* source, uint32_t n) {
    uint32_t count = getFreeSpace();
    if (n < count) count = n;
    if (count == 0 || !source || !m_pData) return 0;
    std::memcpy(m_pData + m_nEnd, source, count);
    m_nEnd += count;
    return count;
}

uint32_t RZBuffer::read(void* target, uint32_t n) {
    uint32_t count = getReadable();
    if (n < count) count = n;
    if (count == 0 || !target || !m_pData) return 0;
    std::memcpy(target, m_pData + m_nReadPos, count);
    m_nReadPos += count;
    return count;
}

void RZBuffer::skip(uint32_t n) {
    uint32_t p = m_nReadPos + n;
    // A sum that wraps is beyond the end as well; it is kept at the top so it cannot move back.
    if (p < m_nReadPos) p = UINT32_MAX;
    if (p > m_nEnd) rzAssertFailed(kSource, 89);
    m_nReadPos = p;
}

void RZBuffer::setReadPosition(uint32_t position) {
    if (position > m_nEnd) rzAssertFailed(kSource, 89);
    m_nReadPos = position;
}
