#include "RZJSHook.h"

#include <jsapi.h>

#include <algorithm>
#include <vector>

#include "RZProcess.h"
#include "ZelEngine.h"
#include "jsServer.h"

namespace {
thread_local std::vector<RZJSHook*>* t_deferred = nullptr;
}

RZJSHook::RZJSHook() : m_pVM(nullptr), m_scriptObject(nullptr), m_nRecursionDepth(0), m_nPinCount(0), m_rootedIn(nullptr) {}

RZJSHook::~RZJSHook() {
    // A hook destroyed while still pinned must not leave a root pointing into freed memory.
    if (m_rootedIn) ktl::js::removePinnedHook(m_rootedIn, this);
    m_rootedIn = nullptr;
}

int32_t RZJSHook::getIndex() { return 0; }
void RZJSHook::setIndex(int32_t) {}
void RZJSHook::setJSObject(JSObject* object) { m_scriptObject = object; }
void RZJSHook::setVM(ktl::script::IJScriptVM* vm) { m_pVM = vm; }

void RZJSHook::pinObject() {
    if (++m_nPinCount != 1 || !m_scriptObject) return;
    JSContext* cx = ktl::js::currentContext();
    if (cx && ktl::js::addPinnedHook(cx, this)) m_rootedIn = cx;
}

void RZJSHook::unpinObject() {
    if (--m_nPinCount != 0 || !m_rootedIn) return;
    ktl::js::removePinnedHook(m_rootedIn, this);
    m_rootedIn = nullptr;
}

void RZJSHook::traceObject(JSTracer* trc) { JS::TraceEdge(trc, &m_scriptObject, "hook script object"); }

namespace ktl::js {

ktl::script::IJScriptVM* getScriptVM(JSContext* cx) {
    ktl::script::IJScriptVM* vm = cx ? jsServer::vmOfGlobal(cx) : nullptr;
    if (!vm) rzAssertFailed("js\\RZJSHook", 98);
    return vm;
}

void deferHookDeletion(RZJSHook* hook) {
    if (!hook) return;
    if (!t_deferred) t_deferred = new std::vector<RZJSHook*>;
    t_deferred->push_back(hook);
}

void deleteDeferredHooks() {
    while (t_deferred && !t_deferred->empty()) {
        std::vector<RZJSHook*> hooks;
        hooks.swap(*t_deferred);
        for (RZJSHook* hook : hooks) delete hook;
    }
}

}  // namespace ktl::js
