/*
 * Exercises the reporting of failed assertions, the assert log file and the locks that threads and
 * processes share by name. The assertion tests raise a failure and look at what a capture sink
 * collected, while the log tests point a process-wide setting at a temporary file and read it
 * back. The process tests fork children that send one byte through a pipe once they hold the lock,
 * so silence means blocked and an 'L' means acquired.
 */
#include "RZProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "CaptureSink.h"
#include "RZException.h"
#include "platform/RZNamedLock.h"

namespace {

std::u16string u(const RZString& s) { return std::u16string(s.c_str(), static_cast<size_t>(s.length())); }

// Waits at most timeoutMs for one byte on fd; the byte, or -1 on time-out or end.
int readByte(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    // Zero is a time-out and a negative result an error; both give -1. A closed write end also
    // wakes poll, and read then returns 0, which gives -1 as well.
    if (poll(&p, 1, timeoutMs) <= 0) return -1;
    char c;
    return read(fd, &c, 1) == 1 ? c : -1;
}

// Reaps a child, killing it when it has not ended within a bounded time.
void reap(pid_t pid) {
    // 500 rounds of 10 ms give the child about five seconds.
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    // This wait may block, but only until SIGKILL has taken effect, and it leaves no zombie
    // behind.
    waitpid(pid, nullptr, 0);
}

// A child that locks the named mutex, reports 'L' once it holds it, then either unlocks and
// ends, or (hold) stays until killed.
pid_t lockingChild(const char16_t* name, int pipeWrite, bool hold) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    // Created after the fork, so the child reaches the lock by its name and not through an object
    // copied from the parent.
    RZProcessMutex mutex(name);
    mutex.lock();
    char c = 'L';
    if (write(pipeWrite, &c, 1) != 1) _exit(2);
    if (hold) {
        // pause returns when a signal handler has run, hence the loop.
        for (;;) pause();
    }
    mutex.unlock();
    // _exit keeps the child out of the rest of the test body and out of the exit handlers and
    // buffered output it inherited from the parent.
    _exit(0);
}

// The name holds the caller's process id, so it must be built before fork and passed on; a child
// building its own would lock a different name. Widening byte by byte is right for ASCII text
// only.
std::u16string uniqueName(const char* what) {
    std::string n = std::string("zel-test-") + what + "-" + std::to_string(getpid());
    return std::u16string(n.begin(), n.end());
}

// Gives each test an empty log file of its own. The log setting is not tied to the fixture object,
// so it has to be switched off again at the end.
class AssertLog : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/zel-assertlog-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path = name;
    }
    void TearDown() override {
        rzSetAssertLog(false, nullptr);
        unlink(path.c_str());
    }
    // In the tests of this fixture, read() means this member and hides the POSIX function.
    std::string read() const {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string path;
};

}  // namespace

TEST(AssertionReporter, SourcePathCutAtDravik) {
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"c:\\build\\main\\dravik\\util\\RZString.cpp", u"dravik\\util\\RZString.cpp"},
        {u"c:\\dravik\\x\\dravik\\y.cpp", u"dravik\\x\\dravik\\y.cpp"},  // the first occurrence
        {u"..\\..\\..\\util\\typeconvertor", u"..\\..\\..\\util\\typeconvertor"},
        {u"dravik\\a.cpp", u"dravik\\a.cpp"},
        {u"c:\\Dravik\\a.cpp", u"c:\\Dravik\\a.cpp"},  // case matters
        {u"", u""},
    };
    // What precedes the folder name is dropped and separators stay as they are; a path without the
    // folder, the empty one included, comes back unchanged.
    for (const auto& [in, out] : cases) EXPECT_EQ(u(rzCutSourcePath(RZString(in))), out);
}

