// The Stream class on a real machine and the stand-in core: what each method hands the core,
// the statics, the object's life (weakly held, pinned while published) and the stream events.
#include <gtest/gtest.h>

#include <js/GCAPI.h>

#include <functional>
#include <string>
#include <vector>

#include "CoreApplication.h"
#include "CoreClient.h"
#include "RZConfig.h"
#include "RZConfigNode.h"
#include "RZJSHook.h"
#include "bindings/Application.h"
#include "ScriptAppHarness.h"

using ktl::script::IntrusivePtr;
using zelcore::ClientConfig;
using zelcore::CoreClient;
using zelcore::CoreStream;

namespace {

// The vector is skipped when empty because its data() may then be null. bytes({}) is what the hook
// calls below pass as an empty argument list.
RZBuffer bytes(const std::vector<uint8_t>& data) {
    RZBuffer buffer(static_cast<uint32_t>(data.size()));
    if (!data.empty()) buffer.append(data.data(), static_cast<uint32_t>(data.size()));
    return buffer;
}

// An application with one accepted client "A" and the stream "s" (type "live") as `s`.
class StreamApp {
public:
    // The caller's script is joined to the end of the built-in one, so it can use seen, client and
    // s or replace their handlers. Client A connects only after all of it has run, because
    // application.onConnect must already exist to store the client and return true.
    explicit StreamApp(const std::string& script = "")
        : app("var seen = []; application.onStatus = function(i) { seen.push('app ' + i.code); };"
              "application.onConnect = function(c) { client = c; return true; }; var client;"
              "var s = Stream.get('s'); s.onStatus = function(i) { seen.push(i.code); };" + script) {
        ClientConfig config;
        config.label = "A";
        config.id = 1;
        a = new CoreClient(config, app.coreLog(), app.completer());
        run([&](RZAppJSHook* hook) { hook->onConnect(IntrusivePtr<IKtlClient>(a.get()), bytes({})); });
    }

    // Hook calls made from C++ go through onScript, the same way in as the other work here that
    // needs the script context. The hook is fetched anew for each call.
    void run(const std::function<void(RZAppJSHook*)>& body) {
        app.onScript([&](JSContext*, JS::HandleObject) { body(app.vm().getAppHook()); });
    }

    // The found pointer is first cast back to the interface that was asked for and only then down
    // to CoreObjModel. Going straight from void* to the derived class would skip any pointer
    // adjustment between the two.
    zelcore::CoreObjModel* model() {
        void* found = nullptr;
        app.vm().getApplication()->queryInterface("IKtlObjModel", &found);
        return static_cast<zelcore::CoreObjModel*>(static_cast<IKtlObjModel*>(found));
    }
    // Asking the core for a stream does not give it a script object. That is what lets a test
    // raise events on a stream the script has never seen.
    CoreStream* stream(const std::string& name) { return model()->stream(name); }

    // The lines of the core calls with the prefix logged while the code ran, and its value.
    std::pair<std::string, std::vector<std::string>> evalLogged(const std::string& code, const std::string& prefix) {
        // The core log keeps growing over the whole test, so the lines already there are counted
        // first and cut off the front afterwards. A call made earlier, in the constructor or by a
        // previous case, is therefore not taken for one of this code's.
        const size_t before = app.coreLines(prefix).size();
        std::string value = app.eval(code);
        std::vector<std::string> lines = app.coreLines(prefix);
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(before));
        return {value, lines};
    }

    // A full, shrinking collection, then the deletions it handed over.
    void collect() {
        // The collection only hands over the hooks of dead objects; deleteDeferredHooks then
        // deletes them. Tests that count stream.close lines right after collect() need both steps,
        // in this order.
        app.onScript([&](JSContext* cx, JS::HandleObject) {
            JS::PrepareForFullGC(cx);
            JS::NonIncrementalGC(cx, JS::GCOptions::Shrink, JS::GCReason::API);
            ktl::js::deleteDeferredHooks();
        });
    }

    // Declared before the client because the constructor takes the log and the completer for the
    // client from it. Members are destroyed in reverse order, so the client reference is released
    // while the application still exists.
    zeltest::ScriptApp app;
    IntrusivePtr<CoreClient> a;
};

// One script expression with the text of its value and the full log line it must cause. The line
// covers only the prefix given to expectCases, so calls under other names go unnoticed there.
struct LoggedCase {
    std::string code;
    std::string value;
    std::string line;  // "" when nothing may reach the core
};

