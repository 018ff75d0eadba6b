// Per-thread table of ten slots, each a value with a clean-up that runs when the value is replaced
// and when the thread ends.
//
// Slots in use: 5 the fiber running on this thread (stored as IWorker*), 6 the thread's own fiber
// after the thread-to-fiber conversion, 7 the thread's worker (its RZThread or a
// KTLThreadMutexDelegate, stored as IWorker*), 8 the held-lock counter. Memory pools use the slot
// they are configured with; 0 to 4 and 9 are free.
#pragma once

class RZThreadSlots {
public:
    static constexpr unsigned kSlotCount = 10;
    static constexpr unsigned kFiberSlot = 5;
    static constexpr unsigned kThreadFiberSlot = 6;
    static constexpr unsigned kWorkerSlot = 7;
    static constexpr unsigned kLockCountSlot = 8;

    using Cleanup = void (*)(void* value);
    struct Entry {
        Cleanup cleanup;
        void* value;
    };

    // The calling thread's table (kSlotCount entry pointers), made zeroed on first use; null when
    // it cannot be made.
    static Entry** table();
    // Null for a slot number of kSlotCount or more, a thread without a table, or an empty slot.
    static void* get(unsigned slot);
    // Runs the clean-up of the replaced entry (with its value), then stores {cleanup, value}.
    // False when the slot is out of range or the table cannot be had.
    static bool set(unsigned slot, void* value, Cleanup cleanup);
    // Runs every clean-up from slot 0 to 9, frees the table; a later use starts afresh.
    static void releaseAll();
};
