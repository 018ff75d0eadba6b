// The machine's registries kept for the script bindings: native objects by id, live hooks (one
// pin each), counted roots and protected-object redirectors (ScriptRegistries). Script thread only.
#include "JScriptVMImpl.h"
#include "GlobalFunctions.h"
#include "RZJSHook.h"
#include "ScriptIntervals.h"

uint32_t JScriptVMImpl::registerObject(RZObjectPtr object) { return m_objects.registerObject(object); }

RZObjectPtr JScriptVMImpl::lookupObject(uint32_t id) { return m_objects.lookupObject(id); }

void JScriptVMImpl::unregisterObject(uint32_t id) { m_objects.unregisterObject(id); }

void JScriptVMImpl::addHook(RZJSHook* hook) { m_hooks.addHook(hook); }

void JScriptVMImpl::removeHook(RZJSHook* hook) { m_hooks.removeHook(hook); }

bool JScriptVMImpl::addRoot(JS::HandleValue value) { return m_roots.addRoot(value); }

bool JScriptVMImpl::removeRoot(JS::HandleValue value) { return m_roots.removeRoot(value); }

void JScriptVMImpl::addRedirector(JS::HandleObject redirector) { m_redirectors.add(redirector); }

bool JScriptVMImpl::fireInterval(uint32_t id) {
    JSContext* cx = m_context;
    if (!cx || !m_serverObject) return true;
    JS::RootedObject server(cx, m_serverObject);
    ktl::js::runInterval(cx, server, this, id);
    return true;
}

void JScriptVMImpl::clearRegistries() {
    m_objects.clear();
    m_hooks.clear();
    m_roots.clear();
    m_redirectors.clear();
}
