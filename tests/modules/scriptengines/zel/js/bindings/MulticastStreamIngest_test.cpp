// MulticastStreamIngest over the stand-in group network: the object per (groupspec, stream) of a
// connection, a group NetStream publishing to a second connection's group and ingest (notices,
// statistics, gaps, resets), the tuning values and their refusals, the event context, and the
// end of everything with objects alive.
#include <js/GCAPI.h>
#include <jsapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CoreGroupNetwork.h"
#include "CoreMulticastIngest.h"
#include "GroupNetworkSettle.h"
#include "RZJSHook.h"
#include "RZMemory.h"
#include "ScriptAppHarness.h"
#include "bindings/Application.h"
#include "bindings/MulticastStreamIngest.h"
#include "contexts/ZelMulticastStreamIngestCtxt.h"
#include "zelresults.h"

using ktl::js::jsMulticastStreamIngestHook;
using ktl::script::IntrusivePtr;
using zelcore::CoreGroupNetwork;

namespace {

// show leaves out level, description and details, so an expected line holds the code and the
// event's own fields. It quotes fragmentsLost only when that is a string, so a logged "12" in
// quotes proves text and not a number. err gives 'none' when nothing was thrown, else the message.
// take empties log as it reads it, so two reads never show the same line.
const char* const kScript =
    "var log = [];"
    "function err(f) { try { f(); return 'none'; } catch (e) { return String(e.message || e); } }"
    "function show(i) { var keys = Object.keys(i).filter(function(k) { return ['level', 'description', "
    "'details'].indexOf(k) < 0; }); return keys.map(function(k) { var v = i[k]; return k + '=' + "
    "(typeof v == 'string' && k == 'fragmentsLost' ? JSON.stringify(v) : v); }).join(' '); }"
    "function rec(tag) { return function(i) { log.push(tag + ' ' + show(i)); }; }"
    "function conn() { var nc = new NetConnection(); nc.connect('rtmfp://localhost/app'); return nc; }"
    "function take() { var l = log; log = []; return l.join('\\n'); }";

// An application whose group network and net-stream statuses run until quiet on settle().
class IngestApp : public zeltest::GroupNetworkApp {
public:
    // The listener only stores a status and runs no script. It takes a reference on the stream and
    // copies the bytes, because more() uses both after the call that brought them has returned.
    IngestApp() : GroupNetworkApp(kScript) {
        app.objModel().netStreamSide().setStatusListener(
            [this](IKtlNetStream* stream, const std::vector<uint8_t>& bytes) {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_statuses.emplace_back(IntrusivePtr<IKtlNetStream>(stream), bytes);
            });
    }
    // The order matters. settle() first delivers what is queued; then the listener goes, because
    // it captures this; then the wait lets a call already under way on the worker finish. Only
    // after that are late statuses dropped, which releases their streams before end() takes the
    // application down.
    ~IngestApp() override {
        settle();
        app.objModel().netStreamSide().setStatusListener(nullptr);
        app.appCtxt().worker().waitIdle(2000);
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_statuses.clear();
        }
        end();
    }
    // The hook of the script's global variable, or null.
    jsMulticastStreamIngestHook* hookOf(const char* name) {
        // Stays null when the global is missing or holds no object. The cast checks no class, so
        // the name must be that of an ingest variable. The pointer holds no reference: it may be
        // used only while the script still keeps the object.
        jsMulticastStreamIngestHook* found = nullptr;
        app.onScript([&](JSContext* cx, JS::HandleObject global) {
            JS::RootedValue v(cx);
            if (JS_GetProperty(cx, global, name, &v) && v.isObject())
                found = static_cast<jsMulticastStreamIngestHook*>(ktl::js::getObjectPrivate(&v.toObject()));
        });
        return found;
    }

private:
    // The net streams' statuses, handed to the script with the rest on settle().
    size_t more() override {
        // Waiting first lets statuses the worker is still producing reach m_statuses, so that this
        // round takes them too.
        app.appCtxt().worker().waitIdle(2000);
        std::vector<std::pair<IntrusivePtr<IKtlNetStream>, std::vector<uint8_t>>> taken;
        {
            // The lock covers the swap alone. A handler run below may publish or close and so
            // bring the listener back in, and taking this non-recursive mutex twice on one thread
            // would hang.
            std::lock_guard<std::mutex> guard(m_mutex);
            taken.swap(m_statuses);
        }
        for (auto& [stream, bytes] : taken) {
            app.onScript([&](JSContext*, JS::HandleObject) {
                app.vm().getAppHook()->onNetStreamStatus(
                    stream, ktl::script::resultdetail::copyBytes(bytes.data(), bytes.size()));
            });
        }
        // The number of statuses handed over in this round; zero means that nothing was waiting
        // here.
        return taken.size();
    }
    // Guards m_statuses, which the listener fills and more() and the destructor empty.
    std::mutex m_mutex;
    // The reference in each pair keeps a stream alive until its status has been handed to the
    // script, even if the script drops the stream meanwhile.
    std::vector<std::pair<IntrusivePtr<IKtlNetStream>, std::vector<uint8_t>>> m_statuses;
};

