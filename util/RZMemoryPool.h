// A pool of reusable blocks for one block class: a free list shared by every thread under a mutex,
// plus a lock-free cache per thread kept in a thread slot. The template serves memory blocks
// (RZMemoryPool) and any other counted block class with the same few operations:
//   Block(uint32_t size, RZPool<Block>* pool)  made with the pool's reference (count 1)
//   uint32_t getCapacity() const
//   Block* getNext() const; void setNext(Block*)
//   int32_t reset()                            clears the link and both counters
//   void reserve(uint32_t size)
//   int32_t release()                          frees the block when the count falls to 0
// A block whose count falls to exactly 1 hands itself to RZPool::release.
// Optional: static constexpr uint32_t poolOverhead(), the bytes a block costs beside its capacity
// (sizeof(Block) when absent); void resetForReuse(uint32_t size), used instead of reset+reserve.
#pragma once

#include <atomic>
#include <cstdint>

#include "RZMemoryPoolSupport.h"

struct RZPoolStats {
    int64_t served = 0, servedBytes = 0;           // requests satisfied from a cache's list
    int64_t cached = 0, cachedBytes = 0;           // changes of the blocks held by caches
    int64_t made = 0, madeBytes = 0;               // blocks made
    int64_t freed = 0, freedBytes = 0;             // blocks freed
    int64_t oversizeMade = 0, oversizeMadeBytes = 0;
    int64_t oversizeFreed = 0, oversizeFreedBytes = 0;

    void add(const RZPoolStats& o) {
        served += o.served;
        servedBytes += o.servedBytes;
        cached += o.cached;
        cachedBytes += o.cachedBytes;
        made += o.made;
        madeBytes += o.madeBytes;
        freed += o.freed;
        freedBytes += o.freedBytes;
        oversizeMade += o.oversizeMade;
        oversizeMadeBytes += o.oversizeMadeBytes;
        oversizeFreed += o.oversizeFreed;
        oversizeFreedBytes += o.oversizeFreedBytes;
    }
    void clear() { *this = RZPoolStats(); }
};

// The settings of one pool. The thread slot must not be shared with another live pool or
// component; a slot the table cannot hold (10 or more) leaves every thread without a cache.
struct RZPoolSettings {
    uint32_t threadSlot = 3;
    uint32_t blockLimit = 64 * 1024;        // largest request a cache serves (footprint for returns)
    uint32_t freeCountLimit = 4096;         // most free blocks the pool keeps
    uint32_t freeByteBudget = 16u << 20;    // bytes of free blocks the pool keeps at most
    uint32_t cacheShare = 64;               // low mark per cache, in 1/1024 of the free limit
    uint32_t statisticsThreshold = 1024;    // served requests before a cache merges statistics
};

// A copy of a pool's counters, taken under its mutex.
struct RZPoolSnapshot {
    uint32_t freeCount = 0;
    uint32_t cacheCount = 0;
    RZPoolStats cacheStats;
    int64_t freeBlocks = 0, freeBytes = 0;
    int64_t made = 0, madeBytes = 0;
    int64_t freed = 0, freedBytes = 0;
    int64_t handed = 0, handedBytes = 0;
    int64_t returned = 0, returnedBytes = 0;
    int64_t oversizeMade = 0, oversizeMadeBytes = 0;
    int64_t oversizeFreed = 0, oversizeFreedBytes = 0;
    uint32_t averageBlockSize = 0;
    uint32_t lowMark = 0;
    uint32_t highMark = 0;
};

template <class Block>
class RZPool;

// One thread's cache of one pool. Used only by its own thread; no lock of its own.
template <class Block>
class RZPoolCache : public rzpool::CacheTag {
public:
    explicit RZPoolCache(RZPool<Block>* pool)
        : rzpool::CacheTag(pool), m_pHead(nullptr), m_pTail(nullptr), m_nBlocks(0),
          m_nOutstanding(0), m_pPool(pool) {}
    ~RZPoolCache();
    RZPoolCache(const RZPoolCache&) = delete;
    RZPoolCache& operator=(const RZPoolCache&) = delete;

    Block* allocate(uint32_t size, uint32_t low, uint32_t high, uint32_t threshold);
    void release(Block* block, uint32_t low, uint32_t high, uint32_t threshold);

