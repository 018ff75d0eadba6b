#include "RZShrMem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "DiagnosticMessage.h"
#include "RZDiagnosticLogger.h"
#include "platform/RZNamedLock.h"

namespace {

constexpr const char* kSource = "..\\..\\..\\util\\RZShrMem";
constexpr int32_t kCategory = 258;
constexpr int32_t kNearlyFullId = static_cast<int32_t>(0x800004CB);
constexpr int32_t kOpenFailedId = static_cast<int32_t>(0xC00004CD);
constexpr int32_t kMapFailedId = static_cast<int32_t>(0xC00004CE);

// Heap header fields (offsets from the base).
constexpr uint64_t kInitialised = 0;
constexpr uint64_t kUsed = 4;
constexpr uint64_t kAllBlocks = 8;
constexpr uint64_t kFreeHeads = 24;
constexpr uint64_t kHighestHead = 312;
constexpr uint64_t kHeaderArea = 320;
// Block fields (offsets from the block).
constexpr uint64_t kFreeLinks = 16;
constexpr uint64_t kTag = 32;
constexpr uint64_t kBlockSize = 36;

constexpr uint32_t kClassBounds[RZShrMem::kClassCount - 1] = {
    0, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536, 131072, 262144, 524288, 1048576, 2097152};

uint64_t classOf(uint64_t size) {
    for (uint64_t i = 0; i < RZShrMem::kClassCount - 1; ++i)
        if (kClassBounds[i] >= size) return i;
    return RZShrMem::kClassCount - 1;
}

uint64_t freeHead(uint64_t cls) { return kFreeHeads + 16 * cls; }
constexpr uint64_t kLastFreeHead = kFreeHeads + 16 * (RZShrMem::kClassCount - 1);

uint64_t alignUp4(uint64_t v) { return (v + 3) & ~uint64_t{3}; }

int flockRetry(int fd, int operation) {
    int r;
    do {
        r = flock(fd, operation);
    } while (r != 0 && errno == EINTR);
    return r;
}

}  // namespace

RZShrMem::RZShrMem(const RZString& name, uint32_t headerLength, uint32_t size, bool create)
    : m_name(name), m_mutex((name + u"_shm_mtx").c_str()) {
    if (create) this->create(headerLength, size);
}

RZShrMem::~RZShrMem() {
    if (m_base) munmap(m_base, m_size);
    if (m_section >= 0) close(m_section);
    leave();
}

// Under the heap's mutex, so no creator looks at the liveness file meanwhile: the last user
// removes the section and its liveness file.
void RZShrMem::leave() {
    if (m_liveness < 0) return;
    m_mutex.lock();
    releaseLiveness();
    m_mutex.unlock();
}

void RZShrMem::releaseLiveness() {
    flockRetry(m_liveness, LOCK_UN);
    if (flockRetry(m_liveness, LOCK_EX | LOCK_NB) == 0) {
        shm_unlink(m_objectName.c_str());
        ::unlink(m_livenessPath.c_str());
    }
    close(m_liveness);
    m_liveness = -1;
}

bool RZShrMem::create(uint32_t headerLength, uint32_t size) {
    if (m_created) return true;
    if (size == 0) rzAssertFailed(kSource, 146);
    if (!m_mutex.lock()) {
        // Without the mutex two processes could both write the header.
        m_mutex.unlock();
        return false;
    }
    bool ok = openSection(headerLength, size);
    m_mutex.unlock();
    return ok;
}

void RZShrMem::fail(int32_t messageId) {
    DiagnosticLogger::getLogger()->log(
        ErrorMessage(kCategory, messageId, RZString::fromUInt(static_cast<uint32_t>(getpid())), m_name));
    m_mutex.unlock();
    // Other threads may hold locks: end at once, as the process would be ended from outside.
    std::fflush(nullptr);
    _exit(100);
}

