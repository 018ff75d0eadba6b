/*
 * Runs the ktl::js helpers for argument checks, error texts, strings, lists and information
 * objects against a live engine context and compares results with fixed expectations. The fixture
 * tests share one ScriptApp, and onScript lends them its context and global object. Where a result
 * must be seen as a script sees it, native code stores it as a property of the global and a later
 * eval reads it back. The context outlives each test, so a raised exception has to be taken and
 * cleared before the next check.
 */
#include "ScriptUtils.h"

#include <js/Array.h>
#include <js/CompilationAndEvaluation.h>
#include <js/SourceText.h>
#include <js/PropertyAndElement.h>
#include <jsapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InfoObjects.h"
#include "RZJSHook.h"
#include "ScriptAppHarness.h"

using namespace ktl::js;

namespace {

class ScriptUtilsTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, not before each one. Globals that one test
    // defines are therefore still there for later tests, which is why a new test should pick names
    // the others do not use.
    static void SetUpTestSuite() { s_app = new zeltest::ScriptApp(); }
    static void TearDownTestSuite() {
        delete s_app;
        s_app = nullptr;
    }
    static zeltest::ScriptApp* s_app;
};
zeltest::ScriptApp* ScriptUtilsTest::s_app = nullptr;

// The text of the pending exception (cleared), or "" when none is pending.
std::string takeError(JSContext* cx) {
    JS::RootedValue exception(cx);
    if (!JS_IsExceptionPending(cx) || !JS_GetPendingException(cx, &exception)) return "";
    // Cleared before the property read below, because that read can run engine code, which should
    // not start with an exception already pending.
    JS_ClearPendingException(cx);
    // A thrown Error is an object with a message property. A thrown primitive, such as a string,
    // leaves obj null and is converted directly at the end.
    JS::RootedObject obj(cx, exception.isObject() ? &exception.toObject() : nullptr);
    JS::RootedValue message(cx);
    if (obj && JS_GetProperty(cx, obj, "message", &message)) return jsValueToStdString(cx, message);
    return jsValueToStdString(cx, exception);
}

// Evaluates each argument's source text to a value.
bool evalArgs(JSContext* cx, const std::vector<std::string>& sources, JS::MutableHandleValueVector out) {
    // Stops at the first source that fails. Values evaluated before it stay in the output, so the
    // caller must test the result before using the vector.
    for (const std::string& src : sources) {
        JS::RootedValue v(cx);
        JS::CompileOptions options(cx);
        JS::SourceText<mozilla::Utf8Unit> text;
        // Borrowed means the engine neither copies nor frees the text. That holds because src
        // refers to the caller's vector, which outlives the evaluation.
        if (!text.init(cx, src.data(), src.size(), JS::SourceOwnership::Borrowed)) return false;
        if (!JS::Evaluate(cx, options, text, &v) || !out.append(v)) return false;
    }
    return true;
}

// One call of checkArgs. The arguments are script sources rather than ready values, so the engine
// itself decides whether a number is held as an int32 or a double.
struct CheckCase {
    const char* name;
    std::vector<const char*> types;
    // True refuses surplus arguments as well as missing ones. False still refuses too few, but
    // lets extra ones through unchecked.
    bool exact;
    std::vector<std::string> args;
    const char* error;  // "" when the arguments fit
};

