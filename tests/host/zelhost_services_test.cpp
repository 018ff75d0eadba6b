// zelhost's service lines end to end: service and debug connections through the runtime's
// services context, a core-side drop that comes back with the connection's kind, the
// directory and the service status, and service events after the shutdown.
#include <gtest/gtest.h>

#include <string>

#include "../modules/scriptengines/zel/js/VMTestUtil.h"
#include "ZelhostRun.h"

namespace {

using zelhosttest::HostRun;
using zelhosttest::zelhost;

// The return value of onConnect decides the connection: "yes" gives true and is accepted, "no"
// gives false and is rejected, and "later" returns nothing, so the client stays kept without an
// answer. The pieces join into one line of script without newlines, so a // comment inside would
// swallow the rest.
const char* const kScript =
    "var kept = null;"
    "services.onConnect = function(c, a) { trace('connect ' + a); if (a == 'later') { kept = c; return; }"
    "  return a != 'no'; };"
    "services.onDebugConnect = function(c) { trace('debug connect ' + (c instanceof Client)); return true; };"
    "services.onDisconnect = function(c) { trace('gone'); };"
    "services.onDebugDisconnect = function(c) { trace('debug gone'); };"
    "services.onStatus = function(i) { trace('status ' + i.code + ' ' + i.description); };"
    "application.onConnect = function(c) { trace('dir ' + services.directory.join(',')); return true; };";

// Runs accepted, rejected, debug and unanswered connections through one host and follows their
// events and the script's traces in order.
TEST(ZelhostServices, ScenarioLinesReachTheServicesObject) {
    vmtest::TempDir dir;
    dir.write("app/main.js", kScript);
    // The directory line has to come before connect A, because the script prints the directory
    // only when an ordinary client connects. L is never answered and is still waiting when the
    // shutdown comes.
    dir.write("scenario",
              "service-connect S \"yes\"\n"
              "service-connect N \"no\"\n"
              "service-connect D kind=1\n"
              "service-status 0 \"up\"\n"
              "service-status 1\n"
              "service-status 9 \"ignored\"\n"
              "directory live \"two words\"\n"
              "connect A\n"
              "service-connect L \"later\"\n"
              "call - nothing\n"
              "service-disconnect D\n"
              "service-disconnect S\n"
              "shutdown\n");
    HostRun run = zelhost("'" + dir.path() + "/app' '" + dir.path() + "/scenario'");
    const std::string& out = run.output;
    // Ids follow the order of connecting: S has 1, N takes 2, so D has 3. The second status has no
    // description, which leaves a space before its closing quote.
    const char* const expected[] = {
        "event service-connect S id=1 kind=0",
        "core admin.log \"connect yes\"",
        "core appctxt.acceptConnection S",
        "core appctxt.rejectConnection N code=null status=401 enc=0 args=[false] hex=0100",
        "event service-connect D id=3 kind=1",
        "core admin.log \"debug connect true\"",
        "core appctxt.acceptConnection D",
        "core admin.log \"status Services.Available up\"",
        "core admin.log \"status Services.Unavailable \"",
        "event directory \"live\" \"two words\"",
        "core admin.log \"dir live,two words\"",
        "event service-disconnect D kind=1",
        "core admin.log \"debug gone\"",
        "event service-disconnect S kind=0",
        "core admin.log \"gone\"",
        "shutdown final status 2",
    };
    // The search moves forward through the output, so the list also fixes the order. It resumes at
    // the start of the last match, not behind it, so neighbouring entries must differ. The quote
    // before gone keeps that entry from matching "debug gone".
    size_t from = 0;
    for (const char* line : expected) {
        const size_t at = out.find(line, from);
        ASSERT_NE(at, std::string::npos) << line << "\n" << out;
        from = at;
    }
    // Searching from the event of status 9 leaves out the two earlier statuses; after it the
    // script must hear none.
    EXPECT_EQ(out.find("Services.", out.find("event service-status 9")), std::string::npos) << out;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << out;
}

// The application turns away a debug client it had already accepted, and its disconnect handler
// must run exactly once for that.
TEST(ZelhostServices, ACoreSideDropComesBackWithTheKind) {
    vmtest::TempDir dir;
    dir.write("app/main.js",
              "var p = [];"
              "services.onDebugConnect = function(c) { p.push(c); return true; };"
              "services.onDebugDisconnect = function(c) { trace('debug gone'); };"
              "application.onConnect = function(c) { services.rejectConnection(p[0]); return true; };");
    // D connects first because A's handler rejects p[0]. The wait leaves the core thread time to
    // deliver its notice before the shutdown.
    dir.write("scenario", "service-connect D kind=1\nconnect A\nwait 100\nshutdown\n");
    HostRun run = zelhost("'" + dir.path() + "/app' '" + dir.path() + "/scenario'");
    const std::string& out = run.output;
    const size_t dropped = out.find("core appctxt.disconnect D");
    ASSERT_NE(dropped, std::string::npos) << out;
    const size_t handled = out.find("core admin.log \"debug gone\"", dropped);
    ASSERT_NE(handled, std::string::npos) << out;
    // The core's notice comes afterwards, on a core thread, and finds nothing left to tell.
    const size_t notice = out.find("event service-disconnect D kind=1 (dropped by the core)", dropped);
    ASSERT_NE(notice, std::string::npos) << out;
    // One step past the start of the handled line still lies before its own "debug gone", so the
    // forward search finds that one. It equals the last occurrence only if the later notice added
    // no second call.
    EXPECT_EQ(out.find("debug gone", handled + 1), out.rfind("debug gone")) << out;
}

// A wrong line must both name its error and end the host with exit status 1.
TEST(ZelhostServices, WrongServiceLinesAreRefused) {
    struct Case {
        const char* line;
        const char* error;
    };
    // In the fifth case A is connected first, so the name is known and the refusal is about its
    // kind; Z in the case before is not connected at all.
    const Case cases[] = {
        {"service-connect S kind=x", "kind is a whole number"},
        {"service-status", "usage: service-status N"},
        {"service-status 1 \"open", "not closed"},
        {"service-disconnect Z", "no client \"Z\" connected"},
        {"connect A\nservice-disconnect A", "is not a service connection"},
        {"directory \"open", "not closed"},
    };
    for (const Case& k : cases) {
        vmtest::TempDir dir;
        dir.write("app/main.js", "var a = 1;");
        dir.write("scenario", std::string(k.line) + "\n");
        HostRun run = zelhost("'" + dir.path() + "/app' '" + dir.path() + "/scenario'");
        EXPECT_NE(run.output.find(k.error), std::string::npos) << k.line << "\n" << run.output;
        EXPECT_EQ(WEXITSTATUS(run.status), 1) << k.line;
    }
}

}  // namespace
