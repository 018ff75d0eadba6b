// A heap shared by several processes: a named shared-memory object, mapped by each process
// wherever its address space allows, with a fixed heap header at the start, an area the creator
// reserves for its own header, and blocks that any process allocates and frees. Every link in
// the section is an offset from its base, never an address, so the structure holds in every
// mapping. Free blocks sit in 18 size-class lists and merge with free neighbours; new space comes
// from the top of the used area, and a free block at the top gives its space back.
//
// Lifetime: every user holds a shared lock on a liveness file while it maps the heap. The last
// one out removes the object; a creator that finds an object nobody holds (its users died) starts
// afresh. A forked child must make its own heap object rather than destroy its parent's.
//
// allocate and free take no lock: the processes and threads that share a heap serialise them,
// with RZShrMemLock (the heap's mutex) or otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "RZProcess.h"
#include "RZString.h"

class RZShrMem {
public:
    static constexpr uint32_t kHeapHeaderSize = 328;
    static constexpr uint32_t kBlockHeadSize = 40;
    static constexpr uint32_t kTagFree = 0x548a934c;
    static constexpr uint32_t kTagInUse = 0xc139569a;
    static constexpr int kClassCount = 18;

    // Runs create when create is set. The heap's mutex is named name + "_shm_mtx".
    RZShrMem(const RZString& name, uint32_t headerLength, uint32_t size, bool create);
    ~RZShrMem();
    RZShrMem(const RZShrMem&) = delete;
    RZShrMem& operator=(const RZShrMem&) = delete;

    // Creates or opens the section name + "_shm_mem" and maps it; true once it is mapped. Only
    // the first creator sets the size, writes the heap header and zeroes its header area; an
    // opener maps the size the section has. A section that cannot be made or mapped is logged
    // and ends the process with code 100. A failed mutex wait, or a size too small for the
    // headers, fails the create (the assertion reporter has the details).
    bool create(uint32_t headerLength, uint32_t size);

    // At least n bytes in the section (4-byte aligned), or null when it is full.
    void* allocate(uint32_t n);
    // Gives back a block from allocate; null, and a block not in use, are ignored.
    void free(void* pointer);

    // Conversions against this process's base; an offset at or beyond the size, or a pointer
    // below the base, is reported and gives null or 0.
    void* toPointer(uint64_t offset) const;
    void* toPointerOrNull(uint64_t offset) const;  // offset 0 gives null
    uint64_t toOffset(const void* pointer) const;

    void* top() const;     // base + used
    double usage() const;  // used / size

    bool isCreated() const { return m_created; }
    // True when this object made the section and wrote its header.
    bool isFirstCreator() const { return m_firstCreator; }
    void* base() const { return m_base; }
    uint32_t size() const { return m_size; }
    // The creator's header area.
    void* headerArea() const;
    const RZString& name() const { return m_name; }
    RZProcessMutex& mutex() { return m_mutex; }

private:
    bool openSection(uint32_t headerLength, uint32_t size);
    [[noreturn]] void fail(int32_t messageId);
    void initHeader(uint32_t headerLength);
    // Drops this user's hold; the last one removes the section (under the heap's mutex).
    void leave();
    void releaseLiveness();

    uint64_t load64(uint64_t at) const;
    void store64(uint64_t at, uint64_t value);
    uint32_t load32(uint64_t at) const;
    void store32(uint64_t at, uint32_t value);
    // Circular lists of link pairs (next, previous), addressed by the offset of the pair.
    void linkAfter(uint64_t at, uint64_t node);
    void unlink(uint64_t node);
    void pushFree(uint64_t block);
    bool moveTop(uint64_t end);

    RZString m_name;
    RZProcessMutex m_mutex;
    bool m_created = false;
    bool m_firstCreator = false;
    uint8_t* m_base = nullptr;
    uint32_t m_size = 0;
    int m_section = -1;
    int m_liveness = -1;
    bool m_warn = true;
    std::string m_objectName;
    std::string m_livenessPath;
};

// Holds the heap's mutex for its scope, around allocate and free.
class RZShrMemLock {
public:
    explicit RZShrMemLock(RZShrMem& heap) : m_heap(heap), m_held(heap.mutex().lock()) {}
    ~RZShrMemLock() { m_heap.mutex().unlock(); }
    RZShrMemLock(const RZShrMemLock&) = delete;
    RZShrMemLock& operator=(const RZShrMemLock&) = delete;

    // False when the wait failed (reported): the heap is not protected then.
    bool held() const { return m_held; }

private:
    RZShrMem& m_heap;
    bool m_held;
};