TEST_F(ScriptUtilsTest, CheckArgsTable) {
    // Positions in the messages count from 0, so a wrong second argument is reported as argument
    // 1. Every numeric mismatch names the actual type "number", even for NaN. The source 3 fails
    // as "double" because the engine keeps it as an int32. Object and function sources stand in
    // parentheses because a bare {} would parse as a block.
    const std::vector<CheckCase> cases = {
        {"exact count too many", {"string", "number"}, true, {"'a'", "1", "2"}, "f: 2 arguments are required, 3 were given."},
        {"too few", {"string", "string"}, false, {"'a'"}, "f: 2 arguments are required, 1 were given."},
        {"extra arguments are not checked", {"string"}, false, {"'a'", "({})"}, ""},
        {"boolean for number", {"string", "number"}, true, {"'a'", "true"}, "f: argument 1 must be of type number, not boolean."},
        {"double refuses an integer", {"double"}, true, {"3"}, "f: argument 0 must be of type double, not number."},
        {"double takes a double", {"double"}, true, {"3.5"}, ""},
        {"number takes both", {"number", "number"}, true, {"3", "3.5"}, ""},
        {"int refuses a double", {"int"}, true, {"3.5"}, "f: argument 0 must be of type int, not number."},
        // Whole numbers the engine keeps as doubles are integers too, within the int32 range.
        {"int takes minus zero", {"int"}, true, {"-0"}, ""},
        {"int takes the int32 ends", {"int", "int"}, true, {"2147483647", "-2147483648"}, ""},
        {"int refuses beyond int32", {"int"}, true, {"2147483648"}, "f: argument 0 must be of type int, not number."},
        {"int refuses NaN", {"int"}, true, {"NaN"}, "f: argument 0 must be of type int, not number."},
        {"int refuses a numeric string", {"int"}, true, {"'3'"}, "f: argument 0 must be of type int, not string."},
        {"boolean", {"boolean"}, true, {"false"}, ""},
        {"string refuses null", {"string"}, true, {"null"}, "f: argument 0 must be of type string, not object."},
        {"class name", {"Redirector"}, true, {"protectObject({})"}, ""},
        {"class name refuses a plain object", {"Redirector"}, true, {"({})"}, "f: argument 0 must be of type Redirector, not object."},
        {"class name refuses a function", {"Redirector"}, true, {"(function() {})"}, "f: argument 0 must be of type Redirector, not function."},
    };
    s_app->onScript([&](JSContext* cx, JS::HandleObject) {
        for (const CheckCase& c : cases) {
            JS::RootedValueVector args(cx);
            // An ASSERT inside the lambda returns from the lambda only, so a source that fails to
            // evaluate skips the remaining rows.
            ASSERT_TRUE(evalArgs(cx, c.args, &args)) << c.name;
            const bool fits = checkArgs(cx, static_cast<unsigned>(args.length()), args.begin(), c.types.data(),
                                        static_cast<int32_t>(c.types.size()), "f", c.exact);
            // The returned flag and the pending exception are checked separately: a refusal
            // without a message fails the test, and so does an acceptance that leaves an exception
            // behind.
            EXPECT_EQ(fits, std::string(c.error).empty()) << c.name;
            EXPECT_EQ(takeError(cx), c.error) << c.name;
        }
    });
}

TEST_F(ScriptUtilsTest, ReportersRaiseTheTableText) {
    s_app->onScript([&](JSContext* cx, JS::HandleObject) {
        JS::RootedString address(cx, JS_NewStringCopyZ(cx, "224.0.0.1"));
        reportInvalidAddressError(cx, address, 30000, nullptr);
        EXPECT_EQ(takeError(cx), "Invalid network address: 224.0.0.1, port: 30000");
        // The percent signs must come out unchanged. An address used as a format string, or
        // scanned again for placeholders, would alter this text.
        JS::RootedString percent(cx, JS_NewStringCopyZ(cx, "10.0.0.%1%s"));
        // Port -1 drops the port clause, while a source address that is not null adds its own.
        reportInvalidAddressError(cx, percent, -1, "1.2.3.4");
        EXPECT_EQ(takeError(cx), "Invalid network address: 10.0.0.%1%s, source address: 1.2.3.4");
        // A null address prints as empty text, so the message ends with the space after the colon.
        reportInvalidAddressError(cx, nullptr, -1, nullptr);
        EXPECT_EQ(takeError(cx), "Invalid network address: ");
        reportCallFailedErrorMessage(cx, "Client.introducePeer()", "Internal Server Error");
        EXPECT_EQ(takeError(cx), "Client.introducePeer() failed: Internal Server Error");
        reportAddressWarning(cx);
        // Only the presence of a message is checked here, so its wording can change without
        // failing the test.
        EXPECT_NE(takeError(cx), "");
    });
}

