// The record from which each pool-backed queue builds its thread pool.
#pragma once

#include <cstdint>

namespace ktl::script {

struct QueueSettings {
    int32_t minThreads;
    int32_t maxThreads;
    int32_t maxQueue;
    int32_t idleTimeoutMs;
    bool blockWhenFull;
    bool useFibers;
};

// The adaptor's two pool-backed queues, as a host names them when it asks for their settings.
enum QueueKind : int32_t { kResultQueueKind = 0, kRequestQueueKind = 1 };

}  // namespace ktl::script