// The cases run in order on one application, so a case may build on what an earlier one set. The
// ASSERT leaves only this helper: a wrong number of lines skips the remaining cases, but the
// calling test goes on.
void expectCases(StreamApp& t, const std::string& prefix, const std::vector<LoggedCase>& cases) {
    for (const LoggedCase& c : cases) {
        auto [value, lines] = t.evalLogged(c.code, prefix);
        EXPECT_EQ(value, c.value) << c.code;
        if (c.line.empty()) {
            EXPECT_TRUE(lines.empty()) << c.code << ": " << (lines.empty() ? "" : lines[0]);
        } else {
            ASSERT_EQ(lines.size(), 1u) << c.code;
            EXPECT_EQ(lines[0], c.line) << c.code;
        }
    }
}

// Code run through eval has no calling client, hence the fixed client=- at the end. A play made
// during a client's call has to be spelled out instead.
std::string play(const std::string& rest) { return "stream.play \"s\" " + rest + " client=-"; }
// What the core gets when the script gives only a name. An argument of the wrong type in second or
// third place falls back to the same values, as s.play('a', undefined, 'x') shows.
const std::string kDefaults = "start=-2 len=-1 reset=true ignoreTs=false cached=true remote=null sixth=\"\"";

// A numeric fourth argument works as two bits: 1 is reset and 2 is ignoreTs, so 0 clears both, 2
// gives reset=false ignoreTs=true and 3 sets both. In an object only real booleans count: reset: 0
// leaves reset at true. The fifth argument may be left out, 0 or null, yet an explicit undefined
// fails the call, so the number of arguments matters and not just their values.
TEST(StreamPlay, EachArgumentFormReachesTheCoreAsLogged) {
    StreamApp t;
    const std::vector<LoggedCase> cases = {
        {"s.play('mp4:a?x=1')", "true", play("name=\"mp4:a?x=1\" " + kDefaults)},
        {"s.play('a', 5, 10.5)", "true",
         play("name=\"a\" start=5 len=10.5 reset=true ignoreTs=false cached=true remote=null sixth=\"\"")},
        {"s.play('a', undefined, 'x')", "true", play("name=\"a\" " + kDefaults)},
        // The fourth argument.
        {"s.play('a', 0, -1)", "true", play("name=\"a\" start=0 len=-1 reset=true ignoreTs=false cached=true remote=null sixth=\"\"")},
        {"s.play('a', 0, -1, false)", "true", play("name=\"a\" start=0 len=-1 reset=false ignoreTs=false cached=true remote=null sixth=\"\"")},
        {"s.play('a', 0, -1, true)", "true", play("name=\"a\" start=0 len=-1 reset=true ignoreTs=false cached=true remote=null sixth=\"\"")},
        {"s.play('a', 0, -1, 0)", "true", play("name=\"a\" start=0 len=-1 reset=false ignoreTs=false cached=true remote=null sixth=\"\"")},
        {"s.play('a', 0, -1, 2)", "true", play("name=\"a\" start=0 len=-1 reset=false ignoreTs=true cached=true remote=null sixth=\"\"")},
        {"s.play('a', 0, -1, 3)", "true", play("name=\"a\" start=0 len=-1 reset=true ignoreTs=true cached=true remote=null sixth=\"\"")},
        {"s.play('a', 0, -1, 1)", "true", play("name=\"a\" start=0 len=-1 reset=true ignoreTs=false cached=true remote=null sixth=\"\"")},
        {"s.play('a', 0, -1, {reset: false, ignoretimestamp: true, cachedkeyframe: false})", "true",
         play("name=\"a\" start=0 len=-1 reset=false ignoreTs=true cached=false remote=null sixth=\"\"")},
        {"s.play('a', 0, -1, {reset: 0, ignoretimestamp: 1, cachedkeyframe: 'no'})", "true",
         play("name=\"a\" start=0 len=-1 reset=true ignoreTs=false cached=true remote=null sixth=\"\"")},
        {"s.play('a', 0, -1, null)", "true", play("name=\"a\" start=0 len=-1 reset=true ignoreTs=false cached=true remote=null sixth=\"\"")},
        // The fifth.
        {"s.play('a', 0, -1, true, 0)", "true", play("name=\"a\" start=0 len=-1 reset=true ignoreTs=false cached=true remote=null sixth=\"\"")},
        {"s.play('a', 0, -1, true, null)", "true", play("name=\"a\" start=0 len=-1 reset=true ignoreTs=false cached=true remote=null sixth=\"\"")},
        {"s.play('a', 0, -1, true, undefined)", "false", ""},
        {"s.play('a', 0, -1, true, 'nc')", "false", ""},
        {"s.play('a', 0, -1, true, {})", "false", ""},
        // The sixth.
        {"s.play('a', 0, -1, true, null, 'six')", "true",
         play("name=\"a\" start=0 len=-1 reset=true ignoreTs=false cached=true remote=null sixth=\"six\"")},
        {"s.play('a', 0, -1, true, null, 6)", "false", ""},
        // Not a name.
        {"s.play()", "false", ""},
        {"s.play(7)", "false", ""},
        // Without a type the name is of type "flv": not the stream itself.
        {"s.play('s')", "true", play("name=\"s\" " + kDefaults)},
    };
    expectCases(t, "stream.play", cases);
    // Calls refused for their arguments return false silently; no status reaches onStatus.
    EXPECT_EQ(t.app.eval("seen.join()"), "");
}

