#include "RZMemoryPoolSupport.h"

// Stand-in slot table until the thread slots exist: ten entries per thread, cleaned at thread exit.
namespace {
struct Entry {
    rzpool::SlotCleanup cleanup = nullptr;
    void* value = nullptr;
};
struct Table {
    Entry entries[10];
    ~Table() {
        for (auto& e : entries) {
            if (e.cleanup) e.cleanup(e.value);
            e = Entry();
        }
    }
};
thread_local Table t_table;
}  // namespace

namespace rzpool {

void* slotGet(uint32_t slot) { return slot < 10 ? t_table.entries[slot].value : nullptr; }

bool slotSet(uint32_t slot, void* value, SlotCleanup cleanup) {
    if (slot >= 10) return false;
    Entry old = t_table.entries[slot];
    t_table.entries[slot] = Entry{cleanup, value};
    if (old.cleanup) old.cleanup(old.value);
    return true;
}

}  // namespace rzpool
