/*
 * Checks the functions a script finds on its global object (timers, trace, setAttributes, load,
 * protectObject) and the registry that hands out object ids. Most tests run script text in a
 * ScriptApp of their own and compare the text that comes back, or the lines the core's log
 * recorded. No test waits for a timer: the id returned by setInterval is passed to tick, which
 * fires it by hand. The id tests use ObjectRegistry directly; its counter belongs to the whole
 * process, so they compare ids with each other or set the counter first.
 */
#include "GlobalFunctions.h"

#include <js/GCAPI.h>
#include <jsapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptAppHarness.h"
#include "ScriptIntervals.h"
#include "ScriptRegistries.h"

namespace {

// Each line holds the id and then the interval, so a test can check both with one comparison.
std::vector<std::string> startedTimers(zeltest::ScriptApp& app) { return app.coreLines("appctxt.startTimer "); }

// Fires one timer in the core's place, inside a turn of the machine. The id comes as text because
// eval returns text.
void tick(zeltest::ScriptApp& app, const std::string& idText) {
    const uint32_t id = static_cast<uint32_t>(std::stoul(idText));
    app.vm().runTurn([&] { app.vm().fireInterval(id); });
}

// record notes what `this` was along with its arguments, so one string shows both how and with
// what a tick called it. obj.num is there to be refused, as a property that is not a function.
const char* const kRecorder =
    "var calls = []; var statuses = [];"
    "application.onStatus = function(info) { statuses.push(info.code + '|' + info.description); };"
    "function record() { calls.push((this === __server__ ? 'server' : this === obj ? 'obj' : 'other') + ':' +"
    "  Array.prototype.join.call(arguments, ',')); }"
    "var obj = {tick: record, num: 3};";

// ---------------------------------------------------------------------------------------------
// setInterval and clearInterval

struct IntervalCase {
    const char* call;
    bool registered;      // an id comes back and the core is asked for a timer
    const char* interval;  // what the core is asked for
};

TEST(GlobalIntervals, ArgumentForms) {
    // A refused call returns -1 and asks the core for no timer. An accepted interval is turned
    // into whole milliseconds: '250' becomes 250 and 100.7 becomes 100. With an object first, the
    // second argument has to name an existing function and the interval comes third.
    const std::vector<IntervalCase> cases = {
        {"setInterval(record, 0)", false, ""},
        {"setInterval(record)", false, ""},
        {"setInterval('record', 100)", false, ""},
        {"setInterval(obj, 'tick')", false, ""},  // the name is taken as the interval: 0
        {"setInterval(obj, 'missing', 100)", false, ""},
        {"setInterval(obj, 'num', 100)", false, ""},
        {"setInterval(null, 100)", false, ""},
        {"setInterval(record, 100)", true, "100"},
        {"setInterval(record, '250')", true, "250"},
        {"setInterval(record, 100.7)", true, "100"},
        {"setInterval(obj, 'tick', 500, 1, 2)", true, "500"},
        // -1 asks for 4294967295 ms; the core's parameter is signed, so its bits read -1 there.
        {"setInterval(record, -1)", true, "-1"},
    };
    for (const IntervalCase& c : cases) {
        // A new app for each case keeps the timers of earlier cases out of the log, so the whole
        // list can be compared.
        zeltest::ScriptApp app;
        app.eval(kRecorder);
        const std::string result = app.eval(c.call);
        const std::vector<std::string> timers = startedTimers(app);
        if (!c.registered) {
            EXPECT_EQ(result, "-1") << c.call;
            EXPECT_TRUE(timers.empty()) << c.call;
            continue;
        }
        ASSERT_NE(result, "-1") << c.call;
        // Exactly one timer, started under the same id that the script was given.
        EXPECT_EQ(timers, std::vector<std::string>{"appctxt.startTimer " + result + " " + c.interval}) << c.call;
        EXPECT_EQ(app.eval("clearInterval(" + result + ")"), "undefined");
    }
}

TEST(GlobalIntervals, TicksCallWithTheRightThisAndArguments) {
    zeltest::ScriptApp app;
    app.eval(kRecorder);
    const std::string fnId = app.eval("setInterval(record, 100, 'x')");
    const std::string methodId = app.eval("setInterval(obj, 'tick', 500, 1, 2)");
    tick(app, fnId);
    tick(app, methodId);
    tick(app, fnId);
    // A plain function runs with __server__ as `this`, a method with its object. The arguments
    // after the interval are stored and passed again at each tick, as the third call shows.
    EXPECT_EQ(app.eval("calls.join(';')"), "server:x;obj:1,2;server:x");
    EXPECT_NE(fnId, methodId);
    // Ticks for an id never handed out do nothing.
    tick(app, "987654");
    EXPECT_EQ(app.eval("calls.length"), "3");
}

TEST(GlobalIntervals, ClearInsideItsOwnTick) {
    zeltest::ScriptApp app;
    // The function removes its own interval while it is still running, so the tick has to keep the
    // target alive without help from the entry.
    app.eval("var n = 0; var id = setInterval(function() { n++; clearInterval(id); }, 100);");
    const std::string id = app.eval("id");
    tick(app, id);
    // The id is no longer registered, so this tick finds nothing and n stays at 1.
    tick(app, id);
    EXPECT_EQ(app.eval("n"), "1");
    EXPECT_EQ(app.coreLines("appctxt.stopTimer"), std::vector<std::string>{"appctxt.stopTimer " + id});
    // Twice, and an id never handed out: nothing more.
    app.eval("clearInterval(id); clearInterval(123456789); clearInterval();");
    EXPECT_EQ(app.coreLines("appctxt.stopTimer"), std::vector<std::string>{"appctxt.stopTimer " + id});
}

TEST(GlobalIntervals, TickFailuresAreReported) {
    zeltest::ScriptApp app;
    app.eval(kRecorder);
    app.eval("var o = {tick: function() {}};");
    const std::string methodId = app.eval("setInterval(o, 'tick', 100)");
    const std::string throwingId = app.eval("setInterval(function boom() { throw new Error('in tick'); }, 100)");
    // A method is looked up by name at each tick, not kept from registration: setInterval accepted
    // it while it existed, and the tick then reports it as missing.
    app.eval("delete o.tick;");
    tick(app, methodId);
    tick(app, throwingId);
    const std::string seen = app.eval("statuses.join(';')");
    EXPECT_NE(seen.find("Application.Script.Error|Method not found: tick"), std::string::npos) << seen;
    // One throwing tick gives two reports, first checked here for the error itself and then for
    // the failed call with the start of the function's source.
    EXPECT_NE(seen.find("Application.Script.Error|Error: in tick"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Application.Script.Error|Call failed: function boom"), std::string::npos) << seen;
}

TEST(GlobalIntervals, StoredTargetsSurviveCollections) {
    zeltest::ScriptApp app;
    app.eval("var hits = 0; var id = setInterval(function() { hits++; }, 100);");
    const std::string id = app.eval("id");
    app.onScript([](JSContext* cx, JS::HandleObject) {
        // A shrinking collection can move objects as well as free them. No script variable refers
        // to the function, so only the interval's stored target keeps it alive, and that has to
        // follow a move.
        JS::PrepareForFullGC(cx);
        JS::NonIncrementalGC(cx, JS::GCOptions::Shrink, JS::GCReason::API);
    });
    tick(app, id);
    EXPECT_EQ(app.eval("hits"), "1");
}

// ---------------------------------------------------------------------------------------------
// trace, setAttributes, getGlobal, load, __server__

TEST(GlobalFunctions, TraceReachesTheAdminLog) {
    zeltest::ScriptApp app;
    struct Case {
        const char* call;
        const char* text;  // as the admin log receives it, with severity 5
    };
    const std::vector<Case> cases = {
        {"trace('a', 1, null)", "a 1 [Object]"},
        {"trace({toString: function() { return 'T'; }}, undefined)", "T undefined"},
        {"trace({toString: function() { return 3; }})", "[Object]"},
        {"trace(Object.create(null))", "[Object]"},
        {"trace('\\u00e9')", "\xC3\xA9"},
        {"trace()", ""},
    };
    for (const Case& c : cases) {
        // The search covers the whole log, so a line from an earlier case could otherwise satisfy
        // this one.
        app.coreLog().clear();
        EXPECT_EQ(app.eval(c.call), "undefined") << c.call;
        EXPECT_TRUE(app.coreLogged("admin.log \"" + std::string(c.text) + "\" 5")) << c.call << " gave " << ::testing::PrintToString(app.coreLog().lines());
    }
}

TEST(GlobalFunctions, SetAttributes) {
    zeltest::ScriptApp app;
    app.eval("var o = {a: 1}; Object.defineProperty(o, 'p', {value: 2, enumerable: true, writable: true, configurable: false});");
    // The first flag is enumerable, but the second means read-only and is therefore inverted: true
    // gives writable false. The third is left out here, and configurable stays true.
    EXPECT_EQ(app.eval("setAttributes(o, 'a', false, true)"), "true");
    EXPECT_EQ(app.eval("var d = Object.getOwnPropertyDescriptor(o, 'a'); [d.enumerable, d.writable, d.configurable].join()"),
              "false,false,true");
    // False comes back for a property that does not exist, for a call without any flag and for a
    // target that is not an object.
    EXPECT_EQ(app.eval("setAttributes(o, 'missing', true)"), "false");
    EXPECT_EQ(app.eval("setAttributes(o, 'a')"), "false");
    EXPECT_EQ(app.eval("setAttributes(1, 'a', true)"), "false");
    // The string 'x' does not turn enumerable on although it is truthy, and the third flag, true,
    // makes the property permanent: configurable becomes false.
    EXPECT_EQ(app.eval("setAttributes(o, 'a', 'x', 1, true)"), "true");
    EXPECT_EQ(app.eval("d = Object.getOwnPropertyDescriptor(o, 'a'); [d.enumerable, d.writable, d.configurable].join()"),
              "false,false,false");
}

TEST(GlobalFunctions, ServerObjectGlobalAndLoad) {
    zeltest::ScriptApp app;
    EXPECT_EQ(app.eval("__server__.version"), "5.0.16");
    // The assignment is ignored without an error, so the script carries on and reads the old
    // value.
    EXPECT_EQ(app.eval("__server__.version = 'x'; __server__.version"), "5.0.16");
    EXPECT_EQ(app.eval("String(__server__.lock()) + String(__server__.unlock())"), "undefinedundefined");
    // The main script has run: getGlobal is gone.
    EXPECT_EQ(app.eval("typeof getGlobal"), "undefined");
    EXPECT_EQ(app.eval("load()"), "false");
    EXPECT_EQ(app.eval("load('missing.js')"), "false");
    EXPECT_EQ(app.eval("load(5)"), "false");
}

TEST(GlobalFunctions, GetGlobalDuringTheSecureScript) {
    // The second argument is the secure script. There getGlobal returns the global object itself;
    // in the main script, the first argument, the name is undefined.
    zeltest::ScriptApp app("var inMain = typeof getGlobal;", "var inSecure = getGlobal() === this;");
    EXPECT_EQ(app.eval("inSecure"), "true");
    EXPECT_EQ(app.eval("inMain"), "undefined");
}

// ---------------------------------------------------------------------------------------------
// protectObject

TEST(GlobalRedirector, ReadWriteAndCall) {
    zeltest::ScriptApp app;
    app.eval(
        "var o = {x: 5, m: function(a, b) { return (this === o ? 'o' : 'other') + ':' + a + ',' + b; }};"
        "var r = protectObject(o);");
    struct Case {
        const char* code;
        const char* result;
    };
    // The cases share r and o and run in order. Reading any name on r gives a function that
    // forwards to o's method, so the number x is never shown and a written y does not read back as
    // 5. Setting __target by hand and calling __redirect does the same in two steps: 'm' with 3
    // and 4 gives "o:3,4". Names without a method, and redirectors around null, give undefined.
    const std::vector<Case> cases = {
        {"typeof r.x", "function"},
        {"r.m(1, 2)", "o:1,2"},
        {"r.y = 5; typeof r.y", "function"},
        {"String(r.nothing())", "undefined"},
        {"'__target' in r", "false"},
        {"r.__redirect = 1; typeof r.__redirect", "function"},
        {"r.__target = 'm'; r.__redirect(3, 4)", "o:3,4"},
        {"String(protectObject())", "undefined"},
        {"String(protectObject(1))", "undefined"},
        {"String(protectObject(null).anything())", "undefined"},
    };
    for (const Case& c : cases) EXPECT_EQ(app.eval(c.code), c.result) << c.code;
}

TEST(GlobalRedirector, TeardownAfterCollectionsTouchesNoCollectedObject) {
    zeltest::ScriptApp app;
    // The redirectors from the loop are dropped at once and can be collected. The target of kept
    // is reachable only through its redirector, so the 7 below shows that the redirector holds it.
    app.eval("for (var i = 0; i < 200; i++) protectObject({n: i}); var kept = protectObject({f: function() { return 7; }});");
    app.onScript([](JSContext* cx, JS::HandleObject) {
        JS::PrepareForFullGC(cx);
        JS::NonIncrementalGC(cx, JS::GCOptions::Shrink, JS::GCReason::API);
    });
    EXPECT_EQ(app.eval("kept.f()"), "7");
    // Has to come after the collection, so that teardown runs when dropped redirectors may already
    // be gone.
    app.terminate();
}

// ---------------------------------------------------------------------------------------------
// Object ids

TEST(ObjectIds, ProcessWideCounter) {
    ktl::js::ObjectRegistry first, second, third;
    RZObjectPtr object(new RZObject());
    const uint32_t a = first.registerObject(object);
    const uint32_t b = second.registerObject(object);
    EXPECT_NE(a, b);
    // Nothing registers in between, so the shared counter moves on by exactly one, even though
    // this is another registry.
    EXPECT_EQ(third.registerObject(object), b + 1);
    // A null object gets 0, which is never a real id; looking up 0 finds nothing.
    EXPECT_EQ(first.registerObject(RZObjectPtr()), 0u);
    EXPECT_TRUE(first.lookupObject(0).isNull());
    EXPECT_EQ(first.lookupObject(a).get(), object.get());
    // Ids are unique across registries, but each registry finds only the objects it registered
    // itself.
    EXPECT_TRUE(second.lookupObject(a).isNull());
    first.unregisterObject(a);
    // Releasing an id twice, or releasing 0, has to be harmless.
    first.unregisterObject(a);
    first.unregisterObject(0);
    EXPECT_TRUE(first.lookupObject(a).isNull());
}

TEST(ObjectIds, WrapSkipsZeroAndTakenIds) {
    ktl::js::ObjectRegistry registry;
    RZObjectPtr object(new RZObject());
    // The counter holds the last id handed out. The next step wraps to 0, which is skipped, so the
    // first id is 1. The setting is process-wide and stays in force for tests that run later.
    ktl::js::setObjectIdCounter(0xFFFFFFFFu);
    EXPECT_EQ(registry.registerObject(object), 1u);
    EXPECT_EQ(registry.registerObject(object), 2u);
    ktl::js::setObjectIdCounter(0);  // wraps onto ids still in use
    // 1 and 2 are still registered, so the search goes on to 3.
    EXPECT_EQ(registry.registerObject(object), 3u);
    ktl::js::setObjectIdCounter(0xFFFFFFFEu);
    EXPECT_EQ(registry.registerObject(object), 0xFFFFFFFFu);
    // After 0xFFFFFFFF the counter wraps once more; 0 is skipped and 1, 2 and 3 are taken, which
    // leaves 4.
    EXPECT_EQ(registry.registerObject(object), 4u);
}

}  // namespace
