// A byte buffer: a view on one memory block with a read position and an end (the write position).
// The block's data pointer and capacity are copied when the block is set; after the block's area
// changes (RZMemory::reserve / resize) the buffer must be set again.
#pragma once

#include <cstdint>

#include "RZMemory.h"

class RZBuffer {
public:
    RZBuffer();
    // A new plain block of that capacity; read position and end 0.
    explicit RZBuffer(uint32_t capacity);
    RZBuffer(const RZMemoryPtr& memory, uint32_t readPosition, uint32_t end);
    RZBuffer(const RZBuffer& other);
    RZBuffer& operator=(const RZBuffer& other);

    // Views block; reports a failed assertion unless readPosition <= end <= capacity, and stores
    // the positions either way. Reads and appends never go outside the block, whatever is stored.
    void set(const RZMemoryPtr& memory, uint32_t readPosition, uint32_t end);

    uint32_t getFreeSpace() const;
    // Copies up to n bytes behind the end; returns the count copied.
    uint32_t append(const void* source, uint32_t n);
    // Copies up to n bytes from the read position; returns the count copied.
    uint32_t read(void* target, uint32_t n);
    // Both report a position beyond the end and store it all the same.
    void skip(uint32_t n);
    void setReadPosition(uint32_t position);

    const RZMemoryPtr& getMemory() const { return m_memory; }
    uint8_t* getData() const { return m_pData; }
    uint32_t getCapacity() const { return m_nCapacity; }
    uint32_t getReadPosition() const { return m_nReadPos; }
    uint32_t getEnd() const { return m_nEnd; }
    // Bytes between the read position and the end that lie inside the block.
    uint32_t getReadable() const;

private:
    RZMemoryPtr m_memory;
    uint8_t* m_pData;
    uint32_t m_nCapacity;
    uint32_t m_nReadPos;
    uint32_t m_nEnd;
};
