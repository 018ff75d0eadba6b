// Clock sources in place of the system time and the performance counter.
#pragma once

#include <cstdint>

namespace rzplatform {
// Realtime clock as 100-ns units since 1601-01-01.
uint64_t systemTime100ns();
// Monotonic counter and its frequency (units per second).
int64_t performanceCounter();
int64_t performanceFrequency();
}  // namespace rzplatform
