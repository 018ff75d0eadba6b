#include "RZProcessControl.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "CaptureSink.h"
#include "RZDiagnosticLogger.h"
#include "RZProcess.h"
#include "WaitUntil.h"
#include "platform/RZNamedLock.h"
#include "platform/RZUtf8.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string tempPath(const char* stem) {
    return std::string(::testing::TempDir()) + stem + "-" + std::to_string(::getpid());
}

// A name no other run of the test shares.
std::u16string uniqueName(const char* stem) {
    static int n = 0;
    std::string s = std::string("zeltest-") + stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
    return std::u16string(s.begin(), s.end());
}

bool isZombieOrGone(pid_t pid) {
    // Reaped: the id is no longer our child.
    int status;
    return ::waitpid(pid, &status, WNOHANG) == -1 && errno == ECHILD;
}

TEST(RZProcessControlTest, StartWatchAndEnd) {
    int32_t pid = spawnProcess(nullptr, u"sleep 30", true);
    ASSERT_GT(pid, 0);
    int32_t error = -1;
    EXPECT_TRUE(isProcessRunning(&pid, &error));
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(terminateProcess(&pid));
    EXPECT_FALSE(isProcessRunning(&pid, &error));
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(isZombieOrGone(pid));
    EXPECT_TRUE(terminateProcess(&pid));  // gone already
}

TEST(RZProcessControlTest, AChildThatEndsByItselfIsReaped) {
    int32_t pid = spawnProcess(u"true", nullptr, true);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(zeltest::waitUntil([&] { return !isProcessRunning(&pid); }));
    EXPECT_TRUE(isZombieOrGone(pid));
}