TEST(AssertionReporter, AssertLogsOneErrorToTheSinksOnly) {
    zeltest::EventLogCapture events;
    zeltest::CaptureSink log;
    rzAssertFailed("/home/b/src/dravik/util/RZThing.cpp", 42);  // returns
    auto all = log.messages();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(all[0].id), 0xC00004FFu);
    EXPECT_EQ(all[0].severity, 3);
    EXPECT_EQ(all[0].category, 258);
    EXPECT_EQ(all[0].level, 3);
    EXPECT_EQ(all[0].inserts, (std::vector<std::u16string>{u"dravik/util/RZThing.cpp", u"42"}));
    EXPECT_FALSE(all[0].text.empty());
    EXPECT_TRUE(events.events().empty());
}

TEST(AssertionReporter, FailAndThrowThrowsTheLoggedText) {
    zeltest::CaptureSink log;
    try {
        rzFailAndThrow("..\\..\\..\\util\\netaddr", 7);
        FAIL() << "no exception";
    } catch (const RZException& e) {
        auto logged = log.withId(0xC00005E3);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(u(e.getMessage()), logged[0].text);
        EXPECT_FALSE(logged[0].text.empty());
        EXPECT_EQ(logged[0].inserts[1], u"7");
    }
}

TEST(AssertionReporter, ASinkThatAssertsDoesNotRecurseForever) {
    class Asserting : public DiagnosticLoggerSink {
    public:
        // Reporting from inside a report is the case under test: without a stop, each write would
        // cause the next.
        void write(const RZString&, const RZString&, uint16_t) override {
            ++calls;
            rzAssertFailed("sink", 1);
        }
        int calls = 0;
    };
    DiagnosticLogger* logger = DiagnosticLogger::getLogger();
    RZPtr<Asserting> sink(new Asserting);
    int index = logger->addSink(sink.get());
    rzAssertFailed("outer", 1);
    logger->removeSink(index);
    EXPECT_GE(sink->calls, 1);
    // The bound leaves the exact depth of nesting open and only demands that it ends early.
    EXPECT_LE(sink->calls, 5);
}

TEST_F(AssertLog, EntryHasTimestampAndBacktrace) {
    rzSetAssertLog(true, path.c_str());
    rzAssertFailed("x", 1);
    std::string text = read();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("^\\[([^\\]]*)\\]\n")));
    EXPECT_EQ(m[1].length(), 24);
    EXPECT_NE(text.find("[Process : "), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
    rzAssertFailed("x", 2);
    // The old text must still be the start of the file, so the second entry neither replaced nor
    // altered the first.
    EXPECT_EQ(read().substr(0, text.size()), text);  // appended
}

TEST_F(AssertLog, LargeLogStartsAfreshAtTheLimitItAppends) {
    rzSetAssertLog(true, path.c_str());
    for (int64_t size : {kAssertLogLimit, kAssertLogLimit + 1}) {
        // truncate also extends a file, filling it with zero bytes, so the size is reached without
        // writing that much.
        ASSERT_EQ(truncate(path.c_str(), size), 0);
        rzAssertFailed("x", 3);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        if (size > kAssertLogLimit) {
            EXPECT_LT(st.st_size, 100000);  // started afresh
            // The bracket that opens a timestamp now stands where truncate had left a zero byte.
            EXPECT_EQ(read().substr(0, 1), "[");
        } else {
            EXPECT_GT(st.st_size, size);  // appended
        }
    }
}

TEST_F(AssertLog, UnopenableFileIsSkipped) {
    rzSetAssertLog(true, "/nonexistent-dir/assert.log");
    zeltest::CaptureSink log;
    rzAssertFailed("x", 4);
    EXPECT_EQ(log.withId(0xC00004FF).size(), 1u);
}

TEST(ProcessMutex, ExcludesAForkedChild) {
    std::u16string name = uniqueName("excl");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    RZProcessMutex mutex(name.c_str());
    ASSERT_TRUE(mutex.lock());
    pid_t child = lockingChild(name.c_str(), fds[1], false);
    ASSERT_GT(child, 0);
    // A child that died early would look the same here, since the parent keeps the write end open.
    // The 'L' expected after the unlock shows that it was waiting.
    EXPECT_EQ(readByte(fds[0], 300), -1) << "the child got the mutex while we held it";
    ASSERT_TRUE(mutex.unlock());
    EXPECT_EQ(readByte(fds[0], 10000), 'L');
    reap(child);
    close(fds[0]);
    close(fds[1]);
}

