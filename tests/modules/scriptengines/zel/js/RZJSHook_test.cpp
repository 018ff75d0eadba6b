/*
 * Checks string conversion, method calls, status dispatch, pins, counted roots, lookups and array
 * helpers against a live SpiderMonkey engine. The usual path is that eval sets up script objects,
 * native code works on them inside onScript, which supplies the context and the global, and a
 * later eval reads back what the scripts recorded. Where a hook is given an object or pinned, it
 * gets its machine through setVM first. The collection tests share one finalizer flag that is
 * reset whenever a watched object is made, so they can follow only one such object at a time.
 */
#include "RZJSHook.h"

#include <js/GCAPI.h>
#include <js/PropertyAndElement.h>
#include <jsapi.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "CaptureSink.h"
#include "IJScriptVM.h"
#include "InfoObjects.h"
#include "ScriptAppHarness.h"
#include "ScriptRegistries.h"
#include "ZelFirewall.h"

using namespace ktl::js;

namespace {

// The log id that the unbalanced-unpin test looks for among the captured messages.
constexpr uint32_t kAssertionId = 0xC00004FF;

// A hook whose init does nothing, so each test decides by itself when the machine and the object
// are attached.
class TestHook : public RZJSHook {
public:
    void init() override {}
};

// Both sides of a byte comparison pass through here, so a mismatch prints as readable pairs and an
// embedded NUL stays visible: the bytes of e-acute give "C3 A9". The loop variable is unsigned
// because a negative char would shift to a negative index into digits.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Counts units of text, not characters: two code units repeated 1100 times give 2200. A count of
// zero or less gives an empty string.
std::u16string repeat(const std::u16string& unit, int n) {
    std::u16string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
}

// Gives null when the lookup fails or the value is not an object. The returned pointer is no
// longer rooted, because v ends with this function, so the caller must root it before anything
// else can allocate.
JSObject* globalObject(JSContext* cx, JS::HandleObject global, const char* name) {
    JS::RootedValue v(cx);
    if (!JS_GetProperty(cx, global, name, &v) || !v.isObject()) return nullptr;
    return &v.toObject();
}

// ---------------------------------------------------------------------------------------------
// String conversions

struct Utf8Case {
    const char* name;
    // Handed to the engine with an explicit length, so embedded NULs and lone surrogates reach the
    // conversion intact.
    std::u16string units;
    std::string bytes;
};

// One script application serves the whole suite: it is built before the first test and deleted
// after the last. State left in its global by one test would therefore be seen by the next.
class StringConversionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_app = new zeltest::ScriptApp(); }
    static void TearDownTestSuite() {
        delete s_app;
        s_app = nullptr;
    }
    static zeltest::ScriptApp* s_app;
};
zeltest::ScriptApp* StringConversionTest::s_app = nullptr;

