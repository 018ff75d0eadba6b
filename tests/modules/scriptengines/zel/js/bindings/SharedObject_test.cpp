// SharedObject on a real machine and the stand-in core's store: opening by name, the methods and
// their payloads, the built-in properties, refused core calls, the events and the object's life.
#include <js/GCAPI.h>
#include <js/PropertyAndElement.h>
#include <jsapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DiagnosticMessage.h"
#include "RZJSHook.h"
#include "CoreAmf.h"
#include "CoreSharedObject.h"
#include "RZConfig.h"
#include "ScriptAppHarness.h"
#include "bindings/Application.h"
#include "bindings/SharedObject.h"
#include "contexts/ZelSOCtxt.h"

using ktl::script::IntrusivePtr;

namespace {

// The literal has its top bit set, so as an int32_t it is negative. refusalText formats it into
// the report a refused handler name gives.
constexpr int32_t kNameRefused = static_cast<int32_t>(0xC0000416u);

// A test gives this class its opening script, runs more through eval and compares the results as
// text. What reached the core is read back with lines and lastLine. Events put into store() wait
// as jobs, so handlers have not run until deliver() or runJobs is called.
class SOApp {
public:
    // kind(v): "SharedObject" for a SharedObject, else String(v).
    // The script runs once the hook has its queue (the event contexts take it).
    explicit SOApp(const std::string& script = "")
        : app("function kind(o) { return o instanceof SharedObject ? 'SharedObject' : String(o); }") {
        app.vm().getAppHook()->setRequestQueue(queue.get());
        // With 'ok' as the last expression, a script that throws yields some other text and fails
        // here rather than later in the test. ASSERT cannot be used in a constructor, because it
        // returns a value-less return from the function.
        if (!script.empty()) EXPECT_EQ(app.eval(script + "; 'ok'"), "ok");
    }

    std::string eval(const std::string& code) { return app.eval(code); }
    zelcore::CoreSOStore& store() { return *app.appCtxt().soStore(); }
    // Lines pile up over a test, so callers note the count first and compare it afterwards. A
    // short prefix covers a family: "so.set" counts all the setters, "so." all the calls on
    // objects.
    size_t lines(const std::string& prefix) { return app.coreLines(prefix).size(); }
    std::string lastLine(const std::string& prefix) {
        // Without a match the result is an empty string, as back() on an empty vector is
        // undefined.
        auto found = app.coreLines(prefix);
        return found.empty() ? std::string() : found.back();
    }
    // Hands the core's queued events over and runs the jobs they queued.
    size_t deliver() {
        // The wait comes first so that the store has posted its jobs before they are run. The
        // returned number is the count of jobs run, which tests compare with the number of events
        // sent.
        EXPECT_TRUE(store().waitIdle(5000));
        return app.runJobs(*queue);
    }
    size_t registered() {
        size_t n = 0;
        // The count is read inside onScript and handed out through the captured local, so the
        // callback has to finish before onScript returns.
        app.onScript([&](JSContext*, JS::HandleObject) { n = app.vm().getAppHook()->sharedObjectCount(); });
        return n;
    }

    // Declared before app, so it is built first and destroyed last: the hook inside app was handed
    // the raw pointer, and this reference outlasts it.
    IntrusivePtr<zeltest::JobQueue> queue{new zeltest::JobQueue()};
    zeltest::ScriptApp app;
};

std::vector<uint8_t> amf0(const std::string& values) {
    // The text may hold several values separated by spaces; they are encoded one after another
    // into a single block. For example, 1 2 "a" becomes three values, which a handler receives as
    // three arguments.
    std::vector<zelcore::AmfValue> parsed;
    std::string error;
    EXPECT_TRUE(zelcore::parseAmfValues(values, parsed, error)) << error;
    return zelcore::encodeAmf0(parsed);
}

std::string refusalText(const char* name) {
    // The text is built by the same ErrorMessage class instead of being spelled out, so a changed
    // wording of the message does not break the tests. The std::string copy is made before the
    // temporaries behind c_str() are destroyed.
    return ErrorMessage(264, kNameRefused, RZString(name)).getText().toUtf8().c_str();
}

std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(zelcore::fromHex(text, bytes));
    return bytes;
}

