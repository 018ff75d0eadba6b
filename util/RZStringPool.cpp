/*
 * Keeps narrow and UCS-2 texts in buffers with a four-byte header just before the units, and
 * shares one buffer between equal texts up to a length limit. Each width has its own half, split
 * by text length into buckets with a lock each. A shared buffer whose use count falls to zero
 * stays in its table for reuse until a collection frees it; longer or modified texts get private
 * buffers, freed on release. Assigning, appending and making private may return another buffer, so
 * the caller must go on with the result and drop the pointer it passed in.
 */
#include "RZStringPool.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sched.h>
#include <unordered_map>
#include <vector>

#include "RZProcess.h"
#include "RZString.h"
#include "RZStringLog.h"
#include "RZTime.h"

namespace {

// The shared empty string: zero units valid as text of both kinds, with no header.
alignas(8) char16_t g_empty[4] = {0, 0, 0, 0};

const char kPoolSource[] = "..\\..\\..\\util\\RZStringPool";

int64_t defaultTicks() { return RZTime::tickMs(); }
std::atomic<RZStringPool::TickSource> g_ticks{&defaultTicks};

inline bool isEmptyText(const void* text) { return text == static_cast<const void*>(g_empty); }

template <typename Unit>
inline int32_t unitLength(const Unit* text) {
    int32_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

}  // namespace

namespace rzstr_detail {

// A bucket's lock spins a little before it blocks: interning is a short map search.
class BucketLock {
public:
    void lock() {
        for (int i = 0; i < 1000; ++i)
            if (m_mutex.try_lock()) return;
        m_mutex.lock();
    }
    void unlock() { m_mutex.unlock(); }

private:
    std::mutex m_mutex;
};

// Orders the texts of one bucket by their raw bytes. The length is fixed per table, so a searched
// text needs no terminator; for two-byte units the order is consistent but need not be
// alphabetical.
template <typename Unit>
struct TextLess {
    int32_t length;
    bool operator()(const Unit* a, const Unit* b) const {
        return std::memcmp(a, b, static_cast<size_t>(length) * sizeof(Unit)) < 0;
    }
};

// Maps a buffer, found by its content, to its use count. The key points at the shared buffer
// itself, so no lookup may run while a freed buffer is still listed.
template <typename Unit>
using TextTable = std::map<const Unit*, int32_t, TextLess<Unit>>;

template <typename Unit>
struct Bucket {
    BucketLock lock;
    uint32_t alloc = 0;
    uint32_t hits = 0;
    uint32_t miss = 0;
    TextTable<Unit>* table = nullptr;  // null until the first text of this length
    // Buffers still in use when clearAll emptied the table: freed by their last release.
    std::unordered_map<const Unit*, int32_t> orphans;
};

// Buckets are made 1024 lengths at a time when first needed, so a large limit costs memory
// only for the lengths in use.
constexpr int32_t kChunkBits = 10;
constexpr int32_t kChunkSize = 1 << kChunkBits;

template <typename Unit>
class PoolHalf {
public:
    // One slot more than the full chunks, so that the limit itself has a bucket: limit 1024 gives
    // two slots, and length 1024 is bucket 0 of the second.
    explicit PoolHalf(int32_t limit)
        : m_limit(limit),
          m_chunkCount((static_cast<size_t>(limit) >> kChunkBits) + 1),
          m_chunks(new std::atomic<Chunk*>[m_chunkCount]) {
        for (size_t i = 0; i < m_chunkCount; ++i) m_chunks[i].store(nullptr, std::memory_order_relaxed);
    }

    ~PoolHalf() {
        clearAll();
        for (size_t i = 0; i < m_chunkCount; ++i) delete m_chunks[i].load();
    }

    static Unit* empty() { return reinterpret_cast<Unit*>(g_empty); }

