#include "ktlmessage.h"

#include <atomic>
#include <memory>

#include "RZMutex.h"
#include "RZProcess.h"

namespace ktl {

namespace {
const char kHeaderSource[] = "..\\..\\..\\server\\compositemessage.h";

RZThreadOnlyMutex* messageLocks() {
    // Made on first use and kept to exit: messages built during static construction find them.
    static std::unique_ptr<RZThreadOnlyMutex[]> locks(new RZThreadOnlyMutex[SingleMessage::kLockCount]);
    return locks.get();
}
// Relaxed: only the round robin matters, not which message gets which lock.
std::atomic<uint32_t> lockCounter{0};
}  // namespace

uint64_t MessageTypeCounts::increment(uint8_t type) {
    unsigned index = type & 0xBF;
    if (index >= kTypes) return 0;
    return ++m_counts[index];
}

uint64_t MessageTypeCounts::total() const {
    uint64_t sum = 0;
    for (uint64_t c : m_counts) sum += c;
    return sum;
}

void MessageTypeCounts::add(const MessageTypeCounts& other) {
    for (unsigned i = 0; i < kTypes; ++i) m_counts[i] += other.m_counts[i];
}

void Message::setTime(const MessageTime& t) {
    time = t;
    setTimestamp(header, uint32_t(uint64_t(t.value)));
}

void Message::takeFilterFlag() {
    filterFlag = (header[0] & 0x20) ? 1 : 0;
    header[0] &= uint8_t(~0x20);
}

bool Message::setSize(uint8_t* h, uint32_t n) {
    if (n > kMaxSize) {
        rzAssertFailed(kHeaderSource, 252);
        return false;
    }
    h[1] = uint8_t(n >> 16);
    h[2] = uint8_t(n >> 8);
    h[3] = uint8_t(n);
    return true;
}

void Message::setTimestamp(uint8_t* h, uint32_t t) {
    h[4] = uint8_t(t >> 16);
    h[5] = uint8_t(t >> 8);
    h[6] = uint8_t(t);
    h[7] = uint8_t(t >> 24);
}

uint8_t Message::getCodecId(const uint8_t* h, uint8_t first) {
    switch (getType(h)) {
        case 8:
            return getSize(h) == 0 ? 0 : uint8_t(first & 0xF0);
        case 9:
            return uint8_t(first & 0x0F);
        default:
            return 0;
    }
}

uint32_t Message::getPayloadLength() const {
    if (!payload) return 0;
    int32_t n = payload->getDataLength();
    return n < 0 ? 0 : uint32_t(n);
}

bool Message::firstPayloadByte(uint8_t& out) const {
    if (getSize() == 0 || getPayloadLength() == 0 || !getPayloadData()) return false;
    out = getPayloadData()[0];
    return true;
}

uint8_t Message::getCodecId() const {
    uint8_t first;
    return firstPayloadByte(first) ? getCodecId(header, first) : 0;
}

unsigned SingleMessage::nextLockIndex() { return lockCounter.load(std::memory_order_relaxed) % kLockCount; }

SingleMessage::SingleMessage()
    : lock(&messageLocks()[lockCounter.fetch_add(1, std::memory_order_relaxed) % kLockCount]) {}

SingleMessage::~SingleMessage() {
    extraRef2 = nullptr;
    extraRef1 = nullptr;
    payload = nullptr;
}

int SingleMessage::videoFrameType() const {
    uint8_t first;
    if (getType() != 9 || !firstPayloadByte(first)) return -1;
    return first & 0xF0;
}

bool SingleMessage::isKeyFrame() const { return videoFrameType() == 0x10; }
bool SingleMessage::isDisposableFrame() const { return videoFrameType() == 0x30; }
bool SingleMessage::isNotVideoPicture() const { return getType() != 9 || videoFrameType() == 0x50; }

}  // namespace ktl
