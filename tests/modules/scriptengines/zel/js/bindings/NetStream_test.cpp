// The NetStream object on a real machine over the stand-in core's net streams: the constructor's
// table, publish and its later outcome (start, bad name, unpublish), send before and after the
// start in AMF0 and with the AMF3 retry, attach before and after the start (the attached Stream
// stays reachable until detached), setBufferTime's saturation, the address table, the tuning
// values (a refused read gives 0), multicastInfo, and the registry across collection.
#include <js/GCAPI.h>
#include <jsapi.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CoreAmf.h"
#include "CoreNetStream.h"
#include "ScriptAppHarness.h"
#include "bindings/Application.h"
#include "bindings/NetStream.h"
#include "zelresults.h"

using ktl::script::IntrusivePtr;

namespace {

std::vector<uint8_t> info(const std::string& level, const std::string& code) {
    zelcore::AmfValue object;
    object.kind = zelcore::AmfValue::Kind::Object;
    zelcore::AmfValue l;
    l.kind = zelcore::AmfValue::Kind::String;
    l.text = level;
    zelcore::AmfValue c = l;
    c.text = code;
    object.members.push_back({"level", l});
    object.members.push_back({"code", c});
    return zelcore::encodeAmf0({object});
}

// An application with an rtmp connection `nc` (and an rtmfp one, `fc`); what the net streams'
// onStatus saw goes to `log`. The core's statuses wait here until deliver() hands them over.
class NsApp {
public:
    NsApp()
        : app("var log = []; function st(tag) { return function(i) { log.push(tag + ':' + i.code); }; }") {
        app.vm().getAppHook()->setRequestQueue(queue.get());
        app.objModel().netStreamSide().setStatusListener(
            [this](IKtlNetStream* stream, const std::vector<uint8_t>& bytes) {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_statuses.emplace_back(IntrusivePtr<IKtlNetStream>(stream), bytes);
            });
        app.eval("var nc = new NetConnection(); nc.connect('rtmp://localhost/app');"
                 "var fc = new NetConnection(); fc.connect('rtmfp://localhost/app'); 0");
        run();
    }
    ~NsApp() {
        app.objModel().netStreamSide().setStatusListener(nullptr);
        app.appCtxt().worker().waitIdle(2000);
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_statuses.clear();
        }
        run();
        // The script side first: what its teardown posts must not stay queued.
        app.terminate();
        app.appCtxt().worker().waitIdle(2000);
        queue->clear();
    }
    size_t run() { return app.runJobs(*queue); }
    std::string eval(const std::string& code) { return app.eval(code); }
    // Hands the core's statuses so far to the application, as its context's jobs would.
    size_t deliver() {
        app.appCtxt().worker().waitIdle(2000);
        std::vector<std::pair<IntrusivePtr<IKtlNetStream>, std::vector<uint8_t>>> taken;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            taken.swap(m_statuses);
        }
        for (auto& [stream, bytes] : taken) status(stream.get(), bytes);
        return taken.size();
    }
    void status(IKtlNetStream* stream, const std::vector<uint8_t>& bytes) {
        app.onScript([&](JSContext*, JS::HandleObject) {
            app.vm().getAppHook()->onNetStreamStatus(IntrusivePtr<IKtlNetStream>(stream),
                                                     ktl::script::resultdetail::copyBytes(bytes.data(), bytes.size()));
        });
    }
    void gc() {
        app.collect();
    }
    size_t netStreams() { return app.vm().getAppHook()->netStreamCount(); }
    std::string lastLine(const std::string& prefix) {
        auto lines = app.coreLines(prefix);
        return lines.empty() ? std::string() : lines.back();
    }
    size_t lines(const std::string& prefix) { return app.coreLines(prefix).size(); }
    // The core stream of the most recent NetStream.
    IKtlNetStream* lastCore() {
        IKtlNetStream* found = nullptr;
        app.onScript([&](JSContext* cx, JS::HandleObject global) {
            JS::RootedValue v(cx);
            if (JS_GetProperty(cx, global, "ns", &v) && v.isObject())
                if (auto* hook = static_cast<NetStreamJSHook*>(ktl::js::getObjectPrivate(&v.toObject())))
                    found = hook->stream();
        });
        return found;
    }

    IntrusivePtr<zeltest::JobQueue> queue{new zeltest::JobQueue()};
    zeltest::ScriptApp app;