TEST(MulticastStreamIngest, MadeOnlyByItsGroupWithTheClassPrototype) {
    IngestApp a;
    // The whole message is compared, with its spelling and its trailing space, so a change to the
    // text in the binding has to be made here too.
    EXPECT_EQ(a.eval("err(function() { new MulticastStreamIngest(); })"),
              "MulticastStreamIngest failed: Cannot create MulticastStreamIngest objects by calling new. Use "
              "Netgroup::getMulticastStreamIngest() factory function. ");
    a.eval("var nc = conn(); var g = new NetGroup(nc, 'G:tv'); var ing = g.getMulticastStreamIngest('cam');");
    EXPECT_EQ(a.eval("(ing instanceof MulticastStreamIngest) + ' ' + typeof ing.close + ' ' + ing.ingesting"),
              "true function false");
    // The core gets the groupspec first and the stream name second.
    EXPECT_TRUE(a.app.coreLogged("ingest.start \"G:tv\" \"cam\""));
    // The method and the properties take the hook of `this` only.
    EXPECT_EQ(a.eval("var fake = Object.create(ing); String(fake.ingesting)"), "undefined");
    // close without a hook fails without a message.
    EXPECT_EQ(a.eval("MulticastStreamIngest.prototype.close.call(fake); 'went on'").find("went on"),
              std::string::npos);
    // The calls on fake, which inherits from ing but has no hook of its own, leave the real object
    // working.
    EXPECT_EQ(a.eval("ing.ingesting"), "false");
}

TEST(MulticastStreamIngest, OneObjectPerGroupspecAndStreamOfAConnection) {
    struct Case {
        const char* second;  // how the second object is got, after `var first = ...('cam')`
        bool same;
    };
    // Each row varies one part of the key. A second NetGroup with the same connection and
    // groupspec still leads to the first object, while another stream, groupspec or connection
    // does not. close takes the object out of the registry, so the next request makes a new one,
    // and closing twice changes nothing about that.
    const Case cases[] = {
        {"g.getMulticastStreamIngest('cam')", true},
        {"new NetGroup(nc, 'G:tv').getMulticastStreamIngest('cam')", true},
        {"g.getMulticastStreamIngest('mic')", false},
        {"new NetGroup(nc, 'G:radio').getMulticastStreamIngest('cam')", false},
        {"new NetGroup(conn(), 'G:tv').getMulticastStreamIngest('cam')", false},
        {"(first.close(), g.getMulticastStreamIngest('cam'))", false},
        {"(first.close(), first.close(), g.getMulticastStreamIngest('cam'))", false},
    };
    for (const Case& c : cases) {
        IngestApp a;
        // first is a global, so the object stays reachable and a collection cannot turn a "same"
        // row into a "different" one.
        a.eval("var nc = conn(); var g = new NetGroup(nc, 'G:tv'); var first = g.getMulticastStreamIngest('cam');");
        EXPECT_EQ(a.eval(std::string("var second = ") + c.second + "; second === first"), c.same ? "true" : "false")
            << c.second;
        EXPECT_EQ(a.eval("second instanceof MulticastStreamIngest"), "true") << c.second;
    }
    // A collected object leaves the registry: the next request makes a new one.
    IngestApp a;
    // The result is kept in no variable, so after this line only the registry knows the object.
    // The tag marks it, to tell it from a later one.
    a.eval("var nc = conn(); var g = new NetGroup(nc, 'G:tv'); g.getMulticastStreamIngest('cam').tag = 1;");
    // The count covers the whole process, so the test compares against this value and not against
    // zero.
    const int before = zelcore::CoreMulticastStreamIngest::liveCount();
    a.gc();
    a.gc();
    EXPECT_EQ(zelcore::CoreMulticastStreamIngest::liveCount(), before - 1);
    EXPECT_EQ(a.eval("g.getMulticastStreamIngest('cam').tag"), "undefined");
    // Both requests stand in one expression, so the first result is still in use when the second
    // is made and has to be found again.
    EXPECT_EQ(a.eval("g.getMulticastStreamIngest('cam') === g.getMulticastStreamIngest('cam')"), "true");
}

