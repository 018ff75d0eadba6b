#include "RZThreadSlots.h"

#include <new>

namespace {

thread_local RZThreadSlots::Entry** t_table = nullptr;

// Cleans the table up at the end of any thread, not only of the library's own threads, so values
// a foreign thread stored (a lock delegate, a pool cache) are released rather than leaked.
struct ExitGuard {
    bool armed = false;
    ~ExitGuard() {
        if (t_table) RZThreadSlots::releaseAll();
    }
};
thread_local ExitGuard t_exitGuard;

}  // namespace

RZThreadSlots::Entry** RZThreadSlots::table() {
    if (!t_table) {
        t_table = new (std::nothrow) Entry*[kSlotCount]();
        if (t_table) t_exitGuard.armed = true;
    }
    return t_table;
}

void* RZThreadSlots::get(unsigned slot) {
    if (slot >= kSlotCount || !t_table) return nullptr;
    Entry* e = t_table[slot];
    return e ? e->value : nullptr;
}

bool RZThreadSlots::set(unsigned slot, void* value, Cleanup cleanup) {
    if (slot >= kSlotCount) return false;
    Entry** t = table();
    if (!t) return false;
    Entry* fresh = new (std::nothrow) Entry{cleanup, value};
    if (!fresh) return false;
    // The replaced value is cleaned up before the new one is stored; a clean-up that refills the
    // slot has its value replaced (and cleaned up) in turn.
    while (Entry* old = t[slot]) {
        t[slot] = nullptr;
        if (old->cleanup) old->cleanup(old->value);
        delete old;
    }
    t[slot] = fresh;
    return true;
}

void RZThreadSlots::releaseAll() {
    // A clean-up may itself store into a slot; go round until nothing is left.
    while (t_table) {
        bool any = false;
        for (unsigned i = 0; i < kSlotCount; ++i) {
            Entry* e = t_table[i];
            if (!e) continue;
            any = true;
            t_table[i] = nullptr;
            if (e->cleanup) e->cleanup(e->value);
            delete e;
        }
        if (!any) {
            delete[] t_table;
            t_table = nullptr;
        }
    }
}
