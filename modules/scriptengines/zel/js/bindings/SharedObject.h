// The hook of a SharedObject script object: one per SharedObject.get. The core keeps the data;
// every method is one call on the core's shared object. Events for the object arrive through
// its event context (ZelSOCtxt) and reach the script's handlers here.
//
// Script thread only.
#pragma once

#include <js/TypeDecls.h>

#include <cstdint>

#include "RZBuffer.h"
#include "RZJSHook.h"
#include "RZString.h"
#include "ktlcore.h"
#include "zelbase.h"

namespace ktl::js {
class ZelSOCtxt;
// The SharedObject class record (instances and the prototype).
extern const JSClass kSharedObjectClass;
// The built-in properties, in the order of their element ids.
enum SOProperty { kSOName, kSOVersion, kSOResyncDepth, kSOAutoCommit, kSOIsDirty, kSOMaxProperties,
                  kSOMaxPropertySize, kSOPropertyCount };
}  // namespace ktl::js

class RZSharedObjJSHook : public RZJSHook {
public:
    explicit RZSharedObjJSHook(IKtlNetConnection* connection = nullptr);
    // Takes the hook out of the application's registry (without deleting it again), clears the
    // object's private data, detaches the event context and releases the core objects.
    ~RZSharedObjJSHook() override;
    // Stores the hook as the script object's private data.
    void init() override;

    // The core created the shared object: the hook holds it and the context.
    void attach(IKtlSharedObject* so, ktl::js::ZelSOCtxt* context);
    IKtlSharedObject* getSharedObject() const { return m_so.get(); }
    bool isAttached() const { return m_so != nullptr; }
    ktl::js::ZelSOCtxt* getContext() const { return m_context.get(); }
    // close: no more events, no more core calls.
    void close();
    // The finalizer: forgets the object, the context and the registry entry (no engine or core
    // call); the deletion follows later.
    void onFinalized();
    // The name, asked of the core once; false when there is none.
    bool cachedName(JSContext* cx, JS::MutableHandleValue out);

    // The events (the context's jobs).
    bool onSync(const RZBuffer& changes);
    bool onStatusMessage(const RZBuffer& info);
    bool onSend(const RZMBString& handler, const RZBuffer& args);

private:
    // Calls the object's method with the one value decoded from the data.
    void callWithOneValue(const char* method, const RZBuffer& data);

    ktl::script::IntrusivePtr<IKtlSharedObject> m_so;
    ktl::script::IntrusivePtr<IKtlNetConnection> m_connection;
    ktl::js::RootedSlot m_name;
    // Held while attached; detached and dropped by close, finalization and the destructor.
    ktl::script::IntrusivePtr<ktl::js::ZelSOCtxt> m_context;
};