// The name is compared with the stream's own type and name without regard to case and without its
// query, so 'LIVE:S?start=1' is still live:s. The third case also has a fifth argument that is
// refused on its own account.
TEST(StreamPlay, PlayingItselfFailsInAnyCaseBeforeTheArgumentCheck) {
    StreamApp t;
    const std::vector<LoggedCase> cases = {
        {"s.play('live:s')", "false", ""},
        {"s.play('LIVE:S?start=1')", "false", ""},
        {"s.play('Live:s', 0, -1, true, undefined)", "false", ""},
    };
    expectCases(t, "stream.play", cases);
    // Three statuses for three calls prove the order of the checks. Had the arguments been checked
    // first, the last call would have returned false without a status.
    EXPECT_EQ(t.app.eval("seen.join()"), "NetStream.Play.Failed,NetStream.Play.Failed,NetStream.Play.Failed");
    // An empty query keeps its "?" in the bare name.
    expectCases(t, "stream.play", {{"s.play('live:s?')", "true", play("name=\"live:s?\" " + kDefaults)}});
}

// Either boolean stops playback; true does not start or resume anything.
TEST(StreamPlay, ABooleanStopsAndTheCoreAnswerIsTheValue) {
    StreamApp t;
    expectCases(t, "stream.stopPlay", {{"s.play(false)", "true", "stream.stopPlay \"s\""},
                                       {"s.play(true)", "true", "stream.stopPlay \"s\""}});
    // The refusal is set up for the next call of that name. The call is still logged, with the
    // code at the end of its line, and the script gets false.
    t.app.completer().refuseNext("stream.play", 4);
    expectCases(t, "stream.play", {{"s.play('a')", "false", play("name=\"a\" " + kDefaults) + " (refused 4)"}});
}

// The client comes from the call in progress and not from the function that contains s.play: go()
// reaches it through a plain global function, and the line still names A.
TEST(StreamPlay, TheCallingClientIsPassed) {
    StreamApp t("client_play = function() { return s.play('a'); };"
                "Client.prototype.go = function() { return client_play(); };");
    t.run([&](RZAppJSHook* hook) { hook->onClientCall(IntrusivePtr<IKtlClient>(t.a.get()), "go", 0, bytes({})); });
    const std::vector<std::string> lines = t.app.coreLines("stream.play");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "stream.play \"s\" name=\"a\" " + kDefaults + " client=A");
}

// The mode is matched without regard to case, and an unknown word such as 'replace' fails. A value
// that is not a string, or none at all, means a plain recording. The two numbers stay at -1 unless
// numbers are given.
TEST(StreamRecord, ModesBooleansAndOtherValues) {
    StreamApp t;
    const std::vector<LoggedCase> cases = {
        {"s.record('record')", "true", "stream.record \"s\" append=false gap=false first=-1 second=-1"},
        {"s.record('APPEND', 10, 20)", "true", "stream.record \"s\" append=true gap=false first=10 second=20"},
        {"s.record('appendwithgap', 'x')", "true", "stream.record \"s\" append=true gap=true first=-1 second=-1"},
        {"s.record(5)", "true", "stream.record \"s\" append=false gap=false first=-1 second=-1"},
        {"s.record()", "true", "stream.record \"s\" append=false gap=false first=-1 second=-1"},
        {"s.record('replace')", "false", ""},
    };
    expectCases(t, "stream.record", cases);
    // As with play, both booleans stop. These calls are logged under another name, so they need
    // their own prefix; under "stream.record" they would look like calls that never reached the
    // core.
    expectCases(t, "stream.stopRecord", {{"s.record(true)", "true", "stream.stopRecord \"s\""},
                                         {"s.record(false)", "true", "stream.stopRecord \"s\""}});
    t.app.completer().refuseNext("stream.record", 2);
    expectCases(t, "stream.record",
                {{"s.record('record')", "false", "stream.record \"s\" append=false gap=false first=-1 second=-1 (refused 2)"}});
}