    static uint8_t* header(const Unit* text) {
        return reinterpret_cast<uint8_t*>(const_cast<Unit*>(text)) - 4;
    }
    // The length is stored high byte first in three bytes: 300 units are 0, 1, 44, read back as 1
    // * 256 + 44. The fourth byte is the kind.
    static int32_t length(const Unit* text) {
        if (isEmptyText(text)) return 0;
        const uint8_t* h = header(text);
        return (int32_t(h[0]) << 16) | (int32_t(h[1]) << 8) | int32_t(h[2]);
    }
    static uint8_t kind(const Unit* text) {
        if (isEmptyText(text)) return RZStringPool::kEmptyKind;
        return header(text)[3];
    }
    static void setLength(Unit* text, int32_t len) {
        uint8_t* h = header(text);
        h[0] = static_cast<uint8_t>(len >> 16);
        h[1] = static_cast<uint8_t>(len >> 8);
        h[2] = static_cast<uint8_t>(len);
    }
    // Units the buffer can hold, terminator included. For a private buffer this is derived from
    // the stored length, not recorded: one made for 40 units has room for 64, but reports 32 once
    // a text of 5 is assigned to it. Writes in place must keep the derived value within the real
    // allocation.
    static int32_t capacity(const Unit* text) {
        if (isEmptyText(text)) return 1;
        int32_t len = length(text);
        return kind(text) == RZStringPool::kPrivate ? RZStringPool::privateCapacity(len) : len + 1;
    }
    static void freeBuffer(Unit* text) {
        if (isEmptyText(text)) return;
        delete[] header(text);
    }

    // A new buffer of the given kind holding a copy of the units.
    static Unit* make(const Unit* src, int32_t len, uint8_t k) {
        size_t size = k == RZStringPool::kPrivate ? RZStringPool::privateSize(len, sizeof(Unit))
                                                  : RZStringPool::internedSize(len, sizeof(Unit));
        uint8_t* mem = new uint8_t[size];
        Unit* text = reinterpret_cast<Unit*>(mem + 4);
        setLength(text, len);
        mem[3] = k;
        if (len > 0 && src) std::memcpy(text, src, static_cast<size_t>(len) * sizeof(Unit));
        text[len] = 0;
        return text;
    }

    // Resolves -1 and refuses lengths the header cannot hold. false: use the empty string.
    static bool checkLength(const Unit* text, int32_t& len) {
        if (!text) return false;
        if (len == -1) {
            size_t n = 0;
            while (text[n] != 0) ++n;
            if (n > size_t(RZStringPool::kMaxLength)) {
                rzAssertFailed(kPoolSource, 120);
                return false;
            }
            len = static_cast<int32_t>(n);
        }
        if (len < 0 || len > RZStringPool::kMaxLength) {
            rzAssertFailed(kPoolSource, 126);
            return false;
        }
        return len != 0;
    }

    // Returns the table's buffer for this text with its count raised, or a private copy when the
    // text is over the limit; with limit 0 each non-empty text is copied. Search and insertion
    // happen under one lock, so two threads cannot both add the same text.
    Unit* intern(const Unit* text, int32_t len) {
        if (!checkLength(text, len)) return empty();
        if (len > m_limit) return make(text, len, RZStringPool::kPrivate);
        Bucket<Unit>& b = *bucket(len, true);
        std::lock_guard<BucketLock> guard(b.lock);
        TextTable<Unit>*& table = b.table;
        if (table) {
            auto it = table->find(text);
            if (it != table->end()) {
                // The count may be 0 here: a released text that no collection has freed yet is
                // revived without an allocation.
                ++it->second;
                ++b.hits;
                return const_cast<Unit*>(it->first);
            }
        }
        Unit* buf = make(text, len, RZStringPool::kInterned);
        if (!table) table = new TextTable<Unit>(TextLess<Unit>{len});
        table->emplace(buf, 1);
        ++b.miss;
        b.alloc += static_cast<uint32_t>(len);
        return buf;
    }

