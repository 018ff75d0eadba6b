/*
 * Hands the thread layer's errors and debug traces to the diagnostic logger, and keeps a
 * process-wide count of escaped exceptions in an atomic, so threads may report at the same time.
 */
#include "RZThreadReport.h"

#include "DiagnosticMessage.h"
#include "RZDiagnosticLogger.h"
#include "RZThread.h"

#include <atomic>

namespace {
std::atomic<int64_t> g_escapedExceptions{0};
constexpr uint32_t kEscapedExceptionMessage = 0xc0000455;
constexpr int32_t kCategory = 258;
}  // namespace

void rzThreadLogError(uint32_t messageId, const char* insert) {
    DiagnosticLogger::getLogger()->log(
        ErrorMessage(kCategory, static_cast<int32_t>(messageId), RZString(insert ? insert : "")));
}

void rzThreadDebugTrace(const char* text) {
    if (DiagnosticLogger::getLevel() == 4) DiagnosticLogger::getLogger()->print(u"%s", text);
}

void rzReportEscapedException(const char* where, bool libraryException) {
    // The flag decides only whether the count goes up; both kinds are logged.
    if (!libraryException) g_escapedExceptions.fetch_add(1);
    rzThreadLogError(kEscapedExceptionMessage, where);
}

int64_t rzEscapedExceptionCount() { return g_escapedExceptions.load(); }
