// A named auto-reset event shared by the processes of one user: a robust process-shared mutex, a
// condition, a pending flag and a count of released waiters, in a file mapped from the named
// locks' private folder (mode 0600). Every process that has the event open holds a shared lock on
// the file; a state left by dead processes is reset by the next opener when nobody alive holds it.
#pragma once

#include <string>

namespace rzplatform {

class NamedEvent {
public:
    explicit NamedEvent(const std::u16string& name);
    ~NamedEvent();
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    bool valid() const { return m_state != nullptr; }
    // The errno value of a failed open.
    int error() const { return m_error; }
    // True when a live process (this one included) had the event open already.
    bool preexisted() const { return m_preexisted; }

    // Wakes one waiter, or lets the next wait through at once when nobody waits. False on failure
    // (errno in error()).
    bool set();
    // Waits without limit: true when signalled, false when the wait failed (errno in error()).
    bool wait();

    struct State;

private:
    bool lockState();

    State* m_state = nullptr;
    int m_fd = -1;
    int m_error = 0;
    bool m_preexisted = false;
};

}  // namespace rzplatform