TEST_F(ScriptUtilsTest, OptionalArguments) {
    s_app->onScript([&](JSContext* cx, JS::HandleObject) {
        JS::RootedValueVector args(cx);
        // Index 0 is an integer, 1 a boolean, 2 a numeric string and 3 a fraction. The calls below
        // refer to these positions.
        ASSERT_TRUE(evalArgs(cx, {"7", "true", "'2.5'", "1.5"}, &args));
        const unsigned n = static_cast<unsigned>(args.length());
        // The starting value -1 occurs in no argument, so it shows whether the helper wrote to the
        // output.
        int32_t i = -1;
        EXPECT_TRUE(getOptionalIntArg(n, args.begin(), 0, i));
        EXPECT_EQ(i, 7);
        i = -1;
        EXPECT_TRUE(getOptionalIntArg(n, args.begin(), 9, i));  // absent: untouched
        EXPECT_EQ(i, -1);
        // An argument that is present with the wrong type gives false, unlike an absent one, which
        // gives true.
        EXPECT_FALSE(getOptionalIntArg(n, args.begin(), 3, i));
        int32_t b = -1;
        EXPECT_TRUE(getOptionalBoolArg(n, args.begin(), 1, b));
        EXPECT_EQ(b, 1);
        // The number 7 is refused rather than taken as true: the boolean helper does not apply
        // script truthiness.
        EXPECT_FALSE(getOptionalBoolArg(n, args.begin(), 0, b));
        double d = 0;
        // The number helper is looser than the two above: it converts the string '2.5' to 2.5.
        EXPECT_TRUE(getOptionalNumberArg(cx, n, args.begin(), 2, d));
        EXPECT_EQ(d, 2.5);
        JS::RootedString source(cx);
        EXPECT_TRUE(getSourceAddressArg(cx, n, args.begin(), &source));
        EXPECT_EQ(jsStringToStdString(cx, source), "2.5");
        // The vector still holds four values, but the count says two. The count alone decides
        // which arguments exist, and here the source address is missing.
        EXPECT_FALSE(getSourceAddressArg(cx, 2, args.begin(), &source));
        // The two bytes C3 A9 become two characters, one for each byte. Decoding them as UTF-8
        // would give a single character and a length of 1.
        JS::RootedValue s(cx, makeJSString(cx, "\xC3\xA9"));
        EXPECT_EQ(JS_GetStringLength(s.toString()), 2u);
    });
}

