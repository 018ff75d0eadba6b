// The assertion reporter and the server-wide process mutex.
//
// A failed internal check does not stop the server: rzAssertFailed logs an error message (id
// 0xC00004FF, category 258, inserts: the source path from its "dravik" folder on, and the line)
// to the logger's sinks and the echo, and returns; the caller goes on. rzFailAndThrow reports the
// same way (id 0xC00005E3) and throws an RZException with the logged text.
#pragma once

#include <cstdint>
#include <mutex>

#include "RZString.h"

void rzAssertFailed(const char* file, int line);
[[noreturn]] void rzFailAndThrow(const char* file, int line);
// Cuts the path, logs the message at level 3 to the sinks (not the event log) and returns its text
// in text; with the assert log on, also appends a time-stamped call stack to it.
void rzReportFailure(const RZString& file, int line, bool isAssertion, RZString& text);
// The source path as reported: from the first "dravik" on, or unchanged without one.
RZString rzCutSourcePath(const RZString& file);

// The assert log: off and without a path from start; nothing in the system switches it on.
void rzSetAssertLog(bool enabled, const char* path);
// A log larger than this is started afresh by the next entry.
inline constexpr int64_t kAssertLogLimit = 0x9fffff;

namespace rzplatform {
class NamedLock;
}
using RZMutexHandle = rzplatform::NamedLock*;

// Lock and unlock a bare named mutex: 0 on success, -1 on failure.
int rzLockMutexHandle(RZMutexHandle handle);
int rzUnlockMutexHandle(RZMutexHandle handle);

// A mutex shared by every process that opens the same name (a flock'ed lock file; the kernel
// releases it when its holder dies). An inner lock serialises this object's threads.
class RZProcessMutex {
public:
    // A mutex that cannot be made is logged (0xC00004CC) and ends the process with code 100.
    explicit RZProcessMutex(const char16_t* name);
    virtual ~RZProcessMutex();
    RZProcessMutex(const RZProcessMutex&) = delete;
    RZProcessMutex& operator=(const RZProcessMutex&) = delete;

    // Waits without limit; false when the wait failed (the inner lock then stays held).
    bool lock();
    bool unlock();

private:
    // Its wait gives up both locks and takes them back in this mutex's order.
    friend class RZProcessCondition;

    RZMutexHandle m_handle;
    std::recursive_mutex m_inner;
};

class RZProcessMutexGuard {
public:
    explicit RZProcessMutexGuard(RZProcessMutex& mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~RZProcessMutexGuard() { m_mutex.unlock(); }
    RZProcessMutexGuard(const RZProcessMutexGuard&) = delete;
    RZProcessMutexGuard& operator=(const RZProcessMutexGuard&) = delete;

private:
    RZProcessMutex& m_mutex;
};
