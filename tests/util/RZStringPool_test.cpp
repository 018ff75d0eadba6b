// The string pool: interning, release, copy-on-write, collection, clearing and statistics.
#include "RZStringPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "RZString.h"
#include "RZStringLog.h"

// POSIX leaves the declaration of environ to the program; runChild copies the variables from it.
extern char** environ;

namespace {

// A plain vector without a lock, so the hooks that fill it must not run on two threads at once. In
// the concurrency test a single thread collects, and it is joined before the main thread collects
// again.
std::vector<std::u16string> g_lines;
int g_level = 1;
// Reads g_level at the time of the call, so a test can change the level while the hooks stay
// installed.
int captureLevel() { return g_level; }
void captureTrace(const RZString& text) { g_lines.emplace_back(text.c_str(), size_t(text.length())); }
// The id and category are checked on each line that arrives; only the inserted text is stored,
// next to the lines of captureTrace.
void captureInfo(uint32_t id, uint16_t category, const RZString& insert) {
    EXPECT_EQ(id, 0x40000495u);
    EXPECT_EQ(category, 258);
    g_lines.emplace_back(insert.c_str(), size_t(insert.length()));
}

// A pool of its own (limit 8) and the log lines it writes.
class Pool : public ::testing::Test {
protected:
    // The lines and the level are globals that outlive a test, so they are set anew here. Level 4
    // is needed for the lines of dumpStatistics, which writes nothing at 3.
    void SetUp() override {
        g_lines.clear();
        g_level = 4;
        RZStringLogHooks hooks;
        hooks.level = &captureLevel;
        hooks.trace = &captureTrace;
        hooks.info = &captureInfo;
        rzSetStringLogHooks(hooks);
    }
    void TearDown() override {
        rzSetStringLogHooks(RZStringLogHooks{});
        // The tick source is static and so not tied to the fixture's pool. Left in place,
        // slowTicks would go on making collections look slow in later tests.
        RZStringPool::setTickSource(nullptr);
    }
    // googletest builds a new fixture for each test, so use counts and statistics start from zero
    // and don't mix with those of the process pool.
    RZStringPool pool{8};
};

TEST_F(Pool, InterningSharesShortTexts) {
    char* a = pool.internUtf8("abc", 3);
    // The count decides how much is read: the first three bytes of "abcdef" are the same text as
    // "abc", so this is a hit.
    char* b = pool.internUtf8("abcdef", 3);
    EXPECT_EQ(a, b);
    EXPECT_EQ(RZStringPool::kindUtf8(a), RZStringPool::kInterned);
    EXPECT_EQ(pool.useCountUtf8(a), 2);
    // Statistics are kept per text length. The first intern is the miss that makes the entry, the
    // second a hit; alloc is 3, the length of the one stored text without its terminator.
    RZStringPool::BucketStats s = pool.statsUtf8(3);
    EXPECT_EQ(s.miss, 1);
    EXPECT_EQ(s.hits, 1);
    EXPECT_EQ(s.alloc, 3);
    // Exact size: header, text, terminator.
    EXPECT_EQ(RZStringPool::internedSize(3, 1), 8u);
    // Capacity counts the terminator, 3 + 1. An interned buffer has no spare room, unlike the 32
    // of a new private one.
    EXPECT_EQ(RZStringPool::capacityUtf8(a), 4);
    EXPECT_STREQ(a, "abc");

    // A count of -1 measures up to the terminator. Nine bytes exceed the limit of 8, so the buffer
    // is private and no statistics record it.
    char* longer = pool.internUtf8("123456789", -1);
    EXPECT_EQ(RZStringPool::kindUtf8(longer), RZStringPool::kPrivate);
    EXPECT_EQ(pool.statsUtf8(9).miss, 0);

    // A null text or a count of 0 gives the common empty buffer, which is not released below.
    EXPECT_EQ(pool.internUtf8(nullptr, 3), RZStringPool::emptyUtf8());
    EXPECT_EQ(pool.internUtf8("x", 0), RZStringPool::emptyUtf8());

    // The halves are independent.
    char16_t* w = pool.internUcs2(u"abc", 3);
    EXPECT_EQ(pool.statsUcs2(3).miss, 1);
    EXPECT_EQ(pool.statsUtf8(3).miss, 1);
    EXPECT_EQ(pool.internUcs2(u"abc", -1), w);

    // One release for each intern, even where the pointers are equal: a and b are one buffer with
    // two uses, and so is w, which was handed out twice.
    pool.releaseUtf8(a);
    pool.releaseUtf8(b);
    pool.releaseUtf8(longer);
    pool.releaseUcs2(w);
    pool.releaseUcs2(w);
}

TEST_F(Pool, ReleasedTextsWaitForACollection) {
    char* a = pool.internUtf8("abc", 3);
    char* b = pool.internUtf8("abc", 3);
    pool.releaseUtf8(a);
    pool.releaseUtf8(b);
    // Looking at a after both releases is allowed only because an unused interned buffer waits for
    // a collection, and none has run yet.
    EXPECT_EQ(pool.useCountUtf8(a), 0);  // still in the table, buffer intact
    EXPECT_STREQ(a, "abc");

    // The result counts the characters of the freed texts, 3 for "abc", and not buffers or bytes.
    EXPECT_EQ(pool.collectGarbage(), 3);
    ASSERT_EQ(g_lines.size(), 1u);
    // rfind with position 0 tests for a beginning. What follows holds a measured time, so just the
    // front and the "ms" at the end are fixed.
    EXPECT_EQ(g_lines[0].rfind(u"String Pool GC(UTF-8): ", 0), 0u);
    EXPECT_EQ(g_lines[0].substr(g_lines[0].size() - 2), u"ms");

    char* again = pool.internUtf8("abc", 3);
    // The collection took the entry out, so the same text is a second miss and its use count
    // begins at 1 again.
    EXPECT_EQ(pool.statsUtf8(3).miss, 2);
    EXPECT_EQ(pool.useCountUtf8(again), 1);
    pool.releaseUtf8(again);

    // Nothing freed and no slow bucket: nothing logged.
    g_lines.clear();
    char* kept = pool.internUtf8("kept", 4);
    EXPECT_EQ(pool.collectGarbage(), 3);  // the released "abc" again
    g_lines.clear();
    EXPECT_EQ(pool.collectGarbage(), 0);
    EXPECT_TRUE(g_lines.empty());
    pool.releaseUtf8(kept);
}

TEST_F(Pool, CopyOnWrite) {
    char* empty = pool.makePrivateUtf8(RZStringPool::emptyUtf8());
    EXPECT_EQ(RZStringPool::kindUtf8(empty), RZStringPool::kPrivate);
    EXPECT_EQ(RZStringPool::lengthUtf8(empty), 0);
    // Making the empty buffer private gives room for later appends, 32 units with the terminator.
    EXPECT_EQ(RZStringPool::capacityUtf8(empty), 32);
    pool.releaseUtf8(empty);

    char* ab = pool.internUtf8("ab", 2);
    char* ab2 = pool.internUtf8("ab", 2);
    // appendUtf8 takes over the caller's use of ab: the count falls from 2 to 1, and ab must not
    // be released again. The result goes back in a new buffer because ab2 still shows the old
    // text.
    char* abc = pool.appendUtf8(ab, "c", 1);
    EXPECT_NE(abc, ab);
    EXPECT_STREQ(abc, "abc");
    EXPECT_EQ(RZStringPool::kindUtf8(abc), RZStringPool::kPrivate);  // never interned
    EXPECT_EQ(pool.useCountUtf8(ab2), 1);
    EXPECT_EQ(pool.statsUtf8(3).miss, 0);

    // This takes the last use of "ab". The interned buffer stays readable with count 0 until a
    // collection, so the next lines may still look at it.
    char* priv = pool.makePrivateUtf8(ab2);
    EXPECT_NE(priv, ab2);
    EXPECT_EQ(pool.useCountUtf8(ab2), 0);
    // A buffer that is private already comes back unchanged, without a copy.
    EXPECT_EQ(pool.makePrivateUtf8(priv), priv);

    // In place while the new length + 1 stays below the capacity.
    char* same = pool.assignUtf8(priv, "0123456789012345678901234567890", 30);
    EXPECT_EQ(same, priv);
    // 30 + 1 is below 32, so the text before fitted in place; 31 + 1 is not, so this one moves.
    // The old buffer is handed over with the call, and from here on only moved may be used.
    char* moved = pool.assignUtf8(same, "0123456789012345678901234567890", 31);
    EXPECT_NE(moved, same);
    EXPECT_EQ(RZStringPool::lengthUtf8(moved), 31);

    // Writing a zero and fixing the length.
    moved[5] = 0;
    // The stored length doesn't follow a direct write. fixLengthUtf8 searches for the first zero,
    // here at 5, and stores that. For the interned "abcd" it just returns the length it has.
    EXPECT_EQ(RZStringPool::fixLengthUtf8(moved), 5);
    EXPECT_EQ(RZStringPool::lengthUtf8(moved), 5);
    char* interned = pool.internUtf8("abcd", 4);
    EXPECT_EQ(RZStringPool::fixLengthUtf8(interned), 4);

    // Only three buffers are left to release: ab, ab2, priv and same were given up to the calls
    // above.
    pool.releaseUtf8(abc);
    pool.releaseUtf8(moved);
    pool.releaseUtf8(interned);
}

TEST_F(Pool, ClearAllKeepsBuffersInUseValid) {
    char* used = pool.internUtf8("live", 4);
    char* used2 = pool.internUtf8("live", 4);
    char* unused = pool.internUtf8("dead", 4);
    pool.releaseUtf8(unused);
    // clearAll empties the table but must leave "live" readable, since two uses of it are still
    // out. "dead" has no use left.
    pool.clearAll();
    EXPECT_EQ(pool.statsUtf8(4).alloc, 0);

    // A new "live" is a new buffer; releasing the old ones never touches it.
    char* fresh = pool.internUtf8("live", 4);
    // The old buffer is no longer in the table, so the same text gets a new one while the old is
    // still alive.
    EXPECT_NE(fresh, used);
    pool.releaseUtf8(used);
    EXPECT_STREQ(used2, "live");
    // A release that looked its entry up by text would find fresh here and lower the wrong count.
    EXPECT_EQ(pool.useCountUtf8(fresh), 1);
    pool.releaseUtf8(used2);  // the last use: freed (the sanitizer build checks)
    EXPECT_EQ(pool.useCountUtf8(fresh), 1);
    pool.releaseUtf8(fresh);
    // Four characters, from fresh alone. "dead" went with clearAll; were it still in the table,
    // the result would be 8.
    EXPECT_EQ(pool.collectGarbage(), 4);
}

std::atomic<RZStringPool*> g_reentrant{nullptr};
// Starts at -1, which is not the expected answer, so a 0 proves that the nested collection really
// ran and returned.
std::atomic<int> g_nestedResult{-1};
int64_t g_now = 0;
int64_t reentrantTicks() {
    // The exchange lets the nested call happen once. If the pointer stayed set, a clock read
    // inside the nested collection could start yet another one.
    if (RZStringPool* p = g_reentrant.exchange(nullptr)) g_nestedResult = p->collectGarbage();
    return g_now;
}

TEST_F(Pool, OnlyOneCollectionRunsAtATime) {
    char* a = pool.internUtf8("gone", 4);
    pool.releaseUtf8(a);
    g_reentrant = &pool;
    RZStringPool::setTickSource(&reentrantTicks);
    // The collection reads the clock while it runs, and that is where reentrantTicks starts the
    // second one. The second returns 0 at once, and the first still frees the 4 characters of
    // "gone".
    EXPECT_EQ(pool.collectGarbage(), 4);
    EXPECT_EQ(g_nestedResult.load(), 0);  // started while the first ran
}

// Moves on by 100 ms with each read, so a measured time depends on the number of clock reads and
// not on the machine.
int64_t slowTicks() { return g_now += 100; }

TEST_F(Pool, SlowBucketsAreReported) {
    std::vector<char*> bufs;
    for (int i = 0; i < 150; ++i) {
        // The two letters number the texts from "Aa" to "Ft" (149 is 5 * 26 + 19). All have length
        // 2 and so share one bucket.
        char text[3] = {char('A' + i / 26), char('a' + i % 26), 0};
        bufs.push_back(pool.internUtf8(text, 2));
    }
    for (int i = 0; i < 100; ++i) pool.releaseUtf8(bufs[size_t(i)]);
    g_now = 0;
    RZStringPool::setTickSource(&slowTicks);
    // 100 freed texts of two characters. The 50 still in use must stay in the table.
    EXPECT_EQ(pool.collectGarbage(), 200);
    ASSERT_EQ(g_lines.size(), 3u);
    EXPECT_EQ(g_lines[0], u"String Pool GC(UTF-8):");
    // 100 of 150 entries of 4 + 3 bytes; every clock read is 100 ms on: the bucket's start,
    // its check at entry 100 (slow), its end.
    EXPECT_EQ(g_lines[1], u"      2: 100/150 (700/1050 bytes) in 200ms");
    // The total's time takes in clock reads outside this bucket, so only the part in front of it
    // is compared.
    EXPECT_EQ(g_lines[2].rfind(u"  Total: 100/150 (700/1050 bytes) in ", 0), 0u);
    // Starts at 100: the first 100 buffers were freed by the collection and must not be touched
    // again.
    for (size_t i = 100; i < bufs.size(); ++i) pool.releaseUtf8(bufs[i]);
}

TEST_F(Pool, StatisticsLinesAtDebugLevel) {
    char16_t* w1 = pool.internUcs2(u"abc", 3);
    char16_t* w2 = pool.internUcs2(u"abc", 3);
    char* n1 = pool.internUtf8("xy", 2);
    pool.dumpStatistics();
    // Only the two lengths that were used get a line, with the UCS-2 half first. Lengths without
    // any entry are left out.
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0], u"Unicode : Size 3, Hits 1, Miss 1, Alloc : 3\n");
    EXPECT_EQ(g_lines[1], u"UTF-8 : Size 2, Hits 0, Miss 1, Alloc : 2\n");
    g_lines.clear();
    g_level = 3;
    pool.dumpStatistics();
    EXPECT_TRUE(g_lines.empty());
    pool.releaseUcs2(w1);
    pool.releaseUcs2(w2);
    pool.releaseUtf8(n1);
}

