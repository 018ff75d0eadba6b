#include "RZCommand.h"

#include <atomic>
#include <cinttypes>
#include <cstring>
#include <strings.h>

#include "RZException.h"
#include "RZProcess.h"

namespace {
const char kSource[] = "server\\RZCommand";
std::atomic<bool> g_parseDiagnostics{false};

// Sorted for a case-insensitive comparison; the row is the code.
constexpr const char* kCommandNames[] = {
    "",          "@getStats",   "closeStream", "connect",      "createStream",  "deleteStream",
    "initStream", "loadSegment", "onMCastJoin", "onStatus",     "pause",         "pauseRaw",
    "play",      "play2",       "publish",     "receiveAudio", "receiveVideo",  "seek",
    "seekRaw",   "setFarAddress", "setPeerInfo", "startTransmit", "stopTransmit"};
constexpr int kCommandNameCount = int(sizeof kCommandNames / sizeof kCommandNames[0]);

const RZData& emptyValue() {
    static const RZData empty;
    return empty;
}

RZData nullValue() {
    RZData v;
    v.setNull();
    return v;
}

RZData stringValue(const char* text) {
    RZData v;
    v.setString(text);
    return v;
}

RZDataArray* newContainer(RZData& holder, int type) {
    RZDataArrayPtr array(new RZDataArray());
    array->setKind(type == RZData::kObjectType ? 6 : RZData::kArrayType);
    holder = RZData(array, type);
    return holder.getArray();
}
}  // namespace

bool RZCommand::parseDiagnostics() { return g_parseDiagnostics.load(std::memory_order_relaxed); }
void RZCommand::setParseDiagnostics(bool on) { g_parseDiagnostics.store(on, std::memory_order_relaxed); }

int32_t RZCommand::commandCode(const char* name) {
    if (!name) return 0;
    int lo = 0, hi = kCommandNameCount - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = strcasecmp(name, kCommandNames[mid]);
        if (c == 0) return mid;
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return 0;
}

RZCommand::RZCommand() : m_name(stringValue("_result")), m_transactionId(0.0), m_commandObject(nullValue()) {}

RZCommand::RZCommand(const RZCommand& other)
    : RZCSerializer(),
      m_code(other.m_code),
      m_name(other.m_name),
      m_transactionId(other.m_transactionId),
      m_commandObject(other.m_commandObject),
      m_arguments(other.m_arguments) {}

RZCommand::RZCommand(const RZMessagePtr& message)
    : RZCSerializer(message ? message->payloadView() : RZMessagePayloadView{0, {0, 0, 0}, nullptr, 0},
                    parseDiagnostics()) {
    int type = message ? (message->getTypeByte() & 0x5F) : 0;
    if ((type == kDataEx || type == kCommandEx) &&
        (message->getSize() == 0 || message->getPayloadLength() == 0 || message->getPayloadData()[0] != 0)) {
        m_commandFailed = true;
        return;
    }
    parse(type);
}

RZCommand::RZCommand(int messageType, const uint8_t* data, uint32_t length, bool rethrow)
    : RZCSerializer(data, length, parseDiagnostics() || rethrow) {
    m_rethrow = rethrow ? 1 : 0;
    if (messageType == kDataEx || messageType == kCommandEx) {
        if (length == 0 || !data || data[0] != 0) {
            m_commandFailed = true;
            return;
        }
        setPosition(1);
    }
    parse(messageType);
}

RZCommand::~RZCommand() = default;

void RZCommand::dumpErrors() { RZCSerializer::dumpErrors(); }

void RZCommand::parse(int type) {
    m_code = 0;
    bool command = type == kCommand || type == kCommandEx;
    bool data = type == kData || type == kDataEx;
    if (!command && !data) rzAssertFailed(kSource, __LINE__);
    int step = 0;  // fields read: 1 name, 2 transaction id, 3 command object
    try {
        // Up to the reader's end: for types 15 and 17 it already stands behind the leading byte.
        auto more = [this] { return !RZCSerializer::isFailed() && position() < end(); };
        if (!more()) {
            // A body without a name is no command.
            m_commandFailed = true;
            return;
        }
        serializeValue(m_name);
        if (RZCSerializer::isFailed()) return;
        step = 1;
        m_code = m_name.isStringType() ? commandCode(m_name.getString()) : 0;
        if (command) {
            if (more()) {
                serializeValue(m_transactionId);
                if (RZCSerializer::isFailed()) return;
                step = 2;
            }
            if (more()) {
                serializeValue(m_commandObject);
                if (RZCSerializer::isFailed()) return;
                step = 3;
            }
        } else {
            m_transactionId = RZData(0.0);
            step = 3;
        }
        while (more()) {
            RZData value;
            serializeValue(value);
            if (RZCSerializer::isFailed()) return;
            m_arguments.push_back(std::move(value));
        }
    } catch (const RZBreakConnection&) {
        m_commandFailed = true;
        if (parseDiagnostics()) {
            std::string line = "while parsing buffer with message id " + std::to_string(type);
            static const char* const where[] = {", failed to read the command type (first arg)",
                                                ", failed to read the transaction id",
                                                ", failed to read the command data"};
            if (step < 3)
                line += where[step];
            else
                line += ", failed to read the argument number" + std::to_string(m_arguments.size());
            addErrorLine(RZString(line));
            addErrorLine(RZString("Command parsed as \n" + parseReport()));
            dumpErrors();
        }
        m_errors.clear();
        if (m_rethrow) throw;
    }
}

