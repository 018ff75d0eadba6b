/*
 * Plays the outgoing side of connections and relays: the library's calls become a log line and a
 * status, as a rule through acknowledge, while far-side happenings go to the event context.
 * connect picks its path from the URL: http is open at once, localhost with a server attached goes
 * through a CoreAppLink, and the rest is answered by farConnectResult. m_mutex guards the changing
 * state; the code copies what it needs under it and calls the context, listeners and link after
 * releasing it, since these may call back.
 */
#include "CoreNetConnection.h"

#include <strings.h>

#include <atomic>
#include <cctype>
#include <cstring>

#include "CoreAmf.h"
#include "CoreRefusal.h"
#include "CoreServer.h"
#include "zelresults.h"

using ktl::script::IntrusivePtr;
using ktl::script::IResultBase;

namespace zelcore {

namespace {

// fetch_add hands out different keys even when two connections are made on different threads at
// once.
std::atomic<uint64_t> g_nextKey{0x4E43000000000001ull};

// A view, not a copy: the vector has to outlive the use of the block. An empty vector gives a null
// pointer with length 0.
KtlByteBlock block(const std::vector<uint8_t>& bytes) {
    return KtlByteBlock{bytes.empty() ? nullptr : bytes.data(), static_cast<uint32_t>(bytes.size())};
}

}  // namespace

// Members go out in the order level, code, description. A null description leaves its member out
// instead of writing an empty string.
std::vector<uint8_t> statusInfoBytes(const char* level, const char* code, const char* description) {
    AmfValue object;
    object.kind = AmfValue::Kind::Object;
    AmfValue l;
    l.kind = AmfValue::Kind::String;
    l.text = level;
    AmfValue c;
    c.kind = AmfValue::Kind::String;
    c.text = code;
    object.members.push_back({"level", l});
    object.members.push_back({"code", c});
    if (description) {
        AmfValue d;
        d.kind = AmfValue::Kind::String;
        d.text = description;
        object.members.push_back({"description", d});
    }
    return encodeAmf0({object});
}

namespace {

// The protocol of a scheme the core serves; 0 for any other.
int32_t protocolOf(const std::string& url) {
    const std::string scheme = url.substr(0, url.find(':'));
    for (const char* rtmp : {"rtmp", "rtmps", "rtmpe"})
        if (strcasecmp(scheme.c_str(), rtmp) == 0) return 1;
    if (strcasecmp(scheme.c_str(), "http") == 0) return 2;
    if (strcasecmp(scheme.c_str(), "rtmfp") == 0) return 3;
    return 0;
}

// The host of "scheme://host[:port]/...", empty for other forms.
std::string hostOf(const std::string& url) {
    const size_t start = url.find("://");
    if (start == std::string::npos) return std::string();
    const size_t end = url.find_first_of(":/?", start + 3);
    return url.substr(start + 3, end == std::string::npos ? std::string::npos : end - start - 3);
}

// The first path part of "scheme://host[:port]/NAME[/...]" (the application), empty for none.
std::string appOf(const std::string& url) {
    const size_t start = url.find("://");
    if (start == std::string::npos) return std::string();
    const size_t slash = url.find('/', start + 3);
    if (slash == std::string::npos) return std::string();
    const size_t end = url.find_first_of("/?", slash + 1);
    return url.substr(slash + 1, end == std::string::npos ? std::string::npos : end - slash - 1);
}

}  // namespace

// The set stores plain pointers, so being listed does not keep a connection alive; its constructor
// adds it and its destructor takes it out.
void CoreLiveSet::add(CoreNetConnection* c) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_connections.push_back(c);
}

void CoreLiveSet::remove(CoreNetConnection* c) {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::erase(m_connections, c);
}

void CoreLiveSet::add(CoreProxyStream* p) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_proxies.push_back(p);
}

void CoreLiveSet::remove(CoreProxyStream* p) {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::erase(m_proxies, p);
}

// Counted references are made under the lock, so the caller can walk the copy while other threads
// add or remove entries.
std::vector<IntrusivePtr<CoreNetConnection>> CoreLiveSet::connections() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return {m_connections.begin(), m_connections.end()};
}

std::vector<IntrusivePtr<CoreProxyStream>> CoreLiveSet::proxies() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return {m_proxies.begin(), m_proxies.end()};
}

