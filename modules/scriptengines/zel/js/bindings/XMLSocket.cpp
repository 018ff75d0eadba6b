// The XMLSocket class, its hook and its framer.
#include "bindings/XMLSocket.h"

#include <js/CallAndConstruct.h>
#include <js/Class.h>
#include <js/MemoryFunctions.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/PropertySpec.h>
#include <jsapi.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <strings.h>

#include "DiagnosticMessage.h"
#include "IJScriptVM.h"
#include "RZDiagnosticLogger.h"
#include "RZNetUtil.h"
#include "RZProcess.h"
#include "ScriptUtils.h"
#include "XMLParser.h"
#include "ZelEngine.h"
#include "ZelFirewall.h"
#include "bindings/Application.h"
#include "bindings/NetConnection.h"
#include "bindings/XML.h"
#include "contexts/ZelXMLSockCtxt.h"
#include "zelresults.h"

using ktl::script::IntrusivePtr;
using ktl::script::ResultFuture;
using ktl::script::StatusResultImpl;

namespace {

// Gives scripts a socket that sends and receives XML messages, cut at zero bytes or at the
// elements of an open stream. The constructor ties a hook to the script object, and the hook's
// init obtains the core socket through a context that brings events back. Script calls wait for
// the core's result; received bytes go through the framer, whose messages reach the script's
// handlers in order. Each connect pins the script object until that connection ends, and the
// counts of pins and of closed connections decide whether arriving data is still the script's.
constexpr int32_t kCategory = 264;
constexpr int32_t kTooMuchUnprocessed = static_cast<int32_t>(0xC0000555u);
constexpr int32_t kOnDataFailed = static_cast<int32_t>(0xC00003F8u);

void debugTrace(const char16_t* text) {
    // The test is for equality, so the text is printed at level 4 and at no other.
    if (DiagnosticLogger::getLevel() == 4) DiagnosticLogger::getLogger()->print(text);
}

void traceXMLSocket(JSTracer* trc, JSObject* obj) {
    ktl::js::guardCallback(nullptr, [&] {
        // The private is null from the making of the object until init stores the hook, and again
        // after finalization. A collection in between must find nothing to trace.
        if (auto* hook = static_cast<RZXMLSocketJSHook*>(ktl::js::getObjectPrivate(obj))) hook->traceObject(trc);
    });
}

// The hook may not go during the collection: it is cut off from its object and its events now,
// and the application hook deletes it afterwards.
void finalizeXMLSocket(JS::GCContext*, JSObject* obj) {
    ktl::js::guardCallback(nullptr, [&] {
        auto* hook = static_cast<RZXMLSocketJSHook*>(ktl::js::getObjectPrivate(obj));
        if (!hook) return;
        // Cleared first, so nothing can reach the hook through the dying object. The hook itself
        // lives on until the deferred job runs.
        ktl::js::setObjectPrivate(obj, nullptr);
        hook->detachFromObject();
        ktl::script::IJScriptVM* vm = hook->getVM();
        ktl::js::deferAfterCollection([vm, hook] {
            // The application hook is looked up when the job runs, not captured beforehand,
            // because it may be gone by then.
            RZAppJSHook* app = vm ? vm->getAppHook() : nullptr;
            if (app) app->removeXMLSocket(hook);
        });
    });
}

// The entries are positional: finalize is the seventh and trace the tenth, so the nulls before and
// between them must stay.
const JSClassOps kOps = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, finalizeXMLSocket, nullptr, nullptr,
                         traceXMLSocket};
// Foreground finalization keeps finalizeXMLSocket on the engine's own thread, which it needs
// because it changes the hook, its context and its framer.
const JSClass kXMLSocketClassDef = {"XMLSocket", JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE, &kOps};

RZXMLSocketJSHook* hookOf(JSContext* cx, const JS::CallArgs& args) {
    if (!args.thisv().isObject()) return nullptr;
    JS::RootedObject self(cx, &args.thisv().toObject());
    return static_cast<RZXMLSocketJSHook*>(ktl::js::getClassPrivate(cx, self, &kXMLSocketClassDef));
}