// The handler name travels apart from the arguments and is not in the hex. There 00
// 3ff0000000000000 is the number 1 and 02 0003 74776f the string "two" with its length. With no
// arguments the hex is a dash.
TEST(StreamSend, Amf0AndTheWholeListAgainInAmf3) {
    StreamApp t;
    const std::vector<LoggedCase> cases = {
        {"s.send('onData', 1, 'two')", "true",
         "stream.send \"s\" \"onData\" enc=0 args=[1, \"two\"] hex=003ff000000000000002000374776f"},
        {"s.send('onData')", "true", "stream.send \"s\" \"onData\" enc=0 args=[] hex=-"},
        {"s.send()", "false", ""},
        {"s.send(1, 2)", "false", ""},
    };
    expectCases(t, "stream.send", cases);
    // A ByteArray has no AMF0 form: the list goes again, from its first value, in AMF3.
    auto [value, lines] = t.evalLogged("var b = new ByteArray(); b.writeByte(7); s.send('onBytes', 1, b)", "stream.send");
    EXPECT_EQ(value, "true");
    // One line only: the attempt in AMF0 that could not be finished leaves no trace in the core.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"onBytes\" enc=3 "), std::string::npos) << lines[0];
    // 11 is the AMF0 marker that switches to an AMF3 value and 0c the ByteArray marker. 03 is the
    // length 1 shifted left by one with the inline bit set, and 07 is the byte written above.
    EXPECT_NE(lines[0].find("110c0307"), std::string::npos) << lines[0];  // the ByteArray in AMF3
    t.app.completer().refuseNext("stream.send", 1);
    EXPECT_EQ(t.app.eval("s.send('x')"), "false");
}

TEST(StreamClearAndBufferTime, StatusBeforeTheValueAndTheAcceptedTime) {
    StreamApp t;
    // push evaluates s.clear() before it adds anything, so a status delivered during the call
    // lands in seen ahead of the returned value. A status delivered later would come out second.
    EXPECT_EQ(t.app.eval("seen.push(s.clear()); seen.join()"), "NetStream.Clear.Success,true");
    t.app.completer().refuseNext("stream.clear", 3);
    EXPECT_EQ(t.app.eval("seen = []; seen.push(s.clear()); seen.join()"), "NetStream.Clear.Failed,false");
    // The status is the object's own: without onStatus nothing reaches application.onStatus.
    EXPECT_EQ(t.app.eval("seen = []; delete s.onStatus; s.clear(); seen.join()"), "");

    // Seconds become whole milliseconds, cut toward zero and held within 32 signed bits: 0.0019 is
    // 1.9 ms, goes out as 1 and reads back as 0.001, while Infinity ends at 2147483647. NaN, a
    // string or no argument gives false, makes no core call and leaves the earlier time, which is
    // why those rows repeat -2147483.648.
    const std::vector<LoggedCase> cases = {
        {"[s.setBufferTime(2.5), s.bufferTime].join()", "true,2.5", "stream.setBufferTime \"s\" 2500"},
        {"[s.setBufferTime(Infinity), s.bufferTime].join()", "true,2147483.647",
         "stream.setBufferTime \"s\" 2147483647"},
        {"[s.setBufferTime(-1e300), s.bufferTime].join()", "true,-2147483.648",
         "stream.setBufferTime \"s\" -2147483648"},
        {"[s.setBufferTime(NaN), s.bufferTime].join()", "false,-2147483.648", ""},
        {"[s.setBufferTime('2'), s.bufferTime].join()", "false,-2147483.648", ""},
        {"[s.setBufferTime(), s.bufferTime].join()", "false,-2147483.648", ""},
        {"[s.setBufferTime(0.0019), s.bufferTime].join()", "true,0.001", "stream.setBufferTime \"s\" 1"},
    };
    expectCases(t, "stream.setBufferTime", cases);
    t.app.completer().refuseNext("stream.setBufferTime", 1);
    // A refusal by the core does not change the returned value. It shows only in the property,
    // which keeps the last accepted time: 9 seconds went out as 9000, but 0.001 is still read.
    expectCases(t, "stream.setBufferTime", {{"[s.setBufferTime(9), s.bufferTime].join()", "true,0.001",
                                             "stream.setBufferTime \"s\" 9000 (refused 1)"}});
    expectCases(t, "stream.flush", {{"s.flush()", "true", "stream.flush \"s\""}});
}