TEST(ProcessMutex, ReleasedWhenItsHolderDies) {
    std::u16string name = uniqueName("death");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t holder = lockingChild(name.c_str(), fds[1], true);
    ASSERT_EQ(readByte(fds[0], 10000), 'L');
    rzplatform::NamedLock probe(name);
    ASSERT_TRUE(probe.valid());
    EXPECT_FALSE(probe.tryLock());
    pid_t waiter = lockingChild(name.c_str(), fds[1], false);
    EXPECT_EQ(readByte(fds[0], 300), -1);
    kill(holder, SIGKILL);
    // Waiting for the holder makes sure it is gone before the waiter is expected to proceed.
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(readByte(fds[0], 10000), 'L');
    // The waiter sends its byte before it unlocks, so it must have ended before the probe can
    // count on a free lock.
    reap(waiter);
    EXPECT_TRUE(probe.tryLock());
    EXPECT_TRUE(probe.unlock());
    close(fds[0]);
    close(fds[1]);
}

TEST(ProcessMutex, RecursiveForItsThreadExclusiveForOthers) {
    std::u16string name = uniqueName("threads");
    RZProcessMutex a(name.c_str());
    RZProcessMutex b(name.c_str());  // same name, same process
    ASSERT_TRUE(a.lock());
    ASSERT_TRUE(a.lock());
    // Three holds are now open, two through a and one through b. The unlocks below bring them to
    // 2, 1 and 0, and only the last lets the other thread in.
    ASSERT_TRUE(b.lock());  // the holding thread gets it again
    EXPECT_TRUE(b.unlock());
    std::atomic<bool> got{false};
    std::thread other([&] {
        RZProcessMutex c(name.c_str());
        c.lock();
        got = true;
        c.unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(got.load());
    EXPECT_TRUE(a.unlock());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got.load());  // still held once
    EXPECT_TRUE(a.unlock());
    other.join();
    EXPECT_TRUE(got.load());
}

TEST(NamedLock, FileNamesStayInTheLockFolder) {
    using rzplatform::NamedLock;
    EXPECT_EQ(NamedLock::fileNameFor(u"_server_wide_assert_mtx_"), "_server_wide_assert_mtx_.lock");
    // Dots and slashes are escaped, so a name cannot lead out of the folder. Other characters are
    // escaped per UTF-8 byte: U+00E9 is C3 A9 and becomes %C3%A9.
    EXPECT_EQ(NamedLock::fileNameFor(u"../x/y"), "%2E%2E%2Fx%2Fy.lock");
    EXPECT_EQ(NamedLock::fileNameFor(u"a\\b \u00e9"), "a%5Cb%20%C3%A9.lock");
    std::string longName = NamedLock::fileNameFor(std::u16string(500, u'z'));
    EXPECT_LT(longName.size(), 200u);
    // Long names are shortened, yet two that differ only in length must not end up sharing a lock.
    EXPECT_NE(longName, NamedLock::fileNameFor(std::u16string(501, u'z')));
    std::string dir = NamedLock::lockDirectory();
    ASSERT_FALSE(dir.empty());
    struct stat st;
    // lstat does not follow links, so a symbolic link to a folder would fail the next check.
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(NamedLock, UnlockByANonOwnerFails) {
    rzplatform::NamedLock lock(uniqueName("owner"));
    EXPECT_FALSE(lock.unlock());
    ASSERT_TRUE(lock.lock());
    // Starts as true, so a false afterwards can only come from the refused unlock.
    bool otherUnlocked = true;
    std::thread([&] { otherUnlocked = lock.unlock(); }).join();
    EXPECT_FALSE(otherUnlocked);
    EXPECT_TRUE(lock.unlock());
}