TEST(MulticastStreamIngest, RequestsThatGiveNoObject) {
    // refuse names the core call that is to fail next, or is null for a request that fails by
    // itself. result is only a part of the expected text.
    struct Case {
        const char* refuse;
        const char* code;
        const char* result;
    };
    const Case cases[] = {
        {nullptr, "g.getMulticastStreamIngest()", "getMulticastStreamIngest: 1 arguments are required, 0 were given."},
        {nullptr, "g.getMulticastStreamIngest(5)", "string"},
        {nullptr, "(nc.close(), g.getMulticastStreamIngest('cam'))", "NetGroup not connected."},
        {nullptr, "NetGroup.prototype.getMulticastStreamIngest.call({}, 'cam')", "getMulticastStreamIngest failed: "},
        {"objmodel.createMulticastStreamIngest", "String(g.getMulticastStreamIngest('cam'))", "null"},
        // No object model: no ingest, and no core call.
        {"application.queryInterface", "String(g.getMulticastStreamIngest('cam'))", "null"},
    };
    for (const Case& c : cases) {
        IngestApp a;
        // The connection and the group are made before the refusal is armed, so that their own
        // core calls cannot use it up.
        a.eval("var nc = conn(); var g = new NetGroup(nc, 'G:tv');");
        if (c.refuse) a.app.completer().refuseNext(c.refuse, 1);
        // A throw leaves its message in r. Without one r is 'none' and the pushed value is popped
        // instead, so "null" in the table means that the call returned null and did not throw.
        const std::string result = a.eval(std::string("var r = err(function() { log.push(") + c.code +
                                          "); }); r == 'none' ? log.pop() : r");
        EXPECT_NE(result.find(c.result), std::string::npos) << c.code << " -> " << result;
        if (c.refuse && std::strcmp(c.refuse, "application.queryInterface") == 0)
            EXPECT_FALSE(a.app.coreLogged("objmodel.createMulticastStreamIngest"));
    }
}

