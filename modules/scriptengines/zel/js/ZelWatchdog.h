// The script time-out: one process-wide watchdog thread asks the engine to interrupt a script
// thread whose outermost call has run past its limit; the interrupt callback then stops the
// script uncatchably (it returns false with nothing pending, so no try/catch can swallow it).
#pragma once

#include <cstdint>

struct JSContext;

namespace ktl::js {

class ZelWatchdog {
public:
    // How often the watchdog looks at the armed contexts: the time-out holds within this.
    static constexpr int kPeriodMs = 100;

    static ZelWatchdog& instance();

    // On the context's thread, after creating it: installs the interrupt callback.
    void attach(JSContext* cx);
    // On the context's thread, before destroying it. The watchdog never touches it afterwards.
    void detach(JSContext* cx);

    // The outermost call into the script starts; limitMs 0 means no limit.
    void arm(JSContext* cx, int64_t limitMs);
    // The outermost call returned; true when the time-out stopped it.
    bool disarm(JSContext* cx);

    // From any thread, as the runtime is released: stops the outermost call running on the
    // context now, uncatchably, as the time-out stops one, and every later one at its first
    // check. False when the context is not attached or ran no script.
    bool stopRunning(JSContext* cx);

private:
    ZelWatchdog();
    struct Impl;
    Impl* m_impl;
};

}  // namespace ktl::js

namespace ktl::js {

// The watchdog stamp of one entry into script from C++. The outermost entry on a context stamps
// its WatchdogState (when the machine installed one) and arms the watchdog with the machine's
// MaxTimeOut; nested entries (a native calling back into script) leave both alone, so the
// time-out counts from the outermost entry.
class ZelScriptEntry {
public:
    explicit ZelScriptEntry(JSContext* cx);
    ~ZelScriptEntry();
    ZelScriptEntry(const ZelScriptEntry&) = delete;
    ZelScriptEntry& operator=(const ZelScriptEntry&) = delete;

    // Ends the entry early (the destructor then does nothing).
    void end();
    bool outermost() const { return m_outermost; }
    // After end: the watchdog stopped the script.
    bool timedOut() const { return m_timedOut; }

private:
    JSContext* m_cx;
    bool m_outermost = false;
    bool m_ended = false;
    bool m_timedOut = false;
};

}  // namespace ktl::js
