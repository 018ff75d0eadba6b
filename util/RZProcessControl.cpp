#include "RZProcessControl.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DiagnosticMessage.h"
#include "RZDiagnosticLogger.h"
#include "RZProcess.h"
#include "RZTime.h"
#include "platform/RZCommandLine.h"
#include "platform/RZNamedEvent.h"
#include "platform/RZNamedLock.h"
#include "platform/RZUtf8.h"

extern char** environ;

namespace {

constexpr int32_t kCategory = 258;
constexpr int32_t kTerminateFailedId = static_cast<int32_t>(0xC00004EE);
constexpr int32_t kQueryFailedId = static_cast<int32_t>(0xC00004EF);
constexpr int32_t kEventFailedId = static_cast<int32_t>(0xC000051C);
constexpr int32_t kWaitFailedId = static_cast<int32_t>(0xC0000572);
constexpr const char* kSource = "..\\..\\..\\util\\RZProcessControl.cpp";

// Children this library started and has not reaped yet.
std::mutex g_childrenMutex;
std::set<pid_t> g_children;

enum class ChildState { NotOurs, Running, Ended };

// Reaps an ended child of ours without waiting.
ChildState reapChild(pid_t pid) {
    std::lock_guard<std::mutex> lock(g_childrenMutex);
    if (!g_children.count(pid)) return ChildState::NotOurs;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return ChildState::Running;
    // Reaped now, or by someone else (ECHILD): either way the id is no longer our child's.
    g_children.erase(pid);
    return r == pid ? ChildState::Ended : ChildState::NotOurs;
}

// Environment reads and writes of the library, one at a time.
std::mutex g_envMutex;

std::atomic<int32_t> g_traceVerbosity{0};
std::mutex g_traceFileMutex;
RZString g_traceFile;

bool validText(const char* text) { return text && text[0] != 0; }
bool validName(const char* name) { return validText(name) && std::strchr(name, '=') == nullptr; }

std::string narrow(const char16_t* text) { return rzplatform::utf16ToUtf8(std::u16string(text)); }

}  // namespace