TEST_F(Pool, ConcurrentInterningAndRelease) {
    // Threads intern, copy and drop the same short texts while a collector runs.
    std::atomic<bool> stop{false};
    std::thread collector([&] {
        while (!stop) pool.collectGarbage();
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop variable changes while the thread runs; the pool
        // is shared by reference.
        workers.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // With t % 2, threads 0 and 2 use the same texts, as do 1 and 3; the texts of
                // length 1 are common to all four. Lengths run from 1 to 3.
                char text[4] = {char('a' + (i % 7)), char('a' + t % 2), char('0' + i % 3), 0};
                int32_t len = 1 + i % 3;
                char* a = pool.internUtf8(text, len);
                // The use held through a keeps the entry alive, so this must find the same buffer
                // even if a collection runs in between.
                char* b = pool.internUtf8(text, len);
                EXPECT_EQ(a, b);
                EXPECT_EQ(std::memcmp(a, text, size_t(len)), 0);
                pool.releaseUtf8(a);
                pool.releaseUtf8(b);
            }
        });
    }
    for (auto& w : workers) w.join();
    // Stopped only after the workers are done, so that collections overlap with all of their work.
    stop = true;
    collector.join();
    // Every use was counted once and given back once: each text now starts over at 1.
    pool.collectGarbage();
    // 21 values of i cover every pair of i % 7 and i % 3, and t the two middle letters, so each
    // text of the workers is visited. A use that was not given back would show as a count above 1.
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < 21; ++i) {
            char text[4] = {char('a' + (i % 7)), char('a' + t), char('0' + i % 3), 0};
            char* p = pool.internUtf8(text, 1 + i % 3);
            EXPECT_EQ(pool.useCountUtf8(p), 1) << text;
            // Released within the loop, because the texts of length 1 come up again for the second
            // t and would then count 2.
            pool.releaseUtf8(p);
        }
}