bool construct(JSContext* cx, unsigned argc, JS::Value* vp) {
    return ktl::js::guardNative(cx, [&] {
        JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
        if (!args.isConstructing()) {
            JS_ReportErrorASCII(cx, "XMLSocket must be called with new");
            return false;
        }
        // Zero-byte framing is the default. Only a primitive string equal to stream, in upper or
        // lower case, picks the other mode; any other argument is ignored without an error.
        int32_t mode = XMLSocketFramer::kNulFraming;
        if (args.length() > 0 && args[0].isString() &&
            strcasecmp(ktl::js::jsStringToStdString(cx, args[0].toString()).c_str(), "stream") == 0)
            mode = XMLSocketFramer::kStreamFraming;
        ktl::script::IJScriptVM* vm = ktl::js::getScriptVM(cx);
        RZAppJSHook* app = vm ? vm->getAppHook() : nullptr;
        // The object comes before the hook, so when the engine has no room there is no hook to
        // free.
        JS::RootedObject obj(cx, ktl::js::newObjectOfClass(cx, &kXMLSocketClassDef));
        if (!obj) return false;
        auto* hook = new RZXMLSocketJSHook(vm, app ? app->getRequestQueue() : nullptr, mode);
        hook->setJSObject(obj);
        // Must follow setJSObject, since init writes the hook into the private of the object it
        // finds there.
        hook->init();
        args.rval().setObject(*obj);
        return true;
    });
}

// Like the methods below, a call on a foreign object gives false instead of an exception.
bool xsConnect(JSContext* cx, JS::CallArgs& args) {
    RZXMLSocketJSHook* hook = hookOf(cx, args);
    args.rval().setBoolean(hook ? hook->connect(cx, args) : false);
    return true;
}

bool xsClose(JSContext* cx, JS::CallArgs& args) {
    if (RZXMLSocketJSHook* hook = hookOf(cx, args)) hook->close();
    args.rval().setUndefined();
    return true;
}

bool xsSend(JSContext* cx, JS::CallArgs& args) {
    RZXMLSocketJSHook* hook = hookOf(cx, args);
    args.rval().setBoolean(hook ? hook->send(cx, args) : false);
    return true;
}

bool xsStreamBegin(JSContext* cx, JS::CallArgs& args) {
    RZXMLSocketJSHook* hook = hookOf(cx, args);
    args.rval().setBoolean(hook ? hook->streamBegin(cx, args) : false);
    return true;
}

bool xsStreamEnd(JSContext* cx, JS::CallArgs& args) {
    RZXMLSocketJSHook* hook = hookOf(cx, args);
    args.rval().setBoolean(hook ? hook->streamEnd() : false);
    return true;
}

// Default handlers in the class's method table, so the event calls find a function when the script
// defines none of its own.
bool xsOnStreamBegin(JSContext*, JS::CallArgs& args) {
    debugTrace(u"Calling XMLSocket.onStreamBegin stub\n");
    args.rval().setBoolean(true);
    return true;
}

bool xsOnStreamEnd(JSContext*, JS::CallArgs& args) {
    debugTrace(u"Calling XMLSocket.onStreamEnd stub\n");
    args.rval().setBoolean(true);
    return true;
}

const JSFunctionSpec kMethods[] = {JS_FN("connect", (ktl::js::guarded<xsConnect>), 0, 0),
                                   JS_FN("close", (ktl::js::guarded<xsClose>), 0, 0),
                                   JS_FN("send", (ktl::js::guarded<xsSend>), 0, 0),
                                   JS_FN("streamBegin", (ktl::js::guarded<xsStreamBegin>), 0, 0),
                                   JS_FN("streamEnd", (ktl::js::guarded<xsStreamEnd>), 0, 0),
                                   JS_FN("onStreamBegin", (ktl::js::guarded<xsOnStreamBegin>), 0, 0),
                                   JS_FN("onStreamEnd", (ktl::js::guarded<xsOnStreamEnd>), 0, 0),
                                   JS_FS_END};