TEST(MulticastStreamIngest, AGroupStreamEndToEnd) {
    IngestApp a;
    // The receiving side: a second connection's group and its ingest.
    a.eval("var n2 = conn(); var g2 = new NetGroup(n2, 'G:live'); g2.onStatus = rec('g2');"
           "var ing = g2.getMulticastStreamIngest('cam'); ing.onStatus = rec('ing');");
    // Drops what joining the group logged, so that the next read holds the effects of publishing
    // alone.
    a.logged();
    // The publisher: a NetStream that joins the group.
    a.eval("var n1 = conn(); var ns = new NetStream(n1, 'G:live'); ns.onStatus = rec('ns'); ns.publish('cam');");
    // Three handlers report into one log here. Each line is searched for by itself, so the test
    // does not depend on the order in which the three hear of the publish.
    const std::string published = a.logged();
    EXPECT_NE(published.find("ns code=NetStream.Publish.Start"), std::string::npos) << published;
    EXPECT_NE(published.find("g2 code=NetGroup.MulticastStream.PublishNotify name=cam"), std::string::npos)
        << published;
    EXPECT_NE(published.find("ing code=NetGroup.MulticastStream.PublishNotify name=cam"), std::string::npos)
        << published;
    // The flag follows the notice: it was false on a fresh ingest and turns true with
    // PublishNotify.
    EXPECT_EQ(a.eval("ing.ingesting"), "true");
    // 3003 bytes of AMF0 (a 3000-character string): three fragments on both sides.
    EXPECT_EQ(a.eval("ns.send('frame', 'x'.repeat(3000))"), "true");
    // The message has to cross the group before the statistics are read. The 3003 bytes are one
    // marker byte, two length bytes and 3000 characters, so the name 'frame' is not counted.
    a.settle();
    EXPECT_EQ(a.eval("var s = ns.multicastInfo; s.bytesPushedToPeers + ' ' + s.fragmentsPushedToPeers"), "3003 3");
    EXPECT_EQ(a.eval("var r = ing.multicastInfo; r.bytesPushedFromPeers + ' ' + r.fragmentsPushedFromPeers + ' ' +"
                     " (r.receiveDataBytesPerSecond > 0)"),
              "3003 3 true");
    // A refused read: 22 zeros, not what the core had.
    a.app.completer().refuseNext("ingest.getMulticastInfo", 1);
    // The strict comparison accepts only the number 0, so a field left undefined or given as text
    // would fail too.
    EXPECT_EQ(a.eval("var z = ing.multicastInfo; var k = Object.keys(z); k.length + ' ' + "
                     "k.every(function(n) { return z[n] === 0; })"),
              "22 true");
    // Gaps and resets reach the ingests of the stream.
    a.net()->streamGap("live", "cam", 12);
    a.net()->streamReset("live", "cam");
    // No ingest takes the stream "other", so this gap must not show up. The exact comparison below
    // proves that, where a search for single lines would not.
    a.net()->streamGap("live", "other", 5);
    EXPECT_EQ(a.logged(),
              "ing code=NetStream.MulticastStream.GapNotify fragmentsLost=\"12\"\n"
              "ing code=NetStream.MulticastStream.Reset");
    // Unpublishing reverses the notices.
    a.eval("ns.publish(false);");
    const std::string unpublished = a.logged();
    EXPECT_NE(unpublished.find("g2 code=NetGroup.MulticastStream.UnpublishNotify name=cam"), std::string::npos)
        << unpublished;
    EXPECT_NE(unpublished.find("ing code=NetGroup.MulticastStream.UnpublishNotify name=cam"), std::string::npos)
        << unpublished;
    // The object is still open and in use; only the stream behind it ended.
    EXPECT_EQ(a.eval("ing.ingesting"), "false");
    // An ingest started while the stream is published hears of it at once; close ends ingesting.
    a.eval("ns.publish('cam'); var late = new NetGroup(conn(), 'G:live').getMulticastStreamIngest('cam');"
           "late.onStatus = rec('late');");
    EXPECT_NE(a.logged().find("late code=NetGroup.MulticastStream.PublishNotify name=cam"), std::string::npos);
    // The stream is still published at this point, so the false comes from close and not from an
    // unpublish.
    EXPECT_EQ(a.eval("late.close(); late.ingesting"), "false");
    // late still has its handler, so a missing line means that the closed ingest was no longer
    // told. The searched text keeps the space that rec puts after the tag.
    a.eval("ns.publish(false);");
    EXPECT_EQ(a.logged().find("late "), std::string::npos);
}

TEST(MulticastStreamIngest, TuningValuesAndTheirRefusals) {
    IngestApp a;
    a.eval("var g = new NetGroup(conn(), 'G:tv'); var ing = g.getMulticastStreamIngest('cam');");
    // The values before any assignment.
    EXPECT_EQ(a.eval("ing.multicastPushNeighborLimit + ' ' + ing.multicastWindowDuration"), "4 8");
    // The string '6' is taken as the number 6, whereas 'lots' in the table below has no number and
    // is refused.
    EXPECT_EQ(a.eval("ing.multicastWindowDuration = 3; ing.multicastPushNeighborLimit = '6';"
                     "ing.multicastPushNeighborLimit + ' ' + ing.multicastWindowDuration"),
              "6 3");
    // Refused assignments fail and keep the value.
    struct Case {
        const char* refuse;
        const char* assignment;
    };
    // The first three rows fail on the value itself. The last two pass a usable 9 and fail because
    // the core refuses it, which must not leave the 9 behind either.
    const Case refused[] = {
        {nullptr, "ing.multicastWindowDuration = -1"},
        {nullptr, "ing.multicastWindowDuration = NaN"},
        {nullptr, "ing.multicastPushNeighborLimit = 'lots'"},
        {"ingest.setMulticastWindowDuration", "ing.multicastWindowDuration = 9"},
        {"ingest.setMulticastPushNeighborLimit", "ing.multicastPushNeighborLimit = 9"},
    };
    for (const Case& c : refused) {
        if (c.refuse) a.app.completer().refuseNext(c.refuse, 1);
        // 'went on' is the script's last value, so it comes back only if the assignment did not
        // throw. Its absence is the proof of the failure.
        EXPECT_EQ(a.eval(std::string(c.assignment) + "; 'went on'").find("went on"), std::string::npos)
            << c.assignment;
    }
    // Five refused assignments later, both values are still those set before the table.
    EXPECT_EQ(a.eval("ing.multicastPushNeighborLimit + ' ' + ing.multicastWindowDuration"), "6 3");
    // A refused read gives 0 from a cleared record.
    a.app.completer().refuseNext("ingest.getMulticastWindowDuration", 1);
    EXPECT_EQ(a.eval("ing.multicastWindowDuration"), "0");
    // Read-only ones keep their value.
    EXPECT_EQ(a.eval("ing.ingesting = true; ing.ingesting"), "false");
}