    Unit* assign(Unit* buffer, const Unit* text, int32_t len) {
        if (text && len == -1) {
            size_t n = 0;
            while (text[n]) ++n;
            // One past the maximum stands for "too long": it fails the in-place test below, and
            // intern then asserts and returns the empty string.
            len = n > size_t(RZStringPool::kMaxLength) ? RZStringPool::kMaxLength + 1 : static_cast<int32_t>(n);
        }
        // The strict test keeps the derived capacity true. A 32-unit buffer takes 30 units (31 <
        // 32), but with 31 it would report 64, so that text goes to a new buffer.
        if (text && len > 0 && len <= RZStringPool::kMaxLength && kind(buffer) == RZStringPool::kPrivate &&
            len + 1 < capacity(buffer)) {
            std::memmove(buffer, text, static_cast<size_t>(len) * sizeof(Unit));
            setLength(buffer, len);
            buffer[len] = 0;
            return buffer;
        }
        // The old buffer is released last because the text may lie inside it; the memmove above
        // allows for the same overlap.
        Unit* fresh = intern(text, len);
        release(buffer);
        return fresh;
    }

    // Grows in place or moves to a larger private buffer. An interned text is copied, because
    // other holders may share it. Null, empty and refused input leave the buffer as it was.
    Unit* append(Unit* buffer, const Unit* text, int32_t len) {
        if (!text) return buffer;
        if (len == -1) {
            size_t n = 0;
            while (text[n]) ++n;
            len = n > size_t(RZStringPool::kMaxLength) ? RZStringPool::kMaxLength + 1 : static_cast<int32_t>(n);
        }
        if (len < 0) {
            rzAssertFailed(kPoolSource, 171);
            return buffer;
        }
        if (len == 0) return buffer;
        int32_t old = length(buffer);
        int64_t total = int64_t(old) + len;
        if (total > RZStringPool::kMaxLength) {
            rzAssertFailed(kPoolSource, 179);
            return buffer;
        }
        int32_t newLen = static_cast<int32_t>(total);
        // A private buffer of 10 units (capacity 32) takes 20 more in place, as 31 < 32. With 21
        // more, 32 < 32 fails and a buffer of 64 is made.
        if (kind(buffer) == RZStringPool::kPrivate && newLen + 1 < capacity(buffer)) {
            std::memmove(buffer + old, text, static_cast<size_t>(len) * sizeof(Unit));
            setLength(buffer, newLen);
            buffer[newLen] = 0;
            return buffer;
        }
        Unit* fresh = make(nullptr, newLen, RZStringPool::kPrivate);
        if (old > 0) std::memcpy(fresh, buffer, static_cast<size_t>(old) * sizeof(Unit));
        // Copied before the release, since text may point into buffer when a string is appended to
        // itself.
        std::memcpy(fresh + old, text, static_cast<size_t>(len) * sizeof(Unit));
        release(buffer);
        return fresh;
    }

    // Gives up one hold. A private buffer is freed at once; an interned one loses a count and
    // stays in its table even at 0. The caller must not use the pointer afterwards in either case.
    void release(Unit* buffer) {
        if (!buffer || isEmptyText(buffer)) return;
        if (kind(buffer) != RZStringPool::kInterned) {
            freeBuffer(buffer);
            return;
        }
        int32_t len = length(buffer);
        if (len > m_limit) return;  // not one of ours
        Bucket<Unit>* bp = bucket(len, false);
        if (!bp) return;
        Bucket<Unit>& b = *bp;
        std::lock_guard<BucketLock> guard(b.lock);
        TextTable<Unit>* table = b.table;
        if (table) {
            auto it = table->find(buffer);
            // The search matches content, so the address must be compared as well: after clearAll
            // an equal text may have been interned anew while this buffer is an orphan.
            if (it != table->end() && it->first == buffer) {
                --it->second;
                return;
            }
        }
        auto orphan = b.orphans.find(buffer);
        if (orphan != b.orphans.end() && --orphan->second <= 0) {
            b.orphans.erase(orphan);
            freeBuffer(buffer);
        }
    }

    // Gives the caller a buffer it may write to. The shared empty string becomes a real buffer
    // too, with length 0 and room for 32 units.
    Unit* makePrivate(Unit* buffer) {
        if (kind(buffer) == RZStringPool::kPrivate) return buffer;
        Unit* fresh = make(buffer, length(buffer), RZStringPool::kPrivate);
        release(buffer);
        return fresh;
    }