TEST(ScriptUtilsPaths, ReservedPathNames) {
    struct Case {
        std::vector<std::string> names;
        int32_t code;
    };
    // A name matches as a whole and without regard to case, whether it stands alone, in the middle
    // or last. "__proto" lacks the closing underscores and passes, as does an empty path.
    const std::vector<Case> cases = {
        {{"a", "__proto__", "b"}, kReservedPath},
        {{"a", "__PROTO__", "b"}, kReservedPath},
        {{"__Parent__"}, kReservedPath},
        {{"x", "__count__"}, kReservedPath},
        {{"a", "__proto", "b"}, 0},
        {{}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(checkReservedPath(c.names), c.code) << ::testing::PrintToString(c.names);
}

// The zero-unit check over every kind of string the engine makes: short and long, one- and
// two-byte, ropes and dependent strings; a value that is no string holds none.
TEST_F(ScriptUtilsTest, ZeroUnitsInEveryKindOfString) {
    struct Case {
        const char* source;
        bool holds;
    };
    // The doubled backslashes leave the escape to the script parser; a real zero in the C string
    // would cut the source short. U+0100 has a zero low byte but is no zero unit, so the check
    // must compare whole units. substring(1, 4) yields b, zero, c, whereas substring(3) yields
    // "cd" from a parent that does hold a zero. The object's toString must not be consulted.
    const Case cases[] = {
        {"'plain'", false},
        {"''", false},
        {"'a\\u0000b'", true},
        {"'\\u0000'", true},
        {"'tail\\u0000'", true},
        {"'\\u20ac\\u0000'", true},
        {"'\\u20ac\\u0100'", false},
        {"'x'.repeat(300) + String.fromCharCode(0) + 'y'.repeat(300)", true},
        {"('x'.repeat(300) + 'y'.repeat(300))", false},
        {"('ab\\u0000cd').substring(1, 4)", true},
        {"('ab\\u0000cd').substring(3)", false},
        {"5", false},
        {"({toString: function () { return '\\u0000'; }})", false},
    };
    for (const Case& c : cases) {
        s_app->onScript([&](JSContext* cx, JS::HandleObject) {
            JS::RootedValueVector values(cx);
            ASSERT_TRUE(evalArgs(cx, {c.source}, &values));
            EXPECT_EQ(holdsZeroUnit(cx, values[0]), c.holds) << c.source;
        });
    }
    // The explicit length 3 is needed because building the string from the literal alone would
    // stop at the zero.
    EXPECT_TRUE(holdsZeroByte(std::string("a\0b", 3)));
    EXPECT_FALSE(holdsZeroByte("ab"));
}

TEST_F(ScriptUtilsTest, StringListsAndArrays) {
    struct Case {
        const char* text;
        const char* elements;  // the array's elements as the script sees them
    };
    // An empty part between or before separators becomes a hole that still counts towards the
    // length: "a;;b" gives length 3 with nothing at index 1. A trailing separator adds no element.
    const std::vector<Case> cases = {
        {"a;;b", "a,<hole>,b"},
        {";a", "<hole>,a"},
        {"a;b;", "a,b"},
        {"", ""},
        {"one", "one"},
    };
    for (const Case& c : cases) {
        s_app->onScript([&](JSContext* cx, JS::HandleObject global) {
            JS::RootedObject array(cx, JS::NewArrayObject(cx, 0));
            stringListToArray(cx, c.text, array);
            JS::RootedValue v(cx, JS::ObjectValue(*array));
            ASSERT_TRUE(JS_SetProperty(cx, global, "listed", v));
        });
        // The in operator tells a hole from a stored undefined value, which reading the element
        // alone could not.
        std::string shown = s_app->eval(
            "(function() { var out = []; for (var i = 0; i < listed.length; i++)"
            " out.push(i in listed ? listed[i] : '<hole>'); return out.join(','); })()");
        EXPECT_EQ(shown, c.elements) << c.text;
    }
    s_app->onScript([&](JSContext* cx, JS::HandleObject) {
        JS::RootedObject none(cx);
        stringListToArray(cx, "a", none);  // assertion, nothing stored
    });

    s_app->eval("var ab = ['a', 'b']; var mixed = ['a', 1, 'b']; var wide = ['\\u00e9'];");
    s_app->onScript([&](JSContext* cx, JS::HandleObject global) {
        // Returns a raw pointer, which the caller must root at once. The objects themselves stay
        // alive through the global variables.
        auto array = [&](const char* name) {
            JS::RootedValue v(cx);
            JS_GetProperty(cx, global, name, &v);
            return &v.toObject();
        };
        JS::RootedObject ab(cx, array("ab")), mixed(cx, array("mixed")), wide(cx, array("wide"));
        RZMBString out;
        EXPECT_TRUE(arrayToStringList(cx, ab, out));
        EXPECT_STREQ(out.c_str(), "a;b");
        RZMBString more("x");
        // Output that already has text is extended, with a separator first: "x" becomes "x;a;b".
        EXPECT_TRUE(arrayToStringList(cx, ab, more));
        EXPECT_STREQ(more.c_str(), "x;a;b");
        RZMBString partial;
        // The conversion stops at the number 1 and returns false. The "a" already written stays,
        // and 'b' is never reached.
        EXPECT_FALSE(arrayToStringList(cx, mixed, partial));
        EXPECT_STREQ(partial.c_str(), "a");
        RZMBString utf8;
        // The single character U+00E9 leaves as two UTF-8 bytes, whereas makeJSString above takes
        // in one character per byte.
        EXPECT_TRUE(arrayToStringList(cx, wide, utf8));
        EXPECT_STREQ(utf8.c_str(), "\xC3\xA9");
    });
}

// ---------------------------------------------------------------------------------------------
// Information objects

TEST_F(ScriptUtilsTest, InformationObjects) {
    s_app->onScript([&](JSContext* cx, JS::HandleObject global) {
        RootedSlot full(cx), partial(cx);
        EXPECT_TRUE(newInfoObject(cx, full, "status", "Test.Code", "desc", "more"));
        EXPECT_TRUE(newInfoObject(cx, partial, "error", "Test.Partial", nullptr, nullptr));
        // Fetched and rooted before the slots are released, since slotObject gives null
        // afterwards.
        JS::RootedObject f(cx, slotObject(full)), p(cx, slotObject(partial));
        JS::RootedValue fv(cx, JS::ObjectValue(*f)), pv(cx, JS::ObjectValue(*p));
        // The global property keeps the object reachable after its slot is unrooted, so the evals
        // below can still read it.
        JS_SetProperty(cx, global, "full", fv);
        JS_SetProperty(cx, global, "partial", pv);
        // A null value or a null name is refused and adds nothing, which the key list below
        // confirms by having no "extra".
        EXPECT_FALSE(setStringProperty(cx, f, "extra", nullptr));
        EXPECT_FALSE(setStringProperty(cx, f, nullptr, "x"));
        EXPECT_TRUE(setNumberProperty(cx, f, "size", 2.5));
        unrootInfoObject(full);
        unrootInfoObject(full);  // a second unroot removes nothing
        unrootInfoObject(partial);
        EXPECT_EQ(slotObject(full), nullptr);
    });
    // Object.keys lists these keys in the order they were added, so the order of creation is
    // checked too.
    EXPECT_EQ(s_app->eval("Object.keys(full).map(function(k) { return k + '=' + full[k]; }).join(',')"),
              "level=status,code=Test.Code,description=desc,details=more,size=2.5");
    // A null description still creates the property, with empty text, while null details create no
    // property at all.
    EXPECT_EQ(s_app->eval("Object.keys(partial).map(function(k) { return k + '=' + partial[k]; }).join(',')"),
              "level=error,code=Test.Partial,description=");
}

TEST_F(ScriptUtilsTest, RequestIdTable) {
    struct Case {
        int32_t value;
        const char* shown;
    };
    // Values from -1073741823 to 1073741823 are stored as requestID. One step beyond either end,
    // the value goes under request instead.
    const std::vector<Case> cases = {
        {1073741823, "requestID:1073741823"},
        {-1073741823, "requestID:-1073741823"},
        {0, "requestID:0"},
        {1073741824, "request:1073741824"},
        {-1073741824, "request:-1073741824"},
    };
    for (const Case& c : cases) {
        s_app->onScript([&](JSContext* cx, JS::HandleObject global) {
            JS::RootedObject obj(cx, JS_NewPlainObject(cx));
            // The name passed here shows up in none of the expected key lists.
            EXPECT_TRUE(setRequestId(cx, obj, "ignored", c.value));
            JS::RootedValue id(cx);
            ASSERT_TRUE(JS_GetProperty(cx, obj, "requestID", &id));
            // Reading a missing property succeeds and gives undefined, which is what the two
            // values beyond the range produce.
            if (!id.isUndefined()) {
                // An int32 and a double of equal value print the same text, so the eval below
                // could not tell them apart.
                EXPECT_TRUE(id.isInt32()) << c.value;
            }
            JS::RootedValue v(cx, JS::ObjectValue(*obj));
            JS_SetProperty(cx, global, "req", v);
        });
        EXPECT_EQ(s_app->eval("Object.keys(req).map(function(k) { return k + ':' + req[k]; }).join(',')"), c.shown)
            << c.value;
    }
}

}  // namespace