TEST(RZProcessControlTest, RefusedIds) {
    zeltest::CaptureSink log;
    int32_t ids[] = {0, -1, INT32_MIN};
    for (int32_t id : ids) {
        int32_t error = -1;
        EXPECT_FALSE(terminateProcess(&id)) << id;
        EXPECT_FALSE(isProcessRunning(&id, &error)) << id;
        EXPECT_EQ(error, 0);
    }
    EXPECT_FALSE(terminateProcess(nullptr));
    EXPECT_FALSE(isProcessRunning(nullptr, nullptr));
    int32_t free = INT32_MAX - 1;  // beyond any pid_max
    int32_t error = -1;
    EXPECT_TRUE(terminateProcess(&free));
    EXPECT_FALSE(isProcessRunning(&free, &error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(log.count(), 0u);
}

// The message and result for a process that exists but may not be signalled: checked as an
// unprivileged user (in a child, when the test runs as root).
int checkOthersProcess() {
    zeltest::CaptureSink log;
    int32_t init = 1;
    int32_t error = -1;
    if (!isProcessRunning(&init, &error) || error != 0) return 1;  // exists, not ours
    if (terminateProcess(&init)) return 2;
    auto messages = log.withId(0xC00004EE);
    if (messages.size() != 1 || messages[0].inserts.empty()) return 3;
    if (messages[0].inserts[0] != std::u16string(u"1")) return 4;  // EPERM
    return 0;
}

TEST(RZProcessControlTest, QuotedArgumentsReachTheChild) {
    std::string out = tempPath("argv");
    std::u16string line = u"sh -c \"printf '[%s]\\n' \\\"$@\\\" > " +
                          std::u16string(out.begin(), out.end()) +
                          u"\" zero \"a b\" \"c\\\"d\" e\\f \"x\\\\\" ;";
    int32_t pid = spawnProcess(nullptr, line.c_str(), true);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(zeltest::waitUntil([&] { return !isProcessRunning(&pid); }));
    EXPECT_EQ(readFile(out), "[a b]\n[c\"d]\n[e\\f]\n[x\\]\n[;]\n");
    std::remove(out.c_str());
}

TEST(RZProcessControlTest, DetachedChildHasItsOwnSessionAndNoInheritedDescriptors) {
    // Not close-on-exec, so only the spawn itself keeps it from the child.
    std::string marker = tempPath("inherited");
    int keep = ::open(marker.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(keep, 3);
    int32_t pid = spawnProcess(u"sleep", u"sleep 30", false);
    ::close(keep);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::getsid(pid), pid);
    std::string fdDir = "/proc/" + std::to_string(pid) + "/fd/";
    for (int fd = 0; fd < 3; ++fd) {
        char target[256] = {};
        ASSERT_GT(::readlink((fdDir + std::to_string(fd)).c_str(), target, sizeof target - 1), 0);
        EXPECT_STREQ(target, "/dev/null") << fd;
    }
    // The program's loader may hold its libraries open for a moment; none of its files is ours.
    for (int fd = 3; fd < 64; ++fd) {
        char target[4096] = {};
        if (::readlink((fdDir + std::to_string(fd)).c_str(), target, sizeof target - 1) > 0) {
            EXPECT_NE(std::string(target), marker) << fd;
        }
    }
    EXPECT_TRUE(terminateProcess(&pid));
    EXPECT_FALSE(isProcessRunning(&pid));
    std::remove(marker.c_str());
}

TEST(RZProcessControlTest, FailedStarts) {
    EXPECT_EQ(spawnProcess(nullptr, nullptr, true), 0);
    EXPECT_EQ(spawnProcess(nullptr, u"   ", true), 0);
    EXPECT_EQ(spawnProcess(u"/no/such/program", nullptr, true), 0);
    EXPECT_EQ(spawnProcess(nullptr, u"zel-no-such-program-anywhere", true), 0);
}

TEST(RZProcessControlTest, EnvironmentTable) {
    struct Case {
        const char* name;
        const char* value;
        bool set;
    } cases[] = {
        {"ZEL_TEST_VAR", "one", true},
        {"ZEL_TEST_VAR", "a=b", true},  // '=' is fine in a value
        {"ZEL_TEST_VAR", "", false},
        {"ZEL_TEST_VAR", nullptr, false},
        {"ZEL=VAR", "x", false},
        {"=ZEL", "x", false},
        {"", "x", false},
        {nullptr, "x", false},
    };
    for (const auto& c : cases) {
        const char* before = std::getenv("ZEL_TEST_VAR");
        std::string old = before ? before : "";
        EXPECT_EQ(setEnvironmentVariable(c.name, c.value), c.set) << (c.name ? c.name : "(null)");
        std::string now = getEnvironmentVariable("ZEL_TEST_VAR").c_str();
        EXPECT_EQ(now, c.set ? std::string(c.value) : old);
    }
    EXPECT_STREQ(getEnvironmentVariable("ZEL=VAR").c_str(), "");
    EXPECT_EQ(std::getenv("ZEL"), nullptr);
    EXPECT_FALSE(unsetEnvironmentVariable("ZEL=VAR"));
    EXPECT_FALSE(unsetEnvironmentVariable(""));
    EXPECT_TRUE(unsetEnvironmentVariable("ZEL_TEST_VAR"));
    EXPECT_STREQ(getEnvironmentVariable("ZEL_TEST_VAR").c_str(), "");
    EXPECT_EQ(std::getenv("ZEL_TEST_VAR"), nullptr);
    EXPECT_STREQ(getEnvironmentVariable(nullptr).c_str(), "");
}

// Runs body in a forked child with a time limit; the child's exit code, or -1 when it did not
// exit normally.
pid_t inChild(const std::function<int()>& body, int limitSeconds = 20) {
    pid_t child = ::fork();
    if (child == 0) {
        ::alarm(limitSeconds);
        ::_exit(body());
    }
    return child;
}

int childResult(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A child that opens the mutex and condition of the name, waits once holding the mutex and exits
// with the wait's result.
pid_t waitingChild(const std::u16string& name, int limitSeconds = 20) {
    return inChild(
        [&name] {
            RZProcessMutex m(name.c_str());
            RZProcessCondition c(name.c_str());
            m.lock();
            int result = c.wait(m);
            m.unlock();
            return result;
        },
        limitSeconds);
}

TEST(RZProcessControlTest, ProcessesOfOthers) {
    if (::geteuid() != 0) {
        EXPECT_EQ(checkOthersProcess(), 0);
        return;
    }
    pid_t child = inChild([] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 9;
        return checkOthersProcess();
    });
    EXPECT_EQ(childResult(child), 0);
}

TEST(RZProcessConditionTest, ChildWaitsHoldingTheMutexParentSignals) {
    std::u16string name = uniqueName("cond");
    RZProcessMutex mutex(name.c_str());
    RZProcessCondition condition(name.c_str());
    ASSERT_TRUE(condition.valid());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = inChild([&] {
        RZProcessMutex m(name.c_str());
        RZProcessCondition c(name.c_str());
        if (!m.lock()) return 10;
        char b = 1;
        if (::write(ready[1], &b, 1) != 1) return 11;
        int result = c.wait(m);
        // Both locks are back: the inner one is ours again and the named one is held.
        m.unlock();
        return result;
    });
    ASSERT_GT(child, 0);
    char b;
    ASSERT_EQ(::read(ready[0], &b, 1), 1);
    // Only while the child waits can the parent take the mutex.
    ASSERT_TRUE(mutex.lock());
    condition.signal();
    mutex.unlock();
    EXPECT_EQ(childResult(child), RZProcessCondition::kSignalled);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(RZProcessConditionTest, ASignalBeforeTheWaitIsKept) {
    std::u16string name = uniqueName("early");
    RZProcessCondition condition(name.c_str());
    condition.signal();
    EXPECT_EQ(childResult(waitingChild(name)), RZProcessCondition::kSignalled);
    // Auto-reset: the one signal was taken.
    EXPECT_EQ(childResult(waitingChild(name, 1)), -1);  // still waiting when its alarm ended it
}

TEST(RZProcessConditionTest, StateOfDeadProcessesIsReset) {
    std::u16string name = uniqueName("stale");
    // A process signals nobody and dies: with nobody alive holding the event, the next opener
    // starts afresh and the stale signal is gone.
    pid_t child = inChild([&] {
        RZProcessCondition c(name.c_str());
        c.signal();
        return 0;
    });
    ASSERT_EQ(childResult(child), 0);
    setProcessTrace(3, RZString(tempPath("stale-trace").c_str()));
    {
        RZProcessCondition fresh(name.c_str());
        RZProcessCondition second(name.c_str());
    }
    setProcessTrace(0);
    std::string text = readFile(tempPath("stale-trace"));
    std::remove(tempPath("stale-trace").c_str());
    EXPECT_NE(text.find("creation succeeded, preexist=0"), std::string::npos) << text;
    EXPECT_NE(text.find("creation succeeded, preexist=1"), std::string::npos) << text;
    EXPECT_EQ(childResult(waitingChild(name, 1)), -1);
}

// Trace lines with the tick count written as "[T]" and the source line as ":L", the rest verbatim.
std::string withoutTicksAndLines(const std::string& text) {
    std::string out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) {
        if (l.size() > 1 && l[0] == '[') {
            size_t close = l.find(']');
            if (close != std::string::npos && close > 1 &&
                l.find_first_not_of("0123456789", 1) == close)
                l = "[T" + l.substr(close);
        }
        size_t colon = l.rfind(':');
        if (colon != std::string::npos && colon + 1 < l.size() &&
            l.find_first_not_of("0123456789", colon + 1) == std::string::npos)
            l = l.substr(0, colon) + ":L";
        out += l + "\n";
    }
    return out;
}

TEST(RZProcessConditionTest, TraceLinesWordForWord) {
    std::string path = tempPath("trace");
    std::remove(path.c_str());
    std::u16string name = uniqueName("trace");
    std::string narrowName(name.begin(), name.end());
    setProcessTrace(3, RZString(path.c_str()));
    {
        RZProcessCondition first(name.c_str());
        RZProcessCondition second(name.c_str());
        RZProcessCondition copy(first);
        EXPECT_FALSE(copy.valid());
        EXPECT_TRUE(copy.name().isEmpty());
    }
    setProcessTrace(0);
    std::string text = readFile(path);
    std::remove(path.c_str());
    std::string pid = std::to_string(::getpid());
    auto line = [&](const std::string& cond, const std::string& event) {
        return "[T] pid=" + pid + ", process_condition=" + cond + ", " + event + " @RZProcessControl.cpp:L\n";
    };
    EXPECT_EQ(withoutTicksAndLines(text),
              line(narrowName, "creation succeeded, preexist=0") + line(narrowName, "creation succeeded, preexist=1") +
                  line("", "copy constructor") + line("", "handle closed") + line(narrowName, "handle closed") +
                  line(narrowName, "handle closed"));

    // Without a file the lines are information messages.
    zeltest::CaptureSink log;
    setProcessTrace(3);
    { RZProcessCondition c(name.c_str()); }
    setProcessTrace(0);
    auto lines = log.withId(0x40000495);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(rzplatform::utf16ToUtf8(lines[0].inserts[0]).substr(0, 18 + narrowName.size() + 32),
              "process_condition=" + narrowName + ", creation succeeded, preexist=0");
}

TEST(RZProcessConditionTest, NoTraceAtVerbosityZero) {
    std::string path = tempPath("quiet");
    std::remove(path.c_str());
    setProcessTrace(0, RZString(path.c_str()));
    zeltest::CaptureSink log;
    { RZProcessCondition c(uniqueName("quiet").c_str()); }
    setProcessTrace(0);
    struct stat st;
    EXPECT_NE(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(log.count(), 0u);
}

TEST(RZProcessConditionTest, EventFilesArePrivate) {
    std::u16string name = uniqueName("mode");
    RZProcessCondition c(name.c_str());
    std::string dir = rzplatform::NamedLock::lockDirectory();
    std::string base = rzplatform::NamedLock::fileNameFor(name);
    base.resize(base.size() - 5);
    struct stat st;
    ASSERT_EQ(::stat((dir + "/" + base + ".event").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
