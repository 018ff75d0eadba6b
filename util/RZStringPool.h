// The process-wide owner of every string buffer.
//
// A buffer is an array that starts with a 4-byte header and continues with the text and a zero
// terminator; strings point at the text, so the header sits just in front of it:
//   text[-4..-2]  length in units, 24 bits, most significant byte first
//   text[-1]      kind: 0 interned (shared, never written), 1 private (owned by one string)
// The shared empty string has no header: it is recognised by its address, reads as length 0 and
// kind 3, and releasing it does nothing.
//
// Texts up to the pool limit N (from ZVR_STRING_POOL, else KTL_STRING_POOL; built-in 0) are
// interned: one buffer per distinct text, counted by uses, freed only by a collection. Longer
// texts get private buffers. The pool has a UCS-2 half (char16_t units) and a UTF-8 half (bytes).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace rzstr_detail {
template <typename Unit>
class PoolHalf;
}

class RZStringPool {
public:
    // Largest length the header can carry.
    static constexpr int32_t kMaxLength = 0xFFFFFF;
    static constexpr uint8_t kInterned = 0;
    static constexpr uint8_t kPrivate = 1;
    static constexpr uint8_t kEmptyKind = 3;

    // The pool of the process: made on first use, never destroyed.
    static RZStringPool* instance();

    // A pool of its own with the given limit (negative: 0). The strings always use instance();
    // a separate pool is for tests.
    explicit RZStringPool(int32_t limit);
    ~RZStringPool();
    RZStringPool(const RZStringPool&) = delete;
    RZStringPool& operator=(const RZStringPool&) = delete;

    // The shared empty string (valid as an empty text of both kinds).
    static char16_t* emptyUcs2();
    static char* emptyUtf8();
    static bool isSharedEmpty(const void* text);

    // The limit N read from the environment (what instance() was built with).
    int32_t limit() const { return m_limit; }
    // The limit the environment gives, read now: ZVR_STRING_POOL, or when that is not set
    // KTL_STRING_POOL, through atoi; negative or unset gives 0.
    static int32_t limitFromEnvironment();

    // length -1 means up to the terminator. A null text or length 0 gives the shared empty
    // string. A length the header cannot hold is refused: assertion, shared empty string.
    char16_t* internUcs2(const char16_t* text, int32_t length);
    char* internUtf8(const char* text, int32_t length);

    // Replace the text of a buffer: in place when it is private and fits, else through intern
    // (the old buffer is released afterwards, so text may lie inside it).
    char16_t* assignUcs2(char16_t* buffer, const char16_t* text, int32_t length);
    char* assignUtf8(char* buffer, const char* text, int32_t length);

    // Append units; the result is private unless nothing changes. A result the header cannot
    // hold is refused: assertion, the buffer is returned unchanged.
    char16_t* appendUcs2(char16_t* buffer, const char16_t* text, int32_t length);
    char* appendUtf8(char* buffer, const char* text, int32_t length);

    static int32_t lengthUcs2(const char16_t* buffer);
    static int32_t lengthUtf8(const char* buffer);
    static uint8_t kindUcs2(const char16_t* buffer);
    static uint8_t kindUtf8(const char* buffer);

    void releaseUcs2(char16_t* buffer);
    void releaseUtf8(char* buffer);

    // A private buffer with the same text (the buffer itself when it is already private).
    char16_t* makePrivateUcs2(char16_t* buffer);
    char* makePrivateUtf8(char* buffer);

    // For a private buffer: the stored length becomes the position of the first zero unit.
    static int32_t fixLengthUcs2(char16_t* buffer);
    static int32_t fixLengthUtf8(char* buffer);

    // Buffer arithmetic (sizes in bytes, capacities in units including the terminator).
    static size_t internedSize(int32_t length, size_t unitSize);
    static size_t privateSize(int32_t length, size_t unitSize);
    static int32_t privateCapacity(int32_t length);
    static int32_t capacityUcs2(const char16_t* buffer);
    static int32_t capacityUtf8(const char* buffer);
    static void setLength(void* text, int32_t length);
    static void setKind(void* text, uint8_t kind);
    static uint8_t* headerOf(const void* text);
    static void freeBuffer(void* text);

    // Use count of the interned entry holding this buffer (-1 when it is not in a table).
    int32_t useCountUcs2(const char16_t* buffer);
    int32_t useCountUtf8(const char* buffer);

    struct BucketStats {
        int32_t alloc = 0;
        int32_t hits = 0;
        int32_t miss = 0;
    };
    // Counters of the bucket for a length (all 0 beyond the limit).
    BucketStats statsUcs2(int32_t length);
    BucketStats statsUtf8(int32_t length);

    // Frees interned texts nobody uses; returns the units freed. 0 at once when another
    // collection is running.
    int32_t collectGarbage();
    static int32_t collectGarbageNow();

    // At log level 4, one trace line per bucket with a non-zero Alloc.
    void dumpStatistics();

    // Empties every table: unused buffers are freed, buffers still in use stay valid and are
    // freed when their last string lets go of them.
    void clearAll();
    static void releaseAll();

    // Millisecond tick source of the collection's timing (RZTime::tickMs unless replaced).
    using TickSource = int64_t (*)();
    static void setTickSource(TickSource source);

private:
    int32_t m_limit;
    rzstr_detail::PoolHalf<char>* m_utf8;
    rzstr_detail::PoolHalf<char16_t>* m_ucs2;
    std::atomic<int32_t> m_collecting{0};
};