private:
    std::mutex m_mutex;
    std::vector<std::pair<IntrusivePtr<IKtlNetStream>, std::vector<uint8_t>>> m_statuses;
};

TEST(NetStream, ConstructorTable) {
    struct Case {
        const char* refuse;  // a core call refused first, or null
        const char* code;
        const char* result;  // the start of the value, or of the error text
    };
    const Case cases[] = {
        {nullptr, "var ns = new NetStream(nc); typeof ns.publish + ' ' + (ns instanceof NetStream) + ' [' + ns.farID + ']'",
         "function true []"},
        {nullptr, "new NetStream({})", "error:"},
        {nullptr, "new NetStream()", "error:"},
        {nullptr, "new NetStream(nc, 'G:01')", "error:"},
        {nullptr, "new NetStream(fc, 5)", "error:"},
        {nullptr, "var ns = new NetStream(fc, 'G:01'); ns.farID", "G:01"},
        {"netstream.joinGroup", "new NetStream(fc, 'G:01')", "error:"},
        {"objmodel.createNetStream", "new NetStream(nc)", "error:"},
    };
    for (const Case& c : cases) {
        NsApp a;
        if (c.refuse) a.app.completer().refuseNext(c.refuse, 1);
        const std::string result = a.eval(c.code);
        EXPECT_EQ(result.rfind(c.result, 0), 0u) << c.code << " -> " << result;
    }
    NsApp a;
    EXPECT_NE(a.eval("try { new NetStream(nc, 'G:01') } catch (e) { String(e) }")
                  .find("NetConnection protocol must be rtmfp if groupspec parameter is present"),
              std::string::npos);
    EXPECT_NE(a.eval("try { new NetStream({}) } catch (e) { String(e) }").find("NetConnection"), std::string::npos);
    a.app.completer().refuseNext("netstream.joinGroup", 1);
    EXPECT_NE(a.eval("try { new NetStream(fc, 'G:01') } catch (e) { String(e) }").find("NetStream failed to join group G:01"),
              std::string::npos);
    a.app.completer().refuseNext("objmodel.createNetStream", 1);
    EXPECT_NE(a.eval("try { new NetStream(nc) } catch (e) { String(e) }").find("NetStream constructor failed"),
              std::string::npos);
    // The made one says it is connected, through the core and back.
    a.eval("var ns = new NetStream(nc); ns.onStatus = st('ns'); 0");
    EXPECT_EQ(a.lastLine("netstream.raiseStatus"), "netstream.raiseStatus \"NetStream.Connect.Success\" null");
    a.deliver();
    EXPECT_EQ(a.eval("log.join(',')"), "ns:NetStream.Connect.Success");
}

TEST(NetStream, SendWaitsForThePublishStart) {
    NsApp a;
    a.eval("var ns = new NetStream(nc); ns.onStatus = st('ns'); 0");
    a.deliver();
    EXPECT_EQ(a.eval("ns.send('h', 'x')"), "false");
    a.eval("ns.publish('live1')");
    EXPECT_EQ(a.eval("ns.send('h', 'x')"), "false");
    a.deliver();
    EXPECT_EQ(a.eval("log.join(',')"), "ns:NetStream.Connect.Success,ns:NetStream.Publish.Start");
    EXPECT_EQ(a.eval("ns.send('h', 'x')"), "true");
    EXPECT_EQ(a.lastLine("netstream.send").rfind("netstream.send \"h\" enc=0", 0), 0u) << a.lastLine("netstream.send");
    // A ByteArray has no AMF0 form: the whole list again in AMF3.
    EXPECT_EQ(a.eval("ns.send('h', 'x', new ByteArray())"), "true");
    EXPECT_EQ(a.lastLine("netstream.send").rfind("netstream.send \"h\" enc=3", 0), 0u) << a.lastLine("netstream.send");
    for (const char* code : {"ns.send()", "ns.send(5)", "NetStream.prototype.send.call({}, 'h')"})
        EXPECT_EQ(a.eval(code), "false") << code;
    a.app.completer().refuseNext("netstream.send", 1);
    EXPECT_EQ(a.eval("ns.send('h')"), "false");
    // Unpublishing stops the sends at once.
    a.eval("ns.publish(false)");
    EXPECT_EQ(a.lastLine("netstream.publish"), "netstream.publish 0");
    EXPECT_EQ(a.eval("ns.send('h')"), "false");
    a.deliver();
    EXPECT_EQ(a.eval("log[log.length - 1]"), "ns:NetStream.Unpublish.Success");
}

