#include "RZThreadReport.h"

#include "RZThread.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<int64_t> g_escapedExceptions{0};
constexpr uint32_t kEscapedExceptionMessage = 0xc0000455;
}  // namespace

// Minimal reporter until the logger exists: one line on standard error.
void rzThreadLogError(uint32_t messageId, const char* insert) {
    std::fprintf(stderr, "ERR: message 0x%08x (category 258): %s\n", messageId, insert ? insert : "");
}

// The logger's level is fixed below the debug level, so traces stay silent.
void rzThreadDebugTrace(const char*) {}

void rzReportEscapedException(const char* where, bool libraryException) {
    if (!libraryException) g_escapedExceptions.fetch_add(1);
    rzThreadLogError(kEscapedExceptionMessage, where);
}

int64_t rzEscapedExceptionCount() { return g_escapedExceptions.load(); }
