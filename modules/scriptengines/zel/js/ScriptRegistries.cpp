#include "ScriptRegistries.h"

#include <algorithm>
#include <atomic>

#include "RZJSHook.h"
#include "RZProcess.h"

namespace ktl::js {

namespace {
std::atomic<uint32_t> g_idCounter{0};
}

uint32_t nextObjectId() {
    uint32_t id;
    do {
        id = g_idCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    } while (id == 0);
    return id;
}

void setObjectIdCounter(uint32_t value) { g_idCounter.store(value, std::memory_order_relaxed); }

uint32_t ObjectRegistry::registerObject(RZObjectPtr object) {
    if (!object) return 0;
    uint32_t id;
    do {
        id = nextObjectId();
    } while (m_objects.count(id) != 0);
    m_objects.emplace(id, object);
    return id;
}

RZObjectPtr ObjectRegistry::lookupObject(uint32_t id) const {
    if (id == 0) return RZObjectPtr();
    auto it = m_objects.find(id);
    return it == m_objects.end() ? RZObjectPtr() : it->second;
}

void ObjectRegistry::unregisterObject(uint32_t id) {
    if (id == 0) return;
    auto it = m_objects.find(id);
    if (it == m_objects.end()) return;
    // Released after the erase: the object's destructor may reach this registry.
    RZObjectPtr keep = it->second;
    m_objects.erase(it);
}

void ObjectRegistry::clear() {
    std::map<uint32_t, RZObjectPtr> objects;
    objects.swap(m_objects);
}

void HookList::addHook(RZJSHook* hook) {
    if (!hook) return;
    hook->pinObject();
    m_hooks.push_back(hook);
}

void HookList::removeHook(RZJSHook* hook) {
    auto it = std::find(m_hooks.begin(), m_hooks.end(), hook);
    if (it == m_hooks.end()) {
        rzAssertFailed("js\\JScriptVMImpl", __LINE__);
        return;
    }
    m_hooks.erase(it);
    hook->unpinObject();
}

void HookList::clear() {
    std::list<RZJSHook*> hooks;
    hooks.swap(m_hooks);
    for (RZJSHook* hook : hooks) hook->unpinObject();
}

bool HookList::isListed(RZJSHook* hook) const {
    return std::find(m_hooks.begin(), m_hooks.end(), hook) != m_hooks.end();
}

std::list<RootTable::Entry>::iterator RootTable::find(const JS::Value& value) {
    return std::find_if(m_entries.begin(), m_entries.end(),
                        [&](const Entry& e) { return e.value.unbarrieredGet() == value; });
}

bool RootTable::addRoot(JS::HandleValue value) {
    auto it = find(value.get());
    if (it == m_entries.end()) {
        m_entries.emplace_back();
        it = std::prev(m_entries.end());
        it->value = value.get();
    }
    ++it->count;
    return true;
}

bool RootTable::removeRoot(JS::HandleValue value) {
    auto it = find(value.get());
    if (it == m_entries.end()) return true;
    if (--it->count <= 0) m_entries.erase(it);
    return true;
}

int32_t RootTable::useCount(const JS::Value& value) const {
    for (const Entry& e : m_entries)
        if (e.value.unbarrieredGet() == value) return e.count;
    return 0;
}

void RootTable::clear() { m_entries.clear(); }

void RootTable::trace(JSTracer* trc) {
    for (Entry& e : m_entries)
        if (e.count > 0 && e.value.unbarrieredGet().isGCThing()) JS::TraceEdge(trc, &e.value, "counted root");
}

void RedirectorList::add(JSObject* redirector) {
    if (!redirector) return;
    m_redirectors.emplace_back(redirector);
}

void RedirectorList::clear() { m_redirectors.clear(); }

void RedirectorList::trace(JSTracer* trc) {
    for (JS::Heap<JSObject*>& r : m_redirectors) JS::TraceEdge(trc, &r, "redirector");
}

}  // namespace ktl::js