// --- The process pool, built from the environment -------------------------------------------

// Runs this test program again with only the PoolInChild tests and the given variables; the
// limit is read once per process, so each case needs a process of its own.
int runChild(const std::vector<std::string>& vars, int expectedLimit) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string v(*e);
        // Variables of the surrounding run must not reach the child: pool settings would change
        // the limit under test, and GTEST_ ones such as sharding or a filter could leave out the
        // very tests it has to run.
        if (v.rfind("ZVR_STRING_POOL=", 0) == 0 || v.rfind("KTL_STRING_POOL=", 0) == 0 ||
            v.rfind("ZEL_POOL_CHILD_EXPECT=", 0) == 0 || v.rfind("GTEST_", 0) == 0)
            continue;
        env.push_back(v);
    }
    env.insert(env.end(), vars.begin(), vars.end());
    env.push_back("ZEL_POOL_CHILD_EXPECT=" + std::to_string(expectedLimit));
    std::vector<char*> envp;
    // The pointers lead into the strings of env, so env may not change from here on. The list ends
    // with a null pointer, as posix_spawn requires.
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    // Strings and not literals, because argv wants writable char pointers. The filter also leaves
    // out PoolEnvironment, whose test would otherwise start children again without end.
    std::string exe = "/proc/self/exe", filter = "--gtest_filter=PoolInChild.*";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    // The child's report goes to a file, shown only when it fails.
    char logPath[] = "/tmp/zel_pool_child_XXXXXX";
    // mkstemp writes the chosen name into logPath, which is therefore an array; unlink needs that
    // name later.
    int fd = mkstemp(logPath);
    if (fd < 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    posix_spawn_file_actions_adddup2(&actions, fd, 2);
    pid_t pid;
    // posix_spawn returns the error number itself, with 0 for success, and pid is set only in that
    // case.
    int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    auto showLog = [&] {
        std::string text;
        char buf[4096];
        ssize_t n;
        // The child wrote through a duplicate of fd and so moved the shared file position to the
        // end. Without going back, read would find nothing.
        lseek(fd, 0, SEEK_SET);
        while ((n = read(fd, buf, sizeof(buf))) > 0) text.append(buf, size_t(n));
        close(fd);
        unlink(logPath);
        return text;
    };
    if (spawned != 0) {
        // Called here for its second half, which closes and removes the file. That is also why it
        // can run only once.
        showLog();
        return -1;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    // WNOHANG gives 0 while the child is still running, so the loop can watch the time limit; a
    // plain waitpid would wait forever for a child that hangs.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Waits for the killed child, so that it does not remain as a zombie process.
            waitpid(pid, &status, 0);
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    int result = WIFEXITED(status) ? WEXITSTATUS(status) : -3;
    std::string log = showLog();
    if (result != 0) ADD_FAILURE() << log;
    return result;
}

TEST(PoolEnvironment, LimitTable) {
    // A variable that is set decides even when its value is useless: "-4" and "abc" give 0 and do
    // not pass on to the second one. Too large a number is cut to kMaxLength.
    struct Case {
        std::vector<std::string> vars;
        int limit;
    } cases[] = {
        {{}, 0},
        {{"ZVR_STRING_POOL=8"}, 8},
        {{"ZVR_STRING_POOL=-4", "KTL_STRING_POOL=8"}, 0},  // the first that is set decides
        {{"KTL_STRING_POOL=8"}, 8},
        {{"ZVR_STRING_POOL=abc", "KTL_STRING_POOL=8"}, 0},
        {{"ZVR_STRING_POOL=64"}, 64},
        {{"ZVR_STRING_POOL=99999999"}, RZStringPool::kMaxLength},
    };
    for (const Case& c : cases)
        EXPECT_EQ(runChild(c.vars, c.limit), 0) << (c.vars.empty() ? "no variable" : c.vars[0]);
}

// In a normal run the variable is absent and the tests skip themselves; in a child it carries the
// limit that the test has to see.
class PoolInChild : public ::testing::Test {
protected:
    void SetUp() override {
        const char* e = std::getenv("ZEL_POOL_CHILD_EXPECT");
        if (!e) GTEST_SKIP() << "runs in the processes of PoolEnvironment.LimitTable";
        expected = std::atoi(e);
    }
    int expected = 0;
};

TEST_F(PoolInChild, LimitAndSharing) {
    RZStringPool* pool = RZStringPool::instance();
    ASSERT_EQ(pool->limit(), expected);
    RZMBString a("abc");
    RZMBString b(a);
    RZString w(u"abc");
    RZString w2(w);
    if (expected >= 3) {
        EXPECT_EQ(a.c_str(), b.c_str());
        EXPECT_EQ(pool->useCountUtf8(a.c_str()), 2);
        // These numbers belong to the whole process. They hold because this test comes first in
        // the child; a test before it that interns a three-byte text would change them.
        RZStringPool::BucketStats s = pool->statsUtf8(3);
        EXPECT_EQ(s.miss, 1);
        EXPECT_EQ(s.hits, 1);
        EXPECT_EQ(s.alloc, 3);
        EXPECT_EQ(w.c_str(), w2.c_str());
        EXPECT_TRUE(w.equals(w2));
        RZMBString nine("123456789");
        EXPECT_EQ(RZStringPool::kindUtf8(nine.c_str()), expected >= 9 ? RZStringPool::kInterned
                                                                      : RZStringPool::kPrivate);
        // Changing a shared text copies it first.
        b += 'd';
        // Both strings held one buffer, so an append in place would have shown up in a as well.
        // The count falls back to 1 once b has left it.
        EXPECT_EQ(a, "abc");
        EXPECT_EQ(b, "abcd");
        EXPECT_EQ(pool->useCountUtf8(a.c_str()), 1);
        w2.toUpper();
        EXPECT_EQ(w, u"abc");
        EXPECT_EQ(w2, u"ABC");
    } else {
        // With limit 0 nothing is shared: the copy has a buffer of its own, and no statistics are
        // counted.
        EXPECT_NE(a.c_str(), b.c_str());
        EXPECT_EQ(RZStringPool::kindUtf8(a.c_str()), RZStringPool::kPrivate);
        EXPECT_EQ(RZStringPool::kindUtf8(b.c_str()), RZStringPool::kPrivate);
        RZStringPool::BucketStats s = pool->statsUtf8(3);
        EXPECT_EQ(s.miss + s.hits + s.alloc, 0);
        EXPECT_NE(w.c_str(), w2.c_str());
    }
}

TEST_F(PoolInChild, ReleaseAllThenReleaseStrings) {
    RZMBString kept("kept");
    RZMBString copy(kept);
    // The strings stay alive across this call, so their buffers must remain valid until the
    // strings give them back, first copy and then kept.
    RZStringPool::releaseAll();
    copy.clear();
    EXPECT_EQ(kept, "kept");
    RZMBString again("kept");
    EXPECT_EQ(again, kept);
    // Drops the last use of the old buffer. again was made after the release and has its own, so
    // its text must not change.
    kept.clear();
    EXPECT_EQ(again, "kept");
    // Only a lower bound, since the result depends on the limit of this child and on which texts
    // the process has interned.
    EXPECT_GE(RZStringPool::collectGarbageNow(), 0);
}

TEST_F(PoolInChild, SlowLinesAreMadeOutsideTheBucketLock) {
    if (expected < 64) GTEST_SKIP() << "needs texts of 45 units interned";
    // 150 unused UCS-2 texts of 45 units: the report line of their bucket is 45 units long as
    // well, so it is interned into the very bucket being collected.
    {
        // The strings live in a block of their own: its end releases all 150, and only unused
        // texts can be collected.
        std::vector<RZString> texts;
        for (int i = 0; i < 150; ++i) {
            std::u16string t(45, u'k');
            // The first two units make the texts differ; equal ones would share a single entry and
            // the bucket would stay small.
            t[0] = char16_t(u'A' + i / 26);
            t[1] = char16_t(u'a' + i % 26);
            texts.emplace_back(t.c_str());
        }
    }
    g_lines.clear();
    g_level = 1;
    RZStringLogHooks hooks;
    hooks.level = &captureLevel;
    // No trace hook is set, and the level is 1: the lines of slow buckets are expected through
    // info even then.
    hooks.info = &captureInfo;
    rzSetStringLogHooks(hooks);
    g_now = 0;
    RZStringPool::setTickSource(&slowTicks);
    EXPECT_GE(RZStringPool::collectGarbageNow(), 150 * 45);
    RZStringPool::setTickSource(nullptr);
    rzSetStringLogHooks(RZStringLogHooks{});
    // Other 45-unit texts of the process may still be in use (the sanitizer builds hold one), so
    // only the freed counts are exact.
    bool seen = false;
    for (const auto& line : g_lines) {
        // One text takes 4 + 46 * 2 = 96 bytes, so 150 make 14400. head and freed stop before the
        // last digits of the totals: with one more text in use they read 151 and 14496, and the
        // line is still 45 units long.
        const std::u16string head = u"     45: 150/15", freed = u" (14400/14", tail = u" bytes) in 200ms";
        seen = seen || (line.size() == 45 && line.compare(0, head.size(), head) == 0 &&
                        line.compare(16, freed.size(), freed) == 0 &&
                        line.compare(line.size() - tail.size(), tail.size(), tail) == 0);
    }
    EXPECT_TRUE(seen);
}

}  // namespace