TEST(StreamProperties, ReadFromTheCoreAndSetThrough) {
    StreamApp t;
    zelcore::CoreStreamSettings settings;
    settings.type = "recorded";
    settings.time = 4200;
    // The settings are put into the core stream before the script asks for the object, so the
    // values read below can only have come from the core.
    t.stream("r")->setSettings(settings);
    // The same 4200 milliseconds read as 4.2 seconds through the time property and as 4200 through
    // getTime().
    EXPECT_EQ(t.app.eval("var r = Stream.get('r'); [r.name, r.type, r.time, r.getTime(), r.bufferTime].join()"),
              "r,recorded,4.2,4200,0");
    // The two strings are compared inside the script because join() prints undefined, null and ''
    // alike.
    EXPECT_EQ(t.app.eval("[s.receiveAudio, s.receiveVideo, s.generateCCInfo, s.syncWrite, s.liveEvent === '', "
                         "s.publishQueryString === '', s.maxQueueDelay].join()"),
              "true,true,false,false,true,true,0");
    // Values are converted to numbers first, so '300' works, while NaN and {} are ignored. The
    // number is cut to an integer and held within 64 signed bits for the core. The value read back
    // matches the low 32 bits: the largest 64-bit value gives 4294967295 and the smallest gives 0.
    const std::vector<LoggedCase> cases = {
        {"s.maxQueueSize = '300'; s.maxQueueSize", "300", "stream.setMaxQueueSize \"s\" 300"},
        {"s.maxQueueSize = NaN; s.maxQueueSize", "300", ""},
        {"s.maxQueueSize = {}; s.maxQueueSize", "300", ""},
        {"s.maxQueueSize = 1e30; s.maxQueueSize", "4294967295", "stream.setMaxQueueSize \"s\" 9223372036854775807"},
        {"s.maxQueueSize = -Infinity; s.maxQueueSize", "0", "stream.setMaxQueueSize \"s\" -9223372036854775808"},
        {"s.maxQueueSize = 7.9; s.maxQueueSize", "7", "stream.setMaxQueueSize \"s\" 7"},
    };
    expectCases(t, "stream.setMaxQueueSize", cases);
    // -2.5 is cut toward zero to -2, which reads back as 4294967294, that is 2^32 - 2.
    expectCases(t, "stream.setMaxQueueDelay",
                {{"s.maxQueueDelay = -2.5; s.maxQueueDelay", "4294967294", "stream.setMaxQueueDelay \"s\" -2"}});
    // Boolean properties do not convert. 1 and 0 are ignored without a core call and the old value
    // stays, unlike the numeric properties above.
    expectCases(t, "stream.setSyncWrite", {{"s.syncWrite = 1; s.syncWrite", "false", ""},
                                           {"s.syncWrite = true; s.syncWrite", "true", "stream.setSyncWrite \"s\" true"}});
    expectCases(t, "stream.setReceiveAudio", {{"s.receiveAudio = 0; s.receiveAudio", "true", ""},
                                              {"s.receiveAudio = false; s.receiveAudio", "false",
                                               "stream.setReceiveAudio \"s\" false"}});
    expectCases(t, "stream.setLiveEvent", {{"s.liveEvent = 'ev'; s.liveEvent", "ev", "stream.setLiveEvent \"s\" \"ev\""}});
    // Read-only properties ignore writes, also in strict code.
    EXPECT_EQ(t.app.eval("(function() { 'use strict'; s.name = 'x'; s.time = 1; return s.name; })()"), "s");
}

