// An auto-reset event used as a condition variable with any IMutex.
#pragma once

#include "RZMutex.h"
#include "platform/RZPlatformThread.h"

class RZConditionSignal {
public:
    static constexpr int kFailed = 0;
    static constexpr int kSignalled = 1;
    static constexpr int kTimedOut = 2;

    RZConditionSignal() = default;
    virtual ~RZConditionSignal() = default;
    RZConditionSignal(const RZConditionSignal&) = delete;
    RZConditionSignal& operator=(const RZConditionSignal&) = delete;

    // The caller holds m. Releases one hold of m for the sleep only and holds it again on return,
    // whatever the result: kSignalled, kTimedOut, or kFailed (m could not be released).
    int wait(IMutex& m) { return waitFor(m, -1); }
    int wait(IMutex* m) { return waitFor(*m, -1); }
    // The same with a limit in milliseconds; a negative limit means none.
    int waitFor(IMutex& m, int milliseconds);
    int waitFor(IMutex* m, int milliseconds) { return waitFor(*m, milliseconds); }
    // The limit as a count of 100-nanosecond units.
    int waitFor(IMutex& m, RZDuration32 duration) { return waitFor(m, duration.toMilliseconds()); }
    int waitFor(IMutex* m, RZDuration32 duration) { return waitFor(*m, duration.toMilliseconds()); }

    // Wakes one waiter, or lets the next wait through at once when nobody waits.
    void signal() { m_event.set(); }

    rzplatform::AutoResetEvent& handle() { return m_event; }

private:
    rzplatform::AutoResetEvent m_event;
};
