#include "ZelFirewall.h"

#include <js/Exception.h>
#include <jsapi.h>

#include "ZelEngine.h"

namespace ktl::js {

namespace {
// Contexts not made by newEngineContext (none in the library) still keep the rule: the
// exception waits in a per-thread slot, since a context never leaves its thread.
thread_local std::exception_ptr t_fallback;

std::exception_ptr& slotFor(JSContext* cx) {
    ZelContextData* data = contextData(cx);
    return data ? data->recorded : t_fallback;
}
}  // namespace

bool recordException(JSContext* cx, std::exception_ptr error) noexcept {
    if (cx) {
        // Nothing pending may survive: the script must end uncatchably.
        if (JS_IsExceptionPending(cx)) JS_ClearPendingException(cx);
        std::exception_ptr& slot = slotFor(cx);
        if (!slot) slot = std::move(error);
    }
    return false;
}

bool recordCurrentException(JSContext* cx) noexcept { return recordException(cx, std::current_exception()); }

bool hasRecordedException(JSContext* cx) noexcept { return cx && static_cast<bool>(slotFor(cx)); }

std::exception_ptr takeRecordedException(JSContext* cx) noexcept {
    if (!cx) return nullptr;
    std::exception_ptr error;
    std::swap(error, slotFor(cx));
    return error;
}

void rethrowRecorded(JSContext* cx) {
    std::exception_ptr error = takeRecordedException(cx);
    if (error) std::rethrow_exception(error);
}

}  // namespace ktl::js