    // Takes the length anew from the first zero unit, for callers that wrote into a private buffer
    // directly. Other kinds keep their stored length.
    static int32_t fixLength(Unit* buffer) {
        if (kind(buffer) != RZStringPool::kPrivate) return length(buffer);
        int32_t cap = capacity(buffer);
        int32_t n = 0;
        while (n < cap - 1 && buffer[n] != 0) ++n;
        buffer[n] = 0;
        setLength(buffer, n);
        return n;
    }

    int32_t useCount(const Unit* buffer) {
        if (kind(buffer) != RZStringPool::kInterned) return -1;
        int32_t len = length(buffer);
        if (len > m_limit) return -1;
        Bucket<Unit>* bp = bucket(len, false);
        if (!bp) return -1;
        Bucket<Unit>& b = *bp;
        std::lock_guard<BucketLock> guard(b.lock);
        if (TextTable<Unit>* table = b.table) {
            auto it = table->find(buffer);
            if (it != table->end() && it->first == buffer) return it->second;
        }
        auto orphan = b.orphans.find(buffer);
        return orphan != b.orphans.end() ? orphan->second : -1;
    }

    RZStringPool::BucketStats stats(int32_t len) {
        RZStringPool::BucketStats s;
        if (len < 0 || len > m_limit) return s;
        Bucket<Unit>* bp = bucket(len, false);
        if (!bp) return s;
        Bucket<Unit>& b = *bp;
        std::lock_guard<BucketLock> guard(b.lock);
        s.alloc = static_cast<int32_t>(b.alloc);
        s.hits = static_cast<int32_t>(b.hits);
        s.miss = static_cast<int32_t>(b.miss);
        return s;
    }

    void dumpStatistics(const char16_t* name) {
        for (int32_t len = 0; len <= m_limit; ++len) {
            if (!bucket(len, false)) {
                len |= kChunkSize - 1;  // a chunk never made: none of its lengths was used
                continue;
            }
            // stats has given the bucket lock back before the line is formatted, which matters
            // because the formatted string may itself be interned in this bucket.
            RZStringPool::BucketStats s = stats(len);
            if (s.alloc == 0) continue;
            rzStringTrace(RZString::fromFormat(u"%S : Size %ld, Hits %ld, Miss %ld, Alloc : %ld\n", name, len,
                                               s.hits, s.miss, s.alloc));
        }
    }

    // Empties the tables without invalidating texts in use: unused buffers are freed, the others
    // become orphans with their counts. Buckets are locked one at a time, so a text interned
    // meanwhile may remain.
    void clearAll() {
        for (int32_t len = 0; len <= m_limit; ++len) {
            Bucket<Unit>* bp = bucket(len, false);
            if (!bp) {
                len |= kChunkSize - 1;
                continue;
            }
            Bucket<Unit>& b = *bp;
            std::lock_guard<BucketLock> guard(b.lock);
            TextTable<Unit>*& table = b.table;
            if (!table) continue;
            for (auto& [text, count] : *table) {
                b.alloc -= static_cast<uint32_t>(len);
                if (count <= 0) freeBuffer(const_cast<Unit*>(text));
                else b.orphans[text] += count;
            }
            delete table;
            table = nullptr;
        }
    }

