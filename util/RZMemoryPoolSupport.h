// The few thread primitives the pool template needs: its mutex and the per-thread slot that holds
// each thread's cache.
#pragma once

#include "RZMutex.h"

#include <cstdint>

namespace rzpool {

using Mutex = RZThreadOnlyMutex;
using Lock = RZScopedLock;
using SlotCleanup = void (*)(void*);

// The calling thread's slot table (RZThreadSlots); the cache goes with the thread's clean-up.
void* slotGet(uint32_t slot);
bool slotSet(uint32_t slot, void* value, SlotCleanup cleanup);

// First base of every pool cache: lets a pool recognise its own cache in a slot.
class CacheTag {
public:
    explicit CacheTag(const void* owner) : m_pOwner(owner) {}
    const void* owner() const { return m_pOwner; }

private:
    const void* m_pOwner;
};

}  // namespace rzpool