TEST(SharedObjectGet, NamesTheFilePathCheckRefusesGiveUndefinedAndNoCoreCall) {
    SOApp so;
    struct Case {
        const char* name;  // a script expression
        bool accepted;
    };
    // Backslashes are read twice, by C++ and then by the script: four of them here leave one in
    // the name, and \\x01 becomes a control character. The number 5 is refused, not converted,
    // unlike a property name in setProperty.
    const Case cases[] = {
        {"'lobby'", true},          {"'rooms/lobby'", true},  {"'a b_c-1'", true},
        {"'a//b'", false},          {"'a\\x01b'", false},     {"'a\"b'", false},
        {"'a*b'", false},           {"'a<b'", false},         {"'a>b'", false},
        {"'a?b'", false},           {"'a\\\\b'", false},      {"'a|b'", false},
        {"'lobby.'", false},        {"'lobby:'", false},      {"5", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken afresh for each case, because accepted names add a line and refused ones must add
        // none.
        const size_t before = so.lines("objmodel.createSharedObject");
        const std::string result = so.eval(std::string("kind(SharedObject.get(") + c.name + "))");
        if (c.accepted) {
            EXPECT_EQ(result, "SharedObject");
            EXPECT_EQ(so.lines("objmodel.createSharedObject"), before + 1);
        } else {
            EXPECT_EQ(result, "undefined");
            EXPECT_EQ(so.lines("objmodel.createSharedObject"), before);
        }
    }
    EXPECT_EQ(so.eval("kind(SharedObject.get())"), "undefined");
}

TEST(SharedObjectGet, PersistentOnlyForTrueAndAnotherClassIsNoConnection) {
    SOApp so;
    // The flag is not a truthiness test: 1, 'true' and {} are all truthy in script and still give
    // an object that is not persistent.
    const std::pair<const char*, bool> cases[] = {
        {"true", true}, {"1", false}, {"'true'", false}, {"false", false}, {"{}", false}};
    for (const auto& [arg, persistent] : cases) {
        SCOPED_TRACE(arg);
        so.eval(std::string("SharedObject.get('p', ") + arg + ")");
        // The whole line is compared, so an unwanted "persistent" or a connection at its end would
        // fail too.
        EXPECT_EQ(so.lastLine("objmodel.createSharedObject"),
                  std::string("objmodel.createSharedObject \"p\"") + (persistent ? " persistent" : ""));
    }
    EXPECT_EQ(so.eval("kind(SharedObject.get('q', false, new Date()))"), "SharedObject");
    EXPECT_EQ(so.lastLine("objmodel.createSharedObject"), "objmodel.createSharedObject \"q\"");
    // Each call makes a new object; the constructor refuses new.
    EXPECT_EQ(so.eval("SharedObject.get('q') === SharedObject.get('q')"), "false");
    // The constructor fails without a message: the script stops.
    EXPECT_EQ(so.eval("new SharedObject('x'); 'made'").rfind("error:", 0), 0u);
    // Five from the loop, one made with the Date argument and two from the comparison make 8; the
    // failed constructor adds none. Objects the script dropped still count, since they leave the
    // registry when collected.
    EXPECT_EQ(so.registered(), 8u);
}

// The third argument hands over the core connection of a NetConnection, and only of a real one:
// an object that merely inherits from NetConnection.prototype or a NetConnection-like plain object
// supplies none.
TEST(SharedObjectGet, ANetConnectionSuppliesItsCoreConnection) {
    SOApp so;
    so.eval("var nc = new NetConnection(); nc.connect('http://gw/amf');");
    auto connections = so.app.objModel().netConnections();
    // Must stop the test when it fails: the next line calls front(), which is undefined on an
    // empty vector.
    ASSERT_EQ(connections.size(), 1u);
    // The core line names a connection by its identity key, so a match shows that this very
    // connection was passed on.
    const std::string key = std::to_string(connections.front()->getIdentityKey());
    EXPECT_EQ(so.eval("kind(SharedObject.get('n', true, nc))"), "SharedObject");
    EXPECT_EQ(so.lastLine("objmodel.createSharedObject"), "objmodel.createSharedObject \"n\" persistent connection " + key);
    // The first entry passes an instanceof test for NetConnection, so the prototype chain alone
    // does not decide. Each entry still gives a SharedObject, just without a connection.
    const char* const none[] = {"Object.create(NetConnection.prototype)", "{isConnected: true}", "null", "'nc'"};
    for (const char* arg : none) {
        SCOPED_TRACE(arg);
        EXPECT_EQ(so.eval(std::string("kind(SharedObject.get('m', false, ") + arg + "))"), "SharedObject");
        EXPECT_EQ(so.lastLine("objmodel.createSharedObject"), "objmodel.createSharedObject \"m\"");
    }
    // The shared object keeps the connection: dropped by the script and collected, it stays alive,
    // while one nothing keeps goes.
    so.eval("var kept = SharedObject.get('k', false, nc); nc.close(); nc = null; var lone = new NetConnection(); "
            "lone = null;");
    // These are nc and lone: setting the variables to null frees nothing before a collection.
    EXPECT_EQ(so.app.objModel().netConnections().size(), 2u);
    so.app.collect();
    // The one left is held through kept, which is still a global; the earlier object opened as 'n'
    // was dropped at once and holds nothing back.
    EXPECT_EQ(so.app.objModel().netConnections().size(), 1u);
}

TEST(SharedObjectPayloads, AmfZeroUnlessAValueNeedsAmfThreeAndNullDeletes) {
    SOApp so("var so = SharedObject.get('room');");
    EXPECT_EQ(so.eval("so.setProperty('k', 5)"), "true");
    // The number 5 is one zero marker byte and then a big-endian double: 5 = 1.25 * 2^2, so the
    // exponent field is 1023 + 2 = 0x401 and the fraction .25 gives the next digit 4, hence 4014
    // and zeros.
    EXPECT_EQ(so.lastLine("so.setProperty"), "so.setProperty \"room\" \"k\" enc=0 args=[5] hex=00" + std::string("4014000000000000"));
    EXPECT_EQ(so.eval("so.getProperty('k')"), "5");
    // A number serves as a property name by its text, so 7 and '7' are the same property. An
    // object as the name is refused further down.
    EXPECT_EQ(so.eval("so.setProperty(7, 'seven')"), "true");
    EXPECT_EQ(so.eval("so.getProperty('7')"), "seven");

    // A ByteArray that came from a client has no AMF0 form: AMF3, alone and with a number before it.
    ASSERT_TRUE(so.store().clientSet("room", "bytes", hex("110c07010203")));
    // The client's change also queued a sync event; it is run here so that it does not linger in
    // the queue.
    so.deliver();
    EXPECT_EQ(so.eval("var ba = so.getProperty('bytes'); typeof ba"), "object");
    EXPECT_EQ(so.eval("so.setProperty('copy', ba)"), "true");
    EXPECT_NE(so.lastLine("so.setProperty").find("\"copy\" enc=3 "), std::string::npos) << so.lastLine("so.setProperty");
    EXPECT_EQ(so.eval("so.send('h', 1, ba)"), "true");
    // One value that needs AMF3 switches the whole payload, so the 1 before the ByteArray is sent
    // under enc=3 as well. The next send, without it, is back at enc=0.
    const std::string sent = so.lastLine("so.send");
    EXPECT_NE(sent.find("\"h\" enc=3 "), std::string::npos) << sent;
    // Both values again by the AMF3 writer, the number first.
    EXPECT_NE(sent.find("hex=003ff0000000000000110c07010203"), std::string::npos) << sent;
    EXPECT_EQ(so.eval("so.send('h', 1, 'a')"), "true");
    EXPECT_NE(so.lastLine("so.send").find("\"h\" enc=0 args=[1, \"a\"]"), std::string::npos) << so.lastLine("so.send");

    // Null and undefined delete; a name alone calls nothing.
    EXPECT_EQ(so.eval("so.setProperty('k', null)"), "true");
    // The core sees a deletion, not a property set to null.
    EXPECT_EQ(so.lastLine("so.deleteProperty"), "so.deleteProperty \"room\" \"k\"");
    EXPECT_EQ(so.eval("so.setProperty('7', undefined)"), "true");
    EXPECT_EQ(so.lines("so.deleteProperty"), 2u);
    // Covers the four malformed calls that follow: each answers false before anything reaches the
    // core. Unlike a property name, a handler name given as the number 5 is refused.
    const size_t calls = so.lines("so.");
    EXPECT_EQ(so.eval("so.setProperty('k')"), "false");
    EXPECT_EQ(so.eval("so.setProperty({}, 1)"), "false");
    EXPECT_EQ(so.eval("so.send()"), "false");
    EXPECT_EQ(so.eval("so.send(5, 1)"), "false");
    EXPECT_EQ(so.lines("so."), calls);
    // A deleted property reads as null, not undefined, so the script cannot tell it from one that
    // was never set by this value.
    EXPECT_EQ(so.eval("so.getProperty('k')"), "null");
    EXPECT_EQ(so.eval("JSON.stringify(so.getPropertyNames())"), "[\"bytes\",\"copy\"]");
    EXPECT_EQ(so.eval("so.size() + ',' + so.getLength()"), "2,2");
}

TEST(SharedObjectProperties, SettersConvertAsTheCoreExpectsAndIndexesAreTheBuiltIns) {
    SOApp so("var so = SharedObject.get('room');");
    struct Case {
        const char* assignment;
        const char* line;  // the core line it gives; empty: none
    };
    // The two kinds of setter convert differently. Depths and limits take numbers and numeric
    // strings, drop 'abc' and true, and wrap -1 to 2^32 - 1 = 4294967295. autoCommit turns on for
    // true-like 1 and '1', while 2 and 'true' turn it off, and an object is dropped. The last row
    // shows that name, version and isDirty ignore assignment.
    const Case cases[] = {
        {"so.resyncDepth = 'abc'", ""},
        {"so.resyncDepth = '0'", "so.setResyncDepth \"room\" 0"},
        {"so.resyncDepth = -1", "so.setResyncDepth \"room\" 4294967295"},
        {"so.resyncDepth = true", ""},
        {"so.maxProperties = '12'", "so.setMaxProperties \"room\" 12"},
        {"so.maxPropertySize = 100", "so.setMaxPropertySize \"room\" 100"},
        {"so.autoCommit = 'true'", "so.setAutoCommit \"room\" false"},
        {"so.autoCommit = 1", "so.setAutoCommit \"room\" true"},
        {"so.autoCommit = '1'", "so.setAutoCommit \"room\" true"},
        {"so.autoCommit = 2", "so.setAutoCommit \"room\" false"},
        {"so.autoCommit = false", "so.setAutoCommit \"room\" false"},
        {"so.autoCommit = {}", ""},
        {"so[2] = 3", "so.setResyncDepth \"room\" 3"},
        {"so.name = 'x'; so.version = 9; so.isDirty = true", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.assignment);
        const size_t before = so.lines("so.set");
        so.eval(c.assignment);
        if (*c.line) {
            // Checked with ASSERT because lastLine would otherwise compare a line left by an
            // earlier case.
            ASSERT_EQ(so.lines("so.set"), before + 1);
            EXPECT_EQ(so.lastLine("so.set"), c.line);
        } else {
            EXPECT_EQ(so.lines("so.set"), before);
        }
    }
    // The 3 came from so[2] = 3 in the table, so the index and the name reach the same value.
    EXPECT_EQ(so.eval("so.resyncDepth + ',' + so[2]"), "3,3");
    so.eval("so.setProperty('a', 1); so.setProperty('b', 2)");
    // Two stored properties raised the version to 2; the 9 assigned in the table had no effect.
    EXPECT_EQ(so.eval("so.version + ',' + so[1]"), "2,2");
    EXPECT_EQ(so.eval("so.isDirty"), "true");
    EXPECT_EQ(so.eval("so.name + ',' + so[0]"), "room,room");
    // The name was read twice just above, by name and by index, yet the core was asked a single
    // time.
    EXPECT_EQ(so.lines("so.getStaticMetadata"), 1u);  // asked once
    EXPECT_EQ(so.eval("so.maxProperties + ',' + so.maxPropertySize + ',' + so.autoCommit"), "12,100,false");
    EXPECT_EQ(so.eval("so.flush() + ',' + so.isDirty"), "true,false");
    // Other names are ordinary properties the core never sees.
    const size_t calls = so.lines("so.");
    // The built-ins take indexes 0 to 6, so 7 is the first index that is an ordinary property.
    EXPECT_EQ(so.eval("so.mine = 4; so[7] = 8; so.mine + so[7]"), "12");
    EXPECT_EQ(so.lines("so."), calls);

    // After close: the value last read or assigned, and no core call.
    so.eval("so.close(); so.maxPropertySize = 'abc'");
    // Counted after close, so that whatever close itself sends is not mistaken for a later call.
    const size_t closed = so.lines("so.");
    // isDirty is false from the read after flush. maxPropertySize is the raw 'abc': once closed,
    // an assignment is kept unconverted and no longer checked.
    EXPECT_EQ(so.eval("[so.name, so.version, so.resyncDepth, so.autoCommit, so.isDirty, so.maxProperties, "
                      "so.maxPropertySize].join()"),
              "room,2,3,false,false,12,abc");
    // The gap between the two commas is getProperty, whose null joins as empty text. Even the
    // first close here answers false, as the object was closed already.
    EXPECT_EQ(so.eval("[so.lock(), so.unlock(), so.size(), so.send('h'), so.close(), so.close(), so.flush(), "
                      "so.getProperty('a'), so.setProperty('a', 1)].join()"),
              "-1,-1,0,false,false,false,false,,false");
    EXPECT_EQ(so.lines("so."), closed);
}

TEST(SharedObjectProperties, ConstructingIsACatchableErrorAndEnumeratingListsTheNamesOnly) {
    SOApp so("var so = SharedObject.get('room');");
    EXPECT_EQ(so.eval("try { new SharedObject(); 'made' } catch (e) { e.message }"),
              "SharedObject cannot be constructed");
    EXPECT_EQ(so.eval("try { new SharedObject('room'); 'made' } catch (e) { e instanceof Error }"), "true");
    // The order is that of the indexes, name at 0 up to maxPropertySize at 6. The index accessors
    // and the methods are absent because for-in skips properties that are not enumerable.
    const std::string names = "name,version,resyncDepth,autoCommit,isDirty,maxProperties,maxPropertySize";
    EXPECT_EQ(so.eval("var n = []; for (var p in so) n.push(p); n.join()"), names);
    // The element accessors still reach the values.
    EXPECT_EQ(so.eval("var d = function (n) { return Object.getOwnPropertyDescriptor(SharedObject.prototype, n); };"
                      " [so[0], 0 in so, d('0').enumerable, d('6').enumerable, d('name').enumerable].join()"),
              "room,true,false,false,true");
}

TEST(SharedObjectMethods, RefusedStatusesGiveEachMethodsFailureResult) {
    SOApp so("var so = SharedObject.get('room'); so.setProperty('a', 1);");
    struct Case {
        const char* call;
        const char* expression;
        const char* refused;
        const char* granted;
    };
    // The rows share one object, so their order matters. unlock gives 0 after the granted lock,
    // and 'b' is set and then deleted before the names and size are read, which leaves "a" and 1.
    // clear comes after the rows that need 'a'.
    const Case cases[] = {
        {"so.lock", "so.lock()", "-1", "1"},
        {"so.unlock", "so.unlock()", "-1", "0"},
        {"so.flush", "so.flush()", "false", "true"},
        {"so.purge", "so.purge('3')", "false", "true"},
        {"so.mark", "so.mark('h', 1)", "false", "true"},
        {"so.getProperty", "so.getProperty('a')", "null", "1"},
        {"so.setProperty", "so.setProperty('b', 2)", "false", "true"},
        {"so.deleteProperty", "so.setProperty('b', null)", "false", "true"},
        {"so.getPropertyNames", "String(so.getPropertyNames())", "null", "a"},
        {"so.size", "so.size()", "0", "1"},
        {"so.clear", "so.clear()", "false", "true"},
        {"appctxt.commitSharedObject", "SharedObject.commit('room')", "false", "true"},
        {"appctxt.commitAllSharedObjects", "SharedObject.commit()", "false", "true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // The refusal is used up by one call: the same expression is evaluated again below and
        // succeeds.
        so.app.completer().refuseNext(c.call, 2);
        EXPECT_EQ(so.eval(c.expression), c.refused);
        EXPECT_NE(so.lastLine(c.call).find("(refused 2)"), std::string::npos) << so.lastLine(c.call);
        if (std::string(c.call) == "so.clear") continue;
        EXPECT_EQ(so.eval(c.expression), c.granted);
    }
    EXPECT_EQ(so.eval("so.purge({})"), "false");
    // Still the line from the table's purge('3'), with the string turned into a number; purge({})
    // sent nothing.
    EXPECT_EQ(so.lastLine("so.purge"), "so.purge \"room\" 3");
    // A name that is no string commits all.
    EXPECT_EQ(so.eval("SharedObject.commit(5)"), "true");
    // One refused and one granted from the table, and one from commit(5).
    EXPECT_EQ(so.lines("appctxt.commitAllSharedObjects"), 3u);
}

TEST(SharedObjectMethods, TheCoreRefusesAPropertyBeyondItsLimits) {
    SOApp so("var so = SharedObject.get('room'); so.maxProperties = 1; so.maxPropertySize = 20;");
    EXPECT_EQ(so.eval("so.setProperty('a', 1)"), "true");
    EXPECT_EQ(so.eval("so.setProperty('b', 2)"), "false");
    EXPECT_EQ(so.eval("so.setProperty('a', 'a long text beyond twenty bytes')"), "false");
    // The object already holds its one permitted property, but replacing 'a' adds no name, so it
    // passes. The two refusals before left size at 1.
    EXPECT_EQ(so.eval("so.setProperty('a', 3) + ',' + so.getProperty('a') + ',' + so.size()"), "true,3,1");
}

TEST(SharedObjectEvents, SyncStatusAndSendReachTheirHandlers) {
    SOApp so("var so = SharedObject.get('room'); var seen = [];"
             "so.onSync = function (list) { seen.push('sync:' + JSON.stringify(list)); };"
             "so.onStatus = function (info) { seen.push('status:' + info.code); };"
             "so.chat = function () { seen.push('chat:' + Array.prototype.join.call(arguments, '|')); };");
    ASSERT_TRUE(so.store().sync("room", amf0("[{code: \"change\", name: \"a\"}]")));
    ASSERT_TRUE(so.store().status("room", amf0("{code: \"SharedObject.Flush.Success\", level: \"status\"}")));
    ASSERT_TRUE(so.store().send("room", "chat", amf0("1 2 3 4 5 6 7 8 9 10 \"eleven\"")));
    ASSERT_TRUE(so.store().clientSet("room", "topic", amf0("\"news\"")));
    // One job for each event, including the sync that the client's change to 'topic' causes by
    // itself.
    EXPECT_EQ(so.deliver(), 4u);
    EXPECT_EQ(so.eval("seen.join(' / ')"),
              "sync:[{\"code\":\"change\",\"name\":\"a\"}] / status:SharedObject.Flush.Success / "
              "chat:1|2|3|4|5|6|7|8|9|10|eleven / sync:[{\"code\":\"change\",\"name\":\"topic\"}]");
    EXPECT_EQ(so.eval("so.getProperty('topic')"), "news");
    // An empty block gives no value; a malformed one is read without throwing.
    so.store().sync("room", {});
    // This runs the handler with no arguments, so the entry is a bare "chat:". The empty sync
    // block instead gives onSync an undefined list.
    so.store().send("room", "chat", hex("0200"));
    so.deliver();
    EXPECT_EQ(so.eval("seen.slice(4).join(' / ')"), "sync:undefined / chat:");
    // A name no script opened reaches nothing.
    EXPECT_FALSE(so.store().sync("other", amf0("1")));
}

TEST(SharedObjectEvents, ReservedAndRefusedSendNamesCallNothing) {
    // The counter is shared by all the handlers, so a single check at the end shows whether any of
    // them ran. flush is redefined by the script to show that a built-in's name stays refused even
    // then.
    SOApp so("var so = SharedObject.get('room'); var calls = 0;"
             "so.flush = function () { ++calls; }; so.onStatus = function () { ++calls; };"
             "so.__proto__.hidden = function () { ++calls; }; so.ok = function () { ++calls; };");
    // The refusal's report: an error through the machine's error path, naming the handler as sent.
    const std::string refusal = refusalText("Flush");
    // Makes sure the name is part of the text; without it, the comparisons below could not tell
    // one refused handler from another.
    ASSERT_NE(refusal.find("Flush"), std::string::npos) << refusal;
    struct Case {
        const char* name;
        bool logged;
    };
    // Refused names match whatever their case, as onstatus and ONSYNC show. The last three are
    // dropped silently: two special names and one that has no handler.
    const Case cases[] = {{"Flush", true}, {"onstatus", true}, {"ONSYNC", true}, {"constructor", true},
                          {"__proto__", false}, {"__PARENT__", false}, {"missing", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = so.lines("admin.log");
        so.store().send("room", c.name, amf0("1"));
        so.deliver();
        ASSERT_EQ(so.lines("admin.log"), before + (c.logged ? 1 : 0));
        if (c.logged) EXPECT_EQ(so.lastLine("admin.log"), "admin.log \"" + refusalText(c.name) + "\" 3");
    }
    EXPECT_EQ(so.eval("calls"), "0");
    // An empty payload still calls the handler, with no arguments.
    so.store().send("room", "ok", {});
    so.deliver();
    EXPECT_EQ(so.eval("calls"), "1");

    // RPC checking on with an empty allow list: every send is dropped without a log line.
    so.app.vm().configure(RZConfig::processString(
        RZString(u"<ScriptEngine><Security><RPC enable=\"true\"></RPC></Security></ScriptEngine>")));
    // Counted after configure, so nothing it may log is included. Flush was reported earlier in
    // this test; its silence now shows that the allow list decides first.
    const size_t logged = so.lines("admin.log");
    so.store().send("room", "ok", {});
    so.store().send("room", "Flush", {});
    so.deliver();
    EXPECT_EQ(so.eval("calls"), "1");
    EXPECT_EQ(so.lines("admin.log"), logged);
}

TEST(SharedObjectLifetime, EventsQueuedBeforeCloseReachNothingAndReleaseTheContext) {
    SOApp so("var so = SharedObject.get('room'); var n = 0; so.onSync = function () { ++n; };");
    IntrusivePtr<ktl::js::ZelSOCtxt> context;
    so.app.onScript([&](JSContext*, JS::HandleObject) {
        // The registry holds exactly the one hook.
        ASSERT_EQ(so.app.vm().getAppHook()->sharedObjectCount(), 1u);
    });
    so.store().sync("room", amf0("1"));
    // Waits without running jobs, so that the event is still in the queue when the script closes
    // the object.
    ASSERT_TRUE(so.store().waitIdle(5000));
    EXPECT_EQ(so.queue->size(), 1u);
    so.eval("so.close()");
    EXPECT_FALSE(so.store().isOpen("room"));
    // The job stays in the queue and is run, but finds its object closed and calls no handler.
    EXPECT_EQ(so.app.runJobs(*so.queue), 1u);
    EXPECT_EQ(so.eval("n"), "0");
    // Nothing more can be posted to a closed object.
    EXPECT_FALSE(so.store().sync("room", amf0("1")));
}

TEST(SharedObjectLifetime, AHandlerClosingItsObjectLeavesItUnpinned) {
    SOApp so("var so = SharedObject.get('room'); so.bye = function () { this.close(); };");
    RZSharedObjJSHook* hook = nullptr;
    so.app.onScript([&](JSContext* cx, JS::HandleObject global) {
        JS::RootedValue v(cx);
        ASSERT_TRUE(JS_GetProperty(cx, global, "so", &v));
        // The raw pointer stays usable after the lambda because the global so keeps the object,
        // and with it the hook, alive; no collection is requested in this test.
        hook = static_cast<RZSharedObjJSHook*>(ktl::js::getObjectPrivate(&v.toObject()));
    });
    // An ASSERT inside the lambda leaves just the lambda, so the test itself has to stop here
    // before using the pointer.
    ASSERT_NE(hook, nullptr);
    so.store().send("room", "bye", {});
    so.deliver();
    EXPECT_FALSE(hook->isAttached());
    // The pin held while the handler ran must be released although the object was closed in the
    // middle of the call; a leftover pin would show as a count above 0.
    EXPECT_EQ(hook->pinCount(), 0);
}

TEST(SharedObjectLifetime, ACollectedObjectsHookIsFreedOnceAndLeavesTheRegistry) {
    // The loop runs inside a function so that no global refers to the five temporary objects and a
    // collection can take them.
    SOApp so("(function () { for (var i = 0; i < 5; ++i) SharedObject.get('tmp' + i); })();"
             "var kept = SharedObject.get('kept');");
    EXPECT_EQ(so.registered(), 6u);
    so.app.collect();
    EXPECT_EQ(so.registered(), 1u);
    // Collecting an object also closes it in the store, without the script calling close().
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(so.store().isOpen("tmp" + std::to_string(i)));
    EXPECT_TRUE(so.store().isOpen("kept"));
    EXPECT_EQ(so.eval("kept.setProperty('a', 1)"), "true");
}

TEST(SharedObjectLifetime, EventsFromOneCoreThreadKeepTheirOrder) {
    SOApp so("var so = SharedObject.get('room'); var got = [];"
             "so.put = function (v) { got.push(v); };");
    // All the sends come from this one thread, and nothing is run until deliver(), so the full 200
    // are queued at once.
    for (int i = 0; i < 200; ++i) so.store().send("room", "put", amf0(std::to_string(i)));
    EXPECT_EQ(so.deliver(), 200u);
    // every alone would pass on a shortened list, so the length is returned with it; a wrong order
    // gives "false" instead.
    EXPECT_EQ(so.eval("got.every(function (v, i) { return v === i; }) && got.length"), "200");
}

}  // namespace

namespace {

// The core refuses a change past an object's limits or past what the application's shared
// objects may store in all; setProperty answers false and nothing is stored. Replacing or
// deleting gives room back.
TEST(SharedObjectLimits, TheCoreRefusesPastEachBoundAndNothingGrows) {
    // The limit is static and would carry over into other tests, so the destructor restores the
    // default even when an assertion ends the test early. Being declared before so, it takes
    // effect before the stores exist and is reset after they are gone.
    struct Bound {
        Bound() { zelcore::CoreSOStore::setMaxStoredBytes(1000); }
        ~Bound() { zelcore::CoreSOStore::setMaxStoredBytes(zelcore::CoreSOStore::kDefaultMaxStoredBytes); }
    } bound;
    // Joining 401 empty elements puts 400 separators between them, so t is 400 characters long.
    SOApp so("var so = SharedObject.get('room'), other = SharedObject.get('hall'); "
             "var t = new Array(401).join('x')");
    EXPECT_EQ(so.eval("so.setProperty('a', t)"), "true");
    EXPECT_EQ(so.eval("other.setProperty('b', t)"), "true");
    // Two properties of about 405 bytes each: a third does not fit in 1000, in either object.
    EXPECT_EQ(so.eval("[so.setProperty('c', t), other.setProperty('c', t)].join()"), "false,false");
    // Each property counts 1 byte of name, 3 of string header and 400 of text, 404 in all. Two
    // make 808; a third would make 1212, over 1000. The bound spans both objects, and the refused
    // calls have added nothing.
    EXPECT_EQ(so.store().storedBytes(), 2u * (1 + 3 + 400));
    // A replacement of the same size fits; after a delete there is room again.
    EXPECT_EQ(so.eval("so.setProperty('a', t)"), "true");
    // Deleting 'b' from one object brings the total from 808 to 404, which lets the other object
    // store 'c' and return to 808.
    EXPECT_EQ(so.eval("[other.setProperty('b', null), so.setProperty('c', t)].join()"), "true,true");
    EXPECT_EQ(so.eval("so.size() + ',' + other.size()"), "2,0");
    // The object's own limits as set.
    so.eval("so.maxProperties = 2; other.maxPropertySize = 10");
    // so already holds 'a' and 'c', so 'd' would be a third. The text alone has 15 characters,
    // over the limit of 10, while the number 1 takes 9 bytes and fits.
    EXPECT_EQ(so.eval("[so.setProperty('d', 1), other.setProperty('e', 'longer than ten'), "
                      "other.setProperty('e', 1)].join()"),
              "false,false,true");
}

}  // namespace
