/*
 * Forwards the pool's per-thread slot calls to RZThreadSlots, adding no state of its own.
 */
#include "RZMemoryPoolSupport.h"

#include "RZThreadSlots.h"

namespace rzpool {

void* slotGet(uint32_t slot) { return RZThreadSlots::get(slot); }

bool slotSet(uint32_t slot, void* value, SlotCleanup cleanup) {
    return RZThreadSlots::set(slot, value, cleanup);
}

}  // namespace rzpool