TEST(NetStream, TheStartCodeInAnyCaseAndTheBadName) {
    NsApp a;
    a.eval("var ns = new NetStream(nc); var other = new NetStream(nc); other.onStatus = st('other'); 0");
    // The core publishes at once; the script side waits for the start, in whatever case it comes.
    a.eval("ns.publish('p')");
    EXPECT_EQ(a.eval("ns.send('h')"), "false");
    a.status(a.lastCore(), info("status", "netstream.PUBLISH.start"));
    EXPECT_EQ(a.eval("ns.send('h')"), "true");
    a.status(a.lastCore(), info("error", "NetStream.Publish.BadName"));
    EXPECT_EQ(a.eval("ns.send('h')"), "false");
    // A name is published once per connection.
    a.eval("ns.publish('x'); other.publish('x')");
    a.deliver();
    EXPECT_EQ(a.eval("log.filter(function(l) { return l.indexOf('Publish') > 0; }).join(',')"),
              "other:NetStream.Publish.BadName");
    EXPECT_EQ(a.eval("ns.send('h') + ' ' + other.send('h')"), "true false");
    // A status that is no object still reaches the handler.
    a.eval("ns.onStatus = st('ns'); 0");
    a.status(a.lastCore(), {0x05});
    EXPECT_EQ(a.eval("log[log.length - 1]"), "ns:Application.Invalid.Status");
}

TEST(NetStream, PublishDefaults) {
    struct Case {
        const char* code;
        const char* line;
    };
    const Case cases[] = {
        {"ns.publish()", "netstream.publish 1 \"\" \"live\""},
        {"ns.publish(7)", "netstream.publish 1 \"\" \"live\""},
        {"ns.publish('a')", "netstream.publish 1 \"a\" \"live\""},
        {"ns.publish('a', 'record')", "netstream.publish 1 \"a\" \"record\""},
        {"ns.publish('a', 3)", "netstream.publish 1 \"a\" \"live\""},
        {"ns.publish(false)", "netstream.publish 0"},
    };
    NsApp a;
    a.eval("var ns = new NetStream(nc); 0");
    for (const Case& c : cases) {
        EXPECT_EQ(a.eval(c.code), "undefined") << c.code;
        EXPECT_EQ(a.lastLine("netstream.publish"), c.line) << c.code;
    }
}

TEST(NetStream, AttachTakesEffectAtTheStart) {
    NsApp a;
    a.eval("var ns = new NetStream(nc); var s = Stream.get('src'); 0");
    for (const char* code : {"ns.attach()", "ns.attach(true)", "ns.attach(false)", "ns.attach(5)", "ns.attach({})"})
        EXPECT_EQ(a.eval(code), "false") << code;
    EXPECT_EQ(a.eval("ns.attach(s)"), "true");
    EXPECT_EQ(a.lines("netstream.attachStream"), 0u);
    // The script lets the Stream go: the NetStream keeps it until it is detached.
    const size_t streams = a.app.vm().getAppHook()->streamCount();
    a.eval("s = null; 0");
    a.gc();
    a.gc();
    EXPECT_EQ(a.app.vm().getAppHook()->streamCount(), streams);
    a.eval("ns.publish('out')");
    a.deliver();
    EXPECT_EQ(a.lastLine("netstream.attachStream"), "netstream.attachStream 1 \"src\"");
    EXPECT_EQ(a.eval("ns.attach(false)"), "true");
    EXPECT_EQ(a.lastLine("netstream.attachStream"), "netstream.attachStream 0 \"src\"");
    EXPECT_EQ(a.eval("ns.attach(false)"), "false");
    // Detached, it is the script's again, which holds it no more.
    a.gc();
    a.gc();
    EXPECT_EQ(a.app.vm().getAppHook()->streamCount(), streams - 1);
    // While publishing, an attach goes to the core at once.
    EXPECT_EQ(a.eval("ns.attach(Stream.get('second'))"), "true");
    EXPECT_EQ(a.lastLine("netstream.attachStream"), "netstream.attachStream 1 \"second\"");
}