CoreNetConnection::CoreNetConnection(ktl::script::IScriptNCCtxt* context, CoreLog& log, CoreCompleter& completer,
                                     std::shared_ptr<CoreLiveSet> live)
    : m_key(g_nextKey.fetch_add(1)), m_context(context), m_log(log), m_completer(completer), m_live(std::move(live)) {
    if (m_live) m_live->add(this);
}

CoreNetConnection::~CoreNetConnection() {
    // The link is told while this object's members are still whole; the object leaves the live set
    // after that.
    if (auto link = takeLink()) link->nearGone();
    if (m_live) m_live->remove(this);
}

void CoreNetConnection::attachServer(std::shared_ptr<CoreServer> server, CoreWorker* worker,
                                     const std::string& appName) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_server = std::move(server);
    m_worker = worker;
    m_appName = appName;
}

// Takes m_mutex, as linkClosed does, so this class must not hold it while it calls into the link.
void CoreNetConnection::linkOpened(CoreClient* peer) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_peer = peer;
    m_connected = true;
}

void CoreNetConnection::linkClosed() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_peer = nullptr;
    m_connected = false;
}

std::shared_ptr<CoreAppLink> CoreNetConnection::takeLink() {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Moving from the shared pointer leaves m_link null, so of a close, a reconnect and the
    // destructor just one gets the link and ends it.
    return std::move(m_link);
}

// The returned pointer carries no reference of its own; it is good while m_peer or the caller
// holds the client.
CoreClient* CoreNetConnection::peer() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_peer.get();
}

bool CoreNetConnection::connected() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_connected;
}

int32_t CoreNetConnection::protocol() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_protocol;
}

IntrusivePtr<ktl::script::IScriptNCCtxt> CoreNetConnection::context() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_context;
}

std::vector<std::string> CoreNetConnection::bindAddresses() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_bindAddresses;
}

// The refusal is looked up under the text before the first space, so a line "nc.close" or
// "nc.removeHeader x" uses "nc.close" or "nc.removeHeader". Without a result nothing is looked up
// and the status is 0. The return value is 0 either way; a refusal travels through the result and
// statusOut.
int32_t CoreNetConnection::acknowledge(const std::string& line, IResultBase* result, int32_t* statusOut) {
    const int32_t status = result != nullptr ? m_completer.statusFor(line.substr(0, line.find(' '))) : 0;
    m_log.add(line + refusalMark(status));
    if (statusOut) *statusOut = status;
    if (result != nullptr) m_completer.complete(result, status);
    return 0;
}

// context() returns a counted copy, so the handler runs without m_mutex and may call back into
// this connection. The block points into args and lasts for the call.
void CoreNetConnection::farCall(const std::string& method, int32_t callId, const std::vector<uint8_t>& args) {
    if (auto c = context()) c->notifyCall(method.c_str(), callId, block(args));
}

void CoreNetConnection::farRequest(const std::string& method, const std::string& responseUri,
                                   const std::vector<uint8_t>& body) {
    if (auto c = context()) c->notifyCallWithResponse(method.c_str(), responseUri.c_str(), block(body));
}

void CoreNetConnection::farHeader(const std::string& name, bool mustUnderstand, const std::vector<uint8_t>& value) {
    if (auto c = context()) c->notifyHeader(name.c_str(), mustUnderstand, block(value));
}

void CoreNetConnection::farStatus(const std::vector<uint8_t>& info) {
    if (auto c = context()) c->notifyStatus(block(info));
}

void CoreNetConnection::farStatusInfo(const std::string& level, const std::string& code,
                                      const std::string& description, const std::string& details) {
    KtlStatusInfo info{level.c_str(), code.c_str(), description.c_str(), details.c_str()};
    if (auto c = context()) c->notifyStatusInfo(info);
}

// The copy lets listeners run unlocked and register others; one added during a round is first
// called in the next.
std::vector<std::function<void()>> CoreNetConnection::closeListeners() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_closeListeners;
}

void CoreNetConnection::farClose() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Makes the close happen once: a second farClose, or one after close(), sends no event.
        if (!m_connected) return;
        m_connected = false;
        if (m_peer) m_peer->setState(CoreClient::Disconnected);
    }
    m_log.add("nc.far-close");
    // Listeners run before the context hears of the close, the same order as in close().
    for (const auto& listener : closeListeners()) listener();
    if (auto c = context()) c->notifyClose();
}

void CoreNetConnection::addCloseListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_closeListeners.push_back(std::move(listener));
}

