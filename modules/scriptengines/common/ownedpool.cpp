#include "ownedpool.h"

#include <thread>

#include "RZThreadPool.h"

namespace ktl::script {

namespace {
thread_local RZThreadPool* t_pWorkerOf = nullptr;
}

void markPoolWorker(RZThreadPool* pool) { t_pWorkerOf = pool; }

bool isPoolWorker(RZThreadPool* pool) { return pool != nullptr && t_pWorkerOf == pool; }

void reapPool(RZThreadPool* pool) {
    if (pool == nullptr) return;
    // The shutdown waits for the workers, the caller among them, so it cannot run here. The pool
    // object may go while a worker still runs: the workers share the pool's state, not the object.
    try {
        std::thread([pool] {
            pool->shutdown(false, 30000);
            delete pool;
        }).detach();
    } catch (...) {
        // No thread to be had: stop taking work now and leave the object behind.
        pool->shutdown(false, 0);
    }
}

}  // namespace ktl::script
