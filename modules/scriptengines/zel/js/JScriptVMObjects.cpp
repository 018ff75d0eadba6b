// The machine's registries kept for the script bindings: native objects by id, live hooks (one
// pin each), counted roots and protected-object redirectors. Script thread only.
#include <atomic>

#include "JScriptVMImpl.h"
#include "RZJSHook.h"

namespace {
// One counter for the whole process: ids stay unique across machines until it wraps.
std::atomic<uint32_t> g_nextObjectId{0};
}  // namespace

uint32_t JScriptVMImpl::registerObject(RZObjectPtr object) {
    if (object.isNull()) return 0;
    uint32_t id;
    do {
        id = ++g_nextObjectId;
    } while (id == 0 || m_objects.count(id) != 0);
    m_objects.emplace(id, object);
    return id;
}

RZObjectPtr JScriptVMImpl::lookupObject(uint32_t id) {
    if (id == 0) return RZObjectPtr();
    auto it = m_objects.find(id);
    return it == m_objects.end() ? RZObjectPtr() : it->second;
}

void JScriptVMImpl::unregisterObject(uint32_t id) {
    if (id != 0) m_objects.erase(id);
}

void JScriptVMImpl::addHook(RZJSHook* hook) {
    if (!hook) return;
    hook->pinObject();
    m_hooks.push_back(hook);
}

void JScriptVMImpl::removeHook(RZJSHook* hook) {
    if (!hook) return;
    hook->unpinObject();
    for (auto it = m_hooks.begin(); it != m_hooks.end(); ++it) {
        if (*it == hook) {
            m_hooks.erase(it);
            break;
        }
    }
}

bool JScriptVMImpl::addRoot(JS::HandleValue value) {
    for (RootEntry& entry : m_roots) {
        if (entry.value.get().asRawBits() == value.get().asRawBits()) {
            ++entry.count;
            return true;
        }
    }
    m_roots.emplace_back();
    m_roots.back().value = value;
    m_roots.back().count = 1;
    return true;
}

bool JScriptVMImpl::removeRoot(JS::HandleValue value) {
    for (auto it = m_roots.begin(); it != m_roots.end(); ++it) {
        if (it->value.get().asRawBits() == value.get().asRawBits()) {
            if (--it->count <= 0) m_roots.erase(it);
            return true;
        }
    }
    return true;
}

void JScriptVMImpl::addRedirector(JS::HandleObject redirector) { m_redirectors.emplace_back(redirector.get()); }

bool JScriptVMImpl::fireInterval(uint32_t id) {
    (void)id;  // the interval runner comes with the global functions
    return true;
}

void JScriptVMImpl::clearRegistries() {
    m_objects.clear();
    while (!m_hooks.empty()) {
        RZJSHook* hook = m_hooks.front();
        m_hooks.pop_front();
        hook->unpinObject();
    }
    for (RootEntry& entry : m_roots) entry.value = JS::UndefinedValue();
    m_roots.clear();
    for (auto& redirector : m_redirectors) redirector = nullptr;
    m_redirectors.clear();
}
