// Running an application: error reports and where they go, the time-out, out of memory,
// collections and the statistics sent to the admin interface.
#include <js/CompilationAndEvaluation.h>
#include <js/CompileOptions.h>
#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/SourceText.h>
#include <js/Warnings.h>
#include <jsapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "RZConfig.h"
#include "RZException.h"
#include "VMTestUtil.h"
#include "RZJSHook.h"
#include "ZelFirewall.h"
#include "ZelWatchdog.h"

using vmtest::Runtime;
using vmtest::waitFor;

namespace {

std::string u8(const RZString& s) { return vmtest::utf8(s); }

using vmtest::eval;

// ---------------------------------------------------------------------------------------------
// formatErrorReport

struct FormatCase {
    const char* name;
    const char* file;
    unsigned line;
    bool warning;
    const char* message;
    const char16_t* source;  // null: none
    const char* text;
};

class FormatErrorReportTest : public ::testing::TestWithParam<FormatCase> {};

// Fills a ReportParts by hand from one table row, so the text is checked without an engine or an
// application. A row without a source leaves linebuf as ReportParts sets it up, which is how a
// report without an offending line looks.
TEST_P(FormatErrorReportTest, BuildsTheLine) {
    const FormatCase& c = GetParam();
    JScriptVMImpl::ReportParts report;
    report.filename = c.file;
    report.lineno = c.line;
    report.warning = c.warning;
    // ReportParts takes a bare pointer and a length for the source line, so this string must stay
    // alive and unchanged until formatErrorReport has returned.
    std::u16string source = c.source ? c.source : u"";
    if (c.source) {
        report.linebuf = source.c_str();
        report.linebufLength = source.size();
    }
    EXPECT_EQ(u8(JScriptVMImpl::formatErrorReport(RZString(c.message), report)), c.text);
}

// The rows fix the joining rules. A newline inside the message becomes a blank, so
// "first\nsecond\n" ends as "first second " with its last blank kept, whereas the newline that
// ends the source line is dropped. With an empty message the source stands alone, without a colon.
// Source units are taken as bytes: the two units U+00C3 and U+00A9 come out as the bytes C3 A9,
// which are one character in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatErrorReportTest,
    ::testing::Values(
        FormatCase{"full", "main.js", 3, false, "expected expression", u"var a = ;\n", "main.js: line 3: expected expression: var a = ;"},
        FormatCase{"multiLine", "lib.js", 12, false, "first\nsecond\n", nullptr, "lib.js: line 12: first second "},
        FormatCase{"warning", "lib.js", 2, true, "careful", nullptr, "lib.js: line 2: warning: careful"},
        FormatCase{"noFileLineZero", nullptr, 0, false, "only the message", nullptr, "only the message"},
        FormatCase{"emptyFileName", "", 0, false, "msg", nullptr, "msg"},
        FormatCase{"sourceOnly", nullptr, 0, false, "", u"x y", "x y"},
        FormatCase{"sourceBytesAsText", "a.js", 1, false, "bad", u"'\u00c3\u00a9'", "a.js: line 1: bad: '\xC3\xA9'"}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Script errors before and after the start

const char* const kStatusCollector =
    "var statuses = [];\n"
    "application.onStatus = function (info) { statuses.push(JSON.stringify(info)); };\n";

// The return value is set before warning because the result of WarnUTF8 is also the result of the
// native. Raising the warning is no exception, so a script that calls warnIt carries on unless
// something else stops it.
bool warnNative(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setUndefined();
    return JS::WarnUTF8(cx, "careful");
}

// Lets loadNative, which receives nothing but the context, find its VM. defineNatives sets it and
// nothing resets it, so loadIt may be called only while the VM passed last is alive, and two VMs
// cannot use it at the same time.
JScriptVMImpl* g_vm = nullptr;

// Loads the script named by its argument, as load() does, from inside a native.
bool loadNative(JSContext* cx, unsigned argc, JS::Value* vp) {
    // The script sees a failed load as the value false, not as a failed call: the lambda returns
    // true either way. Where a test expects the script to stop at loadIt, the stop therefore does
    // not come from this return value.
    return ktl::js::guardNative(cx, [&] {
        JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
        JS::RootedString name(cx, JS::ToString(cx, args.get(0)));
        JS::UniqueChars chars = name ? JS_EncodeStringToUTF8(cx, name) : nullptr;
        JS::RootedObject global(cx, g_vm->getGlobalObject());
        bool ok = g_vm->loadScript(cx, global, RZString(chars ? chars.get() : ""), false);
        args.rval().setBoolean(ok);
        return true;
    });
}

// Must be called after create(), which makes the VM, and before execute() if the main script
// itself uses warnIt or loadIt, since the functions are put on the global object here.
void defineNatives(JScriptVMImpl& vm) {
    g_vm = &vm;
    vmtest::onScript(vm, [](JSContext* cx, JS::HandleObject global) {
        JS_DefineFunction(cx, global, "warnIt", warnNative, 0, 0);
        JS_DefineFunction(cx, global, "loadIt", loadNative, 1, 0);
    });
}

// Three loads after the start each add one entry to statuses, read here by index: 0 is the thrown
// error, 1 the warning, 2 the compile error. A new step placed between them that reports something
// shifts the later indexes.
TEST(ScriptErrors, AfterTheStartReachApplicationOnStatus) {
    Runtime rt;
    ASSERT_EQ(rt.create(std::string(kStatusCollector) + "application.onAppStart = function () {};"), 0);
    rt.dir.write("bad.js", "var x = 1;\nthrow new TypeError('bad thing');\n");
    rt.dir.write("warn.js", "warnIt();\n");
    defineNatives(*rt.vm);
    rt.controller->execute();
    ASSERT_TRUE(waitFor([&] { return rt.read([&] { return rt.vm->isRunning(); }); }));

    // Starts as the opposite of what is expected, so the check below also fails if the lambda did
    // not run.
    bool loaded = true;
    vmtest::onScript(*rt.vm, [&](JSContext* cx, JS::HandleObject global) {
        loaded = rt.vm->loadScript(cx, global, RZString("bad.js"), false);
    });
    EXPECT_FALSE(loaded);
    const std::string file = rt.dir.at("bad.js");
    // Field by field, with the file's backslashes as JSON writes them.
    EXPECT_EQ(eval(*rt.vm, "JSON.parse(statuses[0]).level + '|' + JSON.parse(statuses[0]).code"),
              "error|Application.Script.Error");
    EXPECT_EQ(eval(*rt.vm, "JSON.parse(statuses[0]).details"), file + ": line 2: TypeError: bad thing");
    EXPECT_EQ(eval(*rt.vm, "JSON.parse(statuses[0]).description"), "TypeError: bad thing");
    EXPECT_EQ(eval(*rt.vm, "JSON.parse(statuses[0]).filename + '|' + JSON.parse(statuses[0]).lineno"), file + "|2");
    // The order of the keys is checked too, since join() lists them as they were added. A run-time
    // error has no linebuf key at all; the compile error further down has one, in last place.
    EXPECT_EQ(eval(*rt.vm, "Object.keys(JSON.parse(statuses[0])).join()"),
              "level,code,description,details,filename,lineno");
    // The number after the quoted text is the level: 3 goes with errors and 2 with warnings in
    // these checks.
    EXPECT_TRUE(rt.app->logged("admin.log \"" + file + ": line 2: TypeError: bad thing\" 3"));

    vmtest::onScript(*rt.vm, [&](JSContext* cx, JS::HandleObject global) {
        loaded = rt.vm->loadScript(cx, global, RZString("warn.js"), false);
    });
    // A warning does not make the load fail, although it is reported to onStatus and to the log
    // like an error.
    EXPECT_TRUE(loaded);
    const std::string warnFile = rt.dir.at("warn.js");
    EXPECT_EQ(eval(*rt.vm, "JSON.parse(statuses[1]).level + '|' + JSON.parse(statuses[1]).code"),
              "warning|Application.Script.Warning");
    EXPECT_EQ(eval(*rt.vm, "JSON.parse(statuses[1]).details"), warnFile + ": line 1: warning: careful");
    EXPECT_TRUE(rt.app->logged("admin.log \"" + warnFile + ": line 1: warning: careful\" 2"));

    // A compile error carries the offending line.
    rt.dir.write("broken.js", "var a = ;\n");
    vmtest::onScript(*rt.vm, [&](JSContext* cx, JS::HandleObject global) {
        loaded = rt.vm->loadScript(cx, global, RZString("broken.js"), false);
    });
    EXPECT_FALSE(loaded);
    const std::string brokenFile = rt.dir.at("broken.js");
    // For a compile error the source line follows the message, without the newline that ends it in
    // the file: "var a = ;\n" is shown as "var a = ;".
    const std::string compileText = brokenFile + ": line 1: expected expression, got ';': var a = ;";
    EXPECT_EQ(eval(*rt.vm, "Object.keys(JSON.parse(statuses[2])).join()"),
              "level,code,description,details,filename,lineno,linebuf");
    EXPECT_EQ(eval(*rt.vm, "JSON.parse(statuses[2]).details"), compileText);
    EXPECT_EQ(eval(*rt.vm, "JSON.parse(statuses[2]).linebuf + '|' + JSON.parse(statuses[2]).lineno"), "var a = ;|1");
    EXPECT_TRUE(rt.app->logged("admin.log \"" + compileText + "\" 3"));
    EXPECT_EQ(eval(*rt.vm, "statuses.length"), "3");
    EXPECT_TRUE(rt.read([&] { return rt.vm->isRunning(); }));
}

// What a script error raised inside a native before the start must leave behind: the start
// ended (terminated, no main script, the application told), nothing after the failing call ran
// (a try/catch around it included), and the queue stopped.
void expectStartEnded(Runtime& rt) {
    ASSERT_TRUE(waitFor([&] { return rt.app->loggedPrefix("application.onScriptLoadFailed"); }));
    EXPECT_TRUE(rt.read([&] { return rt.vm->isTerminated(); }));
    EXPECT_FALSE(rt.read([&] { return rt.vm->hasMainScript(); }));
    EXPECT_FALSE(rt.read([&] { return rt.vm->isRunning(); }));
    // typeof gives "undefined" both for a name that was not declared and for a hoisted var that
    // was not assigned, so a `var after = 1` behind the failing call counts as not run. The final
    // 0 shows that onStatus was not told: an error before the start goes to the log and ends the
    // start, even though the handler is already defined.
    EXPECT_EQ(eval(*rt.vm, "typeof after + typeof started + typeof caught + statuses.length"),
              "undefinedundefinedundefined0");
    // The queue was stopped: later jobs are dropped.
    const uint32_t runs = rt.read([&] { return rt.vm->gcRunCount(); });
    rt.controller->doGC();
    EXPECT_EQ(rt.read([&] { return rt.vm->gcRunCount(); }), runs);
}

struct BeforeStartCase {
    const char* name;
    const char* body;
};

class ErrorBeforeTheStart : public ::testing::TestWithParam<BeforeStartCase> {};

// The body stands between the definition of the handlers and `var after = 1`, so expectStartEnded
// can see from `after` and `started` whether the script went on past the failing call or
// onAppStart was called.
TEST_P(ErrorBeforeTheStart, InsideANativeEndsTheApplication) {
    Runtime rt;
    ASSERT_EQ(rt.create(std::string(kStatusCollector) + "application.onAppStart = function () { started = 1; };\n" +
                        GetParam().body + "\nvar after = 1;"),
              0);
    rt.dir.write("broken.js", "var a = ;");
    rt.dir.write("throws.js", "throw new Error('no');");
    defineNatives(*rt.vm);
    rt.controller->execute();
    expectStartEnded(rt);
}

// An ordinary exception would run the catch and finally blocks and set caught. These rows expect
// neither to run, so the script has to be ended in a way it cannot intercept. load is the
// application's own function, loadIt the one defined by this test; both must end the start.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrorBeforeTheStart,
    ::testing::Values(BeforeStartCase{"loadDoesNotCompile", "load('broken.js');"},
                      BeforeStartCase{"loadInsideTryCatch", "try { load('broken.js'); } catch (e) { var caught = 1; }"},
                      BeforeStartCase{"loadedScriptThrows", "try { load('throws.js'); } finally { var caught = 1; }"},
                      BeforeStartCase{"testNativeLoad", "loadIt('broken.js');"},
                      // A warning cannot fail its call: the engine is asked to stop the script
                      // at its next interrupt check instead (here the busy loop's).
                      BeforeStartCase{"warning", "try { warnIt(); } catch (e) { var caught = 1; }\nwhile (true) {}"}),
    [](const ::testing::TestParamInfo<BeforeStartCase>& info) { return std::string(info.param.name); });

TEST(ScriptErrors, MainScriptThatThrowsEndsTheStart) {
    Runtime rt;
    ASSERT_EQ(rt.create(std::string(kStatusCollector) + "application.onAppStart = function () { started = 1; };\n"
                                                         "throw new Error('top');\nvar after = 1;"),
              0);
    rt.controller->execute();
    expectStartEnded(rt);
    EXPECT_TRUE(rt.app->logged("admin.log \"" + rt.dir.at("main.js") + ": line 4: Error: top\" 3"));
}

// ---------------------------------------------------------------------------------------------
// The time-out

const char* const kTimeOutText = "The script ran longer than the allowed time and was stopped.";

// Calls a method of the application object as a handler is called (the invoke code, the time it
// took, the result as text).
struct Invoked {
    // Zero is a call that returned normally and kCallFailed one that was stopped. If the global
    // has no application object, no call is made and the defaults stay: code 0, 0 ms and an empty
    // result.
    int32_t code = 0;
    int64_t ms = 0;
    std::string result;
};

// On the script thread already.
int32_t invokeOnApplicationHere(JScriptVMImpl& vm, const char* method) {
    // Calls invoke without another onScript around it, so an exception such as RZVMOutOfMemory
    // reaches the caller directly. It must run inside a turn, and it gives -1 if there is no
    // application object, before invoke is reached.
    JSContext* cx = vm.getContext();
    JS::RootedObject global(cx, vm.getGlobalObject());
    JS::RootedValue app(cx);
    if (!JS_GetProperty(cx, global, "application", &app) || !app.isObject()) return -1;
    JS::RootedObject appObject(cx, &app.toObject());
    JS::RootedValue rval(cx);
    return ktl::js::invoke(cx, nullptr, appObject, method, JS::HandleValueArray::empty(), nullptr, &rval);
}

// Does the same call from a test thread, through onScript. Only invoke is timed: the wait for the
// script thread comes before the clock starts and the conversion of the result to text after it
// stops, so ms can be held against the time-out.
Invoked invokeOnApplication(JScriptVMImpl& vm, const char* method) {
    Invoked out;
    vmtest::onScript(vm, [&](JSContext* cx, JS::HandleObject global) {
        JS::RootedValue app(cx);
        if (!JS_GetProperty(cx, global, "application", &app) || !app.isObject()) return;
        JS::RootedObject appObject(cx, &app.toObject());
        JS::RootedValue rval(cx);
        const auto start = std::chrono::steady_clock::now();
        out.code = ktl::js::invoke(cx, nullptr, appObject, method, JS::HandleValueArray::empty(), nullptr, &rval);
        out.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        JS::RootedString str(cx, JS::ToString(cx, rval));
        JS::UniqueChars chars = str ? JS_EncodeStringToUTF8(cx, str) : nullptr;
        out.result = chars ? chars.get() : "";
    });
    return out;
}

TEST(ScriptTimeOut, StopsABusyHandlerUncatchablyAndTheApplicationServesOn) {
    Runtime rt;
    ASSERT_EQ(rt.create(std::string(kStatusCollector) +
                            "var caught = 0, finished = 0;\n"
                            "application.plain = function () { while (true) {} };\n"
                            "application.guarded = function () {\n"
                            "  try { while (true) {} } catch (e) { caught++; } finally { finished++; }\n"
                            "};\n"
                            "application.answer = function () { return 6 * 7; };\n",
                        "<ScriptEngine><MaxTimeOut>1</MaxTimeOut></ScriptEngine>"),
              0);
    rt.controller->execute();
    ASSERT_TRUE(waitFor([&] { return rt.read([&] { return rt.vm->isRunning(); }); }));
    const std::string file = rt.dir.at("main.js");

    struct Case {
        const char* method;
        int line;
    };
    // Lines are counted in the whole of main.js: the collector is 1 and 2, the counters are on 3,
    // plain with its loop on 4, guarded opens on 5 and its loop is on 6. A line added above these
    // moves the expected numbers.
    const Case cases[] = {{"plain", 4}, {"guarded", 6}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].method);
        const Invoked call = invokeOnApplication(*rt.vm, cases[i].method);
        EXPECT_EQ(call.code, ktl::js::kCallFailed);
        // At least the whole second; the stop comes within a watchdog period of it (the bound
        // here is generous: it only shows the loop did not run on).
        EXPECT_GE(call.ms, 1000);
        EXPECT_LT(call.ms, 1000 + ktl::js::ZelWatchdog::kPeriodMs + 4000);
        // The cases run in table order and each adds one status, so the case index is also the
        // index into statuses.
        const std::string at = "JSON.parse(statuses[" + std::to_string(i) + "])";
        EXPECT_EQ(eval(*rt.vm, "Object.keys(" + at + ").join()"), "level,code,description,details,filename,lineno");
        EXPECT_EQ(eval(*rt.vm, at + ".level + '|' + " + at + ".code"), "error|Application.Script.Error");
        EXPECT_EQ(eval(*rt.vm, at + ".description"), kTimeOutText);
        EXPECT_EQ(eval(*rt.vm, at + ".details"),
                  file + ": line " + std::to_string(cases[i].line) + ": " + kTimeOutText);
        EXPECT_EQ(eval(*rt.vm, at + ".filename + '|' + " + at + ".lineno"),
                  file + "|" + std::to_string(cases[i].line));
        EXPECT_TRUE(rt.app->logged("admin.log \"" + file + ": line " + std::to_string(cases[i].line) + ": " +
                                   kTimeOutText + "\" 3"));
    }
    // Neither the catch nor the finally block ran, and nothing else was reported.
    EXPECT_EQ(eval(*rt.vm, "caught + ' ' + finished + ' ' + statuses.length"), "0 0 2");

    // Still serving.
    EXPECT_TRUE(rt.read([&] { return rt.vm->isRunning(); }));
    // A normal call right after two stops must run to its end, so the stop of one call must not
    // leave a request behind that hits the next.
    const Invoked answer = invokeOnApplication(*rt.vm, "answer");
    EXPECT_EQ(answer.code, 0);
    EXPECT_EQ(answer.result, "42");

    // A script run by load() is stopped the same way.
    rt.dir.write("spin.js", "while (true) {}\n");
    bool ok = true;
    vmtest::onScript(*rt.vm, [&](JSContext* cx, JS::HandleObject global) {
        ok = rt.vm->loadScript(cx, global, RZString("spin.js"), false);
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(eval(*rt.vm, "statuses.length"), "3");
    EXPECT_EQ(eval(*rt.vm, "JSON.parse(statuses[2]).details"),
              rt.dir.at("spin.js") + ": line 1: " + kTimeOutText);

    // MaxTimeOut 0 later means no time-out at all: a loop of more than a second runs to its end.
    rt.controller->configure("<ScriptEngine><MaxTimeOut>0</MaxTimeOut></ScriptEngine>");
    // The new configuration takes effect in a later job, not in configure() itself. Loading
    // long.js before the limit has changed would run it under the old one-second limit.
    ASSERT_TRUE(waitFor([&] { return rt.read([&] { return rt.vm->getMaxTimeOut(); }) == 0; }));
    // The loop runs for 1300 ms by its own clock, longer than the earlier limit of 1000 ms, so
    // longDone is set only if the time-out is really off.
    rt.dir.write("long.js", "var t0 = Date.now();\nwhile (Date.now() - t0 < 1300) {}\nvar longDone = true;\n");
    vmtest::onScript(*rt.vm, [&](JSContext* cx, JS::HandleObject global) {
        ok = rt.vm->loadScript(cx, global, RZString("long.js"), false);
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(eval(*rt.vm, "longDone + ' ' + statuses.length"), "true 3");
}

// load() runs a script inside a handler that is itself under the time-out. If the stop ended just
// the inner script, the outer loop would load spin.js again and again and the handler would not
// return.
TEST(ScriptTimeOut, AStopInsideANestedRunEndsTheOuterCallToo) {
    Runtime rt;
    // The nested run (load) is stopped first; the loop around it must not go on running.
    ASSERT_EQ(rt.create(std::string(kStatusCollector) +
                            "var loads = 0;\n"
                            "application.outer = function () { while (true) { load('spin.js'); loads++; } };\n",
                        "<ScriptEngine><MaxTimeOut>1</MaxTimeOut></ScriptEngine>"),
              0);
    rt.dir.write("spin.js", "while (true) {}\n");
    rt.controller->execute();
    ASSERT_TRUE(waitFor([&] { return rt.read([&] { return rt.vm->isRunning(); }); }));
    const Invoked call = invokeOnApplication(*rt.vm, "outer");
    EXPECT_EQ(call.code, ktl::js::kCallFailed);
    EXPECT_GE(call.ms, 1000);
    // One report, from the outermost call.
    EXPECT_EQ(eval(*rt.vm, "statuses.length + ' ' + JSON.parse(statuses[0]).description"),
              std::string("1 ") + kTimeOutText);
    // The counter may be 0 or 1, depending on whether the outer loop gets past the increment
    // before the stop takes hold. Reaching 2 would mean that a further load had been started and
    // finished after the stop.
    EXPECT_EQ(eval(*rt.vm, "loads < 2"), "true");
    const Invoked again = invokeOnApplication(*rt.vm, "toString");
    EXPECT_EQ(again.code, 0);
}

TEST(ScriptTimeOut, OneApplicationsTimeOutLeavesAnotherAlone) {
    Runtime busy, other;
    const std::string script = std::string(kStatusCollector) +
                               "application.plain = function () { while (true) {} };\n"
                               "application.work = function () { var t0 = Date.now(); while (Date.now() - t0 < 300) {} "
                               "return 'done'; };\n";
    const std::string config = "<ScriptEngine><MaxTimeOut>1</MaxTimeOut></ScriptEngine>";
    ASSERT_EQ(busy.create(script, config), 0);
    ASSERT_EQ(other.create(script, config), 0);
    busy.controller->execute();
    other.controller->execute();
    ASSERT_TRUE(waitFor([&] { return busy.read([&] { return busy.vm->isRunning(); }); }));
    ASSERT_TRUE(waitFor([&] { return other.read([&] { return other.vm->isRunning(); }); }));
    // Written by the spinner thread and read after join(), which is what makes the access from two
    // threads sound. No check on it may move above the join.
    Invoked spun;
    std::thread spinner([&] { spun = invokeOnApplication(*busy.vm, "plain"); });
    // Meanwhile the other application's calls run to their end, each its own clock.
    std::vector<Invoked> calls;
    // Five calls of 300 ms take 1500 ms together, which is longer than the limit of one second,
    // while no single call comes near it. They pass only if the limit counts from the start of
    // each call, and they overlap the moment at which the busy application is stopped.
    for (int i = 0; i < 5; ++i) calls.push_back(invokeOnApplication(*other.vm, "work"));
    spinner.join();
    for (const Invoked& call : calls) {
        EXPECT_EQ(call.code, 0);
        EXPECT_EQ(call.result, "done");
    }
    EXPECT_EQ(spun.code, ktl::js::kCallFailed);
    EXPECT_EQ(eval(*busy.vm, "statuses.length"), "1");
    EXPECT_EQ(eval(*other.vm, "statuses.length"), "0");
}

TEST(ScriptTimeOut, AnExpiryThatStopsNothingIsNoTimeOut) {
    Runtime rt;
    ASSERT_EQ(rt.create("var a = 1;", "<ScriptEngine><MaxTimeOut>1</MaxTimeOut></ScriptEngine>"), 0);
    bool timedOut = true;
    rt.vm->runTurn([&] {
        JSContext* cx = rt.vm->getContext();
        // The limit passes while no script runs (as when a call returns just then).
        ktl::js::ZelWatchdog::instance().arm(cx, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * ktl::js::ZelWatchdog::kPeriodMs));
        timedOut = ktl::js::ZelWatchdog::instance().disarm(cx);
    });
    EXPECT_FALSE(timedOut);
    // The request left with the engine stops nothing later.
    EXPECT_EQ(eval(*rt.vm, "var n = 0; for (var i = 0; i < 100000; i++) n += i; n"), "4999950000");
}

// The script has no statuses array, so expectStartEnded cannot be used here and the two decisive
// signs, the failed load and the terminated state, are checked directly.
TEST(ScriptTimeOut, MainScriptThatRunsTooLongEndsTheStart) {
    Runtime rt;
    ASSERT_EQ(rt.create("while (true) {}", "<ScriptEngine><MaxTimeOut>1</MaxTimeOut></ScriptEngine>"), 0);
    rt.controller->execute();
    ASSERT_TRUE(waitFor([&] { return rt.app->loggedPrefix("application.onScriptLoadFailed"); }));
    EXPECT_TRUE(rt.read([&] { return rt.vm->isTerminated(); }));
}

// ---------------------------------------------------------------------------------------------
// Promise reactions

// Starts the application through its request queue and waits for the start job's end.
void startAndAwaitTheJob(Runtime& rt) {
    // Waits for the statistics of the start job rather than for isRunning(), because they are sent
    // once the reactions have run. The log must hold no earlier statistics line, or the wait ends
    // at once.
    rt.controller->execute();
    ASSERT_TRUE(waitFor([&] { return !rt.app->log.linesStartingWith("admin.reportCallStats").empty(); }));
}

// The onStatus defined in this script replaces the one from the collector, of which just the
// statuses array stays in use.
TEST(PromiseReactions, RunBeforeTheJobEndsAndLaterJobsRunTheirOwn) {
    Runtime rt;
    ASSERT_EQ(rt.create(std::string(kStatusCollector) +
                            "var seen = [];\n"
                            "application.onAppStart = function () {\n"
                            "  Promise.resolve(1).then(function (v) { seen.push('then ' + v); });\n"
                            "  (async function () { await null; seen.push('await');\n"
                            "    await new Promise(function (r) { r(); }); return 2; })()\n"
                            "    .then(function (v) { seen.push('async ' + v); });\n"
                            "  seen.push('sync');\n"
                            "};\n"
                            "application.onStatus = function (info) {\n"
                            "  statuses.push(JSON.stringify(info));\n"
                            "  Promise.resolve().then(function () { seen.push('after status'); });\n"
                            "};\n"),
              0);
    startAndAwaitTheJob(rt);
    // The job's statistics are reported after its reactions ran, chained ones included.
    EXPECT_EQ(eval(*rt.vm, "seen.join()"), "sync,then 1,await,async 2");
    EXPECT_EQ(eval(*rt.vm, "statuses.length"), "0");

    // A later job (a configuration) drains what its own handlers queued: here the status
    // handler a reported error calls.
    rt.app->log.clear();
    // Reports an error from outside a job. The onStatus handler it calls queues a reaction, which
    // is left for the next job to run.
    rt.vm->runTurn([&] { rt.vm->reportError(RZString(u"from the core"), 3); });
    rt.controller->configure("<ScriptEngine/>");
    ASSERT_TRUE(waitFor([&] { return !rt.app->log.linesStartingWith("admin.reportCallStats").empty(); }));
    // The four entries of the start job are skipped, so what remains is what the later job added:
    // one reaction, from one status.
    EXPECT_EQ(eval(*rt.vm, "seen.slice(4).join() + '|' + statuses.length"), "after status|1");
}

TEST(PromiseReactions, ThrownAndUnhandledRejectionsAreReportedWithFileAndLine) {
    Runtime rt;
    ASSERT_EQ(rt.create(std::string(kStatusCollector) +
                            "application.onAppStart = function () {\n"                    // 3
                            "  Promise.resolve().then(function () {\n"                      // 4
                            "    throw new Error('boom');\n"                                // 5
                            "  });\n"                                                       // 6
                            "  Promise.reject(new TypeError('early'));\n"                   // 7
                            "  Promise.reject(new Error('handled')).catch(function () {});\n"  // 8
                            "  (async function () { await null; nothing.here; })();\n"      // 9
                            "  Promise.resolve().then(function () { throw 'plain'; })\n"    // 10
                            "    .catch(function (e) { caught = e; });\n"                   // 11
                            "};\n"),
              0);
    startAndAwaitTheJob(rt);
    const std::string file = rt.dir.at("main.js");
    // In the order of rejection; the handled ones are not reported.
    EXPECT_EQ(eval(*rt.vm, "statuses.length + ' ' + caught"), "3 plain");
    EXPECT_EQ(eval(*rt.vm, "JSON.parse(statuses[0]).details"), file + ": line 7: TypeError: early");
    EXPECT_EQ(eval(*rt.vm, "JSON.parse(statuses[1]).details"), file + ": line 5: Error: boom");
    EXPECT_EQ(eval(*rt.vm, "JSON.parse(statuses[2]).details"),
              file + ": line 9: ReferenceError: nothing is not defined");
    EXPECT_EQ(eval(*rt.vm, "JSON.parse(statuses[1]).level + '|' + JSON.parse(statuses[1]).code + '|' + "
                           "JSON.parse(statuses[1]).filename + '|' + JSON.parse(statuses[1]).lineno"),
              "error|Application.Script.Error|" + file + "|5");
    EXPECT_TRUE(rt.app->logged("admin.log \"" + file + ": line 5: Error: boom\" 3"));
    EXPECT_TRUE(rt.read([&] { return rt.vm->isRunning(); }));
}

TEST(PromiseReactions, AReactionThatNeverEndsMeetsTheTimeOut) {
    struct Case {
        const char* name;
        const char* reactions;
        bool stepsRun;  // reactions counted in steps ran before the stop
        bool located;   // the stop names the script's file (the engine does not for every frame)
    };
    // In the first case the second reaction is already queued when the loop starts, so steps stays
    // 0 unless the queue is run on after the stop. In the other two no single reaction is long and
    // the queue just never becomes empty: the limit has to cover the draining of the queue as a
    // whole.
    const Case cases[] = {
        {"a loop",
         "Promise.resolve().then(function () { while (true) {} });\n"
         "Promise.resolve().then(function () { steps++; });\n",
         false, true},
        {"an endless chain", "(function again() { steps++; Promise.resolve().then(again); })();\n", true, false},
        {"an endless await", "(async function () { for (;;) { steps++; await null; } })();\n", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Runtime rt;
        ASSERT_EQ(rt.create(std::string(kStatusCollector) +
                                "var steps = 0;\n"
                                "application.onAppStart = function () {\n" +
                                c.reactions +
                                "};\n"
                                "application.answer = function () { return 6 * 7; };\n",
                            "<ScriptEngine><MaxTimeOut>1</MaxTimeOut></ScriptEngine>"),
                  0);
        // Taken before the start, so the measured time includes loading the script. That is enough
        // for a lower bound, and no upper bound is checked.
        const auto start = std::chrono::steady_clock::now();
        startAndAwaitTheJob(rt);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(ms, 1000);
        EXPECT_EQ(eval(*rt.vm, "statuses.length"), "1");
        EXPECT_EQ(eval(*rt.vm, "JSON.parse(statuses[0]).description"), kTimeOutText);
        if (c.located)
            EXPECT_EQ(eval(*rt.vm, "JSON.parse(statuses[0]).filename"), rt.dir.at("main.js"));
        // Keeps the count at the stop, both to compare with stepsRun and to show after the next
        // job that it has not grown.
        const std::string steps = eval(*rt.vm, "steps");
        EXPECT_EQ(steps != "0", c.stepsRun) << steps;
        // What was still queued at the stop is dropped, not run by a later job.
        rt.controller->configure("<ScriptEngine/>");
        // The log is not cleared, so the start job has line one and the configuration job line
        // two. Two lines mean that the second job has ended and would have run reactions still in
        // the queue.
        ASSERT_TRUE(waitFor([&] { return rt.app->log.linesStartingWith("admin.reportCallStats").size() >= 2; }));
        EXPECT_EQ(eval(*rt.vm, "steps + ' ' + statuses.length"), steps + " 1");
        // Still serving.
        const Invoked answer = invokeOnApplication(*rt.vm, "answer");
        EXPECT_EQ(answer.code, 0);
        EXPECT_EQ(answer.result, "42");
    }
}

// ---------------------------------------------------------------------------------------------
// Out of memory

TEST(OutOfMemory, IsPermanentAndTheCoreIsTold) {
    Runtime rt;
    // The array is a global and keeps its objects reachable, so collections cannot free them and
    // the small heap is certain to fill up.
    ASSERT_EQ(rt.create("var keep = [];\n"
                        "application.onAppStart = function () { while (true) keep.push({n: keep.length}); };",
                        "<ScriptEngine><RuntimeSize>10</RuntimeSize></ScriptEngine>"),
              0);
    rt.controller->execute();
    ASSERT_TRUE(waitFor([&] { return rt.app->loggedPrefix("appctxt.reportOutOfMemory"); }, 120000));
    EXPECT_TRUE(rt.app->logged("admin.reportEvent null 1"));
    EXPECT_FALSE(rt.read([&] { return rt.vm->isRunning(); }));
    // No collection before later jobs any more.
    const uint32_t runs = rt.read([&] { return rt.vm->gcRunCount(); });
    rt.controller->configure("<ScriptEngine/>");
    rt.controller->configure("<ScriptEngine/>");
    // The job that ran out of memory sends no call statistics, so two lines mean that both
    // configuration jobs have ended. Jobs are still served after the failure, but the collection
    // count must stay the same and the application must not count as running again.
    ASSERT_TRUE(waitFor([&] { return rt.app->log.linesStartingWith("admin.reportCallStats").size() >= 2; }));
    EXPECT_EQ(rt.read([&] { return rt.vm->gcRunCount(); }), runs);
    EXPECT_FALSE(rt.read([&] { return rt.vm->isRunning(); }));
}

TEST(OutOfMemory, InAHandlerCalledThroughInvokeEndsTheJobAsOutOfMemory) {
    Runtime rt;
    ASSERT_EQ(rt.create("var keep = [];\n"
                        "application.fill = function () { while (true) keep.push({n: keep.length}); };\n"
                        "application.onAppStart = function () {};",
                        "<ScriptEngine><RuntimeSize>10</RuntimeSize></ScriptEngine>"),
              0);
    rt.controller->execute();
    ASSERT_TRUE(waitFor([&] { return rt.read([&] { return rt.vm->isRunning(); }); }));
    bool outOfMemory = false;
    // The exception is thrown on the thread that runs the turn and is caught inside the lambda.
    // invokeOnApplicationHere is used because nothing may stand between invoke and this catch. An
    // ordinary script failure would come back as a code instead and leave the flag false.
    rt.vm->runTurn([&] {
        try {
            invokeOnApplicationHere(*rt.vm, "fill");
        } catch (const RZVMOutOfMemory&) {
            outOfMemory = true;
        }
    });
    EXPECT_TRUE(outOfMemory);
}

// ---------------------------------------------------------------------------------------------
// Collections and statistics

struct SkipCase {
    const char* name;
    // How many requests may pass before one collects: with 2, the first and second are skipped and
    // the third collects. 0 collects at each request and -1 at none that is not forced.
    int32_t maxSkip;
    std::vector<bool> forced;
    std::vector<int> collected;  // collections after each request, counted from the start
};

class GCSkipTest : public ::testing::TestWithParam<SkipCase> {};

TEST_P(GCSkipTest, CollectsAsTheSkipCountSays) {
    const SkipCase& c = GetParam();
    Runtime rt;
    ASSERT_EQ(rt.create("var a = 1;", "<ScriptEngine><MaxGCSkipCount>" + std::to_string(c.maxSkip) +
                                          "</MaxGCSkipCount></ScriptEngine>"),
              0);
    std::vector<int> collected;
    rt.vm->runTurn([&] {
        // The base count and the requests are in one turn, so collections from the creation of the
        // application are left out of the numbers.
        const uint32_t base = rt.vm->gcRunCount();
        for (bool force : c.forced) {
            // A skipped request returns true as well, so the result does not tell whether a
            // collection was made; the run count does.
            EXPECT_TRUE(rt.vm->doGC(force));
            collected.push_back(static_cast<int>(rt.vm->gcRunCount() - base));
        }
    });
    EXPECT_EQ(collected, c.collected);
}

// In "forcedBetween" the first request is skipped, the forced one collects (1), the third is the
// second skipped and the fourth collects (2). Had the forced collection reset the counter, the
// fourth would have been skipped and the last number would be 1.
INSTANTIATE_TEST_SUITE_P(
    Table, GCSkipTest,
    ::testing::Values(SkipCase{"never", -1, {false, false, false, true}, {0, 0, 0, 1}},
                      SkipCase{"zero", 0, {false, false}, {1, 2}},
                      SkipCase{"two", 2, {false, false, false, false, false, false}, {0, 0, 1, 1, 1, 2}},
                      // A forced collection leaves the counter alone.
                      SkipCase{"forcedBetween", 2, {false, true, false, false}, {0, 1, 1, 2}}),
    [](const ::testing::TestParamInfo<SkipCase>& info) { return std::string(info.param.name); });

TEST(Statistics, JobsAndCollectionsAreReportedToTheAdmin) {
    Runtime rt;
    ASSERT_EQ(rt.create("var a = 1;"), 0);
    rt.controller->execute();
    ASSERT_TRUE(waitFor([&] { return !rt.app->log.linesStartingWith("admin.reportCallStats").empty(); }));
    const std::string call = rt.app->log.linesStartingWith("admin.reportCallStats")[0];
    EXPECT_NE(call.find(" queued=0"), std::string::npos) << call;
    // The blanks on both sides match the whole field, so the check fails only if the heap size is
    // reported as exactly zero.
    EXPECT_EQ(call.find(" gc=0 "), std::string::npos) << call;

    rt.app->log.clear();
    rt.controller->doGC();
    ASSERT_TRUE(waitFor([&] { return !rt.app->log.linesStartingWith("admin.reportGCStats").empty(); }));
    const std::string gc = rt.app->log.linesStartingWith("admin.reportGCStats").back();
    // The callback runs inside the collection, before it is counted.
    const uint32_t runs = rt.read([&] { return rt.vm->gcRunCount(); });
    ASSERT_GE(runs, 1u);
    // For the first collection the record says runs=0 while gcRunCount() is 1 afterwards.
    EXPECT_NE(gc.find(" runs=" + std::to_string(runs - 1)), std::string::npos) << gc;

    // Every collection is one record, numbered on from the last.
    rt.app->log.clear();
    rt.vm->runTurn([&] {
        rt.vm->doGC(true);
        rt.vm->doGC(true);
    });
    const auto records = rt.app->log.linesStartingWith("admin.reportGCStats");
    ASSERT_EQ(records.size(), 2u);
    // Finds " name=" and reads the number behind it: the blank and the equals sign account for the
    // 2, so in " gc=12" the text from position 4 is read. stol stops at the next blank. A field
    // that is missing gives -1, and the comparisons with the next record then fail.
    auto field = [](const std::string& line, const std::string& name) {
        const size_t at = line.find(" " + name + "=");
        return at == std::string::npos ? -1L : std::stol(line.substr(at + name.size() + 2));
    };
    EXPECT_EQ(field(records[1], "reports"), field(records[0], "reports") + 1);
    EXPECT_EQ(field(records[1], "runs"), field(records[0], "runs") + 1);
    EXPECT_GT(field(records[0], "gc"), 0);
    EXPECT_GE(field(records[0], "memory"), field(records[0], "gc"));
}

// ---------------------------------------------------------------------------------------------
// Around every job

struct PostCase {
    const char* name;
    // Passed on as the number of jobs still waiting and found again as "queued=" in the
    // statistics.
    uint32_t remaining;
    bool outcome;
    // How the job ended: 0 without an exception, 1 out of memory, 2 another exception. The outcome
    // can be false with kind 0, and then nothing is reported and no statistics are sent.
    int32_t kind;
    bool stats;         // call statistics sent
    bool jobFailed;     // the "JS Exception" error logged and reported
    bool outOfMemory;   // admin and core told, running false
};

class PostProcessTest : public ::testing::TestWithParam<PostCase> {};

TEST_P(PostProcessTest, ActsOnTheOutcomeAndKind) {
    const PostCase& c = GetParam();
    Runtime rt;
    ASSERT_EQ(rt.create(std::string(kStatusCollector) + "application.onAppStart = function () {};"), 0);
    rt.controller->execute();
    ASSERT_TRUE(waitFor([&] { return !rt.app->log.linesStartingWith("admin.reportCallStats").empty(); }));
    // The start job logs the same kinds of line. Waiting for its statistics and clearing the log
    // afterwards leaves just what the two calls below produce.
    rt.app->log.clear();
    bool leftPending = false;
    rt.vm->runTurn([&] {
        JSContext* cx = rt.vm->getContext();
        // The two calls stand for the beginning and end of one job and are made in that order
        // within one turn, as around a real job.
        rt.vm->preProcessCbk();
        // What a job that ended in an exception may leave behind; the reset clears it.
        if (c.kind == 2) JS_ReportErrorASCII(cx, "left over");
        rt.vm->postProcessCbk(c.remaining, c.outcome, c.kind);
        leftPending = JS_IsExceptionPending(cx);
        // Cleared even though the check will fail in that case, so the evaluations below do not
        // start with an exception pending.
        if (leftPending) JS_ClearPendingException(cx);
    });
    EXPECT_FALSE(leftPending);
    const auto stats = rt.app->log.linesStartingWith("admin.reportCallStats");
    ASSERT_EQ(stats.size(), c.stats ? 1u : 0u);
    if (c.stats) {
        EXPECT_NE(stats[0].find(" queued=" + std::to_string(c.remaining)), std::string::npos) << stats[0];
    }
    bool failedLogged = false;
    for (const std::string& line : rt.app->log.linesStartingWith("admin.log "))
        failedLogged = failedLogged ||
                       line.find("Adaptor: _defaultRoot_, VHost: localhost, App: app, Msg: JS Exception\" 3") !=
                           std::string::npos;
    EXPECT_EQ(failedLogged, c.jobFailed);
    EXPECT_EQ(eval(*rt.vm, "statuses.length ? JSON.parse(statuses[0]).code : 'none'"),
              c.jobFailed ? "Application.Script.Error" : "none");
    EXPECT_EQ(rt.app->logged("admin.reportEvent null 1"), c.outOfMemory);
    EXPECT_EQ(rt.app->loggedPrefix("appctxt.reportOutOfMemory"), c.outOfMemory);
    EXPECT_EQ(rt.read([&] { return rt.vm->isRunning(); }), !c.outOfMemory);
    // A main script is there: no shutdown request.
    EXPECT_FALSE(rt.app->loggedPrefix("appctxt.requestShutdown"));
}

// Statistics go out for the successful row alone. The out-of-memory row tells the admin and the
// core but not onStatus, and it is the one that ends the running state; after another exception
// the application goes on.
INSTANTIATE_TEST_SUITE_P(
    Table, PostProcessTest,
    ::testing::Values(PostCase{"succeeded", 3, true, 0, true, false, false},
                      PostCase{"failed", 0, false, 0, false, false, false},
                      PostCase{"otherException", 0, false, 2, false, true, false},
                      PostCase{"outOfMemory", 0, false, 1, false, false, true}),
    [](const ::testing::TestParamInfo<PostCase>& info) { return std::string(info.param.name); });

TEST(PostProcess, WithoutAMainScriptEveryJobAsksForShutdown) {
    vmtest::TempDir dir;  // no main script
    vmtest::App app(dir.path());
    // The VM gets a bare pointer to the application, so it is declared after app and dir: locals
    // are destroyed in reverse order, and the VM goes first.
    ktl::script::IntrusivePtr<JScriptVMImpl> vm(new JScriptVMImpl(app.app.get()));
    ASSERT_FALSE(vm->hasMainScript());
    vm->runTurn([&] {
        for (int i = 0; i < 2; ++i) {
            vm->preProcessCbk();
            vm->postProcessCbk(0, true, 0);
        }
    });
    // One request for each of the two jobs, although both succeeded: the missing main script is
    // what counts, and an earlier request does not hold back the next.
    EXPECT_EQ(app.log.linesStartingWith("appctxt.requestShutdown 1").size(), 2u);
    vm->terminateScript();
}

TEST(PostProcess, TheResetAfterAnExceptionInstallsALaterTimeOut) {
    Runtime rt;
    ASSERT_EQ(rt.create(std::string(kStatusCollector) + "application.plain = function () { while (true) {} };\n"),
              0);
    rt.controller->execute();
    ASSERT_TRUE(waitFor([&] { return rt.read([&] { return rt.vm->isRunning(); }); }));
    // Set while no watchdog is installed: it takes effect with the context's reset after a job
    // that ended in an exception.
    rt.controller->configure("<ScriptEngine><MaxTimeOut>1</MaxTimeOut></ScriptEngine>");
    ASSERT_TRUE(waitFor([&] { return rt.read([&] { return rt.vm->getMaxTimeOut(); }) == 1; }));
    // Kind 2 brings about the reset. Without a time-out in force the call of plain below would
    // loop for good, so a failure here shows up as a test that hangs.
    rt.vm->runTurn([&] { rt.vm->postProcessCbk(0, false, 2); });
    const Invoked call = invokeOnApplication(*rt.vm, "plain");
    EXPECT_EQ(call.code, ktl::js::kCallFailed);
    EXPECT_GE(call.ms, 1000);
    // The last entry is read, not the first, because the exception passed to postProcessCbk has
    // already been reported to onStatus.
    EXPECT_EQ(eval(*rt.vm, "JSON.parse(statuses[statuses.length - 1]).description"), kTimeOutText);
}

TEST(PreProcess, LowMemoryCollectsAndTellsTheApplication) {
    Runtime rt;
    ASSERT_EQ(rt.create(std::string(kStatusCollector) + "application.onAppStart = function () {};"), 0);
    rt.controller->execute();
    ASSERT_TRUE(waitFor([&] { return rt.read([&] { return rt.vm->isRunning(); }); }));
    uint32_t before = 0, after = 0;
    rt.vm->runTurn([&] {
        JSContext* cx = rt.vm->getContext();
        const uint32_t limit = JS_GetGCParameter(cx, JSGC_MAX_BYTES);
        // Memory above the limit less the margin, even after a collection.
        JS_SetGCParameter(cx, JSGC_MAX_BYTES, JS_GetGCParameter(cx, JSGC_BYTES));
        before = rt.vm->gcRunCount();
        rt.vm->preProcessCbk();
        after = rt.vm->gcRunCount();
        JS_SetGCParameter(cx, JSGC_MAX_BYTES, limit);
    });
    // Exactly one collection, and since memory is still short after it, one warning to the
    // application.
    EXPECT_EQ(after, before + 1);
    EXPECT_EQ(eval(*rt.vm, "statuses.length + ' ' + Object.keys(JSON.parse(statuses[0])).join()"),
              "1 level,code,description");
    EXPECT_EQ(eval(*rt.vm, "JSON.parse(statuses[0]).level + '|' + JSON.parse(statuses[0]).code"),
              "warning|Application.Resource.LowMemory");
    EXPECT_NE(eval(*rt.vm, "JSON.parse(statuses[0]).description"), "");

    // With room again: nothing.
    rt.vm->runTurn([&] {
        before = rt.vm->gcRunCount();
        rt.vm->preProcessCbk();
        after = rt.vm->gcRunCount();
    });
    // With the old limit back, neither a collection nor a second status may come from a new job.
    // This also shows that the low-memory state is judged afresh for each job.
    EXPECT_EQ(after, before);
    EXPECT_EQ(eval(*rt.vm, "statuses.length"), "1");
}

TEST(ScriptErrors, ReportedMessagesReachTheLogAndTheApplication) {
    Runtime rt;
    ASSERT_EQ(rt.create(std::string(kStatusCollector) + "application.onAppStart = function () {};"), 0);
    rt.controller->execute();
    ASSERT_TRUE(waitFor([&] { return rt.read([&] { return rt.vm->isRunning(); }); }));
    rt.app->log.clear();
    // A script that is not there is reported through reportMessage.
    bool loaded = true;
    vmtest::onScript(*rt.vm, [&](JSContext* cx, JS::HandleObject global) {
        loaded = rt.vm->loadScript(cx, global, RZString("missing.js"), false);
    });
    EXPECT_FALSE(loaded);
    // A message that does not come from the engine has no file or line, so these keys are missing
    // and the log line is the description alone, without a location in front.
    EXPECT_EQ(eval(*rt.vm, "statuses.length + ' ' + Object.keys(JSON.parse(statuses[0])).join()"),
              "1 level,code,description");
    EXPECT_EQ(eval(*rt.vm, "JSON.parse(statuses[0]).level + '|' + JSON.parse(statuses[0]).code"),
              "error|Application.Script.Error");
    const std::string description = eval(*rt.vm, "JSON.parse(statuses[0]).description");
    EXPECT_NE(description.find("missing.js"), std::string::npos) << description;
    EXPECT_TRUE(rt.app->logged("admin.log \"" + description + "\" 3"));
}

TEST(ScriptErrors, AnErrorInsideOnStatusIsLoggedButNotDispatchedAgain) {
    Runtime rt;
    // Each call of this handler throws. If that error were sent to onStatus again, the handler
    // would call itself without end; seen must stay at 1 while both errors reach the log.
    ASSERT_EQ(rt.create("var seen = 0;\n"
                        "application.onStatus = function (info) { seen++; throw new Error('again'); };\n"
                        "application.onAppStart = function () {};"),
              0);
    rt.dir.write("bad.js", "throw new Error('first');\n");
    rt.controller->execute();
    ASSERT_TRUE(waitFor([&] { return rt.read([&] { return rt.vm->isRunning(); }); }));
    vmtest::onScript(*rt.vm, [&](JSContext* cx, JS::HandleObject global) {
        rt.vm->loadScript(cx, global, RZString("bad.js"), false);
    });
    EXPECT_EQ(eval(*rt.vm, "seen"), "1");
    EXPECT_TRUE(rt.app->logged("admin.log \"" + rt.dir.at("bad.js") + ": line 1: Error: first\" 3"));
    EXPECT_TRUE(rt.app->logged("admin.log \"" + rt.dir.at("main.js") + ": line 2: Error: again\" 3"));
    EXPECT_TRUE(rt.read([&] { return rt.vm->isRunning(); }));
}

TEST(Collections, ASlowCollectionIsLogged) {
    Runtime rt;
    // Enough live objects that a full collection takes longer than a millisecond.
    ASSERT_EQ(rt.create("var keep = [];\nfor (var i = 0; i < 300000; i++) keep.push({n: i, s: 'x' + i});",
                        "<ScriptEngine><RuntimeSize>262144</RuntimeSize><MaxGCTime>1</MaxGCTime></ScriptEngine>"),
              0);
    rt.controller->execute();
    ASSERT_TRUE(waitFor([&] { return rt.read([&] { return rt.vm->isRunning(); }); }));
    rt.vm->runTurn([&] { rt.vm->doGC(true); });
    // The log is not cleared after the start, so the one line allowed here covers the whole life
    // of the application. The level is 2, as for warnings.
    const auto lines = rt.app->log.linesStartingWith("admin.log \"JS GC took ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" msec.\" 2"), std::string::npos) << lines[0];
}

// ---------------------------------------------------------------------------------------------
// execute

TEST(Execute, RunsTheSecureScriptTheMainScriptThenOnAppStart) {
    Runtime rt;
    rt.dir.write("secure.js", "var order = ['secure', typeof getGlobal];\n");
    ASSERT_EQ(rt.create("order.push('main', typeof getGlobal);\n"
                        "application.onAppStart = function () { order.push('start'); };"),
              0);
    rt.controller->execute();
    ASSERT_TRUE(waitFor([&] { return rt.read([&] { return rt.vm->isRunning(); }); }));
    // main.js adds to an array declared by secure.js, so both run on the same global object.
    // getGlobal is a function while the secure script runs and is gone when the main script
    // begins, which keeps it out of the application's reach.
    EXPECT_EQ(eval(*rt.vm, "order.join()"), "secure,function,main,undefined,start");
    EXPECT_TRUE(rt.read([&] { return rt.vm->hasMainScript(); }));
    EXPECT_FALSE(rt.read([&] { return rt.vm->isTerminated(); }));
}

TEST(Execute, ASecondExecuteLeavesTheApplicationAsItIs) {
    Runtime rt;
    // Declaring runs again with var keeps its value, so a second run of the script would make it
    // 2. starts is set back to 0 by such a run; it is there for the other case, a second
    // onAppStart without the script being run again.
    ASSERT_EQ(rt.create("var runs = (typeof runs == 'number' ? runs : 0) + 1, starts = 0;\n"
                        "application.onAppStart = function () { starts++; };"),
              0);
    rt.controller->execute();
    ASSERT_TRUE(waitFor([&] { return rt.read([&] { return rt.vm->isRunning(); }); }));
    bool second = false;
    rt.vm->runTurn([&] { second = rt.vm->execute(nullptr); });
    EXPECT_TRUE(second);
    EXPECT_TRUE(rt.read([&] { return rt.vm->isRunning(); }));
    EXPECT_EQ(eval(*rt.vm, "runs + ' ' + starts"), "1 1");
}

TEST(Execute, AfterTheStartFailedExecuteDoesNotBringTheScriptsBack) {
    Runtime rt;
    ASSERT_EQ(rt.create("var statuses = [];\nthrow new Error('top');\nvar after = 1;"), 0);
    rt.controller->execute();
    ASSERT_TRUE(waitFor([&] { return rt.app->loggedPrefix("application.onScriptLoadFailed"); }));
    // Cleared so that a getScriptConfig line found below can only come from the second execute().
    rt.app->log.clear();
    bool again = true;
    rt.vm->runTurn([&] { again = rt.vm->execute(nullptr); });
    EXPECT_FALSE(again);
    EXPECT_TRUE(rt.read([&] { return rt.vm->isTerminated(); }));
    EXPECT_FALSE(rt.app->loggedPrefix("application.getScriptConfig"));  // no new search
}

TEST(Execute, ASecureScriptThatThrowsEndsTheStart) {
    Runtime rt;
    // Declares statuses itself because expectStartEnded reads it, and main.js, which would declare
    // it, is not run after this throw.
    rt.dir.write("secure.js", "var statuses = [];\nthrow new Error('refused');\n");
    ASSERT_EQ(rt.create(std::string(kStatusCollector) + "application.onAppStart = function () { started = 1; };\n"
                                                         "var after = 1;"),
              0);
    rt.controller->execute();
    expectStartEnded(rt);
    EXPECT_TRUE(rt.app->logged("admin.log \"" + rt.dir.at("secure.js") + ": line 2: Error: refused\" 3"));
}

TEST(AroundJobs, SetContextThreadAttachesForOneTurn) {
    Runtime rt;
    ASSERT_EQ(rt.create("var a = 1;"), 0);
    std::vector<int64_t> results;
    // The result is the thread that owned the context before the call, or 0 for none: attaching
    // gives 0, attaching again gives the own id, detaching gives the id once more and a second
    // detach gives 0.
    rt.vm->runTurn([&] {
        results.push_back(rt.vm->setContextThread(true));
        results.push_back(rt.vm->setContextThread(true));   // already owned: the owner
        results.push_back(rt.vm->setContextThread(false));  // the previous owner
        results.push_back(rt.vm->setContextThread(false));  // none any more
    });
    const int64_t tid = rt.vm->scriptThread().tid();
    // An id of 0 would make the owner look the same as no owner, and the comparison below would
    // prove nothing.
    ASSERT_NE(tid, 0);
    EXPECT_EQ(results, (std::vector<int64_t>{0, tid, tid, 0}));
    // From another thread: refused.
    EXPECT_EQ(rt.vm->setContextThread(true), 0);
}

}  // namespace