    // Frees the table buffers whose count is 0 and returns the units freed, not bytes or buffers.
    // If some bucket was slow it reports those buckets and a total, otherwise a single line when
    // something was freed.
    int32_t collect(const char16_t* heading) {
        auto ticks = g_ticks.load();
        std::vector<RZString> lines;
        lines.emplace_back(heading);
        int64_t start = ticks();
        int64_t freedAll = 0, visitedAll = 0, freedBytesAll = 0, visitedBytesAll = 0;
        int64_t unitsFreed = 0;
        bool anySlow = false;
        for (int32_t len = 0; len <= m_limit; ++len) {
            Bucket<Unit>* bp = bucket(len, false);
            if (!bp) {
                len |= kChunkSize - 1;
                continue;
            }
            int64_t freed = 0, visited = 0, freedBytes = 0, visitedBytes = 0, bucketMs = 0;
            bool slow = false;
            int64_t size = static_cast<int64_t>(RZStringPool::internedSize(len, sizeof(Unit)));
            {
                Bucket<Unit>& b = *bp;
                std::lock_guard<BucketLock> guard(b.lock);
                int64_t bucketStart = ticks();
                if (TextTable<Unit>* table = b.table) {
                    for (auto it = table->begin(); it != table->end();) {
                        ++visited;
                        visitedBytes += size;
                        if (it->second == 0) {
                            Unit* text = const_cast<Unit*>(it->first);
                            // erase returns the next entry, so the walk survives the removal. No
                            // thread can revive this text in between, as intern needs the same
                            // lock.
                            it = table->erase(it);
                            freeBuffer(text);
                            ++freed;
                            freedBytes += size;
                            unitsFreed += len;
                        } else {
                            ++it;
                        }
                        // The clock is read only at every hundredth entry, until the bucket proves
                        // slow. A bucket with fewer than 100 entries is never reported as slow,
                        // however long it took.
                        if (visited % 100 == 0 && !slow && ticks() - bucketStart >= 100) slow = true;
                    }
                }
                if (slow) bucketMs = ticks() - bucketStart;
            }
            freedAll += freed;
            visitedAll += visited;
            freedBytesAll += freedBytes;
            visitedBytesAll += visitedBytes;
            // Formatted outside the bucket lock: the line is a string of the pool itself.
            if (slow) {
                anySlow = true;
                lines.push_back(RZString::fromFormat(u"  %5d: %lld/%lld (%lld/%lld bytes) in %lldms", len,
                                                     (long long)freed, (long long)visited, (long long)freedBytes,
                                                     (long long)visitedBytes, (long long)bucketMs));
            }
        }
        if (anySlow) {
            for (const RZString& line : lines) rzStringInfo(0x40000495, 258, line);
            rzStringInfo(0x40000495, 258,
                         RZString::fromFormat(u"  Total: %lld/%lld (%lld/%lld bytes) in %lldms", (long long)freedAll,
                                              (long long)visitedAll, (long long)freedBytesAll,
                                              (long long)visitedBytesAll, (long long)(ticks() - start)));
        } else if (freedAll > 0) {
            rzStringInfo(0x40000495, 258,
                         RZString::fromFormat(u"%S %lldms", heading, (long long)(ticks() - start)));
        }
        return static_cast<int32_t>(unitsFreed > INT32_MAX ? INT32_MAX : unitsFreed);
    }

private:
    struct Chunk {
        Bucket<Unit> buckets[kChunkSize];
    };

    // The bucket of a length up to the limit; null when it was never needed and create is false.
    Bucket<Unit>* bucket(int32_t len, bool create) {
        std::atomic<Chunk*>& slot = m_chunks[static_cast<size_t>(len) >> kChunkBits];
        Chunk* chunk = slot.load(std::memory_order_acquire);
        if (!chunk) {
            if (!create) return nullptr;
            auto* fresh = new Chunk;
            // If another thread stored its chunk first, the exchange fails and loads that one into
            // chunk, and the unused fresh one is deleted. A stored chunk stays until the
            // destructor, so bucket pointers remain valid without a lock.
            if (slot.compare_exchange_strong(chunk, fresh, std::memory_order_acq_rel)) chunk = fresh;
            else delete fresh;
        }
        // Length 2500 is in chunk 2 (2500 >> 10), bucket 452 (2500 & 1023).
        return &chunk->buckets[len & (kChunkSize - 1)];
    }

