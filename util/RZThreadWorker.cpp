/*
 * Lets a plain thread sleep in suspend until another thread calls resume, and keeps the three
 * fiber hooks in process-wide atomics that start with the fiber layer's own functions.
 */
#include "RZThreadWorker.h"

#include "KTLFiber.h"

KTLThreadMutexDelegate::KTLThreadMutexDelegate() = default;
KTLThreadMutexDelegate::~KTLThreadMutexDelegate() = default;

bool KTLThreadMutexDelegate::suspend() {
    while (!m_resumed.exchange(false)) m_signal.handle().wait(-1);
    return true;
}

bool KTLThreadMutexDelegate::resume() {
    // The flag must go up before the signal: a sleeper woken first would find it down and wait
    // again, its wake-up spent. Two resumes before one suspend count as one.
    m_resumed.store(true);
    m_signal.signal();
    return true;
}

void KTLThreadMutexDelegate::setWaitingOn(IMutex* mutex) { m_waitingOn.store(mutex); }
IMutex* KTLThreadMutexDelegate::waitingOn() { return m_waitingOn.load(); }

namespace {
// The fiber layer's own hooks from the start.
std::atomic<bool (*)(void (*)(void*), void*)> g_runOnFiber{&rzRunOnFiber};
std::atomic<void (*)()> g_undoConversion{&rzUndoFiberConversionHook};
std::atomic<bool (*)(IWorker*)> g_isParkableFiber{&rzIsParkableFiber};
}  // namespace

void rzSetFiberHooks(const RZFiberHooks& hooks) {
    g_runOnFiber.store(hooks.runOnFiber);
    g_undoConversion.store(hooks.undoConversion);
    g_isParkableFiber.store(hooks.isParkableFiber);
}

RZFiberHooks rzFiberHooks() {
    RZFiberHooks h;
    h.runOnFiber = g_runOnFiber.load();
    h.undoConversion = g_undoConversion.load();
    h.isParkableFiber = g_isParkableFiber.load();
    return h;
}
