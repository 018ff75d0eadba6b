// Runs tests of this test program in a fresh process of its own (not a bare fork: the engine's
// threads of this process would not be carried over), under limits that stay in the child:
//
//   zeltest::ChildLimits limits;
//   limits.addressSpace = size_t(8) << 30;                    // a runaway fails the child only
//   EXPECT_EQ(zeltest::runTestsInChild("Suite.InChild", "ZEL_X_CHILD", limits), 0);
//
//   TEST(Suite, InChild) { if (!zeltest::inChild("ZEL_X_CHILD")) GTEST_SKIP(); ... }
//
// The child's output goes to the test's own output.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_GUARDED_CHILD_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZEL_GUARDED_CHILD_ASAN 1
#endif

namespace zeltest {

#ifdef ZEL_GUARDED_CHILD_ASAN
// The address sanitizer reserves (without using) some 20 TB of shadow and allocator space.
constexpr rlim_t kReservedAddressSpace = rlim_t(32) << 40;
#else
constexpr rlim_t kReservedAddressSpace = 0;
#endif

struct ChildLimits {
    rlim_t addressSpace = RLIM_INFINITY;  // RLIMIT_AS
    bool ignoreFileSizeSignal = false;    // SIGXFSZ ignored: a write past the limit fails with EFBIG
};

// The child's exit status (0: its tests passed), or -1 when it could not run.
inline int runTestsInChild(const std::string& filter, const char* marker, const ChildLimits& limits) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (limits.ignoreFileSizeSignal) std::signal(SIGXFSZ, SIG_IGN);
        if (limits.addressSpace != RLIM_INFINITY) {
            const rlim_t bytes = limits.addressSpace + kReservedAddressSpace;
            const struct rlimit cap = {bytes, bytes};
            ::setrlimit(RLIMIT_AS, &cap);
        }
        ::setenv(marker, "1", 1);
        const std::string filterArg = "--gtest_filter=" + filter;
        char exe[] = "/proc/self/exe";
        char* argv[] = {exe, const_cast<char*>(filterArg.c_str()), nullptr};
        ::execv(exe, argv);
        std::_Exit(127);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

inline bool inChild(const char* marker) { return std::getenv(marker) != nullptr; }

}  // namespace zeltest
