// Working with other processes of the machine: starting a program, ending a process, asking
// whether one runs, the process's environment, and RZProcessCondition, a named event by which
// processes wake each other, waited on together with an RZProcessMutex.
//
// The library keeps the ids of the children it started and reaps them itself (without waiting)
// when asked about them, so an ended child never reads as running. It installs no SIGCHLD handler.
#pragma once

#include <cstdint>
#include <memory>

#include "RZString.h"

class RZProcessMutex;

namespace rzplatform {
class NamedEvent;
}

// Starts a program: applicationName is the program (found on PATH without a '/'); commandLine is
// split into arguments by the quoting rules of command lines (its first argument, argv[0], names
// the program when applicationName is null). Never through a shell; no descriptor but the
// standard streams is inherited. Without keepConsole the child runs in a session of its own with
// its standard streams on the null device. The new id, 0 on failure.
int32_t spawnProcess(const char16_t* applicationName, const char16_t* commandLine, bool keepConsole);
// Ends the process at once. True when it was ended or does not exist; false for ids of 0 or below
// and when it may not be ended (logged).
bool terminateProcess(const int32_t* processId);
// True while the process exists. error (when given) is set to 0, or to the system error of a
// failed check (logged).
bool isProcessRunning(const int32_t* processId, int32_t* error = nullptr);

// Names must be non-empty and without '='; values non-empty. Calls are serialised with each other.
bool setEnvironmentVariable(const char* name, const char* value);
bool unsetEnvironmentVariable(const char* name);
// The value, empty when unset or for an invalid name.
RZOemString getEnvironmentVariable(const char* name);

// Trace lines of the conditions are written at verbosity 3 or more, or at logger level 3 or more:
// to a file when a path is set (appended, one open per line), else as information messages.
void setProcessTrace(int32_t verbosity);  // also clears the path
void setProcessTrace(int32_t verbosity, const RZString& traceFile);

class RZProcessCondition {
public:
    static constexpr int kFailed = 0;
    static constexpr int kSignalled = 1;
    static constexpr int kTimedOut = 2;

    explicit RZProcessCondition(const char16_t* name);
    // Copies are not supported: reported, and the copy holds no event.
    RZProcessCondition(const RZProcessCondition& other);
    RZProcessCondition& operator=(const RZProcessCondition&) = delete;
    virtual ~RZProcessCondition();

    // The caller holds mutex. Gives up both of its locks while waiting and takes them back in the
    // mutex's order. kSignalled, or kFailed.
    int wait(RZProcessMutex& mutex);
    // Wakes one waiter; a signal nobody waits for is kept for the next wait.
    void signal();

    const RZString& name() const { return m_name; }
    bool valid() const;

private:
    void trace(const RZString& event, int line) const;

    std::unique_ptr<rzplatform::NamedEvent> m_event;
    RZString m_name;
};
