// Workers: things that can be suspended, resumed and run (fibers, library threads and the
// delegate that stands for any other thread), and the hooks through which the fiber layer plugs
// into threads, locks and the thread pool.
#pragma once

#include "RZConditionSignal.h"
#include "RZMutex.h"
#include "RZObject.h"

class IWorker : public RZObject {
public:
    enum Type { kThread = 0, kFiber = 1, kDelegate = 2 };

    IWorker() { m_waiterLink.value = reinterpret_cast<uintptr_t>(this); }

    virtual int getType() = 0;
    // Parks the caller until resume; true when it was resumed.
    virtual bool suspend() = 0;
    virtual bool resume() = 0;
    virtual void run() = 0;
    virtual void setState(int state) = 0;
    virtual void setWaitingOn(IMutex* mutex) = 0;

    // The link by which RZFiberMutex queues this worker; a worker waits on one mutex at a time.
    RZWaiterLink& waiterLink() { return m_waiterLink; }

private:
    RZWaiterLink m_waiterLink;
};

// The worker of a plain thread: suspend sleeps until resume. A resume that comes before the
// suspend is not lost: it leaves the flag set and the signal pending, and the suspend returns at
// once. (The auto-reset signal keeps the wake-up, so the thread need not hold a mutex of its own
// to keep resumes out until it sleeps.)
class KTLThreadMutexDelegate : public IWorker {
public:
    KTLThreadMutexDelegate();
    ~KTLThreadMutexDelegate() override;

    int getType() override { return kDelegate; }
    bool suspend() override;
    bool resume() override;
    void run() override { resume(); }
    void setState(int) override {}
    void setWaitingOn(IMutex* mutex) override;
    IMutex* waitingOn();

private:
    RZConditionSignal m_signal;
    std::atomic<IMutex*> m_waitingOn{nullptr};
    std::atomic<bool> m_resumed{false};
};

// Hooks of the fiber layer (KTLFiber.h installs its own by default); a null hook makes the thread
// layer do without fibers.
struct RZFiberHooks {
    // Runs job(argument) on a fiber on the calling thread; false when no fiber can be had.
    bool (*runOnFiber)(void (*job)(void*), void* argument) = nullptr;
    // Undoes the calling thread's conversion to a fiber (part of the thread clean-up).
    void (*undoConversion)() = nullptr;
    // Whether a worker of type kFiber may be parked by RZFiberMutex (a fiber not in thread mode).
    bool (*isParkableFiber)(IWorker* worker) = nullptr;
};
void rzSetFiberHooks(const RZFiberHooks& hooks);
RZFiberHooks rzFiberHooks();
