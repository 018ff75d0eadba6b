// NetGroup over rtmfp NetConnections and the stand-in core's group network: construction and its
// refusals, two members of one application (postings, the three sends, neighbours, coverage),
// the properties and their failures, replication with a scenario peer, and the object's end.
#include <js/GCAPI.h>
#include <jsapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CoreAmf.h"
#include "CoreGroupNetwork.h"
#include "GroupNetworkSettle.h"
#include "RZJSHook.h"
#include "RZMemory.h"
#include "ScriptAppHarness.h"
#include "bindings/Application.h"

using ktl::script::IntrusivePtr;
using zelcore::CoreGroupNetwork;

namespace {

// Turns value notation such as "{a: 'seven'}" into the AMF0 bytes a peer would send. A text that
// does not parse only records a test failure; the helper still goes on and encodes whatever the
// parser left in values.
std::vector<uint8_t> amf(const std::string& text) {
    std::vector<zelcore::AmfValue> values;
    std::string error;
    EXPECT_TRUE(zelcore::parseAmfValues(text, values, error)) << error;
    return zelcore::encodeAmf0(values);
}

// Records a scenario peer's events.
class PeerEvents : public ktl::script::ImplBase<ktl::script::IScriptNGCtxt> {
public:
    // Every recorded event becomes one short text, in order of arrival. The arguments are dropped
    // except for replication requests, so a test can compare plain strings.
    void notifyPosting(RZMemoryPtr, RZMemoryPtr) override { add("posting"); }
    void notifyNeighborConnect(const std::string&, const std::string&) override { add("connect"); }
    void notifyNeighborDisconnect(const std::string&, const std::string&) override { add("disconnect"); }
    // An empty body means the event leaves no trace in take(), so a test cannot conclude from
    // take() that it did not happen.
    void notifyMulticastPublish(RZMemoryPtr) override {}
    void notifyMulticastUnpublish(RZMemoryPtr) override {}
    void notifyStatus(const KtlByteBlock&) override { add("status"); }
    void notifyLocalCoverage() override { add("coverage"); }
    void notifySendTo(RZMemoryPtr, std::string, bool) override { add("sendto"); }
    void notifyFetchSendNotify(uint64_t) override {}
    void notifyFetchFailed(uint64_t) override {}
    void notifyFetchResult(uint64_t, RZMemoryPtr) override {}
    // Keeps both numbers, index first and request id second, because the peer must answer by id
    // while the test reasons about the index: index 7 asked under id 7 becomes "request 7 7".
    void notifyReplicationRequest(uint64_t index, int32_t id) override {
        add("request " + std::to_string(index) + " " + std::to_string(id));
    }
    // Hands over the events gathered since the last call and leaves the list empty. It takes the
    // same lock as add(), so the notify calls may come from a thread other than the test's.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_events, {});
    }

private:
    void add(const std::string& e) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(e);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// Script prelude for each app in this file. err() gives the thrown message, or 'none' if nothing
// was thrown. show() leaves out level, description and details and prints the other keys in
// property order, objects as JSON: {level: 'status', code: 'X', index: 7} becomes "code=X
// index=7". The handler from rec() puts its tag in front, which is how the tests tell the members
// apart. take() joins the lines and empties the log, so each check sees only what is new since the
// last one.
const char* const kScript =
    "var log = [];"
    "function err(f) { try { f(); return 'none'; } catch (e) { return String(e.message || e); } }"
    "function show(i) { var keys = Object.keys(i).filter(function(k) { return ['level', 'description', "
    "'details'].indexOf(k) < 0; }); return keys.map(function(k) { var v = i[k]; return k + '=' + "
    "(typeof v == 'object' ? JSON.stringify(v) : v); }).join(' '); }"
    "function rec(tag) { return function(i) { log.push(tag + ' ' + show(i)); }; }"
    "function conn() { var nc = new NetConnection(); nc.connect('rtmfp://localhost/app'); return nc; }"
    "function take() { var l = log; log = []; return l.join('\\n'); }";

// Runs the network and the jobs it queues until both are quiet on settle().
class GroupApp : public zeltest::GroupNetworkApp {
public:
    GroupApp() : GroupNetworkApp(kScript) {}
    // Draining comes before end(), so no network event or job is still waiting when the
    // application is ended. Doing it here covers every test, including one that leaves early
    // through a failed ASSERT.
    ~GroupApp() override {
        settle();
        end();
    }
};

// Each row states what to run, which core call to refuse first (a null name refuses nothing) and
// the exact message the script must see, with "none" for a group that was constructed.
TEST(NetGroup, ConstructorTable) {
    struct Case {
        const char* refuse;
        int32_t status;
        const char* code;
        const char* result;
    };
    // The two netgroup.join rows differ only in status. Status 4 gives the same message as a text
    // that is no group specifier, while 7 gives the general message that names the group. A
    // connection that was never connected is reported as a protocol error, just like one connected
    // over rtmp.
    const Case cases[] = {
        {nullptr, 0, "new NetGroup(conn())", "NetGroup constructor requires 2 arguments failed: "},
        {nullptr, 0, "new NetGroup({}, 'G:x')", "NetGroup argument 0 must by of type NetConnection failed: "},
        {nullptr, 0, "new NetGroup(conn(), 5)",
         "NetGroup argument 1 must be of type GroupSpecifier or String failed: "},
        {nullptr, 0, "var nc = new NetConnection(); nc.connect('rtmp://localhost/app'); new NetGroup(nc, 'G:x')",
         "NetGroup protocol must be rtmfp failed: "},
        {nullptr, 0, "new NetGroup(new NetConnection(), 'G:x')", "NetGroup protocol must be rtmfp failed: "},
        {nullptr, 0, "new NetGroup(conn(), 'not a groupspec')",
         "The group could not be joined with this group specifier."},
        {"netgroup.join", 4, "new NetGroup(conn(), 'G:x')", "The group could not be joined with this group specifier."},
        {"netgroup.join", 7, "new NetGroup(conn(), 'G:x')", "NetGroup failed to join group G:x failed: "},
        {"objmodel.createNetGroup", 1, "new NetGroup(conn(), 'G:x')", "NetGroup failed: "},
        {nullptr, 0, "NetGroup(conn(), 'G:x')", "NetGroup must be called with new"},
        {nullptr, 0, "new NetGroup(conn(), 'G:x')", "none"},
    };
    for (const Case& c : cases) {
        // A fresh app per row keeps a refusal, a joined group or a script variable of one row from
        // reaching the next.
        GroupApp a;
        // The refusal is armed before the script runs because it applies to the next call of that
        // name, which the constructor itself makes.
        if (c.refuse) a.app.completer().refuseNext(c.refuse, c.status);
        EXPECT_EQ(a.eval(std::string("err(function() { ") + c.code + "; })"), c.result) << c.code;
    }
}

// Texts holding a zero unit (after "cut") are refused in each method's failure form; no core call
// names the cut text.
TEST(NetGroup, TextsHoldingAZeroUnitAreRefused) {
    GroupApp a;
    a.eval("var Z = String.fromCharCode(0), g = new NetGroup(conn(), 'G:talk');");
    struct Case {
        const char* code;
        const char* result;
    };
    // The expected text is either the call's own failure value (false, null or an empty string) or
    // "error", which stands for any exception. The last row checks that a refused receiveMode
    // leaves the initial "exact" in place.
    const Case cases[] = {
        {"new NetGroup(conn(), 'G:cut' + Z + 'x;v=1')", "error"},
        {"new NetGroup(conn(), new GroupSpecifier('cut' + Z + 'x'))", "error"},
        {"new NetStream(conn(), 'G:cut' + Z + 'x;v=1')", "error"},
        {"g.addNeighbor('cut' + Z + 'x')", "false"},
        {"g.addMemberHint('cut' + Z + 'x')", "false"},
        {"g.addPermanentNeighborByName('cut' + Z + 'x', ['127.0.0.1:1935'])", "false"},
        {"g.addPermanentNeighborByName('n', ['cut' + Z + ':1935'])", "error"},
        {"g.removePermanentNeighborByName('cut' + Z + 'x')", "false"},
        {"g.convertPeerIDToGroupAddress('cut' + Z + 'x')", ""},
        {"g.sendToNearest('m', 'cut' + Z + 'x')", "error"},
        {"g.sendToNeighbor('m', 'cut' + Z + 'x')", "error"},
        {"g.getMulticastStreamIngest('cut' + Z + 'x')", "null"},
        {"g.receiveMode = 'cut' + Z + 'x'; g.receiveMode", "exact"},
    };
    for (const Case& c : cases) {
        // Each row is placed inside a double-quoted script string, so its code may use single
        // quotes only. Going through eval lets a row hold several statements, with the last one
        // giving the value, and String() makes null and false comparable as text.
        EXPECT_EQ(a.eval(std::string("try { String(eval(\"") + c.code + "\")) } catch (e) { 'error' }"), c.result)
            << c.code;
    }
    // "cut" stands in front of the zero unit, so this search finds a text that was passed on whole
    // as well as one that was shortened at the zero.
    for (const std::string& line : a.app.coreLines(""))
        EXPECT_EQ(line.find("cut"), std::string::npos) << line;
}

TEST(NetGroup, SpecifierAndTextJoinOneGroup) {
    GroupApp a;
    a.eval("var gs = new GroupSpecifier('room'); gs.postingEnabled = true;"
           "var g1 = new NetGroup(conn(), gs); g1.onStatus = rec('g1');"
           "var g2 = new NetGroup(conn(), gs.toString()); g2.onStatus = rec('g2');");
    // Only the presence of the lines is checked, since the events of two members joining in one
    // script may interleave.
    const std::string first = a.logged();
    EXPECT_NE(first.find("g1 code=NetGroup.Connect.Success"), std::string::npos) << first;
    EXPECT_NE(first.find("g2 code=NetGroup.Neighbor.Connect"), std::string::npos) << first;
    // neighborCount leaves out the member itself while estimatedMemberCount includes it, so two
    // members give 1, 1 and 2.
    EXPECT_EQ(a.eval("g1.neighborCount + ',' + g2.neighborCount + ',' + g1.estimatedMemberCount"), "1,1,2");
    EXPECT_TRUE(a.app.coreLogged("netgroup.join \"G:room;o=p;v=1\""));
}

TEST(NetGroup, TwoMembersPostSendAndNeighbours) {
    GroupApp a;
    a.eval("var n1 = conn(), n2 = conn(); var g1 = new NetGroup(n1, 'G:talk'); g1.onStatus = rec('g1');");
    // Whole-log equality also proves that a lone member gets no neighbour event, and that success
    // is reported before coverage.
    EXPECT_EQ(a.logged(), "g1 code=NetGroup.Connect.Success\ng1 code=NetGroup.LocalCoverage.Notify");
    // Alone: the nearest member is the sender itself; no neighbour to send to.
    const std::string self = a.eval("g1.convertPeerIDToGroupAddress('00'.repeat(32))");
    // A group address is 64 hex digits, that is 32 bytes, the same size as the peer id passed in.
    EXPECT_EQ(self.size(), 64u);
    EXPECT_EQ(a.eval("[g1.sendToNearest('me', g1.localCoverageFrom), g1.sendToNeighbor('x', 'nextIncreasing'), "
                     "g1.sendToAllNeighbors('x')].join()"),
              "sent,no route,no route");
    // With no other member around, localCoverageFrom serves as g1's own address, both as the
    // target above and as the sender expected here. fromLocal=true marks a message that came back
    // to its sender.
    const std::string local = "g1 code=NetGroup.SendTo.Notify message=me from=" + a.eval("g1.localCoverageFrom") +
                              " fromLocal=true";
    EXPECT_EQ(a.logged(), local);
    // Exact receivers take only their own address; nearest ones the rest too.
    EXPECT_EQ(a.eval("g1.sendToNearest('me', '00'.repeat(32))"), "sent");
    // "sent" does not mean that anyone was told: g1 is the nearest member to the zero address, but
    // in exact mode it drops a message not addressed to it.
    EXPECT_EQ(a.logged(), "");
    // The same send now arrives, so the receive mode alone decides between silence and a
    // notification.
    EXPECT_EQ(a.eval("g1.receiveMode = 'nearest'; g1.sendToNearest('me', '00'.repeat(32))"), "sent");
    EXPECT_EQ(a.logged(), local);
    // Back to the initial mode, so that the later sends are judged under exact matching for both
    // members.
    a.eval("g1.receiveMode = 'exact';");

    // The second member uses a connection of its own, unlike the test further down where two
    // groups share one.
    a.eval("var g2 = new NetGroup(n2, 'G:talk'); g2.onStatus = rec('g2');");
    const std::string joined = a.logged();
    EXPECT_NE(joined.find("g1 code=NetGroup.Neighbor.Connect neighbor="), std::string::npos) << joined;
    EXPECT_NE(joined.find("g2 code=NetGroup.Neighbor.Connect neighbor="), std::string::npos) << joined;
    EXPECT_NE(joined.find("g1 code=NetGroup.LocalCoverage.Notify"), std::string::npos) << joined;
    // The neighbour's address and peer id, in that order.
    EXPECT_NE(joined.find(" peerID="), std::string::npos);

    // A posting reaches the other member only, with its message id.
    EXPECT_EQ(a.eval("var id = g1.post({n: 1, s: 'x'}); typeof id + ':' + id.length"), "string:32");
    // Equality with a single line shows that the poster does not hear its own posting. The object
    // appears as JSON because show() stringifies it, and the id in the event is the one post()
    // returned.
    EXPECT_EQ(a.logged(), "g2 code=NetGroup.Posting.Notify message={\"n\":1,\"s\":\"x\"} messageID=" +
                              a.eval("id"));
    // Sends between the two.
    EXPECT_EQ(a.eval("g1.sendToNeighbor('hi', 'nextIncreasing')"), "sent");
    // An array travels as a value rather than as text: it arrives as [1,2].
    EXPECT_EQ(a.eval("g1.sendToAllNeighbors([1, 2])"), "sent");
    // Both addresses are kept in C++ now, because g2's is still needed after that group has
    // closed.
    const std::string g1addr = a.eval("g1.localCoverageFrom"), g2addr = a.eval("g2.localCoverageFrom");
    // The second argument can be a word such as 'nextIncreasing' or a neighbour's full address.
    // With one neighbour, both lead to g2.
    EXPECT_EQ(a.eval("g1.sendToNeighbor('direct', '" + g2addr + "')"), "sent");
    EXPECT_EQ(a.eval("g1.sendToNeighbor('nobody', '" + std::string(64, '0') + "')"), "no route");
    // Three lines for four sends, in sending order: the one to the address of 64 zeros had no
    // route and left nothing behind.
    EXPECT_EQ(a.logged(), "g2 code=NetGroup.SendTo.Notify message=hi from=" + g1addr +
                              " fromLocal=false\ng2 code=NetGroup.SendTo.Notify message=[1,2] from=" + g1addr +
                              " fromLocal=false\ng2 code=NetGroup.SendTo.Notify message=direct from=" + g1addr +
                              " fromLocal=false");
    // To the nearest of g2's address: exact receivers take exactly their own address.
    EXPECT_EQ(a.eval("g1.sendToNearest('near', '" + g2addr + "')"), "sent");
    EXPECT_EQ(a.logged(), "g2 code=NetGroup.SendTo.Notify message=near from=" + g1addr + " fromLocal=false");
    // An error: the core refuses.
    a.app.completer().refuseNext("netgroup.sendToAllNeighbors", 3);
    // A refusal by the core is returned as the text "error", whereas the missing argument in the
    // next check throws.
    EXPECT_EQ(a.eval("g1.sendToAllNeighbors('x')"), "error");
    EXPECT_EQ(a.eval("var r = err(function() { g1.sendToNeighbor('only'); }); r"), "sendToNeighbor failed: ");
    EXPECT_EQ(a.eval("g1.post()"), "null");
    // A value without any AMF form posts nothing.
    EXPECT_EQ(a.eval("var deep = []; for (var i = 0; i < 300; ++i) deep = [deep]; g1.post(deep)"), "null");
    // One leaves: both hear it.
    a.eval("g2.close();");
    // The closing member is told of the lost neighbour as well as of its own closing, so both
    // sides must show a disconnect naming the other's address.
    const std::string left = a.logged();
    EXPECT_NE(left.find("g1 code=NetGroup.Neighbor.Disconnect neighbor=" + g2addr), std::string::npos) << left;
    EXPECT_NE(left.find("g2 code=NetGroup.Neighbor.Disconnect neighbor=" + g1addr), std::string::npos) << left;
    EXPECT_NE(left.find("g2 code=NetGroup.Connect.Closed"), std::string::npos) << left;
    EXPECT_EQ(a.eval("g1.neighborCount"), "0");
}

// Two group objects of one connection in one group are two members: each hears only its own
// events, and closing one leaves the other in the group.
TEST(NetGroup, TwoObjectsOfOneConnectionAreTwoMembers) {
    GroupApp a;
    a.eval("var n = conn(); var g1 = new NetGroup(n, 'G:one'); g1.onStatus = rec('g1');");
    // Empties the log too, so the next check can tell whether g1 was wrongly told of a second
    // success.
    EXPECT_EQ(a.logged(), "g1 code=NetGroup.Connect.Success\ng1 code=NetGroup.LocalCoverage.Notify");
    a.eval("var g2 = new NetGroup(n, 'G:one'); g2.onStatus = rec('g2');");
    const std::string joined = a.logged();
    EXPECT_NE(joined.find("g2 code=NetGroup.Connect.Success"), std::string::npos) << joined;
    // The success belongs to the new member alone. If events were handed out per connection, g1
    // would show it here as well.
    EXPECT_EQ(joined.find("g1 code=NetGroup.Connect.Success"), std::string::npos) << joined;
    EXPECT_NE(joined.find("g1 code=NetGroup.Neighbor.Connect"), std::string::npos) << joined;
    EXPECT_NE(joined.find("g2 code=NetGroup.Neighbor.Connect"), std::string::npos) << joined;
    // Both objects share one connection and yet have different group addresses, so an address
    // belongs to the member and not to the connection.
    EXPECT_NE(a.eval("g1.localCoverageFrom"), a.eval("g2.localCoverageFrom"));
    a.eval("var g3 = new NetGroup(conn(), 'G:one'); g3.onStatus = rec('g3');");
    a.logged();
    // Three members: each sees two neighbours, and the estimate counts g1 itself, which makes 3.
    EXPECT_EQ(a.eval("[g1.neighborCount, g2.neighborCount, g3.neighborCount, g1.estimatedMemberCount].join()"),
              "2,2,2,3");

    // Postings reach every other member once.
    a.eval("var id3 = g3.post('from3');");
    // The expected text fixes the order, g1 before g2, and contains no line for g3, which posted.
    EXPECT_EQ(a.logged(), "g1 code=NetGroup.Posting.Notify message=from3 messageID=" + a.eval("id3") +
                              "\ng2 code=NetGroup.Posting.Notify message=from3 messageID=" + a.eval("id3"));
    a.eval("var id1 = g1.post('from1');");
    EXPECT_EQ(a.logged(), "g2 code=NetGroup.Posting.Notify message=from1 messageID=" + a.eval("id1") +
                              "\ng3 code=NetGroup.Posting.Notify message=from1 messageID=" + a.eval("id1"));

    // The second closes: the first stays, and hears the second go.
    const std::string g2addr = a.eval("g2.localCoverageFrom");
    a.eval("g2.close();");
    const std::string left = a.logged();
    EXPECT_NE(left.find("g2 code=NetGroup.Connect.Closed"), std::string::npos) << left;
    // Guards against closing by connection: g1 shares n with g2 and must not be told that its own
    // group closed.
    EXPECT_EQ(left.find("g1 code=NetGroup.Connect.Closed"), std::string::npos) << left;
    EXPECT_NE(left.find("g1 code=NetGroup.Neighbor.Disconnect neighbor=" + g2addr), std::string::npos) << left;
    // Two members are left, so each of them has one neighbour and an estimate of two.
    EXPECT_EQ(a.eval("[g1.neighborCount, g1.estimatedMemberCount, g3.neighborCount, g3.estimatedMemberCount].join()"),
              "1,2,1,2");
    a.eval("g3.post('again');");
    // Position 0 rather than mere presence: the posting to g1 must be the first line of the log.
    EXPECT_EQ(a.logged().find("g1 code=NetGroup.Posting.Notify message=again"), 0u);

    // Dropping the second object (its end) leaves the first as it is too.
    a.eval("g2 = null;");
    // g2 was already closed by script. Its collection must not take a second member out of the
    // group, which would show as "0,1" below.
    a.gc();
    EXPECT_EQ(a.eval("g1.neighborCount + ',' + g1.estimatedMemberCount"), "1,2");
}

TEST(NetGroup, AClosingConnectionLeavesItsGroupsAndTrafficShowsInTheRates) {
    GroupApp a;
    a.eval("var n1 = conn(); var g1 = new NetGroup(n1, 'G:rates'); g1.onStatus = rec('g1');"
           "var g2 = new NetGroup(conn(), 'G:rates'); g2.onStatus = rec('g2');");
    a.logged();
    a.eval("g1.post('0123456789'); g1.sendToAllNeighbors('abc');");
    // Reading the log before the rates lets the posting and the send reach g2, whose receive rates
    // are checked next.
    a.logged();
    // g1 only sent, so its receive rate for postings must be exactly 0. This catches send and
    // receive being swapped or added together.
    EXPECT_EQ(a.eval("var i = g1.info; [i.postingSendDataBytesPerSecond > 0, i.routingSendBytesPerSecond > 0, "
                     "i.postingReceiveDataBytesPerSecond].join()"),
              "true,true,0");
    EXPECT_EQ(a.eval("var j = g2.info; [j.postingReceiveDataBytesPerSecond > 0, j.routingReceiveBytesPerSecond > 0]"
                     ".join()"),
              "true,true");
    // Closes the connection, not the group, so g1 has to leave as a consequence.
    a.eval("n1.close();");
    const std::string left = a.logged();
    EXPECT_NE(left.find("g2 code=NetGroup.Neighbor.Disconnect"), std::string::npos) << left;
    EXPECT_NE(left.find("g1 code=NetGroup.Neighbor.Disconnect"), std::string::npos) << left;
    // g2 is left with no neighbour and an estimate of one, itself. Posting on the group whose
    // connection has gone returns null and does not throw.
    EXPECT_EQ(a.eval("g2.neighborCount + ',' + g2.estimatedMemberCount + ',' + g1.post('gone')"), "0,1,null");
}

TEST(NetGroup, Properties) {
    GroupApp a;
    a.eval("var g = new NetGroup(conn(), 'G:props'); g.onStatus = rec('g');");
    a.settle();
    // All rows run in order on the same g, so the state carries over: 'nearest' from the second
    // row is what the third still reads after two refused values, and the strategy rows build on
    // each other likewise. A new row that changes g must therefore be placed with care.
    const std::pair<const char*, const char*> cases[] = {
        {"g.receiveMode", "exact"},
        {"g.receiveMode = 'nearest'; g.receiveMode", "nearest"},
        {"g.receiveMode = 'bogus'; g.receiveMode = 5; g.receiveMode", "nearest"},
        {"g.replicationStrategy", "rarestFirst"},
        {"g.replicationStrategy = 'LowestFirst'; g.replicationStrategy", "rarestFirst"},
        {"g.replicationStrategy = 'lowestFirst'; g.replicationStrategy", "lowestFirst"},
        {"g.replicationStrategy = 1; g.replicationStrategy", "lowestFirst"},
        {"g.replicationStrategy = 'rarestFirst'; g.replicationStrategy", "rarestFirst"},
        {"Object.keys(g.info).join()",
         "postingSendDataBytesPerSecond,postingSendControlBytesPerSecond,postingReceiveDataBytesPerSecond,"
         "postingReceiveControlBytesPerSecond,routingSendBytesPerSecond,routingReceiveBytesPerSecond,"
         "objectReplicationSendBytesPerSecond,objectReplicationReceiveBytesPerSecond"},
        {"Object.getPrototypeOf(g.info)", "null"},
        {"var i = g.info; i.routingSendBytesPerSecond = 9; i.routingSendBytesPerSecond", "0"},
        {"g.neighborCount = 5; g.neighborCount", "0"},
        {"g.estimatedMemberCount", "1"},
        {"g.localCoverageFrom.length + ',' + g.localCoverageTo.length", "64,64"},
        {"err(function() { g.addHaveObjects(-1, 3); })", "addHaveObjects: the indices must be integers from 0 to "
                                                         "9007199254740991."},
        {"err(function() { g.addWantObjects(0, Math.pow(2, 53)); })",
         "addWantObjects: the indices must be integers from 0 to 9007199254740991."},
        {"err(function() { g.removeHaveObjects('1', 2); })",
         "removeHaveObjects: the indices must be integers from 0 to 9007199254740991."},
        {"err(function() { g.removeWantObjects(1); })", "removeWantObjects failed: "},
        {"err(function() { g.addHaveObjects(0, Math.pow(2, 53) - 1); g.addHaveObjects(1.9, 1.9); })", "none"},
        {"err(function() { g.writeRequestedObject(3.5, 'x'); })", "writeRequestedObject failed: "},
        {"err(function() { g.denyRequestedObject('3'); })", "denyRequestedObject failed: "},
        {"err(function() { g.addPermanentNeighborByName('n', []); })", "Invalid or empty addresses Array argument."},
        {"err(function() { g.addPermanentNeighborByName('n', ['1.2.3.4:5', undefined]); })",
         "Invalid addresses Array argument."},
        {"err(function() { g.addPermanentNeighborByName('n', ['nowhere:5']); })",
         "Array contains an invalid address:port value."},
        {"g.addPermanentNeighborByName('n', ['1.2.3.4:5']) + ',' + g.removePermanentNeighborByName('n') + ',' + "
         "g.removePermanentNeighborByName('n')",
         "true,true,false"},
        {"g.addNeighbor(5) + ',' + g.addNeighbor('ab'.repeat(32)) + ',' + g.addMemberHint('ab'.repeat(32))",
         "false,false,true"},
        {"err(function() { g.convertPeerIDToGroupAddress(); })",
         "convertPeerIDToGroupAddress: 1 arguments are required, 0 were given."},
    };
    for (const auto& c : cases) EXPECT_EQ(a.eval(c.first), c.second) << c.first;
    // The index bounds as the core receives them.
    EXPECT_TRUE(a.app.coreLogged("netgroup.updateHaveObjects 1 0 9007199254740991"));
    // 1.9 is accepted and reaches the core as 1: the fraction is dropped, not refused. Negative
    // numbers, 2^53 and the string '1' are refused in the rows above.
    EXPECT_TRUE(a.app.coreLogged("netgroup.updateHaveObjects 1 1 1"));
    // ToInt32 of any number.
    a.eval("g.denyRequestedObject(3.5); g.denyRequestedObject(4294967299); g.denyRequestedObject(-1);");
    // Both 3.5 and 4294967299 give 3, the latter because 2^32 + 3 wraps to 3.
    EXPECT_TRUE(a.app.coreLogged("netgroup.denyRequestedObject 3"));
    // The count is needed because two of the calls log the same line. It also shows that the row
    // passing the string '3' was stopped before the core.
    EXPECT_EQ(a.app.coreLines("netgroup.denyRequestedObject").size(), 3u);
    // -1 is logged as its unsigned 32-bit form, 2^32 - 1.
    EXPECT_TRUE(a.app.coreLogged("netgroup.denyRequestedObject 4294967295"));
    // A failing core.
    a.app.completer().refuseNext("netgroup.getInfo", 1);
    // With the core refusing, getters and methods fall back to a plain value: null for info and
    // post, 0 for the counts, false for addNeighbor. None of them throws.
    EXPECT_EQ(a.eval("g.info"), "null");
    a.app.completer().refuseNext("netgroup.getNeighborCount", 1);
    EXPECT_EQ(a.eval("g.neighborCount"), "0");
    a.app.completer().refuseNext("netgroup.getEstimatedMemberCount", 1);
    EXPECT_EQ(a.eval("g.estimatedMemberCount"), "0");
    a.app.completer().refuseNext("netgroup.post", 1);
    EXPECT_EQ(a.eval("g.post('x')"), "null");
    a.app.completer().refuseNext("netgroup.addNeighbor", 1);
    EXPECT_EQ(a.eval("g.addNeighbor('ab'.repeat(32))"), "false");
}

TEST(NetGroup, ReplicationWithAPeer) {
    GroupApp a;
    a.eval("var g = new NetGroup(conn(), 'G:rep'); g.onStatus = rec('g');");
    a.settle();
    // The peer below is driven straight through the network object, without a script object, so
    // the test decides when and how it answers.
    std::shared_ptr<CoreGroupNetwork> net = a.net();
    IntrusivePtr<PeerEvents> peerEvents(new PeerEvents());
    const CoreGroupNetwork::MemberId peer = net->member({0, "far"}, "rep", peerEvents.get());
    net->join(peer, "G:rep;v=1", nullptr);
    net->raiseStatus(peer, "NetGroup.Connect.Success", "status");
    // Clears the joining events, so the next comparison holds replication events only.
    a.logged();
    // The application wants 7..9; the peer holds 7 and 8 and answers by hand.
    net->updateHave(peer, true, 7, 8);
    // Fixes the ids of the coming requests: the first gets 7 and the second 8, here the same as
    // their indices.
    net->setNextRequestId(7);
    // lowestFirst makes the order predictable, index 7 before 8. The strategy must be set before
    // the objects are wanted, since that call starts the fetching.
    a.eval("g.replicationStrategy = 'lowestFirst'; g.addWantObjects(7, 9);");
    // No line for index 9: it is wanted, but no member holds it, so no request goes out.
    EXPECT_EQ(a.logged(), "g code=NetGroup.Replication.Fetch.SendNotify index=7\n"
                          "g code=NetGroup.Replication.Fetch.SendNotify index=8");
    std::vector<std::string> requests = peerEvents->take();
    // Stops the test here if requests are missing, because the next lines index from the end of
    // the list.
    ASSERT_GE(requests.size(), 2u);
    // Only the last two entries count, since the peer may have recorded neighbour or coverage
    // events while joining.
    EXPECT_EQ(requests[requests.size() - 2], "request 7 7");
    EXPECT_EQ(requests.back(), "request 8 8");
    // Answers go by request id, not by index. Writing 7 ends as a Fetch.Result and denying 8 as a
    // Fetch.Failed, while the wanted index 9 stays silent.
    net->writeRequested(peer, 7, amf("{a: 'seven'}"));
    net->denyRequested(peer, 8);
    EXPECT_EQ(a.logged(), "g code=NetGroup.Replication.Fetch.Result object={\"a\":\"seven\"} index=7\n"
                          "g code=NetGroup.Replication.Fetch.Failed index=8");

    // The peer asks the application: request ids 7 and 2^30, index 2^63.
    net->updateWant(peer, true, 0, UINT64_MAX);
    // 1 << 30 is 1073741824. The id must come through the script's requestID property and back
    // into writeRequestedObject unchanged.
    net->setNextRequestId(1 << 30);
    // The handler answers from inside its own notification. Only one index is offered, 2^53 - 1,
    // the highest that addHaveObjects accepts, so one request is enough although the peer wants
    // the whole range.
    a.eval("g.onStatus = function(i) { rec('g')(i); if (i.code == 'NetGroup.Replication.Request') "
           "g.writeRequestedObject(i.requestID, 'obj' + i.index); };"
           "g.addHaveObjects(Math.pow(2, 53) - 1, Math.pow(2, 53) - 1);");
    const std::string asked = a.logged();
    EXPECT_NE(asked.find("g code=NetGroup.Replication.Request index=9007199254740991 requestID=1073741824"),
              std::string::npos)
        << asked;
    // The bytes are an AMF0 string: marker 02, then the length 0013, which is 19, then the text: 3
    // letters of "obj" and 16 digits. The digits show that the index reached the script without
    // rounding.
    EXPECT_TRUE(a.app.coreLogged("netgroup.writeRequestedObject 1073741824 hex=020013" +
                                 zelcore::toHex(reinterpret_cast<const uint8_t*>("obj9007199254740991"), 19)));
}

// Builds the block a context is handed. With text set, a terminating zero is added and counted in
// the data length: "id7" gives length 4 in a block of 5. Without it, two bytes give length 2 in a
// block of 3. The spare byte keeps the block from having size zero for empty input and is never
// part of the data.
RZMemoryPtr memoryOf(const std::vector<uint8_t>& bytes, bool text = false) {
    RZMemoryPtr m(static_cast<uint32_t>(bytes.size() + (text ? 1 : 0) + 1));
    // An empty vector may return a null data pointer, which memcpy must not be given.
    if (!bytes.empty()) std::memcpy(m->getData(), bytes.data(), bytes.size());
    if (text) m->getData()[bytes.size()] = 0;
    m->setDataLength(static_cast<int32_t>(bytes.size() + (text ? 1 : 0)));
    return m;
}

TEST(NetGroup, EventsAsTheContextHandsThemOn) {
    GroupApp a;
    // The second handler replaces the first. It keeps the information objects themselves, because
    // the log leaves out level, description and details, which are checked at the end.
    a.eval("var g = new NetGroup(conn(), 'G:ctx'); g.onStatus = rec('g');"
           "var raw = []; g.onStatus = function(i) { raw.push(i); rec('g')(i); };");
    a.logged();
    // Discards the joining events, so raw[0] is the first event raised by hand below.
    a.eval("raw = [];");
    std::shared_ptr<CoreGroupNetwork> net = a.net();
    // The application's member is the one with a connection: find it through the group's address.
    IntrusivePtr<ktl::script::IScriptNGCtxt> ctx;
    for (CoreGroupNetwork::MemberId m = 1; m < 100 && !ctx; ++m)
        if (net->address(m) == a.eval("g.localCoverageFrom")) ctx = net->context(m);
    // Without a context the calls below would go through a null pointer, so the test stops here.
    ASSERT_TRUE(ctx);
    const std::vector<uint8_t> text = {'i', 'd', '7'};
    ctx->notifyPosting(memoryOf(amf("\"p\"")), memoryOf(text, true));
    // Undecodable bytes: no event.
    ctx->notifyPosting(memoryOf({0x02, 0x00, 0x09, 'x'}), memoryOf(text, true));
    // 2^63 does not fit a signed 64-bit integer. A conversion through one would show a negative
    // index.
    ctx->notifyFetchResult(9223372036854775808ull, memoryOf(amf("[1]")));
    // In AMF0, 0x11 announces an AMF3 value, but the data ends there, so this result is dropped
    // like the posting above.
    ctx->notifyFetchResult(1, memoryOf({0x11}));
    ctx->notifyReplicationRequest(3, 7);
    ctx->notifyReplicationRequest(4, 1 << 30);
    // A request id is signed: -5 must come out as -5, not as a large positive number.
    ctx->notifyReplicationRequest(5, -5);
    ctx->notifySendTo(memoryOf(amf("2")), "far", true);
    ctx->notifyFetchSendNotify(18446744073709551615ull);
    ctx->notifyFetchFailed(0);
    std::vector<uint8_t> name = {'s', '1'};
    ctx->notifyMulticastPublish(memoryOf(name, true));
    ctx->notifyMulticastUnpublish(memoryOf(name, false));  // no NUL: read within the block
    ctx->notifyNeighborConnect("addr", "peer");
    // A status that is a string is dropped; an object goes to onStatus as it is.
    const std::vector<uint8_t> str = amf("\"x\""), obj = amf("{code: \"Custom.Code\", extra: 1}");
    // The block holds only a pointer and a size, so the vectors str and obj are named variables
    // that outlive these calls.
    ctx->notifyStatus(KtlByteBlock{str.data(), uint32_t(str.size())});
    ctx->notifyStatus(KtlByteBlock{obj.data(), uint32_t(obj.size())});
    ctx->notifyLocalCoverage();
    // Sixteen calls give thirteen lines: the truncated posting, the result without a value and the
    // string status are missing. The big indices print rounded, as script numbers do, so their
    // exact values are compared separately below.
    EXPECT_EQ(a.logged(),
              "g code=NetGroup.Posting.Notify message=p messageID=id7\n"
              "g code=NetGroup.Replication.Fetch.Result object=[1] index=9223372036854776000\n"
              "g code=NetGroup.Replication.Request index=3 requestID=7\n"
              "g code=NetGroup.Replication.Request index=4 requestID=1073741824\n"
              "g code=NetGroup.Replication.Request index=5 requestID=-5\n"
              "g code=NetGroup.SendTo.Notify message=2 from=far fromLocal=true\n"
              "g code=NetGroup.Replication.Fetch.SendNotify index=18446744073709552000\n"
              "g code=NetGroup.Replication.Fetch.Failed index=0\n"
              "g code=NetGroup.MulticastStream.PublishNotify name=s1\n"
              "g code=NetGroup.MulticastStream.UnpublishNotify name=s1\n"
              "g code=NetGroup.Neighbor.Connect neighbor=addr peerID=peer\n"
              "g code=Custom.Code extra=1\n"
              "g code=NetGroup.LocalCoverage.Notify");
    // Every information object has level "status" and empty description and details, in order.
    EXPECT_EQ(a.eval("Object.keys(raw[0]).join()"), "level,code,description,details,message,messageID");
    EXPECT_EQ(a.eval("raw[0].level + '|' + raw[0].description + '|' + raw[0].details"), "status||");
    // raw[2] and raw[3] are the requests with ids 7 and 2^30; the small and the large id must both
    // be script numbers.
    EXPECT_EQ(a.eval("typeof raw[2].requestID + typeof raw[3].requestID"), "numbernumber");
    // Unsigned, exactly: 2^63 and 2^64 - 1 (which rounds to 2^64 as a number).
    EXPECT_EQ(a.eval("raw[1].index === Math.pow(2, 63) && raw[6].index === Math.pow(2, 64)"), "true");
    // The last event is the coverage notice, whose description is not empty, unlike that of the
    // posting in raw[0].
    EXPECT_EQ(a.eval("raw[raw.length - 1].description"),
              "A portion of the group address space for which this node is responsible changed");
    // After the object is gone, its pending events are dropped.
    ctx->notifyLocalCoverage();
    a.eval("g = null; raw = null;");
    // The test still holds ctx here, so the context outlives the script object and can be called
    // once more below, where the event must go nowhere.
    a.app.collect();
    EXPECT_EQ(a.logged(), "");
    ctx->notifyLocalCoverage();
    EXPECT_EQ(a.logged(), "");
}

TEST(NetGroup, DroppingConnectionAndGroupInEitherOrder) {
    // Both counts are compared with their values at the start, so objects alive before this test
    // do not disturb it.
    const int groupsBefore = zelcore::CoreNetGroup::liveCount();
    const int membersBefore = CoreGroupNetwork::liveMembers();
    // Order 0 drops the group before its connection is closed, order 1 closes and drops the
    // connection first. Neither may leave a group or a member behind.
    for (int order = 0; order < 2; ++order) {
        GroupApp a;
        a.eval("var nc = conn(); var g = new NetGroup(nc, 'G:end'); g.onStatus = rec('g');"
               "var other = new NetGroup(conn(), 'G:end'); other.post('queued');");
        // Confirms that g and other really exist; otherwise the return to the old count below
        // would prove nothing.
        EXPECT_EQ(zelcore::CoreNetGroup::liveCount(), groupsBefore + 2);
        // Events still queued when the objects go are dropped.
        a.eval(order == 0 ? "g = null; nc.close(); nc = null; other = null;" : "nc.close(); nc = null; g = null; other = null;");
        a.gc();
        a.gc();
        // The app is still running at this point, so the objects must go by collection alone and
        // not through the app's shutdown.
        EXPECT_EQ(zelcore::CoreNetGroup::liveCount(), groupsBefore) << order;
        EXPECT_EQ(CoreGroupNetwork::liveMembers(), membersBefore) << order;
        // Nothing queued for the collected group reached a handler.
        EXPECT_EQ(a.eval("log.length"), "0") << order;
    }
}

}  // namespace
