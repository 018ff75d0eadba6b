/*
 * Turns the raw bytes of a client message into a method call, and the answer to that call into a
 * printable reply line. readClientMessage checks and dumps the bytes and extracts the call;
 * expectMessageReply stores the transaction id and encoding under the call id; messageReplyLine
 * takes them out again to build the reply. The entries in g_pending are shared under g_mutex, and
 * an entry must be there before its call can be answered.
 */
#include "CoreMessages.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "RZCommand.h"
#include "RZMessage.h"

namespace zelcore {

namespace {

struct Pending {
    double transactionId = 0;
    int encoding = 0;
};

std::mutex g_mutex;
std::map<int32_t, Pending> g_pending;
// g_pending's size, read without the lock: every answer of every application asks, and only calls
// that came as client messages are in the map (registered before their call is queued).
std::atomic<size_t> g_pendingCount{0};

// Made on first use, once even if threads race for it, and set as the process pool at that moment.
RZMessagePool* pool() {
    static RZMessagePool* made = [] {
        RZPoolSettings s;
        s.threadSlot = 4;  // the memory pools' slot (3) stays theirs
        s.blockLimit = 64 * 1024;
        auto* p = new RZMessagePool(s);  // never freed: messages may outlive any owner
        RZMessage::setProcessPool(p);
        return p;
    }();
    return made;
}

std::string hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// Needs at least a full header, since a shorter input would wrap the unsigned subtraction. The
// copied header already carries a payload size, so that field is set to 0 before the payload is
// written. Returns null when the write fails.
RZMessagePtr messageOf(const std::vector<uint8_t>& bytes) {
    RZMessagePtr m(pool()->allocate(uint32_t(bytes.size() - RZMessage::kHeaderSize)));
    std::memcpy(m->header, bytes.data(), RZMessage::kHeaderSize);
    m->setSizeField(0);
    uint32_t n = uint32_t(bytes.size() - RZMessage::kHeaderSize);
    if (n && !m->write(bytes.data() + RZMessage::kHeaderSize, n)) return RZMessagePtr(nullptr);
    m->setTime(ktl::MessageTime{int64_t(m->getTimestamp()), 1000, 0, 0});
    return m;
}

}  // namespace

void installMessagePool() { pool(); }

std::string messagePoolLine() {
    RZPoolSnapshot s = pool()->getSnapshot();
    if (RZPoolCache<RZMessage>* cache = pool()->getThreadCache()) s.cacheStats.add(cache->getStats());
    return "made=" + std::to_string(s.made + s.cacheStats.made) + " free=" + std::to_string(s.freeCount) +
           " cached=" + std::to_string(s.cacheStats.cached);
}

// False means malformed bytes, with error set and out untouched: a header declaring 20 payload
// bytes with 15 following is refused. True alone does not mean a call. Other message types, a
// nonzero code, a name that is no string or arguments that cannot be written leave only the dump,
// and isCall is not set.
bool readClientMessage(const std::vector<uint8_t>& bytes, CoreMessageCall& out, std::string& error) {
    if (bytes.size() < RZMessage::kHeaderSize) {
        error = "a message starts with its 11-byte header";
        return false;
    }
    const uint32_t declared = ktl::Message::getSize(bytes.data());
    const size_t present = bytes.size() - RZMessage::kHeaderSize;
    if (declared != present) {
        error = "the header says " + std::to_string(declared) + " payload bytes, " + std::to_string(present) +
                " follow";
        return false;
    }
    RZMessagePtr m = messageOf(bytes);
    if (!m) {
        error = "the message does not fit";
        return false;
    }
    out.dump = RZMessage::dump(m).toUtf8().c_str();
    const int type = m->getType();
    if (type != RZCommand::kCommand && type != RZCommand::kCommandEx) return true;
    RZCommand command(m);
    if (command.isFailed() || command.getCode() != 0 || !command.getName().isStringType()) return true;
    RZCSerializer writer;
    for (int32_t i = 0; i < command.argumentCount(); ++i) {
        RZData value = command.argumentAt(uint32_t(i));
        writer.serializeValue(value);
    }
    if (writer.RZDataParser::isFailed()) return true;
    out.isCall = true;
    out.method.assign(command.getName().getString(), size_t(command.getName().getStringLength()));
    out.arguments.assign(writer.buffer(), writer.buffer() + writer.position());
    return true;
}

// Takes bytes that readClientMessage has accepted, as nothing is checked again here. A call id
// already waiting is overwritten. The count is stored under the lock so that it follows the map's
// changes in order.
void expectMessageReply(int32_t callId, const std::vector<uint8_t>& bytes) {
    RZMessagePtr m = messageOf(bytes);
    RZCommand command(m);
    std::lock_guard<std::mutex> guard(g_mutex);
    g_pending[callId] = Pending{command.getTransactionId().toDouble(), m->getType() == RZCommand::kCommandEx ? 3 : 0};
    g_pendingCount.store(g_pending.size(), std::memory_order_release);
}

// Gives an empty string for a call that did not come as a client message. The entry is erased when
// found, so a second answer to the same id gives an empty string too.
std::string messageReplyLine(bool isResult, int32_t callId, const AmfPayload* payload) {
    Pending pending;
    if (g_pendingCount.load(std::memory_order_acquire) == 0) return std::string();
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        auto it = g_pending.find(callId);
        if (it == g_pending.end()) return std::string();
        pending = it->second;
        g_pending.erase(it);
        g_pendingCount.store(g_pending.size(), std::memory_order_release);
    }
    RZCommand reply;
    if (!isResult) reply.setErrorName();
    reply.setTransactionId(RZData(pending.transactionId));
    reply.setObjectEncoding(pending.encoding);
    if (payload && payload->data && payload->length) {
        RZCSerializer reader(payload->data, payload->length, false);
        // Values are read one after another to the payload's end. If one fails to read, it is left
        // out and the reply keeps those before it.
        while (reader.remaining() > 0 && !reader.isFailed()) {
            RZData value;
            reader.serializeValue(value);
            if (!reader.isFailed()) reply.addArgument(value);
        }
    }
    RZMessagePtr m = reply.toCommandMessage();
    if (!m) return "reply (not written)";
    std::string line = "reply " + std::string(RZMessage::dump(m).toUtf8().c_str());
    // Header and payload run together in the hex text: the first 22 digits are the 11 header
    // bytes.
    return line + " hex=" + hex(m->header, RZMessage::kHeaderSize) + hex(m->getPayloadData(), m->getSize());
}

}  // namespace zelcore