    uint32_t getBlockCount() const { return m_nBlocks; }
    int32_t getOutstanding() const { return m_nOutstanding; }
    const RZPoolStats& getStats() const { return m_stats; }

private:
    friend class RZPool<Block>;
    Block* takeHead(uint32_t size);
    void append(Block* block);

    Block* m_pHead;
    Block* m_pTail;
    uint32_t m_nBlocks;
    int32_t m_nOutstanding;
    RZPoolStats m_stats;
    RZPool<Block>* m_pPool;
};

template <class Block>
class RZPool {
public:
    explicit RZPool(const RZPoolSettings& settings = RZPoolSettings());
    // The pool must outlive every block it made and every other thread's cache; the calling
    // thread's own cache is given back here.
    ~RZPool();
    RZPool(const RZPool&) = delete;
    RZPool& operator=(const RZPool&) = delete;

    // A block of at least size bytes holding the pool's reference.
    Block* allocate(uint32_t size);
    // Takes back a block whose count fell to 1.
    void release(Block* block);
    // The calling thread's cache, made on first use; null when the slot cannot hold it.
    RZPoolCache<Block>* getThreadCache();

    uint32_t refill(uint32_t n, RZPoolCache<Block>* cache, RZPoolStats& stats);
    void mergeStats(RZPoolStats& stats);
    uint32_t returnBlocks(RZPoolCache<Block>* cache, RZPoolStats& stats);

    static constexpr uint32_t overhead() {
        if constexpr (requires { Block::poolOverhead(); })
            return Block::poolOverhead();
        else
            return static_cast<uint32_t>(sizeof(Block));
    }
    static uint32_t footprint(const Block* block) { return block->getCapacity() + overhead(); }

    uint32_t getThreadSlot() const { return m_nThreadSlot; }
    uint32_t getBlockLimit() const { return m_nBlockLimit; }
    uint32_t getStatisticsThreshold() const { return m_nStatsThreshold; }
    uint32_t getLowMark() const { return m_nLowMark.load(std::memory_order_relaxed); }
    uint32_t getHighMark() const { return m_nHighMark.load(std::memory_order_relaxed); }
    RZPoolSnapshot getSnapshot();

private:
    friend class RZPoolCache<Block>;
    // Derives the marks and frees free blocks above the limit; the caller holds the mutex.
    void trim();
    void destroyCache(RZPoolCache<Block>* cache);
    static void cacheCleanup(void* cache);

    // Settings.
    uint32_t m_nThreadSlot;
    uint32_t m_nBlockLimit;
    uint32_t m_nFreeCountLimit;
    uint32_t m_nFreeByteBudget;
    uint32_t m_nCacheShare;
    uint32_t m_nStatsThreshold;
    // State, guarded by the mutex.
    rzpool::Mutex m_mutex;
    Block* m_pFreeHead;
    Block* m_pFreeTail;
    uint32_t m_nFreeCount;
    uint32_t m_nCacheCount;
    RZPoolStats m_cacheStats;
    int64_t m_nFreeBlocks, m_nFreeBytes;
    int64_t m_nMade, m_nMadeBytes;
    int64_t m_nFreed, m_nFreedBytes;
    int64_t m_nHanded, m_nHandedBytes;
    int64_t m_nReturned, m_nReturnedBytes;
    int64_t m_nOversizeMade, m_nOversizeMadeBytes;
    int64_t m_nOversizeFreed, m_nOversizeFreedBytes;
    uint32_t m_nAverageBlockSize;
    // Read without the lock by the cache paths.
    std::atomic<uint32_t> m_nLowMark;
    std::atomic<uint32_t> m_nHighMark;
};

// ---------------------------------------------------------------------------------------------
// RZPoolCache

template <class Block>
RZPoolCache<Block>::~RZPoolCache() {
    {
        rzpool::Lock lock(m_pPool->m_mutex);
        --m_pPool->m_nCacheCount;
    }
    m_pPool->returnBlocks(this, m_stats);
    // Nothing should be left; free whatever is.
    while (m_pHead) {
        Block* b = m_pHead;
        m_pHead = static_cast<Block*>(b->getNext());
        b->setNext(nullptr);
        b->release();
    }
    m_pTail = nullptr;
    m_nBlocks = 0;
}

