// The properties of `application`, application.config read live from the configuration, and
// onAppStop's answer.
#include <gtest/gtest.h>

#include <string>

#include "bindings/Application.h"
#include "RZConfig.h"
#include "ScriptAppHarness.h"

namespace {

// The children of config come in three kinds: leaves with text (greeting, limit), a leaf without
// text (empty) and an element that holds another element (group). The tests expect only the first
// kind among the object's names, so adding or changing a child here shifts the key lists expected
// by the three tests that load this text.
const char* kConfig =
    "<ScriptEngine><ApplicationObject><config>"
    "<greeting>hello</greeting><limit>42</limit><empty></empty><group><inner>x</inner></group>"
    "</config></ApplicationObject></ScriptEngine>";

// The rows share one application and run in order, so an assignment made by one row is still in
// force for the next. Moving the allowDebug rows changes their expected values.
TEST(AppProps, NamesAndFlags) {
    zeltest::ScriptApp app;
    struct Case {
        const char* expression;
        const char* value;
    };
    // Assigning to name or hostname is dropped without an exception, in strict code too: a throw
    // there would end the function before its return. allowDebug takes only booleans: 'yes' leaves
    // it false, while true and then false are stored.
    const Case cases[] = {
        {"application.name", "app"},
        {"application.server", "zelhost"},
        {"application.hostname", "localhost"},
        {"application.signed", "false"},
        {"application.name = 'other'; application.name", "app"},
        {"(function() { 'use strict'; application.hostname = 'h'; return application.hostname; })()", "localhost"},
        {"application.name === application.name", "true"},
        {"application.allowDebug", "false"},
        {"application.allowDebug = 'yes'; application.allowDebug", "false"},
        {"application.allowDebug = true; application.allowDebug", "true"},
        {"application.allowDebug = false; application.allowDebug", "false"},
        {"application.clients === application.clients", "true"},
        {"typeof application.config", "object"},
    };
    for (const Case& k : cases) EXPECT_EQ(app.eval(k.expression), k.value) << k.expression;
    EXPECT_TRUE(app.coreLogged("appctxt.setAllowDebug true"));
    // Two lines, one for true and one for false. The assignment of 'yes' must not reach the core,
    // or there would be a third.
    EXPECT_EQ(app.coreLines("appctxt.setAllowDebug").size(), 2u);
}

TEST(AppProps, ConfigIsReadLiveFromTheConfiguration) {
    zeltest::ScriptApp app("var x = 0;", "", kConfig);
    struct Case {
        const char* expression;
        const char* value;
    };
    // Reading and listing differ: empty reads as "" but is not a key, while group, which has a
    // child element, is neither listed nor readable and gives undefined. Texts stay strings, so
    // limit is "42" and not a number. Assigning, adding and deleting raise nothing and change
    // nothing, which is why greeting still reads "hello" in the last row.
    const Case cases[] = {
        {"Object.keys(application.config).join()", "greeting,limit"},
        {"application.config.greeting", "hello"},
        {"typeof application.config.limit + ' ' + application.config.limit", "string 42"},
        {"application.config.empty", ""},
        {"application.config.group", "undefined"},
        {"application.config.missing", "undefined"},
        {"application.config.greeting = 'changed'; application.config.greeting", "hello"},
        {"application.config.other = 1; application.config.other", "undefined"},
        {"delete application.config.greeting; application.config.greeting", "hello"},
    };
    for (const Case& k : cases) EXPECT_EQ(app.eval(k.expression), k.value) << k.expression;

    // A new configuration: changed texts read at once; a leaf that became empty leaves the names.
    app.onScript([&](JSContext*, JS::HandleObject) {
        // The application keeps running across this call, so the evals below can see the new texts
        // only if the object looks them up on access instead of holding a copy.
        app.vm().configure(RZConfig::processString(
            RZString(u"<ScriptEngine><ApplicationObject><config><greeting>bye</greeting><limit></limit>"
                     u"<added>1</added></config></ApplicationObject></ScriptEngine>")));
    });
    EXPECT_EQ(app.eval("application.config.greeting"), "bye");
    EXPECT_EQ(app.eval("Object.keys(application.config).join()"), "greeting,added");
    // The limit element still exists, so it reads as "" and not as undefined, although it has just
    // dropped out of the keys.
    EXPECT_EQ(app.eval("application.config.limit"), "");

    // Without ApplicationObject nothing is left.
    app.onScript([&](JSContext*, JS::HandleObject) {
        app.vm().configure(RZConfig::processString(RZString(u"<ScriptEngine></ScriptEngine>")));
    });
    EXPECT_EQ(app.eval("Object.keys(application.config).length"), "0");
    EXPECT_EQ(app.eval("application.config.greeting"), "undefined");
}

TEST(AppProps, ConfigArrivingLaterFillsTheObject) {
    // No configuration is passed here, and the script keeps its reference before one arrives. The
    // later checks use that same reference, so the object must exist while empty and fill in
    // place; replacing it with a new one would leave cfg stale.
    zeltest::ScriptApp app("var cfg = application.config;");
    EXPECT_EQ(app.eval("Object.keys(cfg).length + ' ' + cfg.greeting"), "0 undefined");
    app.onScript([&](JSContext*, JS::HandleObject) { app.vm().configure(RZConfig::processString(RZString(kConfig))); });
    struct Case {
        const char* expression;
        const char* value;
    };
    // Object.keys, JSON.stringify, the in operator and for-in must agree on the names. The element
    // without text is therefore absent from each of them, although reading it directly gives "".
    const Case cases[] = {
        {"cfg === application.config", "true"},
        {"Object.keys(cfg).join()", "greeting,limit"},
        {"JSON.stringify(cfg)", "{\"greeting\":\"hello\",\"limit\":\"42\"}"},
        {"'greeting' in cfg", "true"},
        {"'empty' in cfg", "false"},
        {"var seen = []; for (var k in cfg) seen.push(k + '=' + cfg[k]); seen.join()", "greeting=hello,limit=42"},
    };
    for (const Case& k : cases) EXPECT_EQ(app.eval(k.expression), k.value) << k.expression;
    // ApplicationObject without a config element: nothing is left either.
    app.onScript([&](JSContext*, JS::HandleObject) {
        app.vm().configure(RZConfig::processString(
            RZString(u"<ScriptEngine><ApplicationObject><other>1</other></ApplicationObject></ScriptEngine>")));
    });
    EXPECT_EQ(app.eval("Object.keys(cfg).length + ' ' + cfg.greeting"), "0 undefined");
}

TEST(AppProps, ConfigStaysLiveWhateverTheScriptDoesToIt) {
    zeltest::ScriptApp app("var cfg = application.config;", "", kConfig);
    // Object.preventExtensions, freeze and seal throw when the object refuses, while
    // Reflect.preventExtensions reports the same refusal as false. Replacing the prototype or
    // redefining limit raises nothing, yet limit still reads 42. The rows share one cfg, so the
    // last one reads greeting after all these attempts.
    struct Case {
        const char* expression;
        const char* value;
    };
    // It cannot be closed: its names follow the configuration.
    const Case cases[] = {
        {"try { Object.preventExtensions(cfg); 'closed'; } catch (e) { 'refused'; }", "refused"},
        {"try { Object.freeze(cfg); 'closed'; } catch (e) { 'refused'; }", "refused"},
        {"try { Object.seal(cfg); 'closed'; } catch (e) { 'refused'; }", "refused"},
        {"Object.isExtensible(cfg) + ' ' + Object.isFrozen(cfg)", "true false"},
        {"Reflect.preventExtensions(cfg)", "false"},
        {"Object.setPrototypeOf(cfg, null); cfg.limit", "42"},
        {"Object.defineProperty(cfg, 'limit', {value: 'x'}); cfg.limit", "42"},
        {"cfg.greeting", "hello"},
    };
    for (const Case& k : cases) EXPECT_EQ(app.eval(k.expression), k.value) << k.expression;
    app.onScript([&](JSContext*, JS::HandleObject) {
        app.vm().configure(RZConfig::processString(
            RZString(u"<ScriptEngine><ApplicationObject><config><greeting>bye</greeting><added>1</added>"
                     u"<limit></limit></config></ApplicationObject></ScriptEngine>")));
    });
    // The expected text ends in a blank because limit is now an empty string; an undefined value
    // would print as "undefined".
    EXPECT_EQ(app.eval("cfg.greeting + ' ' + cfg.added + ' ' + cfg.limit"), "bye 1 ");
    EXPECT_EQ(app.eval("Object.keys(cfg).join()"), "greeting,added");
    app.onScript([&](JSContext*, JS::HandleObject) {
        app.vm().configure(RZConfig::processString(RZString(u"<ScriptEngine></ScriptEngine>")));
    });
    EXPECT_EQ(app.eval("cfg.greeting + ' ' + Object.keys(cfg).length"), "undefined 0");
}

TEST(AppProps, OnAppStopAnswers) {
    struct Case {
        const char* handler;
        bool allowed;
    };
    // Only false and a number equal to zero refuse the stop. NaN, undefined, strings, a throwing
    // handler and a handler that is not a function all allow it. The last row returns 0 only when
    // level, code and description all match, so its refusal proves the content of the info object.
    const Case cases[] = {
        {"", true},  // the default handler
        {"application.onAppStop = function(i) { return false; };", false},
        {"application.onAppStop = function(i) { return 0; };", false},
        {"application.onAppStop = function(i) { return 2; };", true},
        // Whatever form the engine keeps a number in: a zero is a zero.
        {"application.onAppStop = function(i) { return parseFloat('0.0'); };", false},
        {"application.onAppStop = function(i) { return -0; };", false},
        {"application.onAppStop = function(i) { return parseFloat('3.0'); };", true},
        {"application.onAppStop = function(i) { return 0.5; };", true},
        {"application.onAppStop = function(i) { return NaN; };", true},
        {"application.onAppStop = function(i) { return true; };", true},
        {"application.onAppStop = function(i) { return 'no'; };", true},
        {"application.onAppStop = function(i) {};", true},
        {"application.onAppStop = function(i) { throw 1; };", true},
        {"application.onAppStop = 5;", true},
        {"application.onAppStop = function(i) { return i.level == 'status' && i.code == 'Application.GC' && "
         "i.description === '' ? 0 : 1; };",
         false},
    };
    // Each handler is part of the main script of a new application, so no handler is left over
    // from the row before.
    for (const Case& k : cases) {
        zeltest::ScriptApp app(std::string("var x = 0;") + k.handler);
        // Starting from false makes the rows that expect true fail if the callback never runs.
        bool allowed = false;
        app.onScript([&](JSContext*, JS::HandleObject) { allowed = app.vm().getAppHook()->callAppStop("Application.GC"); });
        EXPECT_EQ(allowed, k.allowed) << k.handler;
    }
}

}  // namespace