TEST(StreamStatics, GetLengthSizeAndMetadata) {
    StreamApp t;
    EXPECT_EQ(t.app.eval("Stream.get('s') === s"), "true");
    // join() prints null as nothing, so this row alone could not tell null from undefined. The
    // next check settles it with String().
    EXPECT_EQ(t.app.eval("[Stream.get(1), Stream.get(), Stream.get({})].join('|')"), "||");
    EXPECT_EQ(t.app.eval("String(Stream.get(1))"), "null");
    // The script's own catch does not run: the failure ends the whole script, and so the result is
    // neither 'made' nor 'refused'.
    EXPECT_EQ(t.app.eval("try { new Stream('x'); 'made' } catch (e) { 'refused' }"), "error:");
    zelcore::CoreStreamSettings settings;
    settings.length = 1500;
    settings.size = 1500;
    // Length and size get the same number to show the difference in units: 1500 milliseconds come
    // back as 1.5 seconds, while the size stays 1500.
    t.stream("f")->setSettings(settings);
    const std::vector<LoggedCase> cases = {
        {"Stream.length('f')", "1.5", "streamservice.getLength \"f\" \"\" client=-"},
        {"Stream.size('f', 'two')", "1500", "streamservice.getSize \"f\" \"two\" client=-"},
        {"Stream.length(3)", "undefined", ""},
    };
    expectCases(t, "streamservice.get", cases);
    // A refusal by the core gives 0, whereas an argument that is not a name gives undefined and no
    // call.
    t.app.completer().refuseNext("streamservice.getLength", 1);
    EXPECT_EQ(t.app.eval("Stream.length('f')"), "0");
    // As 32 unsigned bits -1 is 4294967295, and divided by 1000 that is the 4294967.295 expected
    // below.
    settings.length = -1;  // read back as unsigned
    t.stream("f")->setSettings(settings);
    EXPECT_EQ(t.app.eval("Stream.length('f')"), "4294967.295");

    EXPECT_EQ(t.app.eval("typeof Stream.getOnMetaData('f')"), "undefined");  // empty
    // An AMF0 object with one property: 03 opens it, 00 01 'd' is the key with its length, 00 and
    // eight bytes are the number 1.5, and 00 00 09 closes it.
    t.stream("f")->setMetadata({0x03, 0x00, 0x01, 'd', 0x00, 0x3f, 0xf8, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x09});
    EXPECT_EQ(t.app.eval("Stream.getOnMetaData('f').d"), "1.5");
    t.stream("f")->setMetadata({0xff, 0x01});  // malformed
    EXPECT_EQ(t.app.eval("typeof Stream.getOnMetaData('f')"), "undefined");
}

TEST(StreamStatics, SetVirtualPathArguments) {
    StreamApp t;
    // The second argument may be a string, null, undefined or absent, and all but the string reach
    // the core as null; a number there fails the call. The third is more lenient: anything but a
    // string becomes "".
    const std::vector<LoggedCase> cases = {
        {"Stream.setVirtualPath('a')", "true", "streamservice.setVirtualPath \"a\" null \"\""},
        {"Stream.setVirtualPath('a', 'b')", "true", "streamservice.setVirtualPath \"a\" \"b\" \"\""},
        {"Stream.setVirtualPath('a', null, 'c')", "true", "streamservice.setVirtualPath \"a\" null \"c\""},
        {"Stream.setVirtualPath('a', undefined, 3)", "true", "streamservice.setVirtualPath \"a\" null \"\""},
        {"Stream.setVirtualPath('a', 5)", "false", ""},
        {"Stream.setVirtualPath(5)", "false", ""},
        {"Stream.setVirtualPath()", "false", ""},
    };
    expectCases(t, "streamservice.setVirtualPath", cases);
    t.app.completer().refuseNext("streamservice.setVirtualPath", 1);
    EXPECT_EQ(t.app.eval("Stream.setVirtualPath('a')"), "false");
}