template <class Block>
Block* RZPoolCache<Block>::takeHead(uint32_t size) {
    Block* b = m_pHead;
    m_pHead = static_cast<Block*>(b->getNext());
    if (!m_pHead) m_pTail = nullptr;
    --m_nBlocks;
    m_stats.cached -= 1;
    m_stats.cachedBytes -= RZPool<Block>::footprint(b);
    if constexpr (requires { b->resetForReuse(size); }) {
        b->resetForReuse(size);
    } else {
        b->reset();
        if (b->getCapacity() < size) b->reserve(size);
    }
    m_stats.served += 1;
    m_stats.servedBytes += static_cast<int64_t>(size) + static_cast<int64_t>(RZPool<Block>::overhead());
    return b;
}

template <class Block>
void RZPoolCache<Block>::append(Block* block) {
    block->setNext(nullptr);
    if (m_pTail)
        m_pTail->setNext(block);
    else
        m_pHead = block;
    m_pTail = block;
    ++m_nBlocks;
}

template <class Block>
Block* RZPoolCache<Block>::allocate(uint32_t size, uint32_t low, uint32_t high, uint32_t threshold) {
    if (size > m_pPool->getBlockLimit()) {
        Block* b = new Block(size, m_pPool);
        int64_t fp = RZPool<Block>::footprint(b);
        m_stats.made += 1;
        m_stats.madeBytes += fp;
        m_stats.oversizeMade += 1;
        m_stats.oversizeMadeBytes += fp;
        return b;
    }
    int32_t e = ++m_nOutstanding;
    if (m_pHead) {
        Block* b = takeHead(size);
        if (static_cast<uint64_t>(m_stats.served) > threshold) m_pPool->mergeStats(m_stats);
        return b;
    }
    uint32_t batch = e > 0 ? 2u * static_cast<uint32_t>(e) : low;
    uint32_t n = batch < high ? batch : high;
    m_pPool->refill(n, this, m_stats);
    if (m_pHead) return takeHead(size);

    // The pool had nothing: make a batch, one of it for the caller. A batch of 0 (high mark 0)
    // still makes the caller's block.
    uint32_t extra = n > 0 ? n - 1 : 0;
    for (uint32_t i = 0; i < extra; ++i) {
        Block* b = new Block(size, m_pPool);
        append(b);
        int64_t fp = RZPool<Block>::footprint(b);
        m_stats.cached += 1;
        m_stats.cachedBytes += fp;
        m_stats.made += 1;
        m_stats.madeBytes += fp;
    }
    Block* b = new Block(size, m_pPool);
    m_stats.made += 1;
    m_stats.madeBytes += RZPool<Block>::footprint(b);
    return b;
}

template <class Block>
void RZPoolCache<Block>::release(Block* block, uint32_t low, uint32_t high, uint32_t threshold) {
    int64_t fp = RZPool<Block>::footprint(block);
    if (fp > static_cast<int64_t>(m_pPool->getBlockLimit())) {
        m_stats.freed += 1;
        m_stats.freedBytes += fp;
        m_stats.oversizeFreed += 1;
        m_stats.oversizeFreedBytes += fp;
        // A block the get counted (its request was within the limit) is no longer outstanding.
        if (block->getCapacity() <= m_pPool->getBlockLimit()) --m_nOutstanding;
        block->release();
        return;
    }
    --m_nOutstanding;
    append(block);
    m_stats.cached += 1;
    m_stats.cachedBytes += fp;
    if (m_nBlocks > high) {
        m_pPool->returnBlocks(this, m_stats);  // lowers the block count by the number moved
    } else if (static_cast<uint64_t>(m_stats.served) > threshold) {
        m_pPool->mergeStats(m_stats);
    }
}

// ---------------------------------------------------------------------------------------------
// RZPool

