// The native side of a script object the library gives a script: links the object to its
// virtual machine and keeps it alive while native work still needs it (pinning).
//
// The script object field is traced, never raw: while the hook is pinned the context traces it
// as a root; an unpinned hook's object is kept alive by whoever owns it (usually the object
// itself, whose class trace hook calls traceObject so the field follows a moved object).
#pragma once

#include <js/RootingAPI.h>
#include <js/TypeDecls.h>

#include <cstdint>

namespace ktl::script {
class IJScriptVM;
}

class RZJSHook {
public:
    RZJSHook();
    RZJSHook(const RZJSHook&) = delete;
    RZJSHook& operator=(const RZJSHook&) = delete;

    virtual ~RZJSHook();
    virtual int32_t getIndex();
    virtual void setIndex(int32_t index);
    virtual void setJSObject(JSObject* object);
    virtual void setVM(ktl::script::IJScriptVM* vm);
    // Makes the script values the binding keeps, once the machine and the object are set.
    virtual void init() = 0;

    JSObject* getJSObject() const { return m_scriptObject.unbarrieredGet(); }
    ktl::script::IJScriptVM* getVM() const { return m_pVM; }

    // Pins nest; the first pin roots the script object, the last unpin removes the root. A pin
    // taken while the object field is empty counts but roots nothing.
    void pinObject();
    void unpinObject();
    int32_t pinCount() const { return m_nPinCount; }

    // For class trace hooks and the context's root tracer.
    void traceObject(JSTracer* trc);
    // The context that held the pin root is going away: forget it (the pin count stays).
    void forgetRoot() { m_rootedIn = nullptr; }

protected:
    ktl::script::IJScriptVM* m_pVM;
    JS::Heap<JSObject*> m_scriptObject;
    int32_t m_nRecursionDepth;
    int32_t m_nPinCount;

private:
    // The context that holds the pin root; null while not rooted.
    JSContext* m_rootedIn;
};

namespace ktl::js {

// The machine of the running context: the private data of the context's global object. Null
// (and an assertion report) when there is none.
ktl::script::IJScriptVM* getScriptVM(JSContext* cx);

// Finalizers may not destroy hooks (a hook's destructor may touch the engine): they hand the
// hook here, and the machine deletes the handed hooks after the collection (at the latest at
// the start of the next job). Runs on the script thread.
void deferHookDeletion(RZJSHook* hook);
// Deletes the hooks handed over on this thread so far.
void deleteDeferredHooks();

}  // namespace ktl::js
