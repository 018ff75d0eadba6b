// One core thread that runs queued work in order: the stand-in core's follow-ups to a library
// call (a client's answer to a call, the disconnect notice after the core dropped a client) run
// here, never inside the library's call.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zelcore {

class CoreWorker {
public:
    CoreWorker();
    // Runs what is queued, then ends.
    ~CoreWorker();
    CoreWorker(const CoreWorker&) = delete;
    CoreWorker& operator=(const CoreWorker&) = delete;

    void post(std::function<void()> work);
    // Waits (bounded) until everything queued so far has run.
    bool waitIdle(int timeoutMs);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_work;
    bool m_bBusy = false;
    bool m_bStopping = false;
    std::thread m_thread;
};

}  // namespace zelcore
