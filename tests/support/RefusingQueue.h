// A request queue as it is after the application's shutdown request: every post is refused and
// dropped, and counted.
#pragma once

#include <atomic>

#include "zelinterfaces.h"

namespace zeltest {

class RefusingQueue : public ktl::script::ImplBase<ktl::script::IRequestQueue> {
public:
    bool post(ktl::script::RequestJob) override {
        ++refused;
        return false;
    }
    void stop() override {}
    void suspend() override {}
    void resume() override {}
    void clear() override {}
    bool isStopped() override { return false; }
    bool isSuspended() override { return true; }
    uint32_t getBacklog() override { return 0; }
    bool isEmpty() override { return true; }
    void lock() override {}
    void unlock() override {}
    std::atomic<int> refused{0};
};

}  // namespace zeltest