    int32_t m_limit;
    size_t m_chunkCount;
    std::unique_ptr<std::atomic<Chunk*>[]> m_chunks;
};

}  // namespace rzstr_detail

using rzstr_detail::PoolHalf;

namespace {
std::atomic<RZStringPool*> g_instance{nullptr};
std::atomic<int32_t> g_once{0};
}  // namespace

// The first caller builds the pool; others that come meanwhile yield until it is stored. The
// release store pairs with the acquire loads, so they see it fully built.
RZStringPool* RZStringPool::instance() {
    RZStringPool* pool = g_instance.load(std::memory_order_acquire);
    if (pool) return pool;
    int32_t expected = 0;
    if (g_once.compare_exchange_strong(expected, 1)) {
        pool = new RZStringPool(limitFromEnvironment());
        g_instance.store(pool, std::memory_order_release);
        return pool;
    }
    while (!(pool = g_instance.load(std::memory_order_acquire))) sched_yield();
    return pool;
}

// Reads the longest length to intern. Anything after the digits is ignored: "+64k" gives 64, and
// "-5" gives 0. ZVR_STRING_POOL, when set, hides KTL_STRING_POOL even if it holds no number.
int32_t RZStringPool::limitFromEnvironment() {
    const char* value = std::getenv("ZVR_STRING_POOL");
    if (!value) value = std::getenv("KTL_STRING_POOL");
    if (!value) return 0;
    // atoi without the locale: blanks, a sign, digits; saturating.
    const char* p = value;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        if (v > kMaxLength) v = int64_t(kMaxLength) + 1;
    }
    if (negative) return 0;
    // No interned text can be longer than the header allows.
    return v > kMaxLength ? kMaxLength : static_cast<int32_t>(v);
}

// The halves are built from the clamped m_limit, so the class must declare it before them: members
// are initialised in the order of their declaration.
RZStringPool::RZStringPool(int32_t limit)
    : m_limit(limit < 0 ? 0 : (limit > kMaxLength ? kMaxLength : limit)),
      m_utf8(new PoolHalf<char>(m_limit)),
      m_ucs2(new PoolHalf<char16_t>(m_limit)) {}

RZStringPool::~RZStringPool() {
    delete m_utf8;
    delete m_ucs2;
}

char16_t* RZStringPool::emptyUcs2() { return g_empty; }
char* RZStringPool::emptyUtf8() { return reinterpret_cast<char*>(g_empty); }
bool RZStringPool::isSharedEmpty(const void* text) { return isEmptyText(text); }

char16_t* RZStringPool::internUcs2(const char16_t* text, int32_t length) { return m_ucs2->intern(text, length); }
char* RZStringPool::internUtf8(const char* text, int32_t length) { return m_utf8->intern(text, length); }

char16_t* RZStringPool::assignUcs2(char16_t* buffer, const char16_t* text, int32_t length) {
    return m_ucs2->assign(buffer, text, length);
}
char* RZStringPool::assignUtf8(char* buffer, const char* text, int32_t length) {
    return m_utf8->assign(buffer, text, length);
}

char16_t* RZStringPool::appendUcs2(char16_t* buffer, const char16_t* text, int32_t length) {
    return m_ucs2->append(buffer, text, length);
}
char* RZStringPool::appendUtf8(char* buffer, const char* text, int32_t length) {
    return m_utf8->append(buffer, text, length);
}

int32_t RZStringPool::lengthUcs2(const char16_t* buffer) { return PoolHalf<char16_t>::length(buffer); }
int32_t RZStringPool::lengthUtf8(const char* buffer) { return PoolHalf<char>::length(buffer); }
uint8_t RZStringPool::kindUcs2(const char16_t* buffer) { return PoolHalf<char16_t>::kind(buffer); }
uint8_t RZStringPool::kindUtf8(const char* buffer) { return PoolHalf<char>::kind(buffer); }

void RZStringPool::releaseUcs2(char16_t* buffer) { m_ucs2->release(buffer); }
void RZStringPool::releaseUtf8(char* buffer) { m_utf8->release(buffer); }

char16_t* RZStringPool::makePrivateUcs2(char16_t* buffer) { return m_ucs2->makePrivate(buffer); }
char* RZStringPool::makePrivateUtf8(char* buffer) { return m_utf8->makePrivate(buffer); }