bool RZShrMem::openSection(uint32_t headerLength, uint32_t size) {
    std::u16string key(m_name.c_str(), static_cast<size_t>(m_name.length()));
    key += u"_shm_mem";
    std::string object = rzplatform::NamedLock::objectNameFor(key);
    std::string dir = rzplatform::NamedLock::lockDirectory();
    if (dir.empty()) fail(kOpenFailedId);
    m_objectName = "/zel-" + std::to_string(static_cast<unsigned long>(geteuid())) + "-" + object;
    m_livenessPath = dir + "/" + object + ".live";

    int live = ::open(m_livenessPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (live < 0) fail(kOpenFailedId);
    // Nobody holds the liveness file: what is left of the name belongs to users that died.
    if (flockRetry(live, LOCK_EX | LOCK_NB) == 0) {
        shm_unlink(m_objectName.c_str());
        flockRetry(live, LOCK_UN);
    }
    if (flockRetry(live, LOCK_SH) != 0) fail(kOpenFailedId);
    m_liveness = live;

    int fd = shm_open(m_objectName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    bool first = fd >= 0;
    if (!first) {
        if (errno != EEXIST) fail(kOpenFailedId);
        fd = shm_open(m_objectName.c_str(), O_RDWR, 0);
        if (fd < 0) fail(kOpenFailedId);
    }
    uint64_t mapSize = size;
    if (first) {
        if (uint64_t{size} < uint64_t{kHeapHeaderSize} + headerLength) {
            // The headers would not fit: nothing is made.
            rzAssertFailed(kSource, 160);
            close(fd);
            releaseLiveness();
            return false;
        }
        if (ftruncate(fd, size) != 0) {
            shm_unlink(m_objectName.c_str());
            fail(kOpenFailedId);
        }
    } else {
        struct stat st;
        if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kHeapHeaderSize) ||
            st.st_size > static_cast<off_t>(UINT32_MAX))
            fail(kMapFailedId);
        mapSize = static_cast<uint64_t>(st.st_size);
    }
    void* base = mmap(nullptr, mapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        if (first) shm_unlink(m_objectName.c_str());
        fail(kMapFailedId);
    }
    m_base = static_cast<uint8_t*>(base);
    m_size = static_cast<uint32_t>(mapSize);
    m_section = fd;
    if (first) initHeader(headerLength);
    m_created = true;
    m_firstCreator = first;
    return true;
}

void RZShrMem::initHeader(uint32_t headerLength) {
    m_base[kInitialised] = 1;
    store32(kUsed, kHeapHeaderSize);
    store64(kAllBlocks, kAllBlocks);
    store64(kAllBlocks + 8, kAllBlocks);
    for (uint64_t i = 0; i < kClassCount; ++i) {
        store64(freeHead(i), freeHead(i));
        store64(freeHead(i) + 8, freeHead(i));
    }
    store64(kHighestHead, kFreeHeads);
    store64(kHeaderArea, kHeapHeaderSize);
    std::memset(m_base + kHeapHeaderSize, 0, headerLength);
    store32(kUsed, kHeapHeaderSize + headerLength);
}

// Fields of the section are read and written bytewise: blocks are only 4-byte aligned.
uint64_t RZShrMem::load64(uint64_t at) const {
    uint64_t v;
    std::memcpy(&v, m_base + at, sizeof v);
    return v;
}
void RZShrMem::store64(uint64_t at, uint64_t value) { std::memcpy(m_base + at, &value, sizeof value); }
uint32_t RZShrMem::load32(uint64_t at) const {
    uint32_t v;
    std::memcpy(&v, m_base + at, sizeof v);
    return v;
}
void RZShrMem::store32(uint64_t at, uint32_t value) { std::memcpy(m_base + at, &value, sizeof value); }

void RZShrMem::linkAfter(uint64_t at, uint64_t node) {
    uint64_t next = load64(at);
    store64(node, next);
    store64(node + 8, at);
    store64(next + 8, node);
    store64(at, node);
}

void RZShrMem::unlink(uint64_t node) {
    uint64_t next = load64(node);
    uint64_t prev = load64(node + 8);
    store64(prev, next);
    store64(next + 8, prev);
}

void RZShrMem::pushFree(uint64_t block) {
    uint64_t head = freeHead(classOf(load32(block + kBlockSize)));
    linkAfter(head, block + kFreeLinks);
    if (head > load64(kHighestHead)) store64(kHighestHead, head);
}

bool RZShrMem::moveTop(uint64_t end) {
    if (end >= m_size) return false;
    uint64_t used = load32(kUsed);
    // Logged once per crossing of the 90 % mark, by whichever process crosses it.
    uint64_t mark = uint64_t{m_size} * 9;
    if (m_warn && end * 10 > mark && used * 10 <= mark)
        DiagnosticLogger::getLogger()->log(WarningMessage(kCategory, kNearlyFullId, m_name));
    store32(kUsed, static_cast<uint32_t>(end));
    return true;
}

