// GroupSpecifier over the stand-in core's specifier and encoder: construction and its refusals,
// flags and versions, passwords, addresses, the texts, the static encoders and their errors;
// and the four NetGroup constant classes.
#include <js/GCAPI.h>
#include <jsapi.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "CoreGroupNetwork.h"
#include "RZJSHook.h"
#include "ScriptAppHarness.h"

namespace {

const char* const kHelpers =
    "function err(f) { try { f(); return 'none'; } catch (e) { return String(e.message || e); } }"
    "var peer = 'ab'.repeat(32);";

TEST(GroupSpecifier, ConstructorRefusals) {
    zeltest::ScriptApp app(kHelpers);
    const char* const kNeedsName = "GroupSpecifier needs a group name that is a non-empty string.";
    const std::pair<const char*, const char*> cases[] = {
        {"new GroupSpecifier()", kNeedsName},
        {"new GroupSpecifier('')", kNeedsName},
        {"new GroupSpecifier(5)", kNeedsName},
        {"new GroupSpecifier(new String('x'))", kNeedsName},
        {"GroupSpecifier('x')", "GroupSpecifier must be called with new"},
        {"new GroupSpecifier('x')", "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(app.eval(std::string("err(function() { ") + c.first + "; })"), c.second)
                                    << c.first;
    // A core that makes no specifier: the constructor fails instead of leaving a hollow object.
    app.completer().refuseNext("objmodel.createGroupSpecifier", 1);
    EXPECT_EQ(app.eval("err(function() { new GroupSpecifier('x'); })"), "GroupSpecifier failed: ");
    EXPECT_TRUE(app.coreLogged("objmodel.createGroupSpecifier \"x\""));
}

TEST(GroupSpecifier, FlagsAndVersions) {
    zeltest::ScriptApp app(kHelpers + std::string("var g = new GroupSpecifier('flags');"));
    EXPECT_EQ(app.eval("Object.keys(Object.getPrototypeOf(g)).filter(function(k) { return typeof g[k] != "
                       "'function'; }).join()"),
              "ipMulticastMemberUpdatesEnabled,multicastEnabled,objectReplicationEnabled,postingEnabled,"
              "peerToPeerDisabled,routingEnabled,serverChannelEnabled,minGroupspecVersion,"
              "maxSupportedGroupspecVersion");
    const char* const flags[][2] = {{"ipMulticastMemberUpdatesEnabled", "u"}, {"multicastEnabled", "m"},
                                    {"objectReplicationEnabled", "x"},        {"postingEnabled", "p"},
                                    {"peerToPeerDisabled", "d"},              {"routingEnabled", "r"},
                                    {"serverChannelEnabled", "s"}};
    for (const auto& f : flags) {
        const std::string name = f[0];
        EXPECT_EQ(app.eval("g." + name), "false") << name;
        EXPECT_EQ(app.eval("g." + name + " = true; g." + name + " + '|' + g.toString()"),
                  "true|G:flags;o=" + std::string(f[1]) + ";v=1")
            << name;
        // Only booleans change a flag.
        EXPECT_EQ(app.eval("g." + name + " = 0; g." + name + " = 'no'; g." + name), "true") << name;
        EXPECT_EQ(app.eval("g." + name + " = false; g." + name), "false") << name;
    }
    EXPECT_EQ(app.eval("g.routingEnabled = g.multicastEnabled = g.postingEnabled = true; g.toString()"),
              "G:flags;o=mpr;v=1");
    EXPECT_EQ(app.eval("g.minGroupspecVersion"), "1");
    EXPECT_EQ(app.eval("g.minGroupspecVersion = 2; g.minGroupspecVersion"), "2");
    EXPECT_EQ(app.eval("g.minGroupspecVersion = 2.5; g.minGroupspecVersion = -1; g.minGroupspecVersion = 'x'; "
                       "g.minGroupspecVersion"),
              "2");
    EXPECT_EQ(app.eval("GroupSpecifier.maxSupportedGroupspecVersion + '|' + g.maxSupportedGroupspecVersion"), "2|2");
    EXPECT_EQ(app.eval("'use strict'; GroupSpecifier.maxSupportedGroupspecVersion = 9; "
                       "delete g.maxSupportedGroupspecVersion; GroupSpecifier.maxSupportedGroupspecVersion"),
              "2");
    // Without a hook (the prototype itself) reads and writes do nothing.
    EXPECT_EQ(app.eval("var p = Object.getPrototypeOf(g); p.routingEnabled = true; String(p.routingEnabled)"),
              "undefined");
    EXPECT_EQ(app.eval("String(p.toString.call({}))"), "undefined");
}

TEST(GroupSpecifier, PasswordsAndAuthorizations) {
    zeltest::ScriptApp app(kHelpers + std::string("var g = new GroupSpecifier('pw');"));
    EXPECT_EQ(app.eval("g.authorizations()"), "");
    app.eval("g.setPostingPassword('secret');");
    const std::string posting = app.eval("g.authorizations()");
    EXPECT_EQ(posting, "pa=" + zelcore::passwordDigest("posting", "secret", ""));
    // The password itself never shows.
    EXPECT_EQ(app.eval("g.toString().indexOf('secret')"), "-1");
    EXPECT_EQ(app.eval("g.groupspecWithoutAuthorizations()"), "G:pw;v=1");
    EXPECT_EQ(app.eval("g.groupspecWithAuthorizations() == g.toString() && g.toString() == 'G:pw;v=1;' + "
                       "g.authorizations()"),
              "true");
    // A salt changes the digest; a salt of null is none.
    app.eval("g.setPostingPassword('secret', 'salt');");
    EXPECT_EQ(app.eval("g.authorizations()"), "pa=" + zelcore::passwordDigest("posting", "secret", "salt"));
    app.eval("g.setPostingPassword('secret', null);");
    EXPECT_EQ(app.eval("g.authorizations()"), posting);
    app.eval("g.setPublishPassword(12);");
    EXPECT_EQ(app.eval("g.authorizations()"), posting + ";qa=" + zelcore::passwordDigest("publish", "12", ""));
    // null clears; no argument changes nothing.
    app.eval("g.setPostingPassword(null); g.setPublishPassword();");
    EXPECT_EQ(app.eval("g.authorizations()"), "qa=" + zelcore::passwordDigest("publish", "12", ""));
    // The static encoders give the same fragments as an unsalted password.
    EXPECT_EQ(app.eval("GroupSpecifier.encodePostingAuthorization('secret')"), posting);
    EXPECT_EQ(app.eval("GroupSpecifier.encodePublishAuthorization('12')"),
              "qa=" + zelcore::passwordDigest("publish", "12", ""));
}

TEST(GroupSpecifier, AddressesPeersAndUnique) {
    zeltest::ScriptApp app(kHelpers + std::string("var g = new GroupSpecifier('a b;c');"));
    EXPECT_EQ(app.eval("g.toString()"), "G:a%20b%3Bc;v=1");
    app.eval("g.addBootstrapPeer(peer); g.addBootstrapPeer('short'); g.addBootstrapPeer(5);");
    EXPECT_EQ(app.eval("g.toString()"), "G:a%20b%3Bc;v=1;b=" + app.eval("peer"));
    const std::pair<const char*, const char*> cases[] = {
        {"g.addIPMulticastAddress('224.0.0.1', 30000)", "none"},
        {"g.addIPMulticastAddress('224.0.0.2', '1935')", "none"},
        {"g.addIPMulticastAddress('224.0.0.3', 5000, '10.0.0.1')", "none"},
        {"g.addIPMulticastAddress('ff02::1', 5000)", "none"},
        {"g.addIPMulticastAddress('nowhere', 5000)", "Invalid network address: nowhere, port: 5000"},
        {"g.addIPMulticastAddress('224.0.0.1', 70000)", "Invalid network address: 224.0.0.1, port: 70000"},
        {"g.addIPMulticastAddress('224.0.0.1', 5, 'x')", "Invalid network address: 224.0.0.1, port: 5, source "
                                                        "address: x"},
        {"g.addIPMulticastAddress(5)", "addIPMulticastAddress: argument 0 must be of type string, not number."},
        {"g.addIPMulticastAddress()", "addIPMulticastAddress: 1 arguments are required, 0 were given."},
    };
    for (const auto& c : cases) EXPECT_EQ(app.eval(std::string("err(function() { ") + c.first + "; })"), c.second)
                                    << c.first;
    EXPECT_EQ(app.eval("g.groupspecWithoutAuthorizations().split(';').slice(3).join(';')"),
              "i=224.0.0.1:30000;i=224.0.0.2;i=224.0.0.3:5000@10.0.0.1;i=[ff02::1]:5000");
    // makeUnique gives a new group each time.
    EXPECT_EQ(app.eval("var before = g.toString(); g.makeUnique(); var once = g.toString(); g.makeUnique(); "
                       "[before != once, once != g.toString(), /;u=/.test(once)].join()"),
              "true,true,true");
}

TEST(GroupSpecifier, StaticEncoders) {
    zeltest::ScriptApp app(kHelpers);
    const std::pair<const char*, std::string> cases[] = {
        {"GroupSpecifier.encodeBootstrapPeerIDSpec(peer)", "b="},
        {"GroupSpecifier.encodeBootstrapPeerIDSpec('xyz')", "Invalid argument."},
        {"GroupSpecifier.encodeBootstrapPeerIDSpec()", "Invalid argument."},
        {"GroupSpecifier.encodePostingAuthorization(5)", "Invalid argument."},
        {"GroupSpecifier.encodeIPMulticastAddressSpec('224.0.0.1', 30000)", "i=224.0.0.1:30000"},
        {"GroupSpecifier.encodeIPMulticastAddressSpec('224.0.0.1', '1935')", "i=224.0.0.1"},
        {"GroupSpecifier.encodeIPMulticastAddressSpec('224.0.0.1', 30000, '1.2.3.4')", "i=224.0.0.1:30000@1.2.3.4"},
        {"GroupSpecifier.encodeIPMulticastAddressSpec('bad')", "Invalid network address: bad"},
        {"GroupSpecifier.canonicalGroupspec(5)", "Invalid argument for function canonicalGroupspec."},
        {"GroupSpecifier.canonicalGroupspec()", "Invalid argument for function canonicalGroupspec."},
        {"GroupSpecifier.canonicalGroupspec('not a groupspec')", "Invalid argument for function canonicalGroupspec."},
        {"GroupSpecifier.encodeGroupspecDigest({})", "Invalid argument for function encodeGroupspecDigest."},
        {"GroupSpecifier.canonicalGroupspec('G:x;v=1;i=2.2.2.2;i=1.1.1.1')", "G:x;v=1;i=1.1.1.1;i=2.2.2.2"},
    };
    for (const auto& c : cases) {
        std::string expected = c.second;
        if (expected == "b=") expected += app.eval("peer");  // the peer id follows
        EXPECT_EQ(app.eval(std::string("var r = err(function() { r0 = ") + c.first + "; }); r == 'none' ? r0 : r"),
                  expected)
            << c.first;
    }
    // A GroupSpecifier and its text give one canonical form and one digest (64 hex digits).
    EXPECT_EQ(app.eval("var g = new GroupSpecifier('d'); g.postingEnabled = true; "
                       "[GroupSpecifier.canonicalGroupspec(g) == GroupSpecifier.canonicalGroupspec(g.toString()), "
                       "GroupSpecifier.encodeGroupspecDigest(g) == GroupSpecifier.encodeGroupspecDigest(g.toString()), "
                       "/^[0-9a-f]{64}$/.test(GroupSpecifier.encodeGroupspecDigest(g))].join()"),
              "true,true,true");
}

TEST(NetGroupConstants, TextsAndRefusals) {
    zeltest::ScriptApp app(kHelpers);
    const std::pair<const char*, const char*> cases[] = {
        {"NetGroupSendResult.ERROR", "error"},
        {"NetGroupSendResult.NO_ROUTE", "no route"},
        {"NetGroupSendResult.SENT", "sent"},
        {"NetGroupSendMode.NEXT_INCREASING", "nextIncreasing"},
        {"NetGroupSendMode.NEXT_DECREASING", "nextDecreasing"},
        {"NetGroupReceiveMode.EXACT", "exact"},
        {"NetGroupReceiveMode.NEAREST", "nearest"},
        {"NetGroupReplicationStrategy.RAREST_FIRST", "rarestFirst"},
        {"NetGroupReplicationStrategy.LOWEST_FIRST", "lowestFirst"},
    };
    for (const auto& c : cases) {
        const std::string name = c.first;
        EXPECT_EQ(app.eval(name), c.second) << name;
        // Neither writable nor deletable, in sloppy and strict code.
        EXPECT_EQ(app.eval(name + " = 'x'; delete " + name + "; " + name), c.second) << name;
        EXPECT_NE(app.eval("(function() { 'use strict'; return err(function() { " + name + " = 'x'; }); })()"),
                  "none")
            << name;
    }
    for (const char* cls : {"NetGroupSendResult", "NetGroupSendMode", "NetGroupReceiveMode",
                            "NetGroupReplicationStrategy"}) {
        EXPECT_EQ(app.eval(std::string("err(function() { new ") + cls + "(); })"), std::string(cls) + " has no instances")
            << cls;
        EXPECT_EQ(app.eval(std::string("Object.keys(") + cls + ").length > 0"), "true") << cls;
    }
}

TEST(GroupSpecifier, ObjectsAreReleased) {
    const int before = zelcore::CoreGroupSpecifier::liveCount();
    {
        zeltest::ScriptApp app(kHelpers);
        app.eval("for (var i = 0; i < 20; ++i) new GroupSpecifier('g' + i); var kept = new GroupSpecifier('k');");
        EXPECT_GE(zelcore::CoreGroupSpecifier::liveCount(), before + 1);
        app.collect();
        EXPECT_EQ(zelcore::CoreGroupSpecifier::liveCount(), before + 1);
        EXPECT_EQ(app.eval("kept.toString()"), "G:k;v=1");
    }
    EXPECT_EQ(zelcore::CoreGroupSpecifier::liveCount(), before);
}

}  // namespace
