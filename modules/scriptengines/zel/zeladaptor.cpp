#include "zeladaptor.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "RZProcess.h"
#include "zellog.h"
#include "zelruntime.h"

namespace ktl::script {

int32_t zelAtoi(const char* text) {
    if (text == nullptr) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    int64_t value = 0;
    const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                   : static_cast<int64_t>(std::numeric_limits<int32_t>::max());
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p++ - '0');
        if (value > limit) {
            value = limit;
            while (*p >= '0' && *p <= '9') ++p;
        }
    }
    return static_cast<int32_t>(negative ? -value : value);
}

bool ZelScriptAdaptor::readConfigInt(IKtlServerContext* serverContext, const char* name, int32_t& value) {
    if (serverContext == nullptr) return false;
    try {
        // One byte more than the size given, kept 0, so the text is terminated whatever the core does.
        std::vector<char> buffer(65, 0);
        char* text = buffer.data();
        int32_t result = serverContext->getConfig(name, &text, 64);
        if (result > 0) {
            const size_t needed = std::max<size_t>(static_cast<size_t>(result), 64);
            buffer.resize(needed + 1, 0);
            buffer[needed] = 0;
            text = buffer.data();
            // The size given is the core's own number; the buffer holds at least 64 bytes.
            result = serverContext->getConfig(name, &text, result);
        }
        if (result != 0 || text == nullptr) return false;
        value = zelAtoi(text);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

QueueSettings ZelScriptAdaptor::readQueueSettings(const char* minName, int32_t minDefault, const char* maxName,
                                                  int32_t maxDefault, const char* sizeName) {
    QueueSettings settings{minDefault, maxDefault, -1, kIdleTimeoutMs, true, false};
    readConfigInt(m_pServerContext, minName, settings.minThreads);
    readConfigInt(m_pServerContext, maxName, settings.maxThreads);
    readConfigInt(m_pServerContext, sizeName, settings.maxQueue);
    // A count that is not a number reads as 0: no thread would ever run script work or complete
    // a result, and a request pool without threads deadlocks the shutdown path. A count past the
    // ceiling would start threads until the machine has none left.
    const auto clamp = [](const char* name, int32_t& count) {
        const int32_t used = std::clamp(count, 1, kMaxQueueThreads);
        if (used == count) return;
        const std::string text = std::string(name) + " " + std::to_string(count) + " is outside 1.." +
                                 std::to_string(kMaxQueueThreads) + "; " + std::to_string(used) + " is used";
        zelLogWarning(text.c_str());
        count = used;
    };
    clamp(minName, settings.minThreads);
    clamp(maxName, settings.maxThreads);
    return settings;
}

ZelScriptAdaptor::ZelScriptAdaptor(IKtlServerContext* serverContext) : m_pServerContext(serverContext) {
    m_pResultQ = new ResultQImpl(
        readQueueSettings("MinResQueueThreads", 1, "MaxResQueueThreads", 1, "MaxResQueueSize"));
    if (!m_pResultQ) rzAssertFailed("zelmodule", 149);
    m_pRequestQ = new RequestQImpl(
        readQueueSettings("MinReqQueueThreads", 2, "MaxReqQueueThreads", 20, "MaxReqQueueSize"));
    if (!m_pRequestQ) rzAssertFailed("zelmodule", 164);
}

ZelScriptAdaptor::~ZelScriptAdaptor() {
    // A handler that was running when its runtime was released ends at once; its machine goes
    // after it, on a request thread, and must be gone before the library may be unloaded.
    ZelRuntime::waitReleased(10000);
    m_pRequestQ.reset();
    m_pResultQ.reset();
}

uint32_t ZelScriptAdaptor::getVersion() { return kVersion; }

int32_t ZelScriptAdaptor::createRuntime(IKtlApplication* application, IScriptRuntime** out) {
    if (application == nullptr) {
        rzAssertFailed("zelmodule", 171);
        return 3;
    }
    if (out == nullptr) {
        rzAssertFailed("zelmodule", 172);
        return 3;
    }
    ZelRuntime* runtime = nullptr;
    try {
        runtime = new ZelRuntime(application, static_cast<IAdaptorPvt*>(this));
    } catch (...) {
        runtime = nullptr;
    }
    if (runtime == nullptr) {
        rzAssertFailed("zelmodule", 179);
        return 4;
    }
    int32_t result = 4;
    try {
        result = runtime->initialize();
    } catch (...) {
        // Nothing may cross to the core.
        result = 4;
    }
    if (result != 0) {
        delete runtime;
        return result;
    }
    *out = runtime;
    return 0;
}

bool ZelScriptAdaptor::getQueueSettings(int32_t queue, QueueSettings* out) {
    if (out == nullptr) return false;
    if (queue == kResultQueueKind) return m_pResultQ && m_pResultQ->getSettings(*out);
    if (queue == kRequestQueueKind) return m_pRequestQ && m_pRequestQ->getSettings(*out);
    return false;
}

QueueSettings ZelScriptAdaptor::getResultQueueSettings() const {
    QueueSettings settings{};
    if (m_pResultQ) m_pResultQ->getSettings(settings);
    return settings;
}

QueueSettings ZelScriptAdaptor::getRequestQueueSettings() const {
    QueueSettings settings{};
    if (m_pRequestQ) m_pRequestQ->getSettings(settings);
    return settings;
}

IResultQueue* ZelScriptAdaptor::getResultQueue() { return m_pResultQ.get(); }

IRequestQueue* ZelScriptAdaptor::getRequestQueue() { return m_pRequestQ.get(); }

}  // namespace ktl::script