// An attribute value between double quotes.
void appendEscaped(std::string& out, const std::string& value) {
    // One pass over the input, so an ampersand written here is not escaped a second time. The
    // apostrophe stays as it is because the value stands between double quotes.
    for (char c : value) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
}

// The text send makes of one value. Objects (null too) go through their own toString, called
// once; without one that gives a string the text is "[Object]".
std::string sendTextOf(JSContext* cx, JS::HandleValue value) {
    if (!value.isObject() && !value.isNull()) return ktl::js::jsValueToStdString(cx, value);
    if (value.isNull()) return "[Object]";
    JS::RootedObject obj(cx, &value.toObject());
    JS::RootedValue fn(cx);
    if (!JS_GetProperty(cx, obj, "toString", &fn)) {
        // A getter that throws must not leave its exception pending, or it would surface in the
        // engine calls that follow for the other values.
        ktl::js::reportPendingException(cx);
        return "[Object]";
    }
    if (fn.isUndefined()) return "[Object]";
    JS::RootedValue text(cx);
    if (!ktl::js::jsCallFunctionValue(cx, obj, fn, JS::HandleValueArray::empty(), &text) || !text.isString())
        return "[Object]";
    return ktl::js::jsStringToStdString(cx, text.toString());
}

}  // namespace

namespace ktl::js {

const JSClass& kXMLSocketClass = kXMLSocketClassDef;

JSObject* initXMLSocketClass(JSContext* cx, JS::HandleObject global) {
    return initClass(cx, global, nullptr, &kXMLSocketClassDef, construct, 1, nullptr, kMethods, nullptr, nullptr);
}

}  // namespace ktl::js

// ---------------------------------------------------------------------------------------------
// The framer

void XMLSocketFramer::Frames::clear() {
    hasOpenTag = false;
    openTag.clear();
    messages.clear();
    overLimit = false;
    streamEnd = false;
}

// The unit depends on the mode: bytes for zero-byte framing, UTF-16 units for a stream. The limit
// in feed is measured in the same unit.
size_t XMLSocketFramer::heldUnits() const {
    return m_mode == kNulFraming ? m_partial.size() : static_cast<size_t>(m_splitter.bufferLength());
}

size_t XMLSocketFramer::heldBytes() const {
    // Memory and not text length: the string counts with its full capacity and each splitter unit
    // with two bytes, so 100 buffered units report 200.
    return m_partial.capacity() + static_cast<size_t>(m_splitter.bufferLength()) * sizeof(char16_t);
}

void XMLSocketFramer::reset() {
    // Swapping with an empty string gives the memory back, where clear() could keep the capacity,
    // and heldBytes would go on reporting it.
    std::string().swap(m_partial);
    m_splitter.reset();
    m_openTaken = false;
}

