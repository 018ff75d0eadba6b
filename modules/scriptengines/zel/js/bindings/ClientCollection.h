// The object behind application.clients: an array-like view of the accepted clients. Positions
// are 0-based to the script and 1-based in the index map; the map stays dense, because a leaving
// client's place is taken by the last one. The script can read `length` and the positions, and
// nothing it assigns or deletes changes the map.
#pragma once

#include <js/RootingAPI.h>
#include <js/TypeDecls.h>
#include <js/Value.h>

#include <cstdint>
#include <map>

class RZClientJSHook;

namespace ktl::js {

// Index (1..n) -> Client hook; does not own the hooks. Every hook in it stores its own index.
class ClientIndexMap {
public:
    // The new index is size + 1.
    void add(RZClientJSHook* hook);
    // The last hook takes the leaving hook's index; the leaving hook's index becomes 0.
    void remove(RZClientJSHook* hook);
    // The hook under the 1-based index, or null.
    RZClientJSHook* lookup(uint32_t index) const;
    uint32_t size() const;
    // Empties the map without touching the hooks.
    void clear() { m_hooks.clear(); }

private:
    std::map<uint32_t, RZClientJSHook*> m_hooks;
};

// The collection object ("ClientCollection", a proxy class) with the map as its private data; null
// on failure. The map becomes the object's: its finalizer frees a map still attached.
JSObject* newClientCollection(JSContext* cx, ClientIndexMap* map);
// The collection's map, taken away from the object (its private data cleared); null when none.
ClientIndexMap* takeClientIndexMap(JSObject* collection);
extern const JSClass& kClientCollectionClass;

// A new collection with a new map into the slot (a root from now on); the map, or null (and
// the slot untouched) on failure.
ClientIndexMap* newRootedCollection(JSContext* cx, JS::PersistentRooted<JS::Value>& slot);
// Frees the map of the collection in the slot (the hooks are left alone) and unroots the slot.
void freeRootedCollection(JS::PersistentRooted<JS::Value>& slot);

}  // namespace ktl::js
