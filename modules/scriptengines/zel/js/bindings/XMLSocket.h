// The XMLSocket class: a plain TCP connection to another host, held by the core's socket object,
// that carries text messages. Two framings: every message ends with a zero byte, or the
// connection carries one XML stream ("<stream:stream ...>" ... "</stream:stream>") whose top-level
// elements are the messages. Natives are one waited core call each; what the core reports
// arrives through the socket's event context (ZelXMLSockCtxt) as the handlers below. The
// application hook owns the hook; a begun connect pins the object until the connect fails or the
// close event comes, so a script that dropped every reference still gets its events.
//
// Script thread only (the framer is plain data and may be used anywhere).
#pragma once

#include <js/TypeDecls.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "RZBuffer.h"
#include "RZJSHook.h"
#include "RZString.h"
#include "RZXmlStreamSplitter.h"
#include "ktlcore.h"
#include "zelbase.h"

namespace ktl::js {
class ZelXMLSockCtxt;
extern const JSClass& kXMLSocketClass;
}  // namespace ktl::js

// Cuts received bytes into messages. It calls nothing: what one chunk gives is collected for the
// caller to deliver, so a handler that closes or reconnects the socket never runs inside it.
class XMLSocketFramer {
public:
    enum Mode : int32_t { kNulFraming = 0, kStreamFraming = 1 };

    struct Frames {
        bool hasOpenTag = false;
        std::string openTag;                // the stream's opening tag (UTF-8), once per stream
        std::vector<std::string> messages;  // complete messages in arrival order (UTF-8 bytes)
        bool overLimit = false;             // a message beyond the limit (it and what follows are dropped)
        bool streamEnd = false;             // the closing stream tag came (the stream is reset)
        void clear();
    };

    explicit XMLSocketFramer(int32_t mode) : m_mode(mode) {}

    int32_t mode() const { return m_mode; }
    // Takes one chunk. limit: units a message may have (-1: no limit), counted as it is built:
    // what earlier chunks left plus this chunk up to the message's end (in stream framing the
    // text dropped ahead of an element counts with it). In NUL framing a unit is a byte (the
    // script sees one per byte), in stream framing a UTF-16 unit of the decoded text.
    void feed(const uint8_t* data, size_t length, int32_t limit, Frames& out);
    // Units of unfinished text held.
    size_t heldUnits() const;
    // Bytes held, for the memory account.
    size_t heldBytes() const;
    void reset();

private:
    int32_t m_mode;
    std::string m_partial;  // NUL framing: the message so far
    RZXmlStreamSplitter m_splitter;
    bool m_openTaken = false;
};

class RZXMLSocketJSHook : public RZJSHook {
public:
    RZXMLSocketJSHook(ktl::script::IJScriptVM* vm, ktl::script::IRequestQueue* queue, int32_t mode);
    ~RZXMLSocketJSHook() override;
    // Binds the object (set before), asks the core for the socket and registers the hook.
    void init() override;

    IKtlXMLSocket* getSocket() const { return m_socket.get(); }
    int32_t mode() const { return m_framer.mode(); }
    int32_t connectionValue() const { return m_connectionValue; }

    // --- Natives ---
    bool connect(JSContext* cx, const JS::CallArgs& args);
    void close();
    bool send(JSContext* cx, const JS::CallArgs& args);
    bool streamBegin(JSContext* cx, const JS::CallArgs& args);
    bool streamEnd();

    // --- Events (from ZelXMLSockCtxt jobs) ---
    void onConnect(bool success);
    void onClose(int32_t value);
    void onData(RZBuffer& bytes);

    // The finalizer's part: no event reaches the hook from now on, its object is gone, and the
    // memory reported for it is given back.
    void detachFromObject();

private:
    // The core says the socket is open.
    bool isOpen();
    int32_t sendText(const std::string& text);
    // The connect's outcome or close arrived: the begun connect lets the object go.
    void endOfConnection();
    // The unfinished-text limit: the socket's own setting, else the configured one.
    int32_t unprocessedLimit(JSContext* cx);
    void deliver(JSContext* cx, const std::string& message);
    void fireStreamBegin(JSContext* cx, const std::string& tag);
    // Reports the bytes held outside the engine against the application's memory.
    void account();

    ktl::script::IntrusivePtr<IKtlXMLSocket> m_socket;
    // Counted: detachHook in the destructor needs it alive, whoever else let go.
    ktl::script::IntrusivePtr<ktl::js::ZelXMLSockCtxt> m_context;
    XMLSocketFramer m_framer;
    int32_t m_connectionValue = 0;
    // Begun connects whose outcome or close has not come yet (one pin each).
    int32_t m_connectPins = 0;
    // Of those, the ones the script closed: their data is dropped until their last event.
    int32_t m_closedPending = 0;
    size_t m_reported = 0;
};
