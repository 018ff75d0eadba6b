// Execution contexts with their own stacks on Boost.Context, in place of the platform's fibers.
// A context is entered from any thread and switches back to whoever entered it last, so it may
// continue on another thread each time. The address and thread sanitizers are told about every
// switch; without that they take the other stack for an overflow or a race.
#pragma once

#include <cstddef>

namespace rzplatform {

class FiberContext {
public:
    using Entry = void (*)(void* argument);

    FiberContext() = default;
    // Frees the stack. A context left unfinished is abandoned: what its frames own is not
    // destroyed. It must not be running.
    ~FiberContext();
    FiberContext(const FiberContext&) = delete;
    FiberContext& operator=(const FiberContext&) = delete;

    // Allocates a stack of at least stackSize bytes (with a guard page below it) and prepares
    // entry(argument) to run at the first enter. False when the stack cannot be had or the
    // context was made already. The entry must not let an exception out.
    bool create(std::size_t stackSize, Entry entry, void* argument);

    // Switches from the calling context (a thread or another context) into this one and returns
    // when it calls leave or its entry returns. False, without switching, when the context was
    // not made, has finished or is running already.
    bool enter();
    // Called on the context itself: switches back to the context that entered it. False when
    // this context is not the one running.
    bool leave();

    bool created() const { return m_mapping != nullptr; }
    bool running() const { return m_running; }
    bool finished() const { return m_finished; }
    std::size_t stackSize() const { return m_usable; }

private:
    struct Access;  // the switching code, which needs Boost.Context's types
    friend struct Access;

    void* m_mapping = nullptr;
    std::size_t m_mappingSize = 0;
    void* m_stackBottom = nullptr;
    std::size_t m_usable = 0;

    void* m_fiber = nullptr;   // where this context resumes
    void* m_caller = nullptr;  // where leave resumes the context that entered
    Entry m_entry = nullptr;
    void* m_argument = nullptr;
    bool m_running = false;
    bool m_finished = false;

    // Sanitizer bookkeeping (unused in plain builds).
    void* m_callerFakeStack = nullptr;
    void* m_fiberFakeStack = nullptr;
    const void* m_callerBottom = nullptr;
    std::size_t m_callerSize = 0;
    void* m_tsanFiber = nullptr;
    void* m_tsanCaller = nullptr;
};

// The stack size to ask for: the given size, larger under the sanitizers, whose frames are.
std::size_t fiberStackSize(std::size_t requested);

}  // namespace rzplatform