// An ingest whose immediate calls set nothing at all, as a core that completes them later would.
class SilentIngest : public ktl::script::ImplBase<IKtlMulticastStreamIngest> {
public:
    // Each method returns 0 and leaves the result object as it was, so the return value cannot
    // tell a caller that no answer came.
    int32_t getMulticastInfo(ktl::script::IMulticastStreamIngestPropsResult*) override { return 0; }
    int32_t close(ktl::script::IResultBase*) override { return 0; }
    int32_t start(const char*, const char*, ktl::script::IResultBase*) override { return 0; }
    int32_t attachStream(IKtlStream*, double) override { return 0; }
    int32_t detachStream(IKtlStream*) override { return 0; }
    int32_t setMulticastPushNeighborLimit(double, ktl::script::IResultBase*) override { return 0; }
    int32_t getMulticastPushNeighborLimit(ktl::script::IMulticastStreamIngestPropsResult*) override { return 0; }
    int32_t setMulticastWindowDuration(double, ktl::script::IResultBase*) override { return 0; }
    int32_t getMulticastWindowDuration(ktl::script::IMulticastStreamIngestPropsResult*) override { return 0; }
    int32_t isConnected(ktl::script::IResultBase*) override { return 0; }
};

TEST(MulticastStreamIngest, ImmediateResultsLeftUnfilledReadAsFailures) {
    IngestApp a;
    IntrusivePtr<SilentIngest> silent(new SilentIngest());
    IntrusivePtr<ktl::script::StatusResultImpl> status(new ktl::script::StatusResultImpl());
    // The mark has to be set before the call. As isConnected writes nothing, the mark is what is
    // read afterwards, and being non-zero it counts as a failure.
    status->setStatus(jsMulticastStreamIngestHook::kUnfilled);
    silent->isConnected(status.get());
    EXPECT_NE(status->getStatus(), 0);
    // Through the binding: the stand-in's ingest follows its connection.
    a.eval("var nc = conn(); var ing = new NetGroup(nc, 'G:tv').getMulticastStreamIngest('cam');");
    // The global ing keeps the object, and with it this plain pointer, valid through the checks
    // below.
    jsMulticastStreamIngestHook* hook = a.hookOf("ing");
    ASSERT_NE(hook, nullptr);
    EXPECT_TRUE(hook->isConnected());
    a.eval("nc.close();");
    // The close has to run its course before the ingest is asked again.
    a.settle();
    EXPECT_FALSE(hook->isConnected());
    // The closed connection detached its registry: the ingest's close touches it no more.
    EXPECT_EQ(a.eval("ing.close(); ing.close(); ing.ingesting"), "false");
}

