#include "RZClock.h"

#include <ctime>

namespace rzplatform {

uint64_t systemTime100ns() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const uint64_t epochOffset = 116444736000000000ULL;  // 1601-01-01 to 1970-01-01 in 100 ns
    return epochOffset + static_cast<uint64_t>(ts.tv_sec) * 10000000ULL +
           static_cast<uint64_t>(ts.tv_nsec) / 100ULL;
}

int64_t performanceCounter() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int64_t performanceFrequency() { return 1000000000LL; }

}  // namespace rzplatform
