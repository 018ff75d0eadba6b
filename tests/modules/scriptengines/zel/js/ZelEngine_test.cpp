/*
 * Checks script threads, engine contexts, the watchdog and the native-call firewall by running
 * short scripts and comparing the text that comes back. The fixture hands the work on its context
 * to one ZelScriptThread through runSync, which returns after the task has run, so results can be
 * captured by reference. An evaluation arms the watchdog, runs the script, disarms it, and turns a
 * value, an exception or a silent stop into a prefixed string. A C++ exception from a native stays
 * recorded on the context until a later task on the same thread collects it.
 */
#include "ZelEngine.h"
#include "ZelFirewall.h"
#include "ZelScriptThread.h"
#include "ZelWatchdog.h"

#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/Exception.h>
#include <js/GlobalObject.h>
#include <js/SourceText.h>
#include <jsapi.h>

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace ktl::js;

namespace {

const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps,
                              nullptr, nullptr, nullptr};

// One engine context living on its own script thread, as an application's machine has it.
class EngineOnThread {
public:
    EngineOnThread() {
        // The context is made inside a task because a SpiderMonkey context belongs to the thread
        // that creates it.
        m_thread.runSync([this] {
            m_cx = newEngineContext(64u * 1024u * 1024u);
            ASSERT_NE(m_cx, nullptr);
            ZelWatchdog::instance().attach(m_cx);
            JS::RealmOptions options;
            m_global = new JS::PersistentRootedObject(
                m_cx, JS_NewGlobalObject(m_cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
            ASSERT_TRUE(*m_global);
        });
    }
    ~EngineOnThread() {
        m_thread.runSync([this] {
            // The root goes first, as it must be gone before its context is destroyed; the
            // watchdog lets go of the context before that too.
            delete m_global;
            ZelWatchdog::instance().detach(m_cx);
            destroyEngineContext(m_cx);
        });
    }

    // Evaluates on the script thread; "ok:<value>", "error:<text>" or "stopped".
    std::string eval(const std::string& source, int64_t limitMs = 0) {
        std::string out;
        m_thread.runSync([&] {
            JSAutoRealm realm(m_cx, *m_global);
            JS::CompileOptions opts(m_cx);
            opts.setFileAndLine("test.js", 1);
            JS::SourceText<mozilla::Utf8Unit> text;
            // Borrowed means the engine does not take over the buffer; source outlives the
            // evaluation because runSync blocks the caller. The assertion's bare return fits this
            // void lambda, not eval itself.
            ASSERT_TRUE(text.init(m_cx, source.data(), source.size(), JS::SourceOwnership::Borrowed));
            JS::RootedValue rval(m_cx);
            ZelWatchdog::instance().arm(m_cx, limitMs);
            bool ok = JS::Evaluate(m_cx, opts, text, &rval);
            // Disarmed before the result is converted, so the time limit covers the evaluation and
            // not the ToString that follows.
            bool expired = ZelWatchdog::instance().disarm(m_cx);
            if (ok) {
                JS::RootedString s(m_cx, JS::ToString(m_cx, rval));
                JS::UniqueChars chars = JS_EncodeStringToUTF8(m_cx, s);
                out = std::string("ok:") + chars.get();
            } else if (JS_IsExceptionPending(m_cx)) {
                JS::RootedValue exc(m_cx);
                JS_GetPendingException(m_cx, &exc);
                // Converting the exception can run script, which must not start with an exception
                // still pending. If the conversion fails, s is null and the text becomes "?".
                JS_ClearPendingException(m_cx);
                JS::RootedString s(m_cx, JS::ToString(m_cx, exc));
                JS::UniqueChars chars = s ? JS_EncodeStringToUTF8(m_cx, s) : nullptr;
                out = std::string("error:") + (chars ? chars.get() : "?");
            } else {
                // False without a pending exception means an uncatchable end; expired tells a
                // watchdog stop from one caused by a native.
                out = expired ? "stopped" : "terminated";
            }
        });
        return out;
    }

    ZelScriptThread& thread() { return m_thread; }
    JSContext* cx() const { return m_cx; }
    JS::HandleObject global() const { return *m_global; }

private:
    ZelScriptThread m_thread;
    JSContext* m_cx = nullptr;
    JS::PersistentRootedObject* m_global = nullptr;
};

TEST(ZelScriptThreadTest, RunsTasksOnItsOwnThreadInOrder) {
    ZelScriptThread thread;
    pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
    std::vector<int> order;
    pid_t seen = 0;
    // The posts do not wait, but the runSync below is queued behind them, so all five numbers are
    // in order when it returns.
    for (int i = 0; i < 5; ++i) thread.post([&order, i] { order.push_back(i); });
    thread.runSync([&] { seen = static_cast<pid_t>(::syscall(SYS_gettid)); });
    EXPECT_EQ(seen, thread.tid());
    EXPECT_NE(seen, self);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(thread.isCurrent());
}

TEST(ZelScriptThreadTest, RunSyncRethrowsAndNestsInline) {
    ZelScriptThread thread;
    EXPECT_THROW(thread.runSync([] { throw std::runtime_error("boom"); }), std::runtime_error);
    int depth = 0;
    thread.runSync([&] {
        EXPECT_TRUE(thread.isCurrent());
        thread.runSync([&] { depth = 2; });  // inline on the script thread, no deadlock
    });
    EXPECT_EQ(depth, 2);
    thread.stop();
    // After stop there is no thread left to run anything: post reports it by returning false,
    // runSync by throwing.
    EXPECT_FALSE(thread.post([] {}));
    EXPECT_THROW(thread.runSync([] {}), std::logic_error);
}

TEST(ZelScriptThreadTest, DestroyedFromItsOwnThread) {
    auto* thread = new ZelScriptThread();
    std::atomic<bool> after{false};
    // The destructor runs on the thread the object owns, where waiting for that thread to end
    // would never return.
    thread->post([thread] { delete thread; });
    // The loop ends after the task that destroyed the object; nothing touches freed memory.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    after = true;
    EXPECT_TRUE(after);
}

TEST(ZelEngineTest, EvaluatesOnTheScriptThread) {
    EngineOnThread engine;
    EXPECT_EQ(engine.eval("6*7"), "ok:42");
    EXPECT_EQ(engine.eval("var kept = 'x'; kept + 1"), "ok:x1");
    EXPECT_EQ(engine.eval("kept"), "ok:x");
    EXPECT_EQ(engine.eval("throw new RangeError('bad')"), "error:RangeError: bad");
}

TEST(ZelEngineTest, DeepRecursionIsAScriptError) {
    EngineOnThread engine;
    // The addition after the call keeps every frame on the stack until the engine's stack limit is
    // hit.
    std::string r = engine.eval("function f(n){ return f(n+1) + 1; } f(0)");
    EXPECT_EQ(r.rfind("error:InternalError: too much recursion", 0), 0u) << r;
    EXPECT_EQ(engine.eval("1+1"), "ok:2");
}

TEST(ZelEngineTest, TimeoutStopsLoopsUncatchably) {
    EngineOnThread engine;
    auto start = std::chrono::steady_clock::now();
    // caught is set to false before the loop, so reading it back as false shows that the catch
    // block did not run.
    EXPECT_EQ(engine.eval("var caught = false; try { while (true) {} } catch (e) { caught = true; }", 200),
              "stopped");
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    EXPECT_EQ(engine.eval("caught"), "ok:false");
    // The context keeps serving, and a run within its limit is not stopped.
    EXPECT_EQ(engine.eval("var n = 0; for (var i = 0; i < 1000; i++) n += i; n", 200), "ok:499500");
    // No limit: a short script runs to its end.
    EXPECT_EQ(engine.eval("2+2", 0), "ok:4");
}

TEST(ZelEngineTest, ContextsOnSeveralThreadsAtOnce) {
    std::vector<std::unique_ptr<EngineOnThread>> engines;
    for (int i = 0; i < 4; ++i) engines.push_back(std::make_unique<EngineOnThread>());
    std::vector<std::thread> callers;
    std::atomic<int> good{0};
    for (int i = 0; i < 4; ++i) {
        // i is copied because the loop changes it while the callers run. With i = 2 and k = 5 the
        // source is "200+5" and the expected text "ok:205"; 4 callers with 20 rounds give 80.
        callers.emplace_back([&, i] {
            for (int k = 0; k < 20; ++k) {
                std::string expect = "ok:" + std::to_string(i * 100 + k);
                if (engines[i]->eval(std::to_string(i * 100) + "+" + std::to_string(k)) == expect) ++good;
            }
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(good.load(), 80);
}

bool throwingBody(JSContext*, JS::CallArgs&) { throw std::runtime_error("native failed"); }
int g_afterCalls = 0;
bool countingBody(JSContext*, JS::CallArgs& args) {
    ++g_afterCalls;
    args.rval().setInt32(g_afterCalls);
    return true;
}

// A native whose C++ body throws ends the script uncatchably (no script catch or finally runs),
// the outermost caller gets the exception back after the engine returned, and the context
// keeps serving.
TEST(ZelFirewallTest, NativeExceptionEndsScriptAndReachesTheOutermostCaller) {
    EngineOnThread engine;
    std::string caught;
    engine.thread().runSync([&] {
        JSContext* cx = engine.cx();
        JSAutoRealm realm(cx, engine.global());
        ASSERT_TRUE(JS_DefineFunction(cx, engine.global(), "boom", guarded<throwingBody>, 0, 0));
        ASSERT_TRUE(JS_DefineFunction(cx, engine.global(), "count", guarded<countingBody>, 0, 0));
    });
    // Starting from zero makes count() + count() below 1 + 2 = 3.
    g_afterCalls = 0;
    EXPECT_EQ(engine.eval("var trace = ''; try { boom(); trace += 'after'; } catch (e) { trace += 'catch'; } "
                          "finally { trace += 'finally'; }"),
              "terminated");
    engine.thread().runSync([&] {
        // The record outlives the evaluation and its task; rethrowing empties it, so a second
        // rethrow does nothing.
        EXPECT_TRUE(hasRecordedException(engine.cx()));
        try {
            rethrowRecorded(engine.cx());
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        EXPECT_FALSE(hasRecordedException(engine.cx()));
        EXPECT_NO_THROW(rethrowRecorded(engine.cx()));
    });
    EXPECT_EQ(caught, "native failed");
    EXPECT_EQ(engine.eval("trace"), "ok:");
    EXPECT_EQ(engine.eval("count() + count()"), "ok:3");
    // Thrown from a function the engine has had time to compile.
    EXPECT_EQ(engine.eval("function f(i){ return i < 5000 ? count() : boom(); } for (var i = 0; i < 6000; i++) f(i);"),
              "terminated");
    // Calls f(0) to f(4999) went to count and f(5000) was the first to reach boom, whose exception
    // is taken here without being thrown.
    engine.thread().runSync([&] { EXPECT_TRUE(takeRecordedException(engine.cx())); });
    EXPECT_EQ(engine.eval("6*7"), "ok:42");
}

}  // namespace
