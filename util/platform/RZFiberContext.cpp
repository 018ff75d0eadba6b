#include "RZFiberContext.h"

#include <boost/context/detail/fcontext.hpp>

#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define RZ_FIBER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define RZ_FIBER_TSAN 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RZ_FIBER_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define RZ_FIBER_TSAN 1
#endif
#endif

#if RZ_FIBER_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if RZ_FIBER_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace bctx = boost::context::detail;

namespace rzplatform {

namespace {
std::size_t pageSize() {
    static const std::size_t size = [] {
        long p = sysconf(_SC_PAGESIZE);
        return p > 0 ? static_cast<std::size_t>(p) : std::size_t(4096);
    }();
    return size;
}
}  // namespace

std::size_t fiberStackSize(std::size_t requested) {
#if RZ_FIBER_ASAN || RZ_FIBER_TSAN
    return requested * 4;
#else
    return requested;
#endif
}

FiberContext::~FiberContext() {
    if (!m_mapping) return;
#if RZ_FIBER_ASAN
    // Frames of an abandoned context stay poisoned; the next user of these pages must not see it.
    __asan_unpoison_memory_region(m_stackBottom, m_usable);
#endif
#if RZ_FIBER_TSAN
    if (m_tsanFiber) __tsan_destroy_fiber(m_tsanFiber);
#endif
    munmap(m_mapping, m_mappingSize);
}

// The switching code. Each switch is announced to the sanitizers just before it and completed
// just after it on the other side, as their fiber interfaces ask.
struct FiberContext::Access {
    // Runs first on the new stack; the record names the context that entered.
    static void trampoline(bctx::transfer_t t) {
        auto* self = static_cast<FiberContext*>(t.data);
        self->m_caller = t.fctx;
#if RZ_FIBER_ASAN
        __sanitizer_finish_switch_fiber(nullptr, &self->m_callerBottom, &self->m_callerSize);
#endif
        self->m_entry(self->m_argument);
        self->m_finished = true;
#if RZ_FIBER_ASAN
        // A null save slot: this stack is done with, its fake frames go.
        __sanitizer_start_switch_fiber(nullptr, self->m_callerBottom, self->m_callerSize);
#endif
#if RZ_FIBER_TSAN
        __tsan_switch_to_fiber(self->m_tsanCaller, 0);
#endif
        bctx::jump_fcontext(self->m_caller, nullptr);
        // Not reached: a finished context is never entered again.
    }
};

bool FiberContext::create(std::size_t stackSize, Entry entry, void* argument) {
    if (m_mapping || !entry) return false;
    const std::size_t page = pageSize();
    std::size_t usable = (stackSize + page - 1) / page * page;
    if (usable < 4 * page) usable = 4 * page;
    const std::size_t total = usable + page;
    void* p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE,
                   -1, 0);
    if (p == MAP_FAILED) return false;
    // The lowest page catches an overflow.
    if (mprotect(p, page, PROT_NONE) != 0) {
        munmap(p, total);
        return false;
    }
    m_mapping = p;
    m_mappingSize = total;
    m_stackBottom = static_cast<char*>(p) + page;
    m_usable = usable;
    m_entry = entry;
    m_argument = argument;
    m_fiber = bctx::make_fcontext(static_cast<char*>(p) + total, usable, &Access::trampoline);
#if RZ_FIBER_TSAN
    m_tsanFiber = __tsan_create_fiber(0);
#endif
    return true;
}

bool FiberContext::enter() {
    if (!m_fiber || m_finished || m_running) return false;
    m_running = true;
#if RZ_FIBER_ASAN
    __sanitizer_start_switch_fiber(&m_callerFakeStack, m_stackBottom, m_usable);
#endif
#if RZ_FIBER_TSAN
    m_tsanCaller = __tsan_get_current_fiber();
    __tsan_switch_to_fiber(m_tsanFiber, 0);
#endif
    bctx::transfer_t t = bctx::jump_fcontext(m_fiber, this);
#if RZ_FIBER_ASAN
    __sanitizer_finish_switch_fiber(m_callerFakeStack, nullptr, nullptr);
#endif
    m_running = false;
    m_fiber = m_finished ? nullptr : t.fctx;
    return true;
}

bool FiberContext::leave() {
    if (!m_running || !m_caller) return false;
#if RZ_FIBER_ASAN
    __sanitizer_start_switch_fiber(&m_fiberFakeStack, m_callerBottom, m_callerSize);
#endif
#if RZ_FIBER_TSAN
    __tsan_switch_to_fiber(m_tsanCaller, 0);
#endif
    bctx::transfer_t t = bctx::jump_fcontext(m_caller, nullptr);
    // Entered again, perhaps from another thread.
    m_caller = t.fctx;
#if RZ_FIBER_ASAN
    __sanitizer_finish_switch_fiber(m_fiberFakeStack, &m_callerBottom, &m_callerSize);
#endif
    return true;
}

}  // namespace rzplatform