void RZCommand::setName(const char* utf8) { m_name.setString(utf8); }

int32_t RZCommand::argumentCount() const {
    if (m_arguments.size() > 0x7ffffffe) rzAssertFailed(kSource, __LINE__);
    return int32_t(m_arguments.size());
}

const RZData& RZCommand::argumentAt(uint32_t index) const {
    return index < m_arguments.size() ? m_arguments[index] : emptyValue();
}

void RZCommand::addCommandProperty(const char* name, const RZData& value) {
    RZDataArray* array = RZData::isContainerType(m_commandObject.getType()) ? m_commandObject.getArray() : nullptr;
    if (!array) array = newContainer(m_commandObject, RZData::kObjectType);
    array->append(RZMBString(name), value);
}

void RZCommand::addArgumentMember(const char* name, const RZData& value, int containerType) {
    if (m_arguments.empty()) {
        m_arguments.emplace_back();
        newContainer(m_arguments[0], containerType);
    }
    RZDataArray* array = RZData::isContainerType(m_arguments[0].getType()) ? m_arguments[0].getArray() : nullptr;
    if (!array) {
        rzAssertFailed(kSource, __LINE__);
        return;
    }
    array->append(RZMBString(name), value);
}

void RZCommand::setStatus(const char* level, const char* code, const char* description, const char* details) {
    addArgumentProperty("level", stringValue(level));
    addArgumentProperty("code", stringValue(code));
    if (description && *description) addArgumentProperty("description", stringValue(description));
    if (details) addArgumentProperty("details", stringValue(details));
}

void RZCommand::writeBody(RZCSerializer& w, bool command) {
    if (!w.isWriter()) return;
    if (w.objectEncoding() == RZData::kEncodingAMF3) w.writeU8(0);
    w.serializeValue(m_name);
    if (command) {
        w.serializeValue(m_transactionId);
        w.serializeValue(m_commandObject);
    }
    for (RZData& a : m_arguments) w.serializeValue(a);
}

RZMessagePtr RZCommand::toMessage(bool command) {
    RZCSerializer w;
    w.setObjectEncoding(objectEncoding());
    try {
        writeBody(w, command);
    } catch (const RZException&) {
        return RZMessagePtr(nullptr);
    }
    if (w.RZDataParser::isFailed()) return RZMessagePtr(nullptr);
    RZMessagePtr m(RZMessage::make(256));
    bool amf3 = objectEncoding() == RZData::kEncodingAMF3;
    int type = command ? (amf3 ? kCommandEx : kCommand) : (amf3 ? kDataEx : kData);
    m->header[0] = uint8_t((m->header[0] & 0xA0) | type);
    m->clearStreamId();
    if (!m->write(w.buffer(), w.position())) return RZMessagePtr(nullptr);
    return m;
}

RZMessagePtr RZCommand::toCommandMessage() { return toMessage(true); }
RZMessagePtr RZCommand::toDataMessage() { return toMessage(false); }

void RZCommand::addMessageArguments(const RZMessage* message) {
    RZBuffer header(message ? RZMessage::kHeaderSize : 0);
    RZBuffer body(0);
    if (message) {
        header.append(message->header, RZMessage::kHeaderSize);
        uint32_t size = message->getSize();
        uint32_t present = message->getPayloadLength();
        uint32_t n = size < present ? size : present;  // only the bytes that are there
        body = RZBuffer(n);
        if (n) body.append(message->getPayloadData(), n);
    }
    RZData h, b;
    h.setBlob(header);
    b.setBlob(body);
    m_arguments.push_back(std::move(h));
    m_arguments.push_back(std::move(b));
}

RZMessagePtr RZCommand::messageFromArguments(uint32_t& index) const {
    const RZData& h = argumentAt(index);
    const RZData& b = argumentAt(index + 1);
    index += 2;
    if (!h.isBlobType() || !b.isBlobType()) return RZMessagePtr(nullptr);
    RZBuffer header = h.getBlob();
    RZBuffer body = b.getBlob();
    // A header is exactly one tag header; anything else is not a carried message.
    if (header.getReadable() != RZMessage::kHeaderSize || body.getReadable() == 0) return RZMessagePtr(nullptr);
    RZMessagePtr m(RZMessage::make(256));
    std::memcpy(m->header, header.getData() + header.getReadPosition(), RZMessage::kHeaderSize);
    uint32_t n = body.getReadable();
    if (!m->setSize(n)) return RZMessagePtr(nullptr);
    std::memcpy(m->getPayloadData(), body.getData() + body.getReadPosition(), n);
    return m;
}

std::string RZCommand::head() const {
    std::string out = std::to_string(m_transactionId.toUInt32()) + ": ";
    out += m_name.toText().c_str();
    out += "[" + std::to_string(m_code) + "](";
    return out;
}

std::string RZCommand::toText() const {
    std::string out = head();
    for (size_t i = 0; i < m_arguments.size(); ++i) {
        if (i) out += ", ";
        m_arguments[i].appendText(out);
    }
    return out + ")";
}

std::string RZCommand::parseReport() const {
    std::string out = head() + "Command data";
    m_commandObject.appendText(out);
    out += ")( Command args";
    for (size_t i = 0; i < m_arguments.size(); ++i) {
        out += i ? ", " : " ";
        m_arguments[i].appendText(out);
    }
    return out + ")";
}
