// Runs the built zelhost (ZELHOST_PATH, set by the test's .cmake) with the given arguments and
// collects its standard output and error together.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace zelhosttest {

struct HostRun {
    std::string output;
    int status = -1;  // as pclose gives it
};

// With a limit in seconds, a run that hangs is killed (and fails its test) instead of the suite.
// With a cap in MB, the run's address space is capped: a run that grows without end fails alone.
inline HostRun zelhost(const std::string& args, int limitSeconds = 0, int memoryCapMb = 0) {
    HostRun run;
    std::string cmd = (memoryCapMb > 0 ? "ulimit -v " + std::to_string(memoryCapMb * 1024) + "; " : std::string()) +
                      (limitSeconds > 0 ? "timeout " + std::to_string(limitSeconds) + " " : std::string()) +
                      std::string(ZELHOST_PATH) + " " + args + " 2>&1";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
    run.status = ::pclose(pipe);
    return run;
}

}  // namespace zelhosttest