TEST(NetStream, BufferTimeSaturates) {
    struct Case {
        const char* arg;
        const char* shown;
        const char* sent;
    };
    const Case cases[] = {
        {"2.5", "2.5", "2500"},
        {"0.0009", "0", "0"},
        {"NaN", "0", "0"},
        {"Infinity", "2147483.647", "2147483647"},
        {"1e12", "2147483.647", "2147483647"},
        {"-1", "-1", "0"},
        {"-Infinity", "-2147483.648", "0"},
    };
    NsApp a;
    a.eval("var ns = new NetStream(nc); 0");
    for (const Case& c : cases) {
        a.app.completer().refuseNext("netstream.setBufferTime", 1);
        EXPECT_EQ(a.eval(std::string("ns.setBufferTime(") + c.arg + ") + ' ' + ns.bufferTime"),
                  std::string("true ") + c.shown)
            << c.arg;
        EXPECT_EQ(a.lastLine("netstream.setBufferTime"), std::string("netstream.setBufferTime ") + c.sent + " (refused 1)")
            << c.arg;
    }
    EXPECT_EQ(a.eval("ns.setBufferTime('2') + ' ' + ns.setBufferTime()"), "false false");
}

// Texts holding a zero unit (after "cut") are refused: no core call names the cut text.
TEST(NetStream, TextsHoldingAZeroUnitAreRefused) {
    NsApp a;
    a.eval("var Z = String.fromCharCode(0), ns = new NetStream(nc); ns.onStatus = st('ns'); 0");
    a.deliver();
    a.eval("ns.publish('live1')");
    a.deliver();
    struct Case {
        const char* code;
        const char* result;
    };
    const Case cases[] = {
        {"ns.send('cut' + Z + 'h', 1)", "false"},
        {"ns.send('h', 'cut' + Z + 'x')", "true"},  // a value, not a name: AMF carries its length
        {"ns.setIPMulticastPublishAddress('239.1.2.3' + Z + 'cut')", "error"},
        {"ns.setIPMulticastPublishAddress('239.1.2.3', 5000, '10.0.0.1' + Z + 'cut')", "error"},
        {"ns.publish('cut' + Z + 'x'); 'done'", "done"},
        {"ns.publish('x', 'cut' + Z + 'record'); 'done'", "done"},
    };
    const size_t published = a.app.coreLines("netstream.publish").size();
    for (const Case& c : cases)
        EXPECT_EQ(a.eval(std::string("try { String(eval(\"") + c.code + "\")) } catch (e) { 'error' }"), c.result)
            << c.code;
    EXPECT_EQ(a.app.coreLines("netstream.publish").size(), published);
    for (const std::string& line : a.app.coreLines("netstream."))
        if (line.rfind("netstream.send \"h\"", 0) != 0) EXPECT_EQ(line.find("cut"), std::string::npos) << line;
}

TEST(NetStream, AddressTable) {
    struct Case {
        const char* args;
        const char* result;  // the value, or the start of the error
    };
    const Case cases[] = {
        {"'239.1.2.3'", "true"},
        {"'239.1.2.3', 5000", "true"},
        {"'[ff0e::1]', 5000, '10.0.0.1'", "true"},
        {"null", "true"},
        {"'10.0.0.1'", "error:"},
        {"'not an address'", "error:"},
        {"", "error:"},
        {"null, 5", "error:"},
    };
    NsApp a;
    a.eval("var ns = new NetStream(nc); 0");
    for (const Case& c : cases) {
        const std::string result = a.eval(std::string("ns.setIPMulticastPublishAddress(") + c.args + ")");
        EXPECT_EQ(result.rfind(c.result, 0), 0u) << c.args << " -> " << result;
    }
    EXPECT_TRUE(a.app.coreLogged("netstream.setIPMulticastPublishAddress \"239.1.2.3\" 5000 null"));
    EXPECT_TRUE(a.app.coreLogged("netstream.setIPMulticastPublishAddress \"[ff0e::1]\" 5000 \"10.0.0.1\""));
    EXPECT_TRUE(a.app.coreLogged("netstream.setIPMulticastPublishAddress null -1 null"));
    // The unicast warning and the invalid address are different errors.
    const std::string warning = a.eval("try { ns.setIPMulticastPublishAddress('10.0.0.1') } catch (e) { String(e) }");
    const std::string invalid = a.eval("try { ns.setIPMulticastPublishAddress('x y') } catch (e) { String(e) }");
    EXPECT_NE(warning, invalid);
    EXPECT_NE(invalid.find("x y"), std::string::npos) << invalid;
}

