/*
 * Runs closures one at a time, in the order they were queued, on a pthread made with a chosen
 * stack size. Callers and the loop meet in a shared State: post() appends under its mutex and
 * wakes the loop, and runSync() is a post() that waits for the result. stop() closes the queue to
 * new tasks but lets the loop finish those already in it.
 */
#include "ZelScriptThread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <stdexcept>
#include <system_error>

namespace ktl::js {

// The mutex guards the queue, both flags and the write of tid. The loop holds its own shared
// reference, so the State lasts until both the loop and the owning object have let go.
struct ZelScriptThread::State {
    std::mutex mutex;
    std::condition_variable cond;
    std::deque<Task> tasks;
    bool stopping = false;
    bool joined = false;
    pthread_t thread{};
    pid_t tid = 0;
};

namespace {

// Set for as long as the loop runs, so isCurrent() needs only a pointer comparison and no lock.
thread_local const ZelScriptThread::State* t_current = nullptr;

struct StartArgs {
    std::shared_ptr<ZelScriptThread::State> state;
};

void runLoop(const std::shared_ptr<ZelScriptThread::State>& state) {
    t_current = state.get();
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // The constructor waits for this to become non-zero, so tid() is valid as soon as
        // construction ends.
        state->tid = static_cast<pid_t>(::syscall(SYS_gettid));
    }
    state->cond.notify_all();
    for (;;) {
        // Declared inside the loop, so a closure and what it captured are destroyed each turn with
        // the mutex released.
        ZelScriptThread::Task task;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->cond.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
            // Checked instead of stopping: with three tasks queued when the stop comes, the wait
            // returns at once three more times and the loop ends only after the third has run.
            if (state->tasks.empty()) break;
            task = std::move(state->tasks.front());
            state->tasks.pop_front();
        }
        try {
            task();
        } catch (...) {
            // Posted tasks have nobody to report to; runSync tasks carry their own catch.
        }
    }
    t_current = nullptr;
}

void* threadMain(void* arg) {
    std::shared_ptr<ZelScriptThread::State> state = static_cast<StartArgs*>(arg)->state;
    delete static_cast<StartArgs*>(arg);
    runLoop(state);
    return nullptr;
}

}  // namespace

ZelScriptThread::ZelScriptThread(size_t stackBytes) : m_state(std::make_shared<State>()) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackBytes);
    auto* args = new StartArgs{m_state};
    int rc = pthread_create(&m_state->thread, &attr, &threadMain, args);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // The thread never started, so threadMain will not free the arguments.
        delete args;
        throw std::system_error(rc, std::generic_category(), "script thread");
    }
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->cond.wait(lock, [this] { return m_state->tid != 0; });
    m_tid = m_state->tid;
}

ZelScriptThread::~ZelScriptThread() { stop(); }

bool ZelScriptThread::isCurrent() const { return t_current == m_state.get(); }

bool ZelScriptThread::post(Task task) {
    // Held locally: once queued, the task may destroy this object before we return.
    std::shared_ptr<State> state = m_state;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // The flag is tested under the same lock as the push, so an accepted task is in the queue
        // before the loop can see it empty and end.
        if (state->stopping) return false;
        state->tasks.push_back(std::move(task));
    }
    state->cond.notify_all();
    return true;
}

bool ZelScriptThread::accepting() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return !m_state->stopping;
}

void ZelScriptThread::runSync(const Task& task) {
    // Queueing here would deadlock: the thread would wait for a task that only it can run.
    if (isCurrent()) {
        task();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneCond;
    bool done = false;
    std::exception_ptr error;
    // Capturing locals by reference works because this call does not return before done is set.
    bool queued = post([&] {
        try {
            task();
        } catch (...) {
            error = std::current_exception();
        }
        // Signal while holding the lock: the waiter's mutex and condition live on its stack.
        std::lock_guard<std::mutex> lock(doneMutex);
        done = true;
        doneCond.notify_all();
    });
    if (!queued) throw std::logic_error("script thread is stopping");
    {
        std::unique_lock<std::mutex> lock(doneMutex);
        doneCond.wait(lock, [&] { return done; });
    }
    if (error) std::rethrow_exception(error);
}

void ZelScriptThread::stop() {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->stopping = true;
        // A later call, such as the destructor's after an explicit stop(), must not join or detach
        // the thread again.
        if (m_state->joined) return;
        m_state->joined = true;
    }
    m_state->cond.notify_all();
    if (isCurrent()) {
        // A thread cannot join itself. Once detached, the loop still runs what is left in the
        // queue, using its own reference to the State.
        pthread_detach(m_state->thread);
    } else {
        pthread_join(m_state->thread, nullptr);
    }
}

}  // namespace ktl::js