TEST(StreamStatics, DestroyEmptiesTheObject) {
    StreamApp t;
    EXPECT_EQ(t.app.eval("String(Stream.destroy('s')) + String(Stream.destroy({})) + String(Stream.destroy())"),
              "nullnullnull");
    // A null argument fails the call: the script ends there.
    EXPECT_EQ(t.app.eval("var after = 0; Stream.destroy(null); after = 1;"), "error:");
    // Still 0, so the statement after the failed call never ran.
    EXPECT_EQ(t.app.eval("after"), "0");
    // A refusal by the core ends the script in the same way, and the object is not emptied: its
    // name can still be read afterwards.
    t.app.completer().refuseNext("stream.destroy", 1);
    EXPECT_EQ(t.app.eval("var after = 0; Stream.destroy(s); after = 1;"), "error:");
    EXPECT_EQ(t.app.eval("s.name"), "s");

    // The first call destroys and then closes the stream. The second finds an empty object and
    // adds no line, yet also returns null. The dot in the prefix keeps streamservice lines out.
    auto [value, lines] = t.evalLogged("String(Stream.destroy(s)) + ' ' + String(Stream.destroy(s))", "stream.");
    EXPECT_EQ(value, "null null");
    EXPECT_EQ(lines, (std::vector<std::string>{"stream.destroy \"s\"", "stream.close \"s\""}));
    // The emptied object can still be used without an error: the methods give false or 0, and the
    // properties print as nothing.
    EXPECT_EQ(t.app.eval("[s.play('a'), s.record('record'), s.getTime(), s.name, s.receiveAudio].join()"),
              "false,false,0,,");
    // The name is free again, so get() makes a new object instead of returning the emptied one.
    EXPECT_EQ(t.app.eval("Stream.get('s') === s"), "false");
}

TEST(StreamLife, APublishedStreamOutlivesCollectionsUntilUnpublish) {
    StreamApp t("application.onPublish = function(c, st) { st.tag = 'kept'; seen.push('pub ' + st.name); };"
                "application.onUnpublish = function(c, st) { seen.push('unpub ' + st.tag); };");
    // This reference keeps the core stream alive through the test. What is being tested is the
    // life of its script object, which no script variable holds.
    IntrusivePtr<IKtlStream> live(t.stream("live"));
    t.run([&](RZAppJSHook* hook) { hook->onPublish(IntrusivePtr<IKtlClient>(t.a.get()), live); });
    for (int i = 0; i < 3; ++i) t.collect();
    // A new object for the same name would have no tag, so reading it shows that the published
    // object itself came through the collections.
    EXPECT_EQ(t.app.eval("Stream.get('live').tag"), "kept");
    EXPECT_TRUE(t.app.coreLines("stream.close \"live\"").empty());
    t.run([&](RZAppJSHook* hook) { hook->onUnpublish(IntrusivePtr<IKtlClient>(t.a.get()), live); });
    EXPECT_EQ(t.app.eval("seen.join()"), "pub live,unpub kept");
    // Unpublishing alone closes nothing; it only lets go of the object. This collection then finds
    // it unreachable and brings the single close, and the get() below makes a fresh object without
    // the tag.
    t.collect();
    EXPECT_EQ(t.app.coreLines("stream.close \"live\"").size(), 1u);
    EXPECT_EQ(t.app.eval("typeof Stream.get('live').tag"), "undefined");
}

TEST(StreamLife, ADroppedObjectIsClosedOnceAfterTheCollection) {
    StreamApp t;
    // The object is reached only inside the function, and void 0 keeps the result of the script
    // from referring to it. It is garbage as soon as the eval ends.
    t.app.eval("(function() { Stream.get('t').tag = 1; })(); void 0");
    EXPECT_TRUE(t.app.coreLines("stream.close \"t\"").empty());
    t.collect();
    EXPECT_EQ(t.app.coreLines("stream.close \"t\"").size(), 1u);
    EXPECT_EQ(t.app.eval("typeof Stream.get('t').tag"), "undefined");
    // The check just above made another object for "t" that nobody keeps. Collecting it accounts
    // for the second close; the first object is not closed twice.
    t.collect();
    EXPECT_EQ(t.app.coreLines("stream.close \"t\"").size(), 2u);
    // The object the script keeps stays.
    EXPECT_EQ(t.app.eval("s.name"), "s");
}