TEST(MulticastStreamIngest, TheEventContext) {
    IngestApp a;
    a.eval("var ing = new NetGroup(conn(), 'G:tv').getMulticastStreamIngest('cam'); ing.onStatus = rec('ing');");
    jsMulticastStreamIngestHook* hook = a.hookOf("ing");
    ASSERT_NE(hook, nullptr);
    // The test holds its own reference, so the context outlives the hook and can be called after
    // the collection below.
    IntrusivePtr<ktl::js::ZelMulticastStreamIngestCtxt> context(hook->eventContext());
    ASSERT_TRUE(context);
    // A gap text without its NUL is read within its block.
    RZMemoryPtr block(2);
    std::memcpy(block->getData(), "12", 2);
    // The block is exactly two bytes and both are data, so there is no room for a terminator and
    // the length alone ends the text.
    block->setDataLength(2);
    context->notifyGap(block);
    // Publish then unpublish: the flag ends false.
    context->notifyPublish();
    context->notifyUnpublish();
    // The three events arrive in the order in which they were raised, although no stream was ever
    // published in this group.
    EXPECT_EQ(a.logged(),
              "ing code=NetStream.MulticastStream.GapNotify fragmentsLost=\"12\"\n"
              "ing code=NetGroup.MulticastStream.PublishNotify name=cam\n"
              "ing code=NetGroup.MulticastStream.UnpublishNotify name=cam");
    EXPECT_EQ(a.eval("ing.ingesting"), "false");
    // Events after the hook went do nothing.
    a.eval("ing = null;");
    a.gc();
    a.gc();
    // The hook cleared the context's pointer to it when it went, which is what the two calls below
    // depend on.
    EXPECT_EQ(context->hook(), nullptr);
    context->notifyPublish();
    context->notifyReset();
    EXPECT_EQ(a.logged(), "");
}

TEST(MulticastStreamIngest, AServerStreamPlaysFromTheGroup) {
    IngestApp a;
    a.eval("var nc = conn(); var ing = new NetGroup(nc, 'G:tv').getMulticastStreamIngest('cam');"
           "var s = Stream.get('out');");
    // The result is false even though the attach is made, so the core's log is what shows that it
    // happened.
    EXPECT_EQ(a.eval("s.playFromGroup(ing)"), "false");
    EXPECT_TRUE(a.app.coreLogged("ingest.attachStream \"out\" -1"));
    // The stop form takes the stream off the remembered ingest, also after the script let it go.
    a.eval("ing = null;");
    a.gc();
    EXPECT_EQ(a.eval("String(s.playFromGroup(false))"), "undefined");
    EXPECT_TRUE(a.app.coreLogged("ingest.detachStream"));
    // An object that is no ingest throws, and the message names the expected class.
    EXPECT_NE(a.eval("err(function() { s.playFromGroup({}); })").find("MulticastStreamIngest"), std::string::npos);
    // The earlier ingest was let go, so a new one is made while nc is still open. Closing nc
    // afterwards leaves an ingest that exists but has lost its connection.
    a.eval("ing = new NetGroup(nc, 'G:tv').getMulticastStreamIngest('cam'); nc.close();");
    a.settle();
    EXPECT_EQ(a.eval("err(function() { s.playFromGroup(ing); })"),
              "The NetConnection for the passed MulticastStreamIngest is not connected.");
}

TEST(MulticastStreamIngest, ShutdownWithStreamIngestGroupAndConnectionAlive) {
    // All four counts are taken before the application exists. Comparing with them, and not with
    // zero, keeps objects of other tests out of the result.
    const int ingests = zelcore::CoreMulticastStreamIngest::liveCount();
    const int networkIngests = CoreGroupNetwork::liveIngests();
    const int members = CoreGroupNetwork::liveMembers();
    const int groups = zelcore::CoreNetGroup::liveCount();
    {
        // The inner scope ends the application before the counts are compared.
        IngestApp a;
        a.eval("var nc = conn(); var g = new NetGroup(nc, 'G:end'); var ing = g.getMulticastStreamIngest('cam');"
               "ing.onStatus = rec('ing'); var ns = new NetStream(conn(), 'G:end'); ns.publish('cam');");
        a.settle();
        EXPECT_EQ(a.eval("ing.ingesting"), "true");
        // Events still on their way when everything goes.
        a.eval("ns.send('x', 1); ns.publish(false);");
        // Nothing settles after this line, so the send, the unpublish and the gap are left for the
        // destructor to deal with.
        a.net()->streamGap("end", "cam", 1);
    }
    // Each count is checked by itself, so a failure tells which kind of object was left behind.
    EXPECT_EQ(zelcore::CoreMulticastStreamIngest::liveCount(), ingests);
    EXPECT_EQ(CoreGroupNetwork::liveIngests(), networkIngests);
    EXPECT_EQ(CoreGroupNetwork::liveMembers(), members);
    EXPECT_EQ(zelcore::CoreNetGroup::liveCount(), groups);
}

}  // namespace