TEST(NetStream, TuningValuesAndMulticastInfo) {
    NsApp a;
    a.eval("var ns = new NetStream(nc); 0");
    EXPECT_EQ(a.eval("[ns.multicastPushNeighborLimit, ns.multicastWindowDuration, ns.multicastRelayMarginDuration,"
                     " ns.multicastAvailabilityUpdatePeriod, ns.multicastFetchPeriod,"
                     " ns.multicastAvailabilitySendToAll].join(' ')"),
              "4 8 2 0.1 2.5 false");
    a.eval("ns.multicastWindowDuration = 3; ns.multicastAvailabilitySendToAll = true; 0");
    EXPECT_EQ(a.eval("ns.multicastWindowDuration + ' ' + ns.multicastAvailabilitySendToAll"), "3 true");
    // Refused assignments fail and keep the value.
    EXPECT_EQ(a.eval("ns.multicastWindowDuration = -1; 'went on'").find("went on"), std::string::npos);
    a.app.completer().refuseNext("netstream.setMulticastFetchPeriod", 1);
    EXPECT_EQ(a.eval("ns.multicastFetchPeriod = 9; 'went on'").find("went on"), std::string::npos);
    EXPECT_EQ(a.eval("ns.multicastWindowDuration + ' ' + ns.multicastFetchPeriod"), "3 2.5");
    // A refused read gives 0 from a cleared record.
    a.app.completer().refuseNext("netstream.getMulticastWindowDuration", 1);
    EXPECT_EQ(a.eval("ns.multicastWindowDuration"), "0");
    a.app.completer().refuseNext("netstream.getMulticastAvailabilitySendToAll", 1);
    EXPECT_EQ(a.eval("ns.multicastAvailabilitySendToAll"), "false");
    // The statistics: 22 read-only numbers, null when refused.
    EXPECT_EQ(a.eval("var i = ns.multicastInfo; var k = Object.keys(i); k.length + ' ' + "
                     "k.every(function(n) { return i[n] === 0; }) + ' ' + k[0] + ' ' + k[21]"),
              "22 true bytesPushedFromPeers sendDataBytesPerSecondToIPMulticast");
    EXPECT_EQ(a.eval("i.bytesPushedToPeers = 5; i.bytesPushedToPeers"), "0");
    a.app.completer().refuseNext("netstream.getMulticastInfo", 1);
    EXPECT_EQ(a.eval("ns.multicastInfo"), "null");
    // time grows while publishing.
    EXPECT_EQ(a.eval("ns.time"), "0");
    a.eval("ns.publish('t')");
    a.deliver();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(a.eval("ns.time > 0.02"), "true");
}

TEST(NetStream, TheRegistryFollowsTheObjects) {
    NsApp a;
    a.eval("var ns = new NetStream(nc); ns.onStatus = st('ns'); var kept = new NetStream(nc); 0");
    EXPECT_EQ(a.netStreams(), 2u);
    IKtlNetStream* gone = a.lastCore();
    IntrusivePtr<IKtlNetStream> held(gone);
    a.eval("ns = null; 0");
    a.gc();
    a.gc();
    a.run();
    EXPECT_EQ(a.netStreams(), 1u);
    EXPECT_TRUE(a.app.coreLogged("netstream.close"));
    // A status for the collected stream finds nothing.
    a.status(gone, info("status", "NetStream.Publish.Start"));
    a.deliver();
    EXPECT_EQ(a.eval("log.length"), "0");
    // The one still held goes with the application, closed.
}

}  // namespace