void* RZShrMem::allocate(uint32_t n) {
    // A request larger than the section cannot be met; rounding it must not wrap.
    if (!m_base || n > m_size) return nullptr;
    uint64_t need = alignUp4(n) + kBlockHeadSize;
    uint64_t block = 0;
    uint64_t highest = std::min(load64(kHighestHead), kLastFreeHead);
    for (uint64_t head = freeHead(classOf(need)); head <= highest && block == 0; head += 16) {
        for (uint64_t node = load64(head); node != head; node = load64(node)) {
            uint64_t candidate = node - kFreeLinks;
            uint64_t size = load32(candidate + kBlockSize);
            if (size < need) continue;
            unlink(node);
            if (size - need > kBlockHeadSize) {
                uint64_t rest = candidate + need;
                store32(rest + kBlockSize, static_cast<uint32_t>(size - need));
                store32(rest + kTag, kTagFree);
                linkAfter(candidate, rest);
                pushFree(rest);
                store32(candidate + kBlockSize, static_cast<uint32_t>(need));
            }
            block = candidate;
            break;
        }
    }
    if (block == 0) {
        uint64_t start = alignUp4(load32(kUsed));
        if (!moveTop(start + need)) return nullptr;
        block = start;
        store32(block + kBlockSize, static_cast<uint32_t>(need));
        linkAfter(load64(kAllBlocks + 8), block);
    }
    store32(block + kTag, kTagInUse);
    return m_base + block + kBlockHeadSize;
}

void RZShrMem::free(void* pointer) {
    if (!pointer || !m_base) return;
    auto at = reinterpret_cast<uintptr_t>(pointer);
    auto base = reinterpret_cast<uintptr_t>(m_base);
    if (at < base + alignUp4(kHeapHeaderSize) + kBlockHeadSize || at >= base + m_size) {
        rzAssertFailed(kSource, 260);
        return;
    }
    // Blocks beyond the top went back to it; free and merged blocks (tag 0) are in no list to
    // be relinked. Only a block in use is freed. A block in use ends at or below the top, so its
    // data may start right at the top (a 0-byte block).
    uint64_t block = at - base - kBlockHeadSize;
    if (block + kBlockHeadSize > load32(kUsed)) return;
    if (load32(block + kTag) != kTagInUse) return;

    uint64_t prev = load64(block + 8);
    if (prev != kAllBlocks && load32(prev + kTag) == kTagFree && prev + load32(prev + kBlockSize) == block) {
        unlink(prev + kFreeLinks);
        unlink(block);
        store32(prev + kBlockSize, load32(prev + kBlockSize) + load32(block + kBlockSize));
        store32(block + kTag, 0);
        block = prev;
    }
    uint64_t next = load64(block);
    uint64_t size = load32(block + kBlockSize);
    if (next != kAllBlocks && load32(next + kTag) == kTagFree && block + size == next) {
        unlink(next + kFreeLinks);
        unlink(next);
        store32(block + kBlockSize, static_cast<uint32_t>(size + load32(next + kBlockSize)));
        store32(next + kTag, 0);
    }
    store32(block + kTag, kTagFree);
    pushFree(block);

    uint64_t last = load64(kAllBlocks + 8);
    if (last != kAllBlocks && load32(last + kTag) == kTagFree &&
        last + load32(last + kBlockSize) == load32(kUsed)) {
        unlink(last + kFreeLinks);
        unlink(last);
        store32(last + kTag, 0);
        store32(kUsed, static_cast<uint32_t>(last));
    }
}

void* RZShrMem::toPointer(uint64_t offset) const {
    if (!m_base || offset >= m_size) {
        rzAssertFailed(kSource, 300);
        return nullptr;
    }
    return m_base + offset;
}

void* RZShrMem::toPointerOrNull(uint64_t offset) const { return offset == 0 ? nullptr : toPointer(offset); }

uint64_t RZShrMem::toOffset(const void* pointer) const {
    auto* p = static_cast<const uint8_t*>(pointer);
    if (!m_base || p < m_base) {
        rzAssertFailed(kSource, 316);
        return 0;
    }
    return static_cast<uint64_t>(p - m_base);
}

void* RZShrMem::top() const { return m_base ? m_base + load32(kUsed) : nullptr; }

double RZShrMem::usage() const { return m_base ? static_cast<double>(load32(kUsed)) / m_size : 0.0; }

void* RZShrMem::headerArea() const { return m_base ? toPointer(load64(kHeaderArea)) : nullptr; }