template <class Block>
RZPool<Block>::RZPool(const RZPoolSettings& s)
    : m_nThreadSlot(s.threadSlot),
      m_nBlockLimit(s.blockLimit),
      m_nFreeCountLimit(s.freeCountLimit),
      m_nFreeByteBudget(s.freeByteBudget),
      m_nCacheShare(s.cacheShare),
      m_nStatsThreshold(s.statisticsThreshold),
      m_pFreeHead(nullptr),
      m_pFreeTail(nullptr),
      m_nFreeCount(0),
      m_nCacheCount(0),
      m_nFreeBlocks(0), m_nFreeBytes(0),
      m_nMade(0), m_nMadeBytes(0),
      m_nFreed(0), m_nFreedBytes(0),
      m_nHanded(0), m_nHandedBytes(0),
      m_nReturned(0), m_nReturnedBytes(0),
      m_nOversizeMade(0), m_nOversizeMadeBytes(0),
      m_nOversizeFreed(0), m_nOversizeFreedBytes(0),
      m_nAverageBlockSize(0),
      m_nLowMark(0),
      m_nHighMark(0) {
    // The marks start derived from the settings rather than at 0.
    rzpool::Lock lock(m_mutex);
    trim();
}

template <class Block>
RZPool<Block>::~RZPool() {
    void* mine = rzpool::slotGet(m_nThreadSlot);
    if (mine && static_cast<rzpool::CacheTag*>(mine)->owner() == this)
        rzpool::slotSet(m_nThreadSlot, nullptr, nullptr);  // runs the cleanup: the cache goes
    rzpool::Lock lock(m_mutex);
    while (m_pFreeHead) {
        Block* b = m_pFreeHead;
        m_pFreeHead = static_cast<Block*>(b->getNext());
        b->setNext(nullptr);
        b->release();
    }
    m_pFreeTail = nullptr;
    m_nFreeCount = 0;
}

template <class Block>
void RZPool<Block>::cacheCleanup(void* p) {
    auto* cache = static_cast<RZPoolCache<Block>*>(static_cast<rzpool::CacheTag*>(p));
    delete cache;
}

template <class Block>
RZPoolCache<Block>* RZPool<Block>::getThreadCache() {
    void* v = rzpool::slotGet(m_nThreadSlot);
    if (v) {
        auto* tag = static_cast<rzpool::CacheTag*>(v);
        // A slot that holds another pool's cache is a configuration fault: work without a cache.
        if (tag->owner() != this) return nullptr;
        return static_cast<RZPoolCache<Block>*>(tag);
    }
    auto* cache = new RZPoolCache<Block>(this);
    {
        rzpool::Lock lock(m_mutex);
        ++m_nCacheCount;
    }
    if (!rzpool::slotSet(m_nThreadSlot, static_cast<rzpool::CacheTag*>(cache), &cacheCleanup)) {
        delete cache;
        return nullptr;
    }
    return cache;
}

template <class Block>
Block* RZPool<Block>::allocate(uint32_t size) {
    if (RZPoolCache<Block>* cache = getThreadCache())
        return cache->allocate(size, getLowMark(), getHighMark(), m_nStatsThreshold);
    Block* b = new Block(size, this);
    int64_t fp = footprint(b);
    rzpool::Lock lock(m_mutex);
    m_nMade += 1;
    m_nMadeBytes += fp;
    if (fp > static_cast<int64_t>(m_nBlockLimit)) {
        m_nOversizeMade += 1;
        m_nOversizeMadeBytes += fp;
    }
    return b;
}

template <class Block>
void RZPool<Block>::release(Block* block) {
    if (RZPoolCache<Block>* cache = getThreadCache()) {
        cache->release(block, getLowMark(), getHighMark(), m_nStatsThreshold);
        return;
    }
    int64_t fp = footprint(block);
    block->release();
    rzpool::Lock lock(m_mutex);
    m_nFreed += 1;
    m_nFreedBytes += fp;
    if (fp > static_cast<int64_t>(m_nBlockLimit)) {
        m_nOversizeFreed += 1;
        m_nOversizeFreedBytes += fp;
    }
}

template <class Block>
uint32_t RZPool<Block>::refill(uint32_t n, RZPoolCache<Block>* cache, RZPoolStats& stats) {
    rzpool::Lock lock(m_mutex);
    m_cacheStats.add(stats);
    stats.clear();
    trim();
    uint32_t moved = 0;
    while (moved < n && m_pFreeHead) {
        Block* b = m_pFreeHead;
        m_pFreeHead = static_cast<Block*>(b->getNext());
        if (!m_pFreeHead) m_pFreeTail = nullptr;
        int64_t fp = footprint(b);
        --m_nFreeCount;
        m_nFreeBlocks -= 1;
        m_nFreeBytes -= fp;
        m_nHanded += 1;
        m_nHandedBytes += fp;
        m_cacheStats.cached += 1;
        m_cacheStats.cachedBytes += fp;
        cache->append(b);
        ++moved;
    }
    return moved;
}