TEST(StreamEvents, CoreStatusesReachTheObjectElseTheApplication) {
    StreamApp t;
    IntrusivePtr<IKtlStream> stream(t.stream("s"));
    // Testing with "in" tells a missing details property from an empty one. Empty details are left
    // out of the info object, while an empty description is present, hence the two spaces in the
    // second expected status.
    t.app.eval("s.onStatus = function(i) { seen.push(i.level + ' ' + i.code + ' ' + i.description + ' ' + "
               "('details' in i ? i.details : '-')); };");
    t.run([&](RZAppJSHook* hook) {
        hook->onStreamStatus(stream, "status", "NetStream.Record.Start", "rec", "");
        hook->onStreamStatus(stream, "error", "NetStream.Play.StreamNotFound", "", "more");
    });
    EXPECT_EQ(t.app.eval("seen.join()"), "status NetStream.Record.Start rec -,error NetStream.Play.StreamNotFound  more");
    // With its own handler gone, a status raised by the core goes to application.onStatus. The
    // status of clear() behaves differently and stops at the object.
    t.app.eval("seen = []; delete s.onStatus;");
    t.run([&](RZAppJSHook* hook) { hook->onStreamStatus(stream, "status", "NetStream.Play.Stop", "", ""); });
    EXPECT_EQ(t.app.eval("seen.join()"), "app NetStream.Play.Stop");
    // A stream without an object: dropped.
    IntrusivePtr<IKtlStream> other(t.stream("other"));
    t.run([&](RZAppJSHook* hook) { hook->onStreamStatus(other, "status", "X", "", ""); });
    // Unchanged from before: the application handler is no fallback for a stream that has no
    // script object.
    EXPECT_EQ(t.app.eval("seen.join()"), "app NetStream.Play.Stop");
}

// AMF0 number 1.
const std::vector<uint8_t> kOne = {0x00, 0x3f, 0xf0, 0, 0, 0, 0, 0, 0};

// Sends one message per name, each with the number 1 as its argument, and compares what the
// handlers pushed. An empty expectation means that none of the recording handlers ran.
void expectMessages(StreamApp& t, const std::vector<std::pair<std::string, std::string>>& cases) {
    IntrusivePtr<IKtlStream> stream(t.stream("s"));
    for (const auto& [name, expected] : cases) {
        t.app.eval("seen = [];");
        t.run([&](RZAppJSHook* hook) { hook->onStreamMessage(stream, name.c_str(), bytes(kOne), 0); });
        EXPECT_EQ(t.app.eval("seen.join()"), expected) << name;
    }
}

// The functions under apply and fns really exist, so when they stay silent the name was refused
// and not merely missing. klass offers a way from the object to the statics of Stream.
const char* const kHandlers =
    "s.onA = function(x) { seen.push('onA ' + x); };"
    "s.sub = {f: function(x) { seen.push('sub.f ' + x); }};"
    "s.apply = {f: function(x) { seen.push('apply.f ' + x); }};"
    "s.klass = Stream;"
    "s.fns = {get: function() { seen.push('fns.get'); }};";

TEST(StreamEvents, MessageNamesAndTheirRefusals) {
    StreamApp t(kHandlers);
    // Dots and slashes both separate pieces and empty pieces are dropped, so "..onA." is just onA.
    // Inherited members such as toString are not callable by message. Reserved names match in any
    // case, as "SEND" shows.
    expectMessages(t, {
                          {"onA", "onA 1"},
                          {"sub.f", "sub.f 1"},
                          {"sub/f", "sub.f 1"},
                          {"..onA.", "onA 1"},
                          {"", ""},
                          {"missing", ""},
                          {"toString", ""},
                          {"sub.__proto__", ""},
                          // Reserved at any piece, not only the last.
                          {"apply.f", ""},
                          {"fns.get", ""},
                          {"SEND", ""},
                          // Steps onto the class and its statics.
                          {"constructor.setVirtualPath", ""},
                          {"klass.setVirtualPath", ""},
                          {"klass/destroy", ""},
                          {"getTime", ""},
                      });
    // The statics push nothing to seen, so an empty list there would not reveal that one had run.
    // The core log would.
    EXPECT_TRUE(t.app.coreLines("streamservice.setVirtualPath").empty());
    EXPECT_TRUE(t.app.coreLines("stream.destroy").empty());
}

TEST(StreamEvents, RpcPermissionsDecideWhenEnabled) {
    StreamApp t(kHandlers);
    // Until this configuration is in place the permissions are off, as in the test above, where
    // sub.f runs without being listed.
    t.app.onScript([&](JSContext*, JS::HandleObject) {
        t.app.vm().configure(RZConfig::processString(
            RZString(u"<ScriptEngine><Security><RPC enable=\"true\"><Stream><Method><Allow>onA, klass</Allow>"
                     u"</Method></Stream></RPC></Security></ScriptEngine>")));
    });
    // sub.f is now refused because it is not on the list. Listing klass does not open the statics
    // of the class behind it.
    expectMessages(t, {{"onA", "onA 1"}, {"sub.f", ""}, {"klass.setVirtualPath", ""}});
    EXPECT_TRUE(t.app.coreLines("streamservice.setVirtualPath").empty());
}

}  // namespace
