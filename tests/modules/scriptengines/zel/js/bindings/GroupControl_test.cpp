// GroupControl through the client's group registry: the join hands a rooted GroupControl with
// its class's methods to Client.onGroupJoin, its methods introduce peers through the core client
// with the kind of each, argument errors are the script errors of the argument check, and after
// the leave (or a second join of the same group) a kept object no longer reaches the core.
#include <js/GCAPI.h>
#include <jsapi.h>

#include <gtest/gtest.h>

#include <string>

#include "CoreClient.h"
#include "CoreGroupNetwork.h"
#include "ScriptAppHarness.h"
#include "bindings/Application.h"
#include "bindings/Client.h"

using ktl::script::IntrusivePtr;
using zelcore::ClientConfig;
using zelcore::CoreClient;

namespace {

const std::string kGroup = "G:010121050e6c6f626279";

// One accepted client `c` whose handlers record what they were given in `seen`.
class GroupApp {
public:
    GroupApp()
        : app("var seen = []; var kept = [];") {
        ClientConfig config;
        config.label = "A";
        config.id = 7;
        config.farID = "farA";
        core = new CoreClient(config, app.coreLog(), app.completer());
        app.vm().getAppHook()->setRequestQueue(queue.get());
        app.onScript([&](JSContext* cx, JS::HandleObject global) {
            hook = app.vm().getAppHook()->newClient(IntrusivePtr<IKtlClient>(core.get()));
            ASSERT_NE(hook, nullptr);
            JS::RootedValue v(cx, JS::ObjectValue(*hook->getJSObject()));
            JS_SetProperty(cx, global, "c", v);
        });
        app.eval("c.onGroupJoin = function(g) { kept.push(g); seen.push('join ' + g.groupspecDigest); };"
                 "c.onGroupLeave = function(d) { seen.push('leave ' + (typeof d) + ' ' + d); }; 0");
    }
    void join(const std::string& digest) {
        app.onScript([&](JSContext*, JS::HandleObject) {
            app.vm().getAppHook()->onGroupJoin(IntrusivePtr<IKtlClient>(core.get()), digest);
        });
    }
    void leave(const std::string& digest) {
        app.onScript([&](JSContext*, JS::HandleObject) {
            app.vm().getAppHook()->onGroupLeave(IntrusivePtr<IKtlClient>(core.get()), digest);
        });
    }
    void gc() {
        app.collect();
    }
    size_t peerCalls() { return app.coreLines("client.addGroupPeer").size(); }
    std::string eval(const std::string& code) { return app.eval(code); }