// The limit measures each message as it is built: the units held from earlier chunks plus those
// of this chunk up to the message's end. So a message over the limit is refused however TCP cut
// it, one within it is always delivered, and a refused one takes the rest of the chunk with it
// (the socket closes), as it would had the rest come later.
void XMLSocketFramer::feed(const uint8_t* data, size_t length, int32_t limit, Frames& out) {
    out.clear();
    if (!data || length == 0) return;
    // A limit of -1 switches the check off. Any other negative value counts as 0; cast directly it
    // would become a huge size and allow everything.
    const auto over = [limit](size_t units) { return limit != -1 && units > static_cast<size_t>(std::max(limit, 0)); };
    if (m_mode == kNulFraming) {
        const uint8_t* end = data + length;
        const uint8_t* at = data;
        while (at < end) {
            const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(at, 0, size_t(end - at)));
            const size_t take = size_t((zero ? zero : end) - at);
            // Tested before the append, so the partial text never grows past the limit. With a
            // limit of 10, 6 bytes held and 5 more before the zero byte, 11 is over and the
            // message is refused; 4 more make exactly 10 and pass.
            if (over(m_partial.size() + take)) {
                out.overLimit = true;
                break;
            }
            m_partial.append(reinterpret_cast<const char*>(at), take);
            if (!zero) break;
            // An empty message delivers nothing.
            if (!m_partial.empty()) out.messages.push_back(std::move(m_partial));
            // A moved-from string has no specified content; clearing it gives the next message a
            // sure empty start. For the bytes ab, zero, zero, cd the result is one message ab,
            // nothing for the second zero, and cd held for the next chunk.
            m_partial.clear();
            at = zero + 1;
        }
    } else {
        // The splitter takes counts of int32 range.
        for (size_t done = 0; done < length;) {
            const size_t piece = std::min<size_t>(length - done, size_t(std::numeric_limits<int32_t>::max()));
            m_splitter.append(reinterpret_cast<const char*>(data + done), static_cast<int32_t>(piece));
            done += piece;
        }
        RZString tag;
        // The open tag is taken once per stream; m_openTaken stays set across chunks until reset.
        if (!m_openTaken && m_splitter.getStreamOpenTag(tag)) {
            m_openTaken = true;
            if (over(size_t(m_splitter.streamOpenTagUnits()))) {
                out.overLimit = true;
            } else {
                out.hasOpenTag = true;
                RZMBString utf8 = tag.toUtf8();
                out.openTag.assign(utf8.c_str(), size_t(utf8.length()));
            }
        }
        RZString element;
        // Elements found before one that is too long stay in the list and are still delivered.
        while (!out.overLimit && m_splitter.nextElement(element)) {
            if (over(size_t(m_splitter.lastElementUnits()))) {
                out.overLimit = true;
                break;
            }
            RZMBString utf8 = element.toUtf8();
            if (utf8.length() == 0) {
                // Only an element longer than a string can hold comes out empty: it is not
                // dropped in silence, the connection ends as for too much unprocessed text.
                rzAssertFailed("jsXMLSocket", __LINE__);
                out.overLimit = true;
                break;
            }
            out.messages.emplace_back(utf8.c_str(), size_t(utf8.length()));
        }
        // The closing tag ends the text held before it; both count as what was being built.
        if (!out.overLimit && m_splitter.hasStreamCloseTag()) {
            // With a limit of 20, 5 units held and a closing tag of 16 units, the sum of 21 is
            // over the limit and the stream ends as an error instead of a normal end.
            if (over(heldUnits() + size_t(m_splitter.streamCloseTagUnits())))
                out.overLimit = true;
            else
                out.streamEnd = true;
        }
    }
    // Catches text that is still unfinished when the chunk ends, so a peer that never completes an
    // element cannot make the buffer grow without bound.
    if (!out.overLimit && !out.streamEnd && over(heldUnits())) out.overLimit = true;
    // In both cases the caller closes the connection, so the rest is dropped here. The finished
    // messages are already in out and are not touched.
    if (out.overLimit || out.streamEnd) reset();
}

// ---------------------------------------------------------------------------------------------
// The hook

RZXMLSocketJSHook::RZXMLSocketJSHook(ktl::script::IJScriptVM* vm, ktl::script::IRequestQueue* queue, int32_t mode)
    : m_framer(mode) {
    setVM(vm);
    setRequestQueue(queue);
}

RZXMLSocketJSHook::~RZXMLSocketJSHook() {
    // Nobody waits for the result of this close, hence the null. The context is detached next so
    // that a late event cannot reach a destroyed hook.
    if (m_socket) m_socket->close(nullptr);
    if (m_context) m_context->detachHook();
    m_context = nullptr;
    m_framer.reset();
    // After the reset the framer holds nothing, so this takes the hook's bytes back out of the
    // account. It must come while the script object is still linked.
    account();
    // The script object may outlive the hook; with a null private its later method calls find no
    // hook and do nothing.
    if (JSObject* obj = getJSObject()) ktl::js::setObjectPrivate(obj, nullptr);
    while (m_nPinCount > 0) unpinObject();
    m_socket = nullptr;
}

