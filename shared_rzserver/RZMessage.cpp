#include "RZMessage.h"

#include <atomic>
#include <cstring>
#include <new>

#include "RZDiagnosticLogger.h"
#include "RZProcess.h"

template class RZPool<RZMessage>;
template class RZPoolCache<RZMessage>;

namespace {
const char kSource[] = "..\\..\\..\\shared_rzserver\\rzmessage.cpp";
std::atomic<RZMessagePool*> g_messagePool{nullptr};
std::atomic<RZPool<RZMemory>*> g_memoryPool{nullptr};

void debugLine(const char16_t* line) {
    if (DiagnosticLogger::getLevel() == 4) DiagnosticLogger::getLogger()->print(line);
}

uint32_t readU32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
}  // namespace

RZMessagePool* RZMessage::processPool() { return g_messagePool.load(); }
void RZMessage::setProcessPool(RZMessagePool* pool) { g_messagePool.store(pool); }
RZPool<RZMemory>* RZMessage::processMemoryPool() { return g_memoryPool.load(); }
void RZMessage::setProcessMemoryPool(RZPool<RZMemory>* pool) { g_memoryPool.store(pool); }

RZMessage* RZMessage::make(uint32_t capacity) {
    if (RZMessagePool* pool = processPool()) return pool->allocate(capacity);
    return new RZMessage(capacity, nullptr);
}

RZMessage::RZMessage(uint32_t capacity, RZMessagePool* pool) : m_pPool(pool) {
    reset(capacity);
    if (pool) addRef();
}

RZMessage::~RZMessage() = default;

void RZMessage::reset(uint32_t capacity) {
    uint32_t rounded = roundCapacity(capacity);
    payload = RZMemoryPtr(rounded, processMemoryPool());
    payload->setDataLength(0);
    payload->setAuxCount(0);
    m_nCapacity = rounded;
    std::memset(header, 0, sizeof header);
    filterFlag = 0;
    time.value = 0;
    time.flag = 0;
    time.noTime = 0;
}

void RZMessage::resetForReuse(uint32_t capacity) {
    setPoolLink(nullptr);
    reset(capacity);
}

int32_t RZMessage::release() {
    // Only the thread whose decrement leaves exactly 1 recycles, so the message goes back once.
    int32_t n = RZObject::release();
    if (n == 1 && m_pPool) {
        // The pool sizes the message by the capacity it had, not by the released payload.
        if (payload) m_nCapacity = payload->getCapacity();
        payload = nullptr;
        extraRef2 = nullptr;
        extraRef1 = nullptr;
        userFlag = 0;
        ++m_nRecycleCount;
        m_pPool->release(this);
    }
    return n;
}

int RZMessage::getMediaKind() const {
    switch (getType()) {
        case 8: return 0;
        case 9: return 1;
        case 16:
        case 19: return 3;
        default: return 2;
    }
}

uint16_t RZMessage::getUserControlType() const {
    if (getPayloadLength() < 2 || getSize() < 2) return 0;
    const uint8_t* p = getPayloadData();
    return uint16_t(p[0] << 8 | p[1]);
}

void RZMessage::setPayloadLength(uint32_t n) {
    if (payload) payload->setDataLength(int32_t(n));
}

bool RZMessage::setSizeField(uint32_t n) {
    if (!Message::setSize(n)) return false;
    setPayloadLength(n);
    return true;
}

bool RZMessage::reserve(uint32_t n) {
    uint32_t rounded = roundCapacity(n);
    if (n > kMaxSize) return false;
    if (!payload) {
        try {
            payload = RZMemoryPtr(rounded, processMemoryPool());
        } catch (...) {
            return false;
        }
        payload->setDataLength(0);
    } else if (payload->getCapacity() < rounded && !payload->resize(rounded)) {
        return false;
    }
    m_nCapacity = payload->getCapacity();
    return true;
}

