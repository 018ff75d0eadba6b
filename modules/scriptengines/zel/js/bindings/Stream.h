// The hook of a Stream script object: the script's handle on a stream of the core. It is made by
// Stream.get or by a client's publish, registered with the application hook under the core
// stream's identity key (one script object per core stream at a time), and held weakly: the
// registry never keeps the object alive. A publish pins it until the unpublish. When the
// collector takes the object, the finalizer takes the hook out of the registry and hands it
// over for deletion after the collection, since the destructor waits for the core's close.
//
// Script thread only.
#pragma once

#include <js/TypeDecls.h>

#include <cstdint>

#include "RZJSHook.h"
#include "RZString.h"
#include "ktlcore.h"
#include "zelbase.h"

namespace ktl::script {
class IJScriptVM;
}

namespace ktl::js {
extern const JSClass kStreamClass;
// True for the Stream class's constructor, its methods and its static functions.
bool isStreamNative(JSObject* fn);
// The registry key of a core stream: its identity ("IKtlIdentity"), else its address.
uint64_t streamKey(IKtlStream* stream);
}  // namespace ktl::js

class VcStreamJSHook : public RZJSHook {
public:
    explicit VcStreamJSHook(IKtlStream* stream);
    // Clears the object's private data, unroots the strings, closes the core stream (waits),
    // drops the pins and releases the core stream.
    ~VcStreamJSHook() override;
    // Makes the object, takes name and type from the core and registers the hook.
    void init() override;

    // The registered hook of the core stream, or a new one (given the machine, initialised);
    // null when the machine has no application hook or the object cannot be made.
    static VcStreamJSHook* obtain(ktl::script::IJScriptVM* vm, IKtlStream* stream);

    ktl::script::IntrusivePtr<IKtlStream> getStream() const { return m_stream; }
    IKtlStream* stream() const { return m_stream.get(); }
    uint64_t key() const { return m_key; }
    // The name as a wide string, empty when unset.
    RZString getName() const;
    JS::Value nameValue() const;
    JS::Value typeValue() const;
    int32_t bufferTime() const { return m_bufferTime; }
    void setBufferTimeValue(int32_t milliseconds) { m_bufferTime = milliseconds; }
    bool syncWrite() const { return m_syncWrite; }
    void setSyncWriteValue(bool value) { m_syncWrite = value; }
    ktl::js::RootedSlot& groupIngest() { return m_groupIngest; }

    // A status the object raises itself: its own onStatus only, no fallback.
    void raiseStatus(const char* level, const char* code);
    // A status from the core: onStatus, else application.onStatus. description and details may
    // be null.
    void onCoreStatus(const char* level, const char* code, const char* description, const char* details);

    // The collector is taking the object: forget it, leave the registry, delete later.
    void objectFinalized(JSObject* obj);
    // The engine's weak-pointer pass: follows a moved object, forgets a dying one.
    void updateWeakObject(JSTracer* trc);

private:
    ktl::script::IntrusivePtr<IKtlStream> m_stream;
    uint64_t m_key;
    ktl::js::RootedSlot m_name;
    ktl::js::RootedSlot m_type;
    int32_t m_bufferTime = 0;
    bool m_syncWrite = false;
    ktl::js::RootedSlot m_groupIngest;
};
