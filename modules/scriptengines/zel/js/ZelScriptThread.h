// A dedicated thread that owns one application's engine context for its whole life.
// SpiderMonkey binds a context to the thread that made it, so every use of the context
// (creation, each turn of jobs, teardown) is shipped here as a closure.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace ktl::js {

class ZelScriptThread {
public:
    using Task = std::function<void()>;

    // The stack is larger than the engine's native stack quota so that deep recursion ends
    // as a script error rather than a crash.
    static constexpr size_t kDefaultStackBytes = 16u * 1024u * 1024u;

    explicit ZelScriptThread(size_t stackBytes = kDefaultStackBytes);
    // Stops the loop after the queued tasks and joins; from the thread itself it only asks the
    // loop to end (the thread then detaches itself).
    ~ZelScriptThread();
    ZelScriptThread(const ZelScriptThread&) = delete;
    ZelScriptThread& operator=(const ZelScriptThread&) = delete;

    // Runs the task on the script thread and waits for it; an exception it throws is rethrown
    // here. Called on the script thread itself, the task runs inline.
    void runSync(const Task& task);
    // Queues the task without waiting; false once the thread is stopping.
    bool post(Task task);
    // False once the thread is stopping (it takes no more tasks).
    bool accepting() const;
    // Ends the loop once the queued tasks have run; joins unless called on the thread itself.
    void stop();

    bool isCurrent() const;
    pid_t tid() const { return m_tid; }

    struct State;

private:
    // Shared with the running loop, so destruction from the thread itself leaves it intact.
    std::shared_ptr<State> m_state;
    pid_t m_tid = 0;
};

}  // namespace ktl::js
