/*
 * Reports failed internal checks and implements the mutex shared between processes. rzAssertFailed
 * and rzFailAndThrow both go through rzReportFailure, which builds the text, writes it to the
 * sinks and, with the assert log on, appends a backtrace under a server-wide mutex. That mutex
 * reports its own failures the same way, so the two halves can re-enter each other; a per-thread
 * depth count bounds this.
 */
#include "RZProcess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "RZDiagnosticLogger.h"
#include "RZException.h"
#include "RZStackWalker.h"
#include "platform/RZNamedLock.h"

namespace {

constexpr int32_t kAssertId = static_cast<int32_t>(0xC00004FF);
constexpr int32_t kFailId = static_cast<int32_t>(0xC00005E3);
constexpr int32_t kMutexFailedId = static_cast<int32_t>(0xC00004CC);
constexpr int32_t kCategory = 258;

std::mutex& assertLogMutex() {
    // Never deleted, so the mutex outlives the destruction of static objects.
    static std::mutex* m = new std::mutex;
    return *m;
}
bool g_assertLogOn = false;
std::string g_assertLogPath;

// A report whose sink reports again must not recurse without end.
thread_local int t_reportDepth = 0;
constexpr int kMaxReportDepth = 3;

void appendAssertLog(const std::string& path) {
    RZProcessMutex mutex(u"_server_wide_assert_mtx_");
    mutex.lock();
    const char* mode = "a+";
    struct stat st;
    // A file of exactly 10485759 bytes is still appended to; one byte more and it is truncated.
    if (stat(path.c_str(), &st) == 0 && st.st_size > kAssertLogLimit) mode = "w";
    if (FILE* f = std::fopen(path.c_str(), mode)) {
        time_t now = std::time(nullptr);
        struct tm local;
        char stamp[32] = "";
        if (localtime_r(&now, &local)) asctime_r(&local, stamp);
        std::string entry = "[";
        // asctime_r ends its 24 characters with a newline, which is cut here; if the time
        // conversion fails, the entry starts with "[]".
        entry.append(stamp, std::min<size_t>(24, std::char_traits<char>::length(stamp)));
        entry += "]\n";
        entry += ktl::util::getBacktrace(20, 0);
        entry += "\n\n";
        std::fwrite(entry.data(), 1, entry.size(), f);
        std::fclose(f);
    }
    mutex.unlock();
}

}  // namespace

RZString rzCutSourcePath(const RZString& file) {
    int32_t at = file.find(u"dravik", 0);
    // "/src/dravik/util/a.cpp" matches at 5 and becomes "dravik/util/a.cpp"; a match at 0 needs no
    // cut.
    return at > 0 ? file.substr(at) : file;
}

void rzReportFailure(const RZString& file, int line, bool isAssertion, RZString& text) {
    ErrorMessage message(kCategory, isAssertion ? kAssertId : kFailId, rzCutSourcePath(file),
                         RZString::fromInt(line));
    // Set before the depth check, so rzFailAndThrow has its exception text even when the report
    // itself is dropped.
    text = message.getText();
    if (t_reportDepth >= kMaxReportDepth) return;
    ++t_reportDepth;
    struct Leave {
        ~Leave() { --t_reportDepth; }
    } leave;
    DiagnosticLogger::getLogger()->writeToSinks(message, DiagnosticMessage::Error);

    std::string path;
    {
        // Held only to copy the path: appendAssertLog can report a mutex failure and come back
        // here, and this lock is not recursive.
        std::lock_guard<std::mutex> lock(assertLogMutex());
        if (!g_assertLogOn) return;
        path = g_assertLogPath;
    }
    if (!path.empty()) appendAssertLog(path);
}

void rzAssertFailed(const char* file, int line) {
    RZString text;
    rzReportFailure(RZString(file), line, true, text);
}

void rzFailAndThrow(const char* file, int line) {
    RZString text;
    rzReportFailure(RZString(file), line, false, text);
    throw RZException(text);
}

void rzSetAssertLog(bool enabled, const char* path) {
    std::lock_guard<std::mutex> lock(assertLogMutex());
    g_assertLogOn = enabled;
    g_assertLogPath = path ? path : "";
}

int rzLockMutexHandle(RZMutexHandle handle) { return handle && handle->lock() ? 0 : -1; }

int rzUnlockMutexHandle(RZMutexHandle handle) { return handle && handle->unlock() ? 0 : -1; }

RZProcessMutex::RZProcessMutex(const char16_t* name) : m_handle(nullptr) {
    std::u16string n = name ? std::u16string(name) : std::u16string();
    auto* handle = new rzplatform::NamedLock(n);
    if (!handle->valid()) {
        delete handle;
        rzAssertFailed("..\\..\\..\\util\\RZProcess", 182);
        DiagnosticLogger::getLogger()->log(ErrorMessage(kCategory, kMutexFailedId));
        // Other threads may hold locks: end at once, as the process would be ended from outside.
        std::fflush(nullptr);
        // _exit skips atexit handlers, destructors and stdio flushing, hence the explicit flush
        // before it.
        _exit(100);
    }
    m_handle = handle;
}

RZProcessMutex::~RZProcessMutex() {
    delete m_handle;
}

bool RZProcessMutex::lock() {
    // The inner lock comes first, so only one thread of this object at a time waits on the shared
    // handle.
    m_inner.lock();
    if (rzLockMutexHandle(m_handle) != 0) {
        rzAssertFailed("..\\..\\..\\util\\RZProcess.h", 296);
        // The caller must still call unlock after a false result, as RZProcessMutexGuard does.
        return false;
    }
    return true;
}

bool RZProcessMutex::unlock() {
    bool ok = rzUnlockMutexHandle(m_handle) == 0;
    if (!ok) rzAssertFailed("..\\..\\..\\util\\RZProcess.h", 308);
    // Released last and even when the handle's unlock failed, so this object's other threads are
    // not blocked for good.
    m_inner.unlock();
    return ok;
}