void RZXMLSocketJSHook::init() {
    if (JSObject* obj = getJSObject()) ktl::js::setObjectPrivate(obj, this);
    IKtlObjModel* model = ktl::js::findObjectModel(m_pVM);
    // Without a model or a socket the hook still exists but m_socket stays null, and connect, send
    // and the stream methods return false.
    if (!model) {
        rzAssertFailed("jsXMLSocket", __LINE__);
    } else {
        IntrusivePtr<ktl::js::ZelXMLSockCtxt> context(new ktl::js::ZelXMLSockCtxt(this));
        context->init(IntrusivePtr<ktl::script::IRequestQueue>(m_pRequestQueue), m_pVM);
        m_socket = model->createXMLSocket(context.get());
        if (m_socket)
            m_context = context;
        else
            rzAssertFailed("jsXMLSocket", __LINE__);
    }
    // Done even when no socket could be made, because the application hook is the one that deletes
    // this hook after its object is finalized.
    if (RZAppJSHook* app = m_pVM ? m_pVM->getAppHook() : nullptr) app->addXMLSocket(this);
}

// Runs inside a collection, so it only cuts links and frees buffers. Closing the core socket is
// left to the destructor, which runs later. The account is settled before forgetRoot because it
// passes the script object on.
void RZXMLSocketJSHook::detachFromObject() {
    if (m_context) m_context->detachHook();
    m_context = nullptr;
    m_framer.reset();
    account();
    forgetRoot();
}

// To be called after each change of what the framer holds; m_reported carries the figure reported
// last.
void RZXMLSocketJSHook::account() { ktl::js::reportHeldBytes(getJSObject(), m_reported, m_framer.heldBytes()); }

// Asks the core and waits, so each call costs a round trip but reflects the state at that moment.
// Open means a status of 0 together with a state of 0.
bool RZXMLSocketJSHook::isOpen() {
    if (!m_socket) return false;
    ResultFuture<ktl::script::XMLSockStateResultImpl> future;
    m_socket->getState(future.getResult());
    auto* state = future.wait();
    return state->getStatus() == 0 && state->m_nState == 0;
}

// Needs a socket, which the callers make sure of with isOpen. The text goes over as a C string, so
// they also refuse one with a zero byte inside.
int32_t RZXMLSocketJSHook::sendText(const std::string& text) {
    ResultFuture<StatusResultImpl> future;
    m_socket->send(text.c_str(), future.getResult());
    return future.wait()->getStatus();
}

bool RZXMLSocketJSHook::connect(JSContext* cx, const JS::CallArgs& args) {
    // The checks come before close(), so a call with bad arguments returns false and leaves a
    // running connection alone.
    if (!m_socket || args.length() < 2 || !args[1].isNumber() || ktl::js::holdsZeroUnit(cx, args[0])) return false;
    RZMBString host;
    if (args[0].isString())
        ktl::js::jsStringToUtf8(cx, args[0].toString(), host);
    else
        host = RZNetUtil::getDefaultHostName();
    const double port = args[1].toNumber();
    // NaN needs its own test, since both comparisons are false for it. Fractions are compared
    // before they are cut: 1024.9 connects to 1024, while 1023.9 and 65535.5 are refused.
    if (std::isnan(port) || port < 1024 || port > 65535) return false;
    // Must come before the new pin is counted. With one connection alive, close() sets
    // m_closedPending to 1 and the pins then rise to 2; when the old connection ends, the counts
    // fall to 0 and 1 and data is accepted again.
    close();
    // A new connection starts a new text.
    m_framer.reset();
    account();
    ++m_connectPins;
    // Keeps the script object alive while the connection lasts, even if the script drops its last
    // reference to it.
    pinObject();
    ResultFuture<ktl::script::XMLSockConResImpl> future;
    m_socket->connect(host.c_str(), static_cast<int32_t>(port), future.getResult());
    const int32_t value = future.wait()->m_nValue;
    // The value 0 means the connection was not begun, so the pin taken just above is given back
    // here.
    if (value == 0) {
        endOfConnection();
        return false;
    }
    m_connectionValue = value;
    return true;
}