int32_t RZStringPool::fixLengthUcs2(char16_t* buffer) { return PoolHalf<char16_t>::fixLength(buffer); }
int32_t RZStringPool::fixLengthUtf8(char* buffer) { return PoolHalf<char>::fixLength(buffer); }

size_t RZStringPool::internedSize(int32_t length, size_t unitSize) {
    return 4 + (static_cast<size_t>(length) + 1) * unitSize;
}
size_t RZStringPool::privateSize(int32_t length, size_t unitSize) {
    return 4 + static_cast<size_t>(privateCapacity(length)) * unitSize;
}
// Rounds up to a multiple of 32 and leaves at least one unit beyond the terminator: length 30
// gives 32, length 31 gives 64.
int32_t RZStringPool::privateCapacity(int32_t length) { return ((length + 1) / 32 + 1) * 32; }
int32_t RZStringPool::capacityUcs2(const char16_t* buffer) { return PoolHalf<char16_t>::capacity(buffer); }
int32_t RZStringPool::capacityUtf8(const char* buffer) { return PoolHalf<char>::capacity(buffer); }
// The narrow version serves both widths, since the header is found by bytes. No terminator is
// written and no capacity checked: both are the caller's part.
void RZStringPool::setLength(void* text, int32_t length) {
    if (isEmptyText(text)) return;
    PoolHalf<char>::setLength(static_cast<char*>(text), length);
}
// The kind decides how release treats the buffer. One that its table still lists must not be
// marked private: release would free it and leave the table with a dangling key.
void RZStringPool::setKind(void* text, uint8_t kind) {
    if (isEmptyText(text)) return;
    headerOf(text)[3] = kind;
}
uint8_t* RZStringPool::headerOf(const void* text) {
    return reinterpret_cast<uint8_t*>(const_cast<void*>(text)) - 4;
}
void RZStringPool::freeBuffer(void* text) {
    if (!text || isEmptyText(text)) return;
    delete[] headerOf(text);
}

int32_t RZStringPool::useCountUcs2(const char16_t* buffer) { return m_ucs2->useCount(buffer); }
int32_t RZStringPool::useCountUtf8(const char* buffer) { return m_utf8->useCount(buffer); }
RZStringPool::BucketStats RZStringPool::statsUcs2(int32_t length) { return m_ucs2->stats(length); }
RZStringPool::BucketStats RZStringPool::statsUtf8(int32_t length) { return m_utf8->stats(length); }

// Lets one collection run at a time: a caller that finds another running returns 0 at once and
// does not wait.
int32_t RZStringPool::collectGarbage() {
    if (m_collecting.fetch_add(1) != 0) {
        m_collecting.fetch_sub(1);
        return 0;
    }
    int64_t freed = 0;
    // Without the handler a throw would leave the counter raised, and every later call would
    // return 0.
    try {
        freed += m_utf8->collect(u"String Pool GC(UTF-8):");
        freed += m_ucs2->collect(u"String Pool GC(UCS-2):");
    } catch (...) {
        m_collecting.fetch_sub(1);
        throw;
    }
    m_collecting.fetch_sub(1);
    return static_cast<int32_t>(freed > INT32_MAX ? INT32_MAX : freed);
}

int32_t RZStringPool::collectGarbageNow() { return instance()->collectGarbage(); }

void RZStringPool::dumpStatistics() {
    if (rzStringLogLevel() != 4) return;
    m_ucs2->dumpStatistics(u"Unicode");
    m_utf8->dumpStatistics(u"UTF-8");
}

void RZStringPool::clearAll() {
    m_utf8->clearAll();
    m_ucs2->clearAll();
}

// Reads the pointer and does not call instance(), so a pool that was never used is not built just
// to be emptied.
void RZStringPool::releaseAll() {
    if (RZStringPool* pool = g_instance.load(std::memory_order_acquire)) pool->clearAll();
}

// Null restores the default clock. A collection already running keeps the source it began with, so
// its times stay comparable.
void RZStringPool::setTickSource(TickSource source) { g_ticks.store(source ? source : &defaultTicks); }
