#include "RZProcess.h"

#include <cstdio>

// Minimal reporter until the logger exists: one line on standard error.
void rzAssertFailed(const char* file, int line) {
    std::fprintf(stderr, "ERR: assertion failed: %s(%d)\n", file ? file : "", line);
}
