#include "RZConditionSignal.h"

int RZConditionSignal::waitFor(IMutex& m, int milliseconds) {
    if (!m.unlock()) return kFailed;
    // A signal that comes between the unlock and the wait stays pending in the event.
    int rc = m_event.wait(milliseconds);
    m.lock();
    return rc == rzplatform::AutoResetEvent::kSignalled ? kSignalled : kTimedOut;
}