int32_t CoreNetConnection::getProperties(ktl::script::INCPropsResult* result) {
    // Without a result there is nothing to complete, so the call ends with -1.
    if (result == nullptr) return -1;
    KtlNCProps props{};
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        props.connected = m_connected;
        props.objectEncoding = m_objectEncoding;
        props.protocol = m_protocol;
    }
    // The closure carries its own copy of the record, so the address given to setData is good
    // while the completion runs, even if this function has returned.
    m_completer.complete(result, 0, [result, props](Scratch&) { result->setData(&props); });
    return 0;
}

// A refused call leaves the old encoding in place. connect hands the stored value to the link it
// opens to another application.
int32_t CoreNetConnection::setObjectEncoding(int32_t encoding, IResultBase* result) {
    int32_t status = 0;
    acknowledge("nc.setObjectEncoding " + std::to_string(encoding), result, &status);
    if (status == 0) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_objectEncoding = encoding;
    }
    return 0;
}

int32_t CoreNetConnection::setEndpointName(const char* name, IResultBase* result) {
    return acknowledge("nc.setEndpointName " + quoted(name), result);
}

int32_t CoreNetConnection::getBindAddresses(char** buffers, uint32_t count, IResultBase* result) {
    const std::vector<std::string> addresses = bindAddresses();
    // Both bounds count: with 3 buffers and 1 address, buffers 1 and 2 stay untouched. strncpy
    // does not terminate a text that fills its limit, so the last byte is set by hand; a buffer
    // must hold kBindAddressSize bytes.
    for (uint32_t i = 0; i < count && i < addresses.size(); ++i) {
        std::strncpy(buffers[i], addresses[i].c_str(), IKtlNetConnection::kBindAddressSize - 1);
        buffers[i][IKtlNetConnection::kBindAddressSize - 1] = '\0';
    }
    return acknowledge("nc.getBindAddresses " + std::to_string(count), result);
}

int32_t CoreNetConnection::setBindAddresses(const char* const* addresses, uint32_t count, IResultBase* result) {
    std::string line = "nc.setBindAddresses";
    std::vector<std::string> list;
    for (uint32_t i = 0; i < count; ++i) {
        list.emplace_back(addresses[i] ? addresses[i] : "");
        line += " " + quoted(addresses[i]);
    }
    // An address must at least start like one.
    int32_t status = 0;
    for (const std::string& a : list)
        if (a.empty() || !(std::isdigit(static_cast<unsigned char>(a[0])) || a[0] == '[' || a[0] == ':')) status = 1;
    // Addresses cannot change on an open connection: that gives 2, unless a bad address already
    // gave 1.
    if (status == 0 && connected()) status = 2;
    // These two refusals are completed here because acknowledge would take its status from the
    // completer instead.
    if (status != 0) {
        m_log.add(line + refusalMark(status));
        if (result) m_completer.complete(result, status);
        return 0;
    }
    acknowledge(line, result, &status);
    if (status == 0) {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Replaces the whole list, so a count of 0 clears it.
        m_bindAddresses = list;
    }
    return 0;
}

int32_t CoreNetConnection::close(IResultBase* result) {
    if (auto link = takeLink()) link->nearClosed();
    IntrusivePtr<CoreClient> peer;
    bool closeEvent = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // A connection of the rtmp family or rtmfp that was open gets the core's close event, as
        // one the far side closes; the library itself announces the end of an http one.
        closeEvent = m_connected && m_protocol != 2;
        // closeEvent is worked out from the connected flag and the protocol, so both are cleared
        // after it. The client moves to a local reference that keeps it alive for setState outside
        // the lock.
        m_connected = false;
        m_protocol = 0;
        peer = m_peer;
        m_peer = nullptr;
    }
    if (peer) peer->setState(CoreClient::Disconnected);
    // Listeners also run when the connection was not open; the close event does not go out then,
    // as closeEvent is false.
    for (const auto& listener : closeListeners()) listener();
    // The connection is down by now, so a refusal alters the status reported and not the state.
    // The result goes to the completer before the close event is sent.
    const int32_t rc = acknowledge("nc.close", result);
    if (closeEvent)
        if (auto c = context()) c->notifyClose();
    return rc;
}

// With no result to complete, the status from loggedRefusal is the return value.
int32_t CoreNetConnection::reportError(int32_t category, int32_t reserved) {
    return loggedRefusal(m_log, m_completer,
                         "nc.reportError " + std::to_string(category) + " " + std::to_string(reserved));
}

