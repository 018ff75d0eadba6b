// The small registries a virtual machine keeps for the script bindings: native objects by a
// numeric id (one process-wide counter), the live hooks that must stay pinned, script values
// rooted with a use count, and the redirectors made by protectObject.
//
// Script thread only; the id counter is the one shared, atomic, piece of state. The values are
// traced (never held raw), so the moving collector updates them: the machine's root tracer calls
// trace on each table while its context exists.
#pragma once

#include <js/RootingAPI.h>
#include <js/TracingAPI.h>
#include <js/TypeDecls.h>
#include <js/Value.h>

#include <cstdint>
#include <list>
#include <map>

#include "RZObject.h"

class RZJSHook;

namespace ktl::js {

// The next id of the process-wide counter (never 0: a wrapped counter skips it).
uint32_t nextObjectId();
// Sets the counter, so that the next id handed out is value + 1 (tests of the wrap).
void setObjectIdCounter(uint32_t value);

class ObjectRegistry {
public:
    // A new id for the object (the registry holds a reference); 0 for a null object.
    uint32_t registerObject(RZObjectPtr object);
    // Null for 0 and for ids not registered.
    RZObjectPtr lookupObject(uint32_t id) const;
    void unregisterObject(uint32_t id);
    // Releases every object.
    void clear();
    bool empty() const { return m_objects.empty(); }

private:
    std::map<uint32_t, RZObjectPtr> m_objects;
};

class HookList {
public:
    // Pins the hook and lists it (a hook may be listed more than once: one pin per entry).
    void addHook(RZJSHook* hook);
    // Unpins the hook and removes its first entry. A hook not listed is left alone (assertion):
    // unpinning it would take away a pin someone else holds.
    void removeHook(RZJSHook* hook);
    // Unpins each listed hook once and empties the list.
    void clear();
    bool isListed(RZJSHook* hook) const;

private:
    std::list<RZJSHook*> m_hooks;
};

class RootTable {
public:
    // Counts one use of the value; a garbage-collected value is rooted from its first use.
    bool addRoot(JS::HandleValue value);
    // Drops one use; the last one unroots the value. A value without uses: nothing.
    bool removeRoot(JS::HandleValue value);
    // The uses counted for the value (0 when none).
    int32_t useCount(const JS::Value& value) const;
    // Unroots everything. The context must still exist.
    void clear();
    void trace(JSTracer* trc);

private:
    struct Entry {
        JS::Heap<JS::Value> value;
        int32_t count = 0;
    };
    std::list<Entry>::iterator find(const JS::Value& value);
    std::list<Entry> m_entries;
};

// The redirectors of protectObject. Each is held (traced) until the machine is torn down, so
// teardown never meets one the collector already took; teardown only lets go of them.
class RedirectorList {
public:
    void add(JSObject* redirector);
    void clear();
    void trace(JSTracer* trc);
    size_t size() const { return m_redirectors.size(); }

private:
    std::list<JS::Heap<JSObject*>> m_redirectors;
};

}  // namespace ktl::js