int32_t spawnProcess(const char16_t* applicationName, const char16_t* commandLine, bool keepConsole) {
    std::vector<std::string> args;
    if (commandLine) {
        for (const std::u16string& a : rzplatform::splitCommandLine(commandLine))
            args.push_back(rzplatform::utf16ToUtf8(a));
    }
    std::string program;
    if (applicationName && applicationName[0]) {
        program = narrow(applicationName);
        if (args.empty()) args.push_back(program);
    } else if (!args.empty()) {
        program = args[0];
    }
    if (program.empty()) return 0;

    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) return 0;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return 0;
    }
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    if (!keepConsole) {
        flags |= POSIX_SPAWN_SETSID;
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_setflags(&attr, flags);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    pid_t pid = 0;
    int rc;
    {
        // Held over the spawn so a concurrent reap never sees the id before it is recorded.
        std::lock_guard<std::mutex> lock(g_childrenMutex);
        std::lock_guard<std::mutex> envLock(g_envMutex);
        rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
        if (rc == 0) g_children.insert(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? static_cast<int32_t>(pid) : 0;
}

bool terminateProcess(const int32_t* processId) {
    if (!processId || *processId <= 0) return false;
    pid_t pid = static_cast<pid_t>(*processId);
    if (reapChild(pid) == ChildState::Ended) return true;
    if (::kill(pid, SIGKILL) != 0) {
        int err = errno;
        if (err == ESRCH) return true;
        DiagnosticLogger::getLogger()->writeToSinks(
            ErrorMessage(kCategory, kTerminateFailedId, RZString::fromInt(err)), DiagnosticMessage::Error);
        return false;
    }
    // A killed child of ours is reaped at once (bounded: a process stuck in the kernel may take
    // longer, and is then reaped by a later call).
    for (int i = 0; i < 2000; ++i) {
        if (reapChild(pid) != ChildState::Running) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool isProcessRunning(const int32_t* processId, int32_t* error) {
    if (error) *error = 0;
    if (!processId || *processId <= 0) return false;
    pid_t pid = static_cast<pid_t>(*processId);
    switch (reapChild(pid)) {
        case ChildState::Running: return true;
        case ChildState::Ended: return false;
        case ChildState::NotOurs: break;
    }
    if (::kill(pid, 0) == 0) return true;
    int err = errno;
    if (err == ESRCH) return false;
    if (err == EPERM) return true;  // it exists, but is not ours to signal
    if (error) *error = err;
    DiagnosticLogger::getLogger()->writeToSinks(
        ErrorMessage(kCategory, kQueryFailedId, RZString::fromInt(pid), RZString::fromInt(err)),
        DiagnosticMessage::Error);
    return false;
}

bool setEnvironmentVariable(const char* name, const char* value) {
    if (!validName(name) || !validText(value)) return false;
    std::lock_guard<std::mutex> lock(g_envMutex);
    return ::setenv(name, value, 1) == 0;
}

bool unsetEnvironmentVariable(const char* name) {
    if (!validName(name)) return false;
    std::lock_guard<std::mutex> lock(g_envMutex);
    return ::unsetenv(name) == 0;
}

RZOemString getEnvironmentVariable(const char* name) {
    if (!validName(name)) return RZOemString();
    std::lock_guard<std::mutex> lock(g_envMutex);
    // Copied under the lock: a later set may free the text getenv points at.
    return RZOemString(::getenv(name));
}

void setProcessTrace(int32_t verbosity) { setProcessTrace(verbosity, RZString()); }

void setProcessTrace(int32_t verbosity, const RZString& traceFile) {
    std::lock_guard<std::mutex> lock(g_traceFileMutex);
    g_traceFile = traceFile;
    g_traceVerbosity.store(verbosity, std::memory_order_relaxed);
}

RZProcessCondition::RZProcessCondition(const char16_t* name) : m_name(name) {
    m_event = std::make_unique<rzplatform::NamedEvent>(std::u16string(m_name.c_str()));
    if (!m_event->valid()) {
        int err = m_event->error();
        m_event.reset();
        rzAssertFailed(kSource, __LINE__);
        DiagnosticLogger::getLogger()->log(ErrorMessage(kCategory, kEventFailedId, RZString::fromInt(err)));
        trace(RZString(u"creation failed, errno=") + RZString::fromInt(err), __LINE__);
        return;
    }
    trace(RZString(u"creation succeeded, preexist=") + RZString::fromInt(m_event->preexisted() ? 1 : 0),
          __LINE__);
}

RZProcessCondition::RZProcessCondition(const RZProcessCondition&) {
    rzAssertFailed(kSource, __LINE__);
    trace(RZString(u"copy constructor"), __LINE__);
}

RZProcessCondition::~RZProcessCondition() {
    m_event.reset();
    trace(RZString(u"handle closed"), __LINE__);
}

bool RZProcessCondition::valid() const { return m_event != nullptr; }

int RZProcessCondition::wait(RZProcessMutex& mutex) {
    if (rzUnlockMutexHandle(mutex.m_handle) != 0) rzAssertFailed(kSource, __LINE__);
    mutex.m_inner.unlock();

    int result = kFailed;
    if (m_event && m_event->wait()) {
        result = kSignalled;
    } else {
        int err = m_event ? m_event->error() : EBADF;
        DiagnosticLogger::getLogger()->log(ErrorMessage(kCategory, kWaitFailedId, RZString::fromInt(err)));
        trace(RZString(u"wait failed, errno=") + RZString::fromInt(err), __LINE__);
    }

    mutex.m_inner.lock();
    if (rzLockMutexHandle(mutex.m_handle) != 0) rzAssertFailed(kSource, __LINE__);
    return result;
}

void RZProcessCondition::signal() {
    if (m_event && m_event->set()) return;
    int err = m_event ? m_event->error() : EBADF;
    trace(RZString(u"signal failed, errno=") + RZString::fromInt(err), __LINE__);
}

void RZProcessCondition::trace(const RZString& event, int line) const {
    if (g_traceVerbosity.load(std::memory_order_relaxed) < 3 && DiagnosticLogger::getLevel() < 3) return;
    RZString text(u"process_condition=");
    text += m_name;
    text += u", ";
    text += event;
    text += u" @";
    text += "RZProcessControl.cpp";
    text += u":";
    text += RZString::fromInt(line);

    RZString path;
    {
        std::lock_guard<std::mutex> lock(g_traceFileMutex);
        path = g_traceFile;
    }
    if (path.isEmpty()) {
        DiagnosticLogger::getLogger()->writeToSinks(InformationMessage(text), DiagnosticMessage::Information);
        return;
    }
    std::string lineText = "[" + std::to_string(RZTime::tickMs()) + "] pid=" + std::to_string(::getpid()) +
                           ", " + rzplatform::utf16ToUtf8(std::u16string(text.c_str())) + "\n";
    std::string file = rzplatform::utf16ToUtf8(std::u16string(path.c_str()));
    if (FILE* f = std::fopen(file.c_str(), "ae")) {
        std::fwrite(lineText.data(), 1, lineText.size(), f);
        std::fclose(f);
    }
}