// The pins stay: they are released when the end of each connection is reported, through
// endOfConnection.
void RZXMLSocketJSHook::close() {
    if (!m_socket) return;
    ResultFuture<StatusResultImpl> future;
    m_socket->close(future.getResult());
    future.wait();
    // What is still on its way for the connections begun so far is not the script's any more.
    m_closedPending = m_connectPins;
}

bool RZXMLSocketJSHook::send(JSContext* cx, const JS::CallArgs& args) {
    if (!isOpen()) return false;
    // All values become text before the first one is sent, so a zero byte in the third argument
    // stops the call with nothing on the wire.
    std::vector<std::string> texts;
    texts.reserve(args.length());
    for (unsigned i = 0; i < args.length(); ++i) {
        JS::RootedValue value(cx, args[i]);
        texts.push_back(sendTextOf(cx, value));
        // The core takes text up to its first zero byte: such a text would arrive cut.
        if (texts.back().find('\0') != std::string::npos) return false;
    }
    bool called = false;
    int32_t status = 0;
    // A refused text fails the send (a later one that fit does not make it a success) and
    // ends no message.
    for (const std::string& text : texts) {
        // The loop goes on after a refused text, but status keeps the first failure.
        const int32_t sent = sendText(text);
        if (status == 0) status = sent;
        called = true;
    }
    // One end mark follows all the texts, so send with a and b arrives as the single message ab.
    // Without arguments this mode still ends a message; in stream mode the same call sends nothing
    // and returns false.
    if (m_framer.mode() == XMLSocketFramer::kNulFraming && status == 0) {
        ResultFuture<StatusResultImpl> future;
        m_socket->endMessage(future.getResult());
        status = future.wait()->getStatus();
        called = true;
    }
    return called && status == 0;
}

bool RZXMLSocketJSHook::streamBegin(JSContext* cx, const JS::CallArgs& args) {
    if (m_framer.mode() != XMLSocketFramer::kStreamFraming || !isOpen()) return false;
    std::string text = "<stream:stream";
    if (args.length() == 1 && args[0].isObject()) {
        JS::RootedObject attrs(cx, &args[0].toObject());
        JS::Rooted<JS::IdVector> ids(cx, JS::IdVector(cx));
        if (JS_Enumerate(cx, attrs, &ids)) {
            JS::RootedValue name(cx), value(cx);
            for (size_t i = 0; i < ids.length(); ++i) {
                // Integer-like names and symbols are not string ids and are passed over.
                if (!ids[i].isString()) continue;
                // A getter that throws ends the list, but the tag is still sent with the
                // attributes gathered so far; the exception is reported after the loop.
                if (!JS_GetPropertyById(cx, attrs, ids[i], &value)) break;
                if (!value.isString()) continue;
                name.setString(ids[i].toString());
                text += ' ';
                text += ktl::js::jsStringToStdString(cx, name.toString());
                text += "=\"";
                appendEscaped(text, ktl::js::jsStringToStdString(cx, value.toString()));
                text += '"';
            }
        }
        if (JS_IsExceptionPending(cx)) ktl::js::reportPendingException(cx);
    } else {
        for (unsigned i = 0; i < args.length(); ++i) {
            if (!args[i].isString()) continue;
            text += ' ';
            // In this form each string is put in as given, after a space, so the script writes the
            // name, the equals sign and the quotes itself.
            text += ktl::js::jsStringToStdString(cx, args[i].toString());
        }
    }
    text += '>';
    if (text.find('\0') != std::string::npos) return false;
    return sendText(text) == 0;
}