bool RZMessage::setSize(uint32_t n) {
    if (n > kMaxSize) {
        rzAssertFailed(kSource, 211);
        return false;
    }
    if (getCapacity() < n || !payload) {
        if (!reserve(n)) {
            debugLine(u"*** RZMessage::setSize() failed");
            return false;
        }
    }
    return setSizeField(n);
}

bool RZMessage::grow(uint32_t n, const char16_t* failure) {
    uint64_t size = uint64_t(getSize()) + n;
    if (size > kMaxSize || !setSize(uint32_t(size))) {
        debugLine(failure);
        return false;
    }
    return true;
}

bool RZMessage::write(const void* bytes, uint32_t length) {
    uint32_t old = getSize();
    if (!grow(length, u"*** RZMessage::write() failed")) return false;
    if (length) std::memcpy(getPayloadData() + old, bytes, length);
    return true;
}

bool RZMessage::writeU8(uint8_t v) { return write(&v, 1); }
bool RZMessage::writeU16(uint16_t v) {
    uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    return write(b, 2);
}
bool RZMessage::writeU32(uint32_t v) {
    uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    return write(b, 4);
}
bool RZMessage::writeU64(uint64_t v) { return writeU32(uint32_t(v >> 32)) && writeU32(uint32_t(v)); }

bool RZMessage::writeString(const RZString& text) {
    RZMBString utf8 = text.toUtf8();
    uint32_t n = uint32_t(utf8.length());
    return writeU32(n) && write(utf8.c_str(), n);
}

bool RZMessage::writeBuffer(const RZBuffer& buffer) {
    uint32_t n = buffer.getReadable();
    return writeU32(n) && write(buffer.getData() + buffer.getReadPosition(), n);
}

RZString RZMessage::readString(const uint8_t*& cursor, const uint8_t* end) {
    if (!cursor || end < cursor || end - cursor < 4) return RZString();
    uint32_t n = readU32(cursor);
    if (n > 0x1000000 || uint64_t(end - cursor - 4) < n) return RZString();
    const char* text = reinterpret_cast<const char*>(cursor + 4);
    cursor += 4 + n;
    return RZString(text, int32_t(n));
}

RZBuffer RZMessage::readBuffer(const uint8_t*& cursor, const uint8_t* end) {
    if (!cursor || end < cursor || end - cursor < 4) return RZBuffer();
    uint32_t n = readU32(cursor);
    if (uint64_t(end - cursor - 4) < n) return RZBuffer();
    cursor += 4;
    if (n == 0) return RZBuffer();
    RZBuffer buffer(n);
    buffer.append(cursor, n);
    cursor += n;
    return buffer;
}

RZMessagePtr RZMessage::clone(bool deep) const {
    uint32_t capacity = payload ? payload->getCapacity() : 0;
    RZMessage* m = m_pPool ? m_pPool->allocate(capacity) : make(capacity);
    RZMessagePtr copy(m);
    std::memcpy(copy->header, header, sizeof header);
    copy->userFlag = userFlag;
    copy->filterFlag = filterFlag;
    copy->time = time;
    if (!deep) {
        copy->payload = payload;
        copy->m_nCapacity = getCapacity();
        return copy;
    }
    uint32_t size = getSize();
    uint32_t length = getPayloadLength();
    try {
        copy->payload = RZMemoryPtr(roundCapacity(size), processMemoryPool());
    } catch (...) {
        return RZMessagePtr(nullptr);
    }
    if (!copy->payload || copy->payload->getCapacity() < size) return RZMessagePtr(nullptr);
    // Only the bytes the source really holds are copied.
    uint32_t n = size < length ? size : length;
    if (n) std::memcpy(copy->payload->getData(), getPayloadData(), n);
    copy->payload->setDataLength(int32_t(length < copy->payload->getCapacity() ? length : n));
    copy->m_nCapacity = copy->payload->getCapacity();
    return copy;
}

RZMessagePayloadView RZMessage::payloadView() const {
    RZMessagePayloadView view{header[0], {header[1], header[2], header[3]}, getPayloadData()};
    view.dataLength = getPayloadLength();
    return view;
}