    IntrusivePtr<zeltest::JobQueue> queue{new zeltest::JobQueue()};
    zeltest::ScriptApp app;
    IntrusivePtr<CoreClient> core;
    RZClientJSHook* hook = nullptr;
};

TEST(GroupControl, JoinHandsAGroupControlWithItsDigestAndMethods) {
    GroupApp g;
    const std::string digest = zelcore::groupDigest(kGroup);
    g.join(digest);
    EXPECT_EQ(g.eval("seen.join('|')"), "join " + digest);
    EXPECT_EQ(g.eval("kept[0] instanceof GroupControl"), "true");
    EXPECT_EQ(g.eval("typeof kept[0].addNeighbor + typeof kept[0].addMemberHint"), "functionfunction");
    EXPECT_EQ(g.eval("kept[0].groupspecDigest = 'x'; kept[0].groupspecDigest"), digest);
    EXPECT_EQ(g.hook->groupCount(), 1u);
    // The digest is the one scripts compute for the same groupspec.
    EXPECT_EQ(g.eval("GroupSpecifier.encodeGroupspecDigest('" + std::string(kGroup) + "')"), digest);
}

TEST(GroupControl, MethodsIntroducePeersWithTheirKind) {
    GroupApp g;
    g.join("d1");
    struct Case {
        const char* code;
        const char* line;
    };
    const Case cases[] = {
        {"kept[0].addNeighbor('peer1')", "client.addGroupPeer A \"d1\" \"farA\" \"peer1\" 0"},
        {"kept[0].addMemberHint('peer2')", "client.addGroupPeer A \"d1\" \"farA\" \"peer2\" 1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(g.eval(c.code), "undefined") << c.code;
        EXPECT_TRUE(g.app.coreLogged(c.line)) << c.code;
    }
}

TEST(GroupControl, ArgumentErrorsCallNothing) {
    GroupApp g;
    g.join("d1");
    const char* const calls[] = {"kept[0].addNeighbor()", "kept[0].addNeighbor('a', 'b')", "kept[0].addNeighbor(5)",
                                 "kept[0].addMemberHint(null)", "kept[0].addMemberHint('a', 1)"};
    for (const char* code : calls) {
        const std::string result = g.eval("try { " + std::string(code) + "; 'no error' } catch (e) { 'error' }");
        EXPECT_EQ(result.rfind("error", 0), 0u) << code << " -> " << result;
        EXPECT_EQ(result.find("no error"), std::string::npos) << code;
    }
    EXPECT_EQ(g.peerCalls(), 0u);
}

TEST(GroupControl, CannotBeConstructedAndAStrayObjectDoesNothing) {
    GroupApp g;
    EXPECT_EQ(g.eval("try { new GroupControl('x'); 'made' } catch (e) { 'refused' }").find("made"), std::string::npos);
    // Its methods called on an object that is no GroupControl.
    EXPECT_EQ(g.eval("GroupControl.prototype.addNeighbor.call({}, 'p')"), "undefined");
    EXPECT_EQ(g.peerCalls(), 0u);
}

TEST(GroupControl, AfterTheLeaveAKeptObjectReachesNoCore) {
    GroupApp g;
    g.join("d1");
    g.leave("d1");
    EXPECT_EQ(g.eval("seen.join('|')"), "join d1|leave string d1");
    EXPECT_EQ(g.hook->groupCount(), 0u);
    EXPECT_EQ(g.eval("kept[0].addNeighbor('p'); kept[0].addMemberHint('p'); kept[0].groupspecDigest"), "d1");
    EXPECT_EQ(g.peerCalls(), 0u);
    // A leave of a group the client is not in calls no handler.
    g.leave("d1");
    g.leave("other");
    EXPECT_EQ(g.eval("seen.length"), "2");
}

TEST(GroupControl, ASecondJoinReplacesTheFirst) {
    GroupApp g;
    g.join("d1");
    g.join("d1");
    EXPECT_EQ(g.eval("seen.join('|') + ' ' + (kept[0] !== kept[1])"), "join d1|join d1 true");
    EXPECT_EQ(g.hook->groupCount(), 1u);
    g.eval("kept[0].addNeighbor('old'); kept[1].addNeighbor('new')");
    EXPECT_FALSE(g.app.coreLogged("client.addGroupPeer A \"d1\" \"farA\" \"old\" 0"));
    EXPECT_TRUE(g.app.coreLogged("client.addGroupPeer A \"d1\" \"farA\" \"new\" 0"));
    // Two groups live side by side.
    g.join("d2");
    EXPECT_EQ(g.hook->groupCount(), 2u);
}

TEST(GroupControl, TheObjectLivesWhileItsEntryDoes) {
    GroupApp g;
    g.app.eval("c.onGroupJoin = function(g) { seen.push(g.groupspecDigest); }; 0");
    g.join("d1");
    g.gc();
    g.gc();
    // The registry's object is still the one the core reaches through.
    g.app.eval("c.onGroupLeave = function(d) { seen.push('left ' + d); }; 0");
    g.leave("d1");
    EXPECT_EQ(g.eval("seen.join('|')"), "d1|left d1");
    // A client that goes with groups still joined takes them along.
    g.join("d2");
    g.join("d3");
}

}  // namespace