bool RZXMLSocketJSHook::streamEnd() {
    if (m_framer.mode() != XMLSocketFramer::kStreamFraming || !isOpen()) return false;
    // Only the closing tag is sent and the socket stays open; onData closes it when the peer's own
    // closing tag arrives.
    return sendText("</stream:stream>") == 0;
}

// --- Events ---

void RZXMLSocketJSHook::endOfConnection() {
    if (m_closedPending > 0) --m_closedPending;
    // Neither count goes below zero, so an end reported without a matching connect releases no pin
    // that was not taken.
    if (m_connectPins <= 0) return;
    --m_connectPins;
    unpinObject();
}

void RZXMLSocketJSHook::onConnect(bool success) {
    JSContext* cx = context();
    if (cx && getJSObject()) {
        JS::RootedObject self(cx, getJSObject());
        JS::RootedValueArray<1> argv(cx);
        argv[0].setBoolean(success);
        JS::RootedValue rval(cx);
        ktl::js::invoke(cx, this, self, "onConnect", argv, nullptr, &rval);
    }
    // A failed connection is over at this point. A successful one keeps its pin until onClose.
    if (!success) endOfConnection();
}

void RZXMLSocketJSHook::onClose(int32_t value) {
    m_connectionValue = value;
    JSContext* cx = context();
    // The value 0 is asserted and the script is not told, yet the connection is still counted as
    // ended below.
    if (value == 0) {
        rzAssertFailed("jsXMLSocket", __LINE__);
    } else if (cx && getJSObject()) {
        JS::RootedObject self(cx, getJSObject());
        JS::RootedValue rval(cx);
        ktl::js::invoke(cx, this, self, "onClose", JS::HandleValueArray::empty(), nullptr, &rval);
    }
    // Comes after the handler, so the pin protects the script object during the call.
    endOfConnection();
}