// Units up to U+00FF that together form a valid UTF-8 sequence are taken as those bytes, and any
// other unit is encoded by itself. So the pair C3 A9 and the single unit E9 both come out as bytes
// C3 A9. The long cases repeat this past 2048 units, where the answer must stay the same.
TEST_F(StringConversionTest, UnitsToUtf8DoNotDependOnLengthOrNeighbours) {
    const std::string a3000(3000, 'a');
    const std::string a2100(2100, 'a');
    const std::vector<Utf8Case> cases = {
        {"ascii then a wide character", u"A\u4E2D", "A\xE4\xB8\xAD"},
        {"3000 ascii units", std::u16string(3000, u'a'), a3000},
        {"UTF-8 bytes of e-acute", u"\u00C3\u00A9", "\xC3\xA9"},
        // A unit that is no UTF-8 sequence stands for itself in every string, short or long.
        {"lone Latin-1 unit", u"\u00E9", "\xC3\xA9"},
        {"Latin-1 unit then wide", u"\u00E9\u4E2D", "\xC3\xA9\xE4\xB8\xAD"},
        {"Latin-1 unit in a long string", std::u16string(2100, u'a') + u"\u00E9", a2100 + "\xC3\xA9"},
        {"four-byte sequence", u"\u00F0\u009F\u0098\u0080", "\xF0\x9F\x98\x80"},
        {"four-byte sequence in a long string", std::u16string(2100, u'a') + u"\u00F0\u009F\u0098\u0080",
         a2100 + "\xF0\x9F\x98\x80"},
        {"two-byte sequences past 2048 units", repeat(u"\u00C3\u00A9", 1100), [] {
             // 1100 pairs make 2200 units and also 2200 bytes, since each unit here stands for one
             // byte of a sequence.
             std::string s;
             for (int i = 0; i < 1100; ++i) s += "\xC3\xA9";
             return s;
         }()},
        {"embedded NUL is kept", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
        {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"lone surrogate", std::u16string(1, char16_t(0xD83D)), "\xEF\xBF\xBD"},
        {"overlong lead stands for itself", u"\u00C0\u0080", "\xC3\x80\xC2\x80"},
        {"truncated sequence", u"\u00E4\u00B8", "\xC3\xA4\xC2\xB8"},
        {"empty", u"", ""},
    };
    // A failing ASSERT inside this lambda returns from the lambda only; statements after onScript
    // would still run.
    s_app->onScript([&](JSContext* cx, JS::HandleObject) {
        for (const Utf8Case& c : cases) {
            JS::RootedString str(cx, JS_NewUCStringCopyN(cx, c.units.data(), c.units.size()));
            ASSERT_TRUE(str) << c.name;
            // The starting text must be replaced by every conversion. The empty case depends on
            // this: an empty string has to clear the target, unlike a null one.
            RZMBString target("unchanged");
            jsStringToUtf8(cx, str, target);
            EXPECT_EQ(hex(std::string(target.c_str(), target.length())), hex(c.bytes)) << c.name;
            EXPECT_EQ(hex(jsStringToStdString(cx, str)), hex(c.bytes)) << c.name;
        }
        // A null string is no text at all, so the target keeps what it held.
        RZMBString target("kept");
        jsStringToUtf8(cx, nullptr, target);
        EXPECT_STREQ(target.c_str(), "kept");
    });
}

// The same sequence rule applies when the target is wide text: the five units C3 A9 E4 B8 AD
// decode to the two units E9 and 4E2D, while a wide unit such as 4E2D passes through as it is.
TEST_F(StringConversionTest, UnitsToUcs2) {
    struct Case {
        const char* name;
        std::u16string units;
        std::u16string text;
    };
    const std::vector<Case> cases = {
        {"UTF-8 bytes", u"\u00C3\u00A9\u00E4\u00B8\u00AD", u"\u00E9\u4E2D"},
        {"Latin-1 unit", u"\u00E9", u"\u00E9"},
        {"four-byte sequence becomes a pair", u"\u00F0\u009F\u0098\u0080", u"\U0001F600"},
        {"wide units pass", u"\u4E2Dx", u"\u4E2Dx"},
        {"NUL kept", std::u16string(u"a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    s_app->onScript([&](JSContext* cx, JS::HandleObject) {
        for (const Case& c : cases) {
            JS::RootedString str(cx, JS_NewUCStringCopyN(cx, c.units.data(), c.units.size()));
            RZString text = toRZString(cx, str);
            // Built from pointer and length, because a comparison up to the first NUL would miss
            // the rest of the embedded-NUL case.
            EXPECT_EQ(std::u16string(text.c_str(), text.length()), c.text) << c.name;
        }
    });
    // The null pointers here are valid input: no units decode to empty text, and a null wide
    // string has length 0.
    EXPECT_EQ(decodeUtf8Units(nullptr, 0).length(), 0);
    EXPECT_EQ(wideLength(u"abc"), 3);
    EXPECT_EQ(wideLength(nullptr), 0);
    char bytes[4] = {};
    // U+00FF is the last unit that fits in one byte, and U+0100 is the first that makes the copy
    // report failure.
    EXPECT_TRUE(copyIfLatin1(u"a\u00FF", 2, bytes));
    EXPECT_EQ(bytes[1], '\xFF');
    EXPECT_FALSE(copyIfLatin1(u"a\u0100", 2, bytes));
}

// Two bytes become two units, not the single character they encode. Reading the string back joins
// the units into the same two bytes, so library text survives the round trip through script.
TEST_F(StringConversionTest, LibraryTextBecomesOneUnitPerByte) {
    s_app->onScript([&](JSContext* cx, JS::HandleObject) {
        JS::RootedString str(cx, newByteString(cx, "\xC3\xA9"));
        ASSERT_TRUE(str);
        EXPECT_EQ(JS_GetStringLength(str), 2u);
        EXPECT_EQ(jsStringToStdString(cx, str), "\xC3\xA9");
    });
}

// Needs no script application, since the conversion works without an engine context. The four-byte
// sequence becomes a surrogate pair, so one character gives two units, and bytes that are not
// UTF-8 give empty text.
TEST(StringConversion, NarrowTextToWideDecodesUtf8) {
    struct Case {
        const char* narrow;
        std::u16string wide;
    };
    const Case cases[] = {{"", u""}, {"abc", u"abc"}, {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
                          {"\xF0\x9D\x84\x9E", u"\U0001D11E"}, {"\xFF\xFE", u""}};
    for (const Case& k : cases) {
        RZString wide = toWideString(RZMBString(k.narrow));
        EXPECT_EQ(std::u16string(wide.c_str(), wide.length()), k.wide) << k.narrow;
    }
}

// ---------------------------------------------------------------------------------------------
// invoke and callMethod

TEST(RZJSHookInvoke, ResultTable) {
    zeltest::ScriptApp app;
    // The getter on "call" records any read of that property. The last check of this test uses it
    // to tell a name refused before the lookup from one refused after it.
    app.eval(
        "var touched = false;"
        "var o = {num: 5, plain: {}, twice: function(a) { return a * 2; },"
        "         thrower: function() { throw new Error('inside'); }};"
        "Object.defineProperty(o, 'call', {get: function() { touched = true; return function() {}; }});"
        "application.onStatus = function(info) {};");
    struct Case {
        const char* name;
        const char* method;
        // A null list means that no name is reserved for the call.
        const char* const* reserved;
        int32_t code;
        const char* result;
    };
    // A missing or primitive property counts as not found. A plain object gets as far as the call
    // and fails there, so it shares its code with a handler that throws. Reserved names match
    // without regard to case: both "CALL" and "ToString" are refused.
    const std::vector<Case> cases = {
        {"function", "twice", nullptr, 0, "6"},
        {"missing property", "missing", nullptr, kMethodNotFound, "undefined"},
        {"number property", "num", nullptr, kMethodNotFound, "undefined"},
        {"plain object property", "plain", nullptr, kCallFailed, "undefined"},
        {"handler throws", "thrower", nullptr, kCallFailed, "undefined"},
        {"reserved name, capitals", "CALL", kClientReservedNames, kNameRefused, "undefined"},
        {"reserved name, first capital", "ToString", kClientReservedNames, kNameRefused, "undefined"},
        {"reserved __resolve", "__RESOLVE", kClientReservedNames, kNameRefused, "undefined"},
        {"stream list", "setbuffertime", kStreamReservedNames, kNameRefused, "undefined"},
        {"shared-object list", "onSync", kSharedObjectReservedNames, kNameRefused, "undefined"},
        {"connection list", "netconnection", kNetConnectionReservedNames, kNameRefused, "undefined"},
        {"not reserved", "twice", kClientReservedNames, 0, "6"},
    };
    app.onScript([&](JSContext* cx, JS::HandleObject global) {
        JS::RootedObject o(cx, globalObject(cx, global, "o"));
        ASSERT_TRUE(o);
        for (const Case& c : cases) {
            JS::RootedValueArray<1> args(cx);
            args[0].setInt32(3);
            // The 99 must not survive a failed call: invoke sets the result to undefined whenever
            // it has no value to return.
            JS::RootedValue result(cx, JS::Int32Value(99));
            EXPECT_EQ(invoke(cx, nullptr, o, c.method, args, c.reserved, &result), c.code) << c.name;
            EXPECT_EQ(jsValueToStdString(cx, result), c.result) << c.name;
        }
        // A null object is answered like a missing method, without a crash or a stale result.
        JS::RootedObject none(cx);
        JS::RootedValue result(cx, JS::Int32Value(99));
        EXPECT_EQ(invoke(cx, nullptr, none, "twice", JS::HandleValueArray::empty(), nullptr, &result), kMethodNotFound);
        EXPECT_TRUE(result.isUndefined());
    });
    // A refused name is never looked up.
    EXPECT_EQ(app.eval("touched"), "false");
}

// Unlike invoke, callMethod answers with a bool and writes the result only when the call has been
// made. A caller can therefore preset a default, as the 99 shows.
TEST(RZJSHookInvoke, CallMethodLeavesTheResultAloneWhenNothingIsCalled) {
    zeltest::ScriptApp app;
    app.eval("var o = {add: function(a, b) { return a + b; }, n: 1};");
    app.onScript([&](JSContext* cx, JS::HandleObject global) {
        JS::RootedObject o(cx, globalObject(cx, global, "o"));
        JS::RootedValueArray<2> args(cx);
        args[0].setInt32(2);
        args[1].setInt32(3);
        JS::RootedValue result(cx, JS::Int32Value(99));
        EXPECT_TRUE(callMethod(cx, o, "add", args, &result));
        EXPECT_EQ(result.toInt32(), 5);
        // Put back after the successful call wrote 5, so that the two failing calls have a known
        // value to preserve.
        result.setInt32(99);
        EXPECT_FALSE(callMethod(cx, o, "n", args, &result));
        EXPECT_FALSE(callMethod(cx, o, "missing", args, &result));
        EXPECT_EQ(result.toInt32(), 99);
    });
}

// A handler's exception is turned into one status object for application.onStatus, with the
// exception text as its description.
TEST(RZJSHookInvoke, UncaughtExceptionReachesApplicationOnStatus) {
    zeltest::ScriptApp app;
    app.eval(
        "var seen = [];"
        "application.onStatus = function(info) { seen.push(info.code + '|' + info.description); };"
        "var o = {bad: function() { throw new Error('bad thing'); }};");
    app.onScript([&](JSContext* cx, JS::HandleObject global) {
        JS::RootedObject o(cx, globalObject(cx, global, "o"));
        JS::RootedValue result(cx);
        EXPECT_EQ(invoke(cx, nullptr, o, "bad", JS::HandleValueArray::empty(), nullptr, &result), kCallFailed);
        // The exception has to be cleared once it is reported; left pending, it would surface in
        // whatever engine call comes next.
        EXPECT_FALSE(JS_IsExceptionPending(cx));
    });
    EXPECT_EQ(app.eval("seen.join(';')"), "Application.Script.Error|Error: bad thing");
}

// ---------------------------------------------------------------------------------------------
// dispatchOnStatus

TestHook* g_statusHook = nullptr;

// Lets a status handler send another status to the hook that is running it. The script gets the
// answer of dispatchOnStatus as the return value, while the native's own true only says that no
// exception was raised.
bool dispatchAgain(JSContext* cx, JS::CallArgs& args) {
    RootedSlot slot(cx);
    newInfoObject(cx, slot, "status", "Test.Again", "again", nullptr);
    JS::RootedObject info(cx, slotObject(slot));
    args.rval().setBoolean(g_statusHook->dispatchOnStatus(info));
    // The slot keeps the info object alive during the dispatch, so it is released only afterwards.
    unrootInfoObject(slot);
    return true;
}

// Each handler run dispatches again, so runs 1 to 100 nest and the dispatch made from run 100 is
// refused. That run sees false and records 100. As the nest unwinds, the outer dispatches return
// true and record nothing, which leaves one refusal and one report.
TEST(RZJSHookStatus, RecursionStopsAtOneHundredWithOneReport) {
    zeltest::ScriptApp app;
    app.eval(
        "var appSeen = []; var calls = 0; var refused = [];"
        "application.onStatus = function(info) { appSeen.push(info.level + '|' + info.code + '|' + info.description); };"
        "var target = {onStatus: function(info) { calls++; var r = dispatchAgain(); if (!r) refused.push(calls); }};");
    TestHook hook;
    // The native called from script receives only the context and its arguments, so it finds the
    // hook through this global. It must be set before the handler can run.
    g_statusHook = &hook;
    bool first = false;
    app.onScript([&](JSContext* cx, JS::HandleObject global) {
        ASSERT_TRUE(JS_DefineFunction(cx, global, "dispatchAgain", guarded<dispatchAgain>, 0, 0));
        hook.setVM(&app.vm());
        hook.setJSObject(globalObject(cx, global, "target"));
        RootedSlot slot(cx);
        newInfoObject(cx, slot, "status", "Test.First", "first", nullptr);
        JS::RootedObject info(cx, slotObject(slot));
        first = hook.dispatchOnStatus(info);
        unrootInfoObject(slot);
    });
    g_statusHook = nullptr;
    EXPECT_TRUE(first);
    EXPECT_EQ(app.eval("calls"), "100");
    EXPECT_EQ(app.eval("refused.join(',')"), "100");
    EXPECT_EQ(app.eval("appSeen.join(';')"), "error|Application.Script.Error|Too much recursion");
    // Every level has to give back its count, the refused one included; otherwise later statuses
    // on this hook would meet the limit too early.
    EXPECT_EQ(hook.recursionDepth(), 0);
}

// A status is forwarded to the application when the object has no handler or its handler throws,
// and is kept from it when the handler completes. The dispatch counts as done in all three cases.
TEST(RZJSHookStatus, UnhandledStatusGoesToTheApplication) {
    zeltest::ScriptApp app;
    app.eval(
        "var appSeen = [];"
        "application.onStatus = function(info) { appSeen.push(info.code); };"
        "var silent = {}; var failing = {onStatus: function() { throw 1; }};"
        "var handled = {onStatus: function(info) { handled.got = info.code; }};");
    for (const char* name : {"silent", "failing", "handled"}) {
        TestHook hook;
        app.onScript([&](JSContext* cx, JS::HandleObject global) {
            hook.setVM(&app.vm());
            hook.setJSObject(globalObject(cx, global, name));
            RootedSlot slot(cx);
            newInfoObject(cx, slot, "status", (std::string("Status.") + name).c_str(), "", nullptr);
            JS::RootedObject info(cx, slotObject(slot));
            EXPECT_TRUE(hook.dispatchOnStatus(info)) << name;
            unrootInfoObject(slot);
        });
    }
    // The failing handler's own error reaches the application before its status is forwarded.
    EXPECT_EQ(app.eval("appSeen.join(',')"), "Status.silent,Application.Script.Error,Status.failing");
    EXPECT_EQ(app.eval("handled.got"), "Status.handled");
}

// ---------------------------------------------------------------------------------------------
// Pins, the live-hook list and counted roots

void shrinkingGC(JSContext* cx) {
    JS::PrepareForFullGC(cx);
    JS::NonIncrementalGC(cx, JS::GCOptions::Shrink, JS::GCReason::API);
}

// Objects whose finalizer shows that the collector took them.
bool g_watchedFinalized = false;
void watchedFinalize(JS::GCContext*, JSObject*) { g_watchedFinalized = true; }
// The entries are positional, and the finalizer is the seventh.
const JSClassOps kWatchedOps = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, watchedFinalize,
                                nullptr, nullptr, nullptr};
// Foreground finalization runs the finalizer during the collection itself. With background
// finalization the flag could still be false when the collection call returns.
const JSClass kWatchedClass = {"Watched", JSCLASS_FOREGROUND_FINALIZE, &kWatchedOps, nullptr, nullptr, nullptr};

// Resets the flag before the object exists, so a later true belongs to this object. The mark lets
// a test recognise the object after a move. The result is null if creation fails, and it is not
// rooted once this function returns.
JSObject* newWatched(JSContext* cx, int32_t mark) {
    g_watchedFinalized = false;
    JS::RootedObject obj(cx, JS_NewObject(cx, &kWatchedClass));
    JS::RootedValue v(cx, JS::Int32Value(mark));
    if (obj) JS_SetProperty(cx, obj, "mark", v);
    return obj;
}

// The count goes 2, then 1, and the object must live until it reaches 0. Repeated shrinking
// collections are used because they may also move the object, so the hook's pointer has to be
// updated as well as kept alive.
TEST(RZJSHookPins, PinnedObjectSurvivesAShrinkingCollection) {
    zeltest::ScriptApp app;
    TestHook hook;
    app.onScript([&](JSContext* cx, JS::HandleObject) {
        hook.setVM(&app.vm());
        hook.setJSObject(newWatched(cx, 42));  // only the hook refers to it
        hook.pinObject();
        hook.pinObject();
        hook.unpinObject();  // pins nest: one is still held
        for (int i = 0; i < 3; ++i) shrinkingGC(cx);
        EXPECT_FALSE(g_watchedFinalized);
        {
            // Read again through the hook, since an address taken before the collections may be
            // out of date. The inner block ends this root before the final collection, which would
            // otherwise find the object still in use.
            JS::RootedObject obj(cx, hook.getJSObject());
            JS::RootedValue mark(cx);
            ASSERT_TRUE(JS_GetProperty(cx, obj, "mark", &mark));
            EXPECT_EQ(mark.toInt32(), 42);
        }
        hook.unpinObject();
        EXPECT_EQ(hook.pinCount(), 0);
        shrinkingGC(cx);
        EXPECT_TRUE(g_watchedFinalized);
        // The object is gone by now, so the hook must not keep its pointer.
        hook.setJSObject(nullptr);
    });
}

// Unwinding destroys the scoped pin before the catch block is entered, so an exception cannot
// leave the object pinned.
TEST(RZJSHookPins, ScopedPinIsReleasedWhenTheHandlerThrows) {
    zeltest::ScriptApp app;
    TestHook hook;
    app.onScript([&](JSContext* cx, JS::HandleObject) {
        hook.setVM(&app.vm());
        JS::RootedObject obj(cx, JS_NewPlainObject(cx));
        hook.setJSObject(obj);
        try {
            RZJSHookPin pin(&hook);
            EXPECT_EQ(hook.pinCount(), 1);
            throw std::runtime_error("handler failed");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(hook.pinCount(), 0);
    });
}

TEST(RZJSHookPins, UnbalancedUnpinAndRemoveHookAreIgnored) {
    zeltest::ScriptApp app;
    TestHook hook;
    // Captures the log from here on, so the last check can see that an unbalanced call was
    // reported as well as ignored.
    zeltest::CaptureSink log;
    app.onScript([&](JSContext* cx, JS::HandleObject) {
        hook.setVM(&app.vm());
        JS::RootedObject obj(cx, JS_NewPlainObject(cx));
        hook.setJSObject(obj);
        // With no pin held, the count must stay at 0; at -1 the next real pin would bring it only
        // to 0 and protect nothing.
        hook.unpinObject();
        EXPECT_EQ(hook.pinCount(), 0);
        app.vm().removeHook(&hook);  // never listed
        EXPECT_EQ(hook.pinCount(), 0);
        // Listed twice: one removal takes one entry and one pin.
        app.vm().addHook(&hook);
        app.vm().addHook(&hook);
        // Each addHook takes a pin of its own, even for a hook that is already listed.
        EXPECT_EQ(hook.pinCount(), 2);
        app.vm().removeHook(&hook);
        EXPECT_EQ(hook.pinCount(), 1);
        app.vm().removeHook(&hook);
        EXPECT_EQ(hook.pinCount(), 0);
        // The pin is usable again afterwards.
        hook.pinObject();
        EXPECT_EQ(hook.pinCount(), 1);
        hook.unpinObject();
    });
    EXPECT_FALSE(log.withId(kAssertionId).empty());
}

// Pin and unpin stay balanced for a hook that has no object yet, so callers need not check for one
// first.
TEST(RZJSHookPins, PinWithoutAnObjectCountsButRootsNothing) {
    zeltest::ScriptApp app;
    TestHook hook;
    app.onScript([&](JSContext*, JS::HandleObject) {
        hook.setVM(&app.vm());
        hook.pinObject();
        EXPECT_EQ(hook.pinCount(), 1);
        hook.unpinObject();
        EXPECT_EQ(hook.pinCount(), 0);
    });
}

TEST(RZJSHookRoots, CountedRootKeepsTheValueUntilItsLastUse) {
    zeltest::ScriptApp app;
    app.onScript([&](JSContext* cx, JS::HandleObject) {
        // This table belongs to the test and not to the machine, so the collector knows its
        // entries only through the tracer registered below.
        RootTable roots;
        // Captures nothing, so that it converts to the plain function pointer the engine expects;
        // the table arrives through the data argument.
        auto trace = [](JSTracer* trc, void* data) { static_cast<RootTable*>(data)->trace(trc); };
        ASSERT_TRUE(JS_AddExtraGCRootsTracer(cx, trace, &roots));
        {
            // The local root lives in this block only. Once it ends, the table is the sole owner:
            // two adds and one removal leave a use count of 1, which is enough to keep the object.
            JS::RootedValue value(cx, JS::ObjectValue(*newWatched(cx, 7)));
            roots.addRoot(value);
            roots.addRoot(value);
            roots.removeRoot(value);
            EXPECT_EQ(roots.useCount(value), 1);
        }
        shrinkingGC(cx);
        EXPECT_FALSE(g_watchedFinalized);
        // The entry followed the object if it moved: the same value finds it.
        JS::RootedValue undefined(cx);
        roots.removeRoot(undefined);  // never added: nothing
        // Drops the remaining use whatever its count, so the next collection may take the object.
        roots.clear();
        shrinkingGC(cx);
        EXPECT_TRUE(g_watchedFinalized);

        // Values that are no garbage-collected thing count uses without rooting.
        JS::RootedValue number(cx, JS::Int32Value(1));
        roots.addRoot(number);
        EXPECT_EQ(roots.useCount(number), 1);
        roots.removeRoot(number);
        // One removal more than there were adds: the count stays at 0 and does not go negative.
        roots.removeRoot(number);
        EXPECT_EQ(roots.useCount(number), 0);
        // Must name the same function and data as the registration, and must come before the table
        // goes out of scope, or the collector would trace a dead object.
        JS_RemoveExtraGCRootsTracer(cx, trace, &roots);
    });
}

// The machine's own table follows the same counting: two adds less one removal still hold the
// object.
TEST(RZJSHookRoots, MachineRootsCountUses) {
    zeltest::ScriptApp app;
    app.onScript([&](JSContext* cx, JS::HandleObject) {
        JS::RootedValue value(cx, JS::ObjectValue(*newWatched(cx, 9)));
        EXPECT_TRUE(app.vm().addRoot(value));
        EXPECT_TRUE(app.vm().addRoot(value));
        EXPECT_TRUE(app.vm().removeRoot(value));
        // Clears the local root, so that only the machine's root can keep the object through the
        // collection.
        value.setUndefined();
        shrinkingGC(cx);
        EXPECT_FALSE(g_watchedFinalized);  // terminateScript drops the root
    });
}

// ---------------------------------------------------------------------------------------------
// Lookups

TEST(RZJSHookLookup, ResolvePathStopsAtTheFirstMissingStep) {
    zeltest::ScriptApp app;
    app.eval("var root = {a: {b: {c: function() {}}}, n: {a: null}, s: {a: 5}};");
    struct Case {
        // Either "root" or the name of a property of root from which the walk begins.
        const char* start;
        std::vector<const char*> names;
        const char* expect;  // the property of root expected, "" for root itself, null for none
    };
    const std::vector<Case> cases = {
        {"root", {"a", "b", "c"}, "b"},
        {"root", {"c"}, ""},
        {"n", {"a", "b", "c"}, nullptr},
        {"s", {"a", "b"}, nullptr},
        {"root", {"missing", "x"}, nullptr},
    };
    TestHook hook;
    app.onScript([&](JSContext* cx, JS::HandleObject global) {
        hook.setVM(&app.vm());
        JS::RootedObject root(cx, globalObject(cx, global, "root"));
        // Fetched step by step with plain engine calls, so the expected object does not depend on
        // the function under test.
        JS::RootedObject b(cx);
        {
            JS::RootedValue v(cx);
            JS::RootedObject a(cx);
            ASSERT_TRUE(JS_GetProperty(cx, root, "a", &v));
            a = &v.toObject();
            ASSERT_TRUE(JS_GetProperty(cx, a, "b", &v));
            b = &v.toObject();
        }
        for (const Case& c : cases) {
            JS::RootedObject start(cx, std::string(c.start) == "root" ? root.get() : nullptr);
            if (!start) {
                JS::RootedValue v(cx);
                ASSERT_TRUE(JS_GetProperty(cx, root, c.start, &v));
                start = &v.toObject();
            }
            JSObject* found = hook.resolvePath(start, c.names.data(), static_cast<int32_t>(c.names.size()));
            if (!c.expect)
                EXPECT_EQ(found, nullptr) << c.start;
            else if (std::string(c.expect).empty())
                EXPECT_EQ(found, root.get());
            else
                EXPECT_EQ(found, b.get());
        }
    });
}

TEST(RZJSHookLookup, ClassPrivateIsFoundOnThePrototypeChain) {
    // Static because objects keep a pointer to their class, which must outlive them.
    static const JSClass kTestClass = {"TestThing", JSCLASS_HAS_RESERVED_SLOTS(1), nullptr, nullptr, nullptr, nullptr};
    zeltest::ScriptApp app;
    TestHook hook;
    app.onScript([&](JSContext* cx, JS::HandleObject) {
        JS::RootedObject thing(cx, JS_NewObject(cx, &kTestClass));
        setObjectPrivate(thing, &hook);
        // An ordinary object with thing as its prototype, so the private data is found one step up
        // the chain.
        JS::RootedObject child(cx, JS_NewObjectWithGivenProto(cx, nullptr, thing));
        EXPECT_EQ(getClassPrivate(cx, thing, &kTestClass), &hook);
        EXPECT_EQ(getClassPrivate(cx, child, &kTestClass), &hook);
        JS::RootedObject plain(cx, JS_NewPlainObject(cx));
        EXPECT_EQ(getClassPrivate(cx, plain, &kTestClass), nullptr);
        // An object of the class without private data (a prototype) gives null.
        JS::RootedObject empty(cx, JS_NewObject(cx, &kTestClass));
        EXPECT_EQ(getClassPrivate(cx, empty, &kTestClass), nullptr);
        EXPECT_EQ(getScriptVM(cx), &app.vm());
    });
}

// The __resolve handler is asked only while the value is still undefined. Of the two lookups on o,
// the first returns 5 and the second already holds 1, so the handler records a single "x".
TEST(RZJSHookLookup, ResolveFallback) {
    zeltest::ScriptApp app;
    app.eval("var asked = []; var o = {__resolve: function(name) { asked.push(name); return 5; }}; var bare = {};");
    app.onScript([&](JSContext* cx, JS::HandleObject global) {
        JS::RootedObject o(cx, globalObject(cx, global, "o"));
        JS::RootedObject bare(cx, globalObject(cx, global, "bare"));
        JS::RootedId x(cx), resolve(cx);
        JS::RootedString xs(cx, JS_NewStringCopyZ(cx, "x")), rs(cx, JS_NewStringCopyZ(cx, "__resolve"));
        ASSERT_TRUE(JS_StringToId(cx, xs, &x) && JS_StringToId(cx, rs, &resolve));
        JS::RootedValue v(cx);
        EXPECT_TRUE(jsResolveProperty(cx, o, x, &v));
        EXPECT_EQ(v.toInt32(), 5);
        v.setInt32(1);  // a property that exists is left alone
        EXPECT_TRUE(jsResolveProperty(cx, o, x, &v));
        EXPECT_EQ(v.toInt32(), 1);
        v.setUndefined();
        // Looking up __resolve itself on an object without one ends as undefined and does not fall
        // back on __resolve again.
        EXPECT_TRUE(jsResolveProperty(cx, bare, resolve, &v));
        EXPECT_TRUE(v.isUndefined());
        EXPECT_TRUE(jsResolveProperty(cx, bare, x, &v));
        EXPECT_TRUE(v.isUndefined());
    });
    EXPECT_EQ(app.eval("asked.join(',')"), "x");
}

// ---------------------------------------------------------------------------------------------
// Rooted values and arrays

TEST(RZJSHookValues, RootedSlotsAndArrayHelpers) {
    zeltest::ScriptApp app;
    TestHook hook;
    app.onScript([&](JSContext* cx, JS::HandleObject) {
        hook.setVM(&app.vm());
        RootedSlot text(cx), array(cx), date(cx), object(cx);
        // Null text gives an empty string, not a null value.
        hook.newRootedString(nullptr, text);
        hook.newRootedArray(array);
        hook.newRootedDate(1700000000123.0, date);
        hook.newRootedObject(nullptr, object);
        // Nothing but the slots refers to the new values here, so the checks that follow show that
        // the slots root them.
        shrinkingGC(cx);
        EXPECT_EQ(jsValueToStdString(cx, text), "");
        ASSERT_TRUE(array.get().isObject());
        ASSERT_TRUE(object.get().isObject());
        ASSERT_TRUE(date.get().isObject());
        JS::RootedValue ms(cx);
        JS::RootedObject d(cx, &date.get().toObject());
        ASSERT_TRUE(JS_CallFunctionName(cx, d, "getTime", JS::HandleValueArray::empty(), &ms));
        EXPECT_EQ(ms.toNumber(), 1700000000123.0);

        JS::RootedObject arr(cx, &array.get().toObject());
        // Persistent roots may be kept in a growing vector, whereas stack roots must be released
        // in the reverse order of their creation.
        std::vector<JS::PersistentRootedObject> items;
        for (int i = 0; i < 4; ++i) {
            items.emplace_back(cx, JS_NewPlainObject(cx));
            JS::RootedValue tag(cx, JS::Int32Value(i));
            JS_SetProperty(cx, items.back(), "tag", tag);
        }
        for (auto& item : items) EXPECT_TRUE(hook.arrayPushObject(arr, item));
        JS::RootedValue undefined(cx);
        EXPECT_TRUE(hook.arrayPush(arr, undefined));  // [0, 1, 2, 3, undefined]
        // Elements are matched by object identity: taking out the one tagged 1 closes the gap and
        // leaves 0, 2, 3, undefined.
        EXPECT_TRUE(hook.arrayRemove(arr, items[1]));
        EXPECT_TRUE(hook.arrayRemove(arr, items[1]));  // no longer there: nothing
        JS::RootedValue v(cx);
        JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
        JS::RootedValue arrValue(cx, JS::ObjectValue(*arr));
        // Makes the array reachable from the global, so it outlives its slot and the script can
        // inspect it afterwards.
        JS_SetProperty(cx, global, "arr", arrValue);
        hook.unrootString(text);
        hook.unrootObject(array);
        hook.unrootObject(array);  // second unroot: nothing
        hook.unrootObject(date);
        hook.unrootObject(object);
    });
    // The "u" also proves that the last element really exists, because map skips holes and join
    // would print nothing for one.
    EXPECT_EQ(app.eval("arr.map(function(e) { return e === undefined ? 'u' : e.tag; }).join(',')"), "0,2,3,u");
}

// Removing x shifts undefined to index 1 and 4 to index 2, and the length drops from 4 to 3. If
// undefined were skipped as though it were a hole, x would stay at index 1.
TEST(RZJSHookValues, ArrayRemoveMovesUndefinedElementsToo) {
    zeltest::ScriptApp app;
    TestHook hook;
    app.eval("var x = {}; var a = [1, x, undefined, 4];");
    app.onScript([&](JSContext* cx, JS::HandleObject global) {
        hook.setVM(&app.vm());
        JS::RootedObject a(cx, globalObject(cx, global, "a"));
        JS::RootedObject x(cx, globalObject(cx, global, "x"));
        EXPECT_TRUE(hook.arrayRemove(a, x));
    });
    EXPECT_EQ(app.eval("a.length + ':' + a.map(String).join(',')"), "3:1,undefined,4");
}

}  // namespace