template <class Block>
void RZPool<Block>::mergeStats(RZPoolStats& stats) {
    rzpool::Lock lock(m_mutex);
    m_cacheStats.add(stats);
    stats.clear();
    trim();
}

template <class Block>
uint32_t RZPool<Block>::returnBlocks(RZPoolCache<Block>* cache, RZPoolStats& stats) {
    rzpool::Lock lock(m_mutex);
    m_cacheStats.add(stats);
    stats.clear();
    // Trimmed before the move: the free list may exceed its limit until the next trim.
    trim();
    uint32_t moved = 0;
    while (Block* b = cache->m_pHead) {
        cache->m_pHead = static_cast<Block*>(b->getNext());
        b->setNext(nullptr);
        int64_t fp = footprint(b);
        if (m_pFreeTail)
            m_pFreeTail->setNext(b);
        else
            m_pFreeHead = b;
        m_pFreeTail = b;
        ++m_nFreeCount;
        m_nFreeBlocks += 1;
        m_nFreeBytes += fp;
        m_nReturned += 1;
        m_nReturnedBytes += fp;
        m_cacheStats.cached -= 1;
        m_cacheStats.cachedBytes -= fp;
        ++moved;
    }
    cache->m_pTail = nullptr;
    cache->m_nBlocks -= moved;
    return moved;
}

template <class Block>
void RZPool<Block>::trim() {
    int64_t average = m_nHanded > 0 ? m_nHandedBytes / m_nHanded : m_nBlockLimit;
    if (average == 0) average = m_nBlockLimit;
    if (average <= 0) average = 1;  // a block limit of 0 must not divide by zero
    uint32_t avg = average > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(average);
    uint32_t byBudget = m_nFreeByteBudget / avg;
    uint32_t f = m_nFreeCountLimit < byBudget ? m_nFreeCountLimit : byBudget;
    uint32_t divisor = m_nCacheCount ? m_nCacheCount : 1;
    m_nAverageBlockSize = avg;
    // 64 bits: the share times the bound overflows 32 bits for large settings.
    m_nLowMark.store(static_cast<uint32_t>(((uint64_t(m_nCacheShare) * f) >> 10) / divisor),
                     std::memory_order_relaxed);
    m_nHighMark.store(f / divisor, std::memory_order_relaxed);
    while (m_pFreeHead && m_nFreeCount > f) {
        Block* b = m_pFreeHead;
        m_pFreeHead = static_cast<Block*>(b->getNext());
        if (!m_pFreeHead) m_pFreeTail = nullptr;
        b->setNext(nullptr);
        int64_t fp = footprint(b);
        --m_nFreeCount;
        m_nFreeBlocks -= 1;
        m_nFreeBytes -= fp;
        m_nFreed += 1;
        m_nFreedBytes += fp;
        b->release();
    }
}

template <class Block>
RZPoolSnapshot RZPool<Block>::getSnapshot() {
    rzpool::Lock lock(m_mutex);
    RZPoolSnapshot s;
    s.freeCount = m_nFreeCount;
    s.cacheCount = m_nCacheCount;
    s.cacheStats = m_cacheStats;
    s.freeBlocks = m_nFreeBlocks;
    s.freeBytes = m_nFreeBytes;
    s.made = m_nMade;
    s.madeBytes = m_nMadeBytes;
    s.freed = m_nFreed;
    s.freedBytes = m_nFreedBytes;
    s.handed = m_nHanded;
    s.handedBytes = m_nHandedBytes;
    s.returned = m_nReturned;
    s.returnedBytes = m_nReturnedBytes;
    s.oversizeMade = m_nOversizeMade;
    s.oversizeMadeBytes = m_nOversizeMadeBytes;
    s.oversizeFreed = m_nOversizeFreed;
    s.oversizeFreedBytes = m_nOversizeFreedBytes;
    s.averageBlockSize = m_nAverageBlockSize;
    s.lowMark = getLowMark();
    s.highMark = getHighMark();
    return s;
}

class RZMemory;
using RZMemoryPool = RZPool<RZMemory>;
extern template class RZPool<RZMemory>;
extern template class RZPoolCache<RZMemory>;