int32_t RZXMLSocketJSHook::unprocessedLimit(JSContext* cx) {
    int32_t limit = m_pVM ? m_pVM->getMaxUnprocessedChars() : 4096;
    JS::RootedObject self(cx, getJSObject());
    JS::RootedValue v(cx);
    bool found = false;
    // The first of the two names that holds a number wins; a value of another type counts as not
    // set.
    for (const char* name : {"maxUnprocessedChars", "maxUnprocessedCharCount"}) {
        if (JS_GetProperty(cx, self, name, &v) && v.isNumber()) {
            found = true;
            break;
        }
    }
    if (JS_IsExceptionPending(cx)) ktl::js::reportPendingException(cx);
    if (!found) return limit;
    // The fraction is cut first: 2.9 gives 2 and -1.5 gives -1, which means no limit. For 0, -7 or
    // NaN the engine's own limit applies, and a number beyond the int32 range is held at its
    // maximum.
    const double n = std::trunc(v.toNumber());
    if (n == -1) return -1;
    if (n > 0) return n >= double(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                      : static_cast<int32_t>(n);
    return limit;
}

void RZXMLSocketJSHook::fireStreamBegin(JSContext* cx, const std::string& tag) {
    JS::RootedObject attrs(cx, JS_NewPlainObject(cx));
    if (!attrs) {
        ktl::js::reportPendingException(cx);
        return;
    }
    if (tag.size() >= 2 && tag.front() == '<' && tag.back() == '>') {
        XMLParser parser;
        // A stream's open tag has no end yet, so its last character is replaced by a self-closing
        // end and the parser sees one complete element. The text the peer sent is not changed
        // otherwise.
        parser.setSource(RZMBString((tag.substr(0, tag.size() - 1) + "/>").c_str()), false);
        XMLTag token;
        if (parser.nextToken(token) == XML_OK) {
            JS::RootedValue value(cx);
            for (const XMLAttr& attr : token.getAttributes()) {
                const RZMBString& v = attr.getValue();
                value.setString(ktl::js::newByteString(cx, v.c_str(), size_t(v.length())));
                // An attribute that cannot be made ends the loop, and the handler gets those
                // collected before it. A tag that does not parse gives it an empty object.
                if (!value.toString()) break;
                const std::string name(attr.getName().c_str(), size_t(attr.getName().length()));
                if (!JS_DefineProperty(cx, attrs, name.c_str(), value, JSPROP_ENUMERATE)) break;
            }
            if (JS_IsExceptionPending(cx)) ktl::js::reportPendingException(cx);
        }
    }
    JS::RootedObject self(cx, getJSObject());
    JS::RootedValueArray<1> argv(cx);
    argv[0].setObject(*attrs);
    JS::RootedValue rval(cx);
    ktl::js::callMethod(cx, self, "onStreamBegin", argv, &rval);
}

void RZXMLSocketJSHook::deliver(JSContext* cx, const std::string& message) {
    if (message.empty()) return;
    JS::RootedObject self(cx, getJSObject());
    JS::RootedValue fn(cx);
    JS::RootedValue rval(cx);
    JS::RootedValueArray<1> argv(cx);
    // An onData property takes the message as raw text and rules out onXML; only without one is
    // the message parsed into a document.
    if (ktl::js::getObjectProperty(cx, self, "onData", &fn)) {
        JSString* text = ktl::js::newByteString(cx, message.data(), message.size());
        if (!text) {
            ktl::js::reportPendingException(cx);
            return;
        }
        argv[0].setString(text);
        // A failing handler is logged and nothing more, so the messages after this one are still
        // delivered.
        if (!ktl::js::jsCallFunctionValue(cx, self, fn, argv, &rval) && m_pVM)
            m_pVM->logMessage(WarningMessage(kCategory, kOnDataFailed, RZString(u"Failed to call XMLSocket.onData")));
        return;
    }
    if (JS_IsExceptionPending(cx)) ktl::js::reportPendingException(cx);
    JS::RootedObject doc(cx, ktl::js::newXmlDocumentObject(cx, message.data(), message.size(), 0));
    if (!doc) {
        ktl::js::reportPendingException(cx);
        return;
    }
    argv[0].setObject(*doc);
    ktl::js::callMethod(cx, self, "onXML", argv, &rval);
}

void RZXMLSocketJSHook::onData(RZBuffer& bytes) {
    JSContext* cx = context();
    // After the script's own close nothing more of that connection is its.
    if (!cx || !getJSObject() || !m_socket || m_closedPending > 0) return;
    const uint32_t start = bytes.getReadPosition();
    const uint32_t end = bytes.getEnd();
    if (end <= start || !bytes.getData()) return;
    // Read anew for each chunk, so a change the script makes to the limit counts from the next
    // chunk on.
    const int32_t limit = unprocessedLimit(cx);
    XMLSocketFramer::Frames frames;
    // The whole chunk is cut up before any script runs. The results are in a local object, so a
    // handler that reconnects and thereby resets the framer does not disturb them.
    m_framer.feed(bytes.getData() + start, end - start, limit, frames);
    bytes.setReadPosition(end);
    account();
    if (frames.hasOpenTag) fireStreamBegin(cx, frames.openTag);
    for (const std::string& message : frames.messages) {
        // A handler that closed the socket wants no more of it.
        if (m_closedPending > 0) break;
        deliver(cx, message);
    }
    // Messages completed before the limit was passed have been delivered above. This flag and
    // streamEnd are not set together, so at most one of the two closings below runs.
    if (frames.overLimit) {
        if (m_pVM)
            m_pVM->reportMessage(ErrorMessage(
                kCategory, kTooMuchUnprocessed,
                RZString(u"Receiving too much unprocessed data from server; closing the connection.")));
        close();
    }
    if (frames.streamEnd) {
        JS::RootedObject self(cx, getJSObject());
        JS::RootedValue rval(cx);
        ktl::js::callMethod(cx, self, "onStreamEnd", JS::HandleValueArray::empty(), &rval);
        // Closed after onStreamEnd, so the handler can still send on the socket.
        close();
    }
}
