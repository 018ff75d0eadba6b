// The NetStream script object: a stream this application publishes over one of its outgoing
// connections. The natives are one core call each, waited for; the publish outcome arrives later
// as a status through the application context, which finds the hook in the application hook's
// NetStream registry (by the core stream's identity key). The registry owns the hook; the object
// is not pinned, so it lives while the script holds it.
//
// Script thread only.
#pragma once

#include <js/TypeDecls.h>

#include <cstdint>
#include <string>

#include "RZBuffer.h"
#include "RZJSHook.h"
#include "ZelEngine.h"
#include "ktlcore.h"
#include "zelbase.h"

namespace ktl::js {

extern const JSClass& kNetStreamClass;

// The identity key of a core net stream (its "IKtlIdentity"), the registry's key.
uint64_t netStreamKey(IKtlNetStream* stream);

// A new MulticastStreamInfo object: the 22 numbers of the statistics record, read-only.
JSObject* newMulticastStreamInfo(JSContext* cx, const KtlMulticastStats& stats);

}  // namespace ktl::js

class NetStreamJSHook : public RZJSHook, public ktl::js::RootHolder {
public:
    NetStreamJSHook(IKtlNetStream* stream, std::string groupspec);
    // Closes the core stream (waited for) and lets the attached Stream go.
    ~NetStreamJSHook() override;
    // Binds the object (set before) and enters the application hook's registry.
    void init() override;

    IKtlNetStream* stream() const { return m_stream.get(); }
    uint64_t key() const { return m_key; }
    bool publishing() const { return m_publishing; }
    int32_t bufferTime() const { return m_bufferTime; }
    const std::string& groupspec() const { return m_groupspec; }

    // --- Natives (the call's arguments) ---
    bool attach(JSContext* cx, const JS::CallArgs& args);
    bool send(JSContext* cx, const JS::CallArgs& args);
    void publish(JSContext* cx, const JS::CallArgs& args);
    // Saturated to the int32 range (NaN is 0); a negative time goes to the core as 0.
    void setBufferTime(double seconds);

    // A status from the core (AMF0 information object).
    void onStatusMessage(const RZBuffer& info);

    // The object's finalizer: no lookup finds the hook from now on; deleted after the collection.
    void objectFinalized(JSObject* obj);
    // After marking: a dying object leaves the registry before its finalizer runs.
    void updateWeakObject(JSTracer* trc);

    // The attached Stream's object, a root of the context while it is attached.
    void traceRoots(JSTracer* trc) override;
    void forgetRoots() override;

private:
    // attachStream(1) with the recorded source; the core's success.
    bool attachSource();
    void forgetSource();

    int32_t m_bufferTime = 0;
    bool m_publishing = false;
    std::string m_sourceName;
    std::string m_sourceType;
    ktl::script::IntrusivePtr<IKtlNetStream> m_stream;
    // The attached Stream: its object is held (a root) and its core stream counted until the
    // detach, so the publish start never reaches a stream that went in between.
    JS::Heap<JSObject*> m_sourceObject;
    JSContext* m_rootsIn = nullptr;
    ktl::script::IntrusivePtr<IKtlStream> m_sourceStream;
    std::string m_groupspec;
    uint64_t m_key;
};
