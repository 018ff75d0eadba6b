// The thread-count settings of the adaptor's two queues and how each value given ends up: the
// count used after clamping to 1..ceiling and the warning that says so.
//
//   for (const auto& c : zeltest::threadCountCases(ceiling))
//       EXPECT_EQ(used, c.used) << zeltest::clampWarning(name, c, ceiling);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zeltest {

inline const char* const kQueueThreadCounts[] = {"MinReqQueueThreads", "MaxReqQueueThreads", "MinResQueueThreads",
                                                 "MaxResQueueThreads"};

struct ThreadCountCase {
    std::string text;  // as the core answers it
    int32_t used;
    std::string read;  // how the warning names the value read; empty: no warning
};

// 0, 1, the ceiling, one above it, a 100-digit number and text.
inline std::vector<ThreadCountCase> threadCountCases(int32_t ceiling) {
    return {
        {"0", 1, "0"},
        {"1", 1, ""},
        {std::to_string(ceiling), ceiling, ""},
        {std::to_string(ceiling + 1), ceiling, std::to_string(ceiling + 1)},
        {std::string(100, '9'), ceiling, "2147483647"},
        {"text", 1, "0"},
    };
}

inline std::string clampWarning(const std::string& name, const ThreadCountCase& c, int32_t ceiling) {
    return name + " " + c.read + " is outside 1.." + std::to_string(ceiling) + "; " + std::to_string(c.used) +
           " is used";
}

}  // namespace zeltest