int32_t CoreNetConnection::addHeader(const NCHeader* header, IResultBase* result) {
    // A null header is logged and acknowledged under the same name, without its fields being read.
    if (header == nullptr) return acknowledge("nc.addHeader null", result);
    return acknowledge("nc.addHeader " + quoted(header->name) + (header->mustUnderstand ? " true " : " false ") +
                           describePayload(header->value.data, header->value.length),
                       result);
}

int32_t CoreNetConnection::removeHeader(const char* name, IResultBase* result) {
    return acknowledge("nc.removeHeader " + quoted(name), result);
}

// A connect is answered twice: the result says whether the attempt was accepted, the connect event
// whether it reached a far side. An unknown scheme or a refusal ends it at the result with no
// event, and http ends there too, already open.
int32_t CoreNetConnection::connect(const char* url, const AmfPayload* args, const KtlSSLClientSettings* ssl,
                                   IResultBase* result) {
    const std::string text = url ? url : "";
    std::string line = "nc.connect " + quoted(url) + " " +
                       (args ? describePayload(args->data, args->length) : std::string("null"));
    if (ssl)
        line += " ssl=" + std::to_string(ssl->mask) + " verify=" + (ssl->verifyCertificate ? "true" : "false") +
                " depth=" + std::to_string(ssl->verifyDepth) + " cipher=" + quoted(ssl->cipherSuite);
    int32_t protocol = protocolOf(text);
    if (protocol == 0 && strcasecmp(text.c_str(), "rtmfp:") == 0) protocol = 3;
    int32_t status = 0;
    // Refused with 1 before the completer is asked, leaving the state of an earlier connect
    // untouched.
    if (protocol == 0) {
        m_log.add(line + " (refused 1)");
        if (result) m_completer.complete(result, 1);
        return 0;
    }
    // The state is set before the result completes: the caller reads it right after.
    int32_t refused = m_completer.statusFor("nc.connect");
    if (refused == 0) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_protocol = protocol;
        // http has no far side to wait for, so it is open now. For protocols 1 and 3 the flag
        // stays false until farConnectResult or linkOpened sets it.
        m_connected = protocol == 2;
        m_url = text;
    }
    m_log.add(line + refusalMark(refused));
    status = refused;
    if (result) m_completer.complete(result, status);
    if (status != 0 || protocol == 2) return 0;
    // The far side answers at once; the outcome travels as an event.
    IntrusivePtr<ktl::script::IScriptNCCtxt> events = context();
    const std::string host = hostOf(text);
    std::shared_ptr<CoreServer> server;
    CoreNearEnd nearEnd;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Server and near end are read under one lock, so an attachServer on another thread cannot
        // mix old and new values.
        server = m_server;
        nearEnd = CoreNearEnd{this, m_context, m_worker, &m_log, &m_completer, m_appName};
    }
    if (server && host == "localhost") {
        // Another application of this server (or this one) decides on the connection.
        if (auto old = takeLink()) old->nearClosed();
        std::shared_ptr<CoreServer::Entry> far = server->find(appOf(text));
        int32_t encoding;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            encoding = m_objectEncoding;
        }
        // Null or empty arguments give an empty vector.
        std::vector<uint8_t> bytes;
        if (args && args->data && args->length) bytes.assign(args->data, args->data + args->length);
        std::shared_ptr<CoreAppLink> link =
            far ? CoreAppLink::open(*server, std::move(far), std::move(nearEnd), text, protocol, encoding, bytes)
                : nullptr;
        if (!link) {
            m_log.add("nc.connect-result null (no application \"" + appOf(text) + "\")");
            // A missing application and a link that does not open look the same to the script: a
            // null client with an empty block.
            if (events) events->notifyConnectResult(nullptr, KtlByteBlock{nullptr, 0});
            return 0;
        }
        std::lock_guard<std::mutex> guard(m_mutex);
        // With an open link this function sends no connect event itself; linkOpened records the
        // peer and the connected flag.
        m_link = std::move(link);
        return 0;
    }
    const bool reached = host == "localhost" || (protocol == 3 && host.empty());
    farConnectResult(reached, reached ? statusInfoBytes("status", "NetConnection.Connect.Success") : std::vector<uint8_t>());
    return 0;
}

// The client is built under the lock because it needs m_url and m_protocol, and it is Accepted
// before the context sees it. The local reference keeps it alive through the event even if the
// handler closes the connection. With ok false the old peer is dropped and info is ignored.
void CoreNetConnection::farConnectResult(bool ok, const std::vector<uint8_t>& info) {
    IntrusivePtr<CoreClient> peer;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (ok) {
            ClientConfig config;
            config.label = "far";
            config.uri = m_url;
            config.protocol = m_protocol == 3 ? "rtmfp" : "rtmp";
            peer = new CoreClient(config, m_log, m_completer);
            peer->setState(CoreClient::Accepted);
        }
        m_peer = peer;
        m_connected = ok;
    }
    m_log.add(ok ? "nc.connect-result ok" : "nc.connect-result null");
    if (auto events = context()) events->notifyConnectResult(peer.get(), ok ? block(info) : KtlByteBlock{nullptr, 0});
}

// The result goes to the completer before the responder is called, and the answer points at the
// caller's own argument bytes. A refusal, a missing responder or null args means no onResult.
int32_t CoreNetConnection::call(const char* method, ktl::script::IScriptROCtxt* responder, const AmfPayload* args,
                                IResultBase* result) {
    int32_t status = 0;
    acknowledge("nc.call " + quoted(method) + (responder ? " responder " : " - ") +
                    (args ? describePayload(args->data, args->length) : std::string("null")),
                result, &status);
    // The echo gateway: the answer is the argument array itself.
    if (status == 0 && responder && args) responder->onResult(true, KtlByteBlock{args->data, args->length});
    return 0;
}

int32_t CoreNetConnection::sendCallResult(bool success, int32_t callId, const AmfPayload* value) {
    std::shared_ptr<CoreAppLink> link;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // The shared copy keeps the link alive if close() takes it out meanwhile, and lets
        // nearAnswered run unlocked.
        link = m_link;
    }
    const std::string shown =
        value ? "enc=" + std::to_string(value->objectEncoding) + " " + describePayload(value->data, value->length)
              : std::string("null");
    const std::string line =
        "nc.sendCallResult " + std::string(success ? "true " : "false ") + std::to_string(callId) + " " + shown;
    // A refusal is returned directly and the link does not hear of the answer. With no link the
    // answer is logged and 0 is returned.
    if (const int32_t refused = loggedRefusal(m_log, m_completer, line)) return refused;
    if (link) link->nearAnswered(success, callId, value);
    return 0;
}

// --- Proxy relays ---

CoreProxyStream::CoreProxyStream(const std::string& first, const std::string& second, IKtlNetConnection* connection,
                                 ktl::script::IScriptPSCtxt* context, CoreLog& log, CoreCompleter& completer,
                                 std::shared_ptr<CoreLiveSet> live)
    : m_names(first + " " + second),
      m_connection(connection),
      m_context(context),
      m_log(log),
      m_completer(completer),
      m_live(std::move(live)) {
    // Listed in the body, after the members are initialised, because a reader of the set may use
    // the relay at once.
    if (m_live) m_live->add(this);
}

CoreProxyStream::~CoreProxyStream() {
    if (m_live) m_live->remove(this);
}

// The info record points into the four strings, which last for this call. m_context is set in the
// constructor and not changed later, so it is read without a lock.
void CoreProxyStream::report(const std::string& level, const std::string& code, const std::string& description,
                             const std::string& details) {
    KtlStatusInfo info{level.c_str(), code.c_str(), description.c_str(), details.c_str()};
    if (m_context) m_context->onStatus(info);
}

int32_t CoreProxyStream::start(IResultBase* result) {
    // The relay needs an open connection to run over.
    auto* nc = dynamic_cast<CoreNetConnection*>(m_connection.get());
    // A connection that is closed, null or of another class gives 1 without asking the completer.
    // The check is made at the start and not repeated while the relay runs.
    int32_t status = nc && nc->connected() ? m_completer.statusFor("proxy.start") : 1;
    m_log.add("proxy.start " + m_names + refusalMark(status));
    // Set before the completion, so a caller told of success finds running() true.
    if (status == 0) m_running = true;
    if (result) m_completer.complete(result, status);
    return 0;
}

int32_t CoreProxyStream::stop(const char* reason, IResultBase* result) {
    int32_t status = result ? m_completer.statusFor("proxy.stop") : 0;
    // The stop takes effect whatever the status is; a refusal shows in the log line and the
    // result. Without a result the status is 0.
    m_running = false;
    m_log.add("proxy.stop " + m_names + " " + quoted(reason) + refusalMark(status));
    if (result) m_completer.complete(result, status);
    return 0;
}

}  // namespace zelcore
