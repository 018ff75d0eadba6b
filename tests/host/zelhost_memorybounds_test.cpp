// One application under a 20 MB RuntimeSize tries to make the process hold without bound each
// kind of data it can hold. Each run is a zelhost child with a hard data cap (setrlimit), so a
// bound that fails ends that child, never the machine. Each kind must be stopped as out of
// memory or refused, stay under the idle process's peak plus 60 MB, and the next call must be
// answered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LoopbackHttpServer.h"

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZEL_TEST_SANITIZED 1
#endif
#endif
#ifdef ZEL_TEST_SANITIZED
// A sanitizer maps its shadow memory as data (no data cap fits it) and keeps freed memory in
// quarantine: the child is capped by the sanitizer's own resident limit, and its resident
// figures are not compared. Its script also runs slower.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
const char* const kSettle = kSanitized ? "wait 12000\n" : "wait 5000\n";

const char* const kMain = R"JS(
var hold = [];
application.onConnect = function (c) {
  c.ping = function () { return 1; };
  c.open = function (port) {
    hold.sock = new XMLSocket();
    return hold.sock.connect("127.0.0.1", port);
  };
  c.load = function (url) {
    hold.outcomes = [];
    for (var i = 0; i < 12; i++) {
      var lv = new LoadVars();
      lv.onData = function (src) { hold.outcomes.push(src === undefined ? "failed" : "loaded"); };
      hold.push(lv);
      lv.load(url);
    }
    return true;
  };
  c.outcomes = function () { var o = hold.outcomes.join(","); hold.length = 0; return o; };
  c.drop = function () { hold.kept = null; return 0; };
  c.hog = function (kind) {
    // "xmlkept" keeps its trees after the stop, until drop.
    var a = kind == "xmlkept" ? (hold.kept = []) : [], i;
    if (kind == "xml" || kind == "xmlkept") {
      var t = "<r>";
      for (i = 0; i < 20000; i++) t += "<e n='" + i + "'>v</e>";
      t += "</r>";
    }
    var chunk = new Array(1 << 20).join("s");
    var so = kind == "so" ? SharedObject.get("hog", false) : null;
    var big = new Array(60001).join("z");
    for (i = 0; i < 4000; i++) {
      if (kind == "strings") a.push(new Array(100001).join("x") + i);
      else if (kind == "buffers") a.push(new ArrayBuffer(100000));
      else if (kind == "bytearray") { var b = new ByteArray(); b.writeUTFBytes(big); a.push(b); }
      else if (kind == "xml" || kind == "xmlkept") a.push(new XML(t));
      else if (kind == "objects") for (var k = 0; k < 1000; k++) a.push({n: i, k: k});
      else if (kind == "closures") for (var k = 0; k < 1000; k++) a.push((function (n) { return function () { return n; }; })(i * k));
      else if (kind == "file") { var f = new File("/big.txt"); f.open("text", "read"); a.push(f.read(1 << 20)); f.close(); }
      else if (kind == "so") { if (!so.setProperty("p" + i, big + i)) return "refused at " + i; }
      else if (kind == "sock") { if (!hold.sock.send(chunk)) return "refused at " + i; }
    }
    return "held " + a.length;
  };
  return true;
};
)JS";

struct Outcome {
    std::string output;
    long peakKb = 0;
    bool exited = false;
};

// zelhost on the folder and scenario, in a child capped at 1.5 GB of data.
Outcome runCapped(const fs::path& app, const std::string& scenario, const std::string& extra = "") {
    const fs::path scenarioFile = app / "scenario";
    std::ofstream(scenarioFile) << scenario;
    const fs::path out = app / "out.txt";
    const std::string config = (app / "config.xml").string();
    Outcome outcome;
    pid_t pid = fork();
    if (pid == 0) {
        if (kSanitized) {
            const char* given = std::getenv("ASAN_OPTIONS");
            const std::string options = std::string(given ? given : "") + (given && *given ? ":" : "") +
                                        "hard_rss_limit_mb=1536";
            setenv("ASAN_OPTIONS", options.c_str(), 1);
        } else {
            rlimit cap{size_t(1536) << 20, size_t(1536) << 20};
            setrlimit(RLIMIT_DATA, &cap);
        }
        const std::string cmd = std::string(ZELHOST_PATH) + " --config " + config + " " + extra + " " + app.string() +
                                " " + scenarioFile.string() + " > " + out.string() + " 2>&1";
        execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    outcome.exited = WIFEXITED(status);
    outcome.peakKb = usage.ru_maxrss;
    std::ifstream in(out);
    outcome.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return outcome;
}

class MemoryBounds : public ::testing::Test {
protected:
    void SetUp() override {
        app = fs::temp_directory_path() / ("zel-membounds-" + std::to_string(getpid()));
        fs::create_directories(app);
        std::ofstream(app / "main.js") << kMain;
        std::ofstream(app / "config.xml") << "<ScriptEngine><RuntimeSize>20480</RuntimeSize></ScriptEngine>";
        std::ofstream big(app / "big.txt");
        big << std::string(1 << 20, 'f');
    }
    void TearDown() override { fs::remove_all(app); }
    fs::path app;
};

bool answered(const std::string& output, const std::string& method, const std::string& args) {
    return output.find("result \"" + method + "\"") != std::string::npos && output.find(args) != std::string::npos;
}

TEST_F(MemoryBounds, EachKindIsStoppedOrRefusedWithinTheBoundAndTheNextCallIsAnswered) {
    const Outcome idle = runCapped(app, "connect c1\ncall c1 ping\nshutdown\n");
    ASSERT_TRUE(answered(idle.output, "ping", "args=[1]")) << idle.output.substr(0, 4000);
    const long boundKb = idle.peakKb + 60 * 1024;
    std::printf("idle peak %ld KB\n", idle.peakKb);

    // A peer that never reads: the kernel accepts the connection, nobody takes its bytes.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);

    struct Case {
        const char* kind;
        std::vector<std::string> signs;  // what shows the stop or the refusal (any of them)
        std::string before;
        std::string after;
    };
    // The job ends as out of memory; a ByteArray may refuse to grow (a RangeError); a core bound
    // makes the call answer false (the hog returns where it was refused).
    const char* const kOom = "appctxt.reportOutOfMemory";
    const char* const kRefused = "\"refused at ";
    // After each stop of these, the next trivial call is answered, every time.
    auto again = [](const char* kind) {
        std::string lines;
        for (int i = 0; i < 4; ++i) lines += std::string("call c1 hog \"") + kind + "\"\ncall c1 ping\n";
        return lines;
    };
    const Case cases[] = {
        {"strings", {kOom}, "", ""},
        {"buffers", {kOom}, "", ""},
        {"bytearray", {"RangeError", kOom}, "", ""},
        {"objects", {kOom}, "", again("objects")},
        {"closures", {kOom}, "", again("closures")},
        {"xml", {kOom}, "", ""},
        // The trees stay live after the stop: calls that need little are answered, and one
        // that lets them go.
        {"xmlkept", {kOom}, "", "call c1 drop\n"},
        {"file", {kOom}, "", ""},
        {"so", {kRefused}, "", ""},
        {"sock", {kRefused}, "call c1 open " + std::to_string(port) + "\nwait 300\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // The calls run one after the other; the wait lets them end before the shutdown (which
        // would stop a call still running).
        const Outcome run = runCapped(app, "connect c1\n" + c.before + "call c1 hog \"" + c.kind +
                                               "\"\ncall c1 ping\n" + c.after + kSettle + "shutdown\n");
        std::printf("%s peak %ld KB (%+ld KB over idle)\n", c.kind, run.peakKb, run.peakKb - idle.peakKb);
        EXPECT_TRUE(run.exited);
        EXPECT_TRUE(std::any_of(c.signs.begin(), c.signs.end(),
                                [&](const std::string& sign) { return run.output.find(sign) != std::string::npos; }))
            << run.output.substr(0, 2000);
        EXPECT_EQ(run.output.find("\"held "), std::string::npos);
        // Every call after the stop is answered with its result.
        size_t calls = 1, results = 0;
        for (size_t at = 0; (at = c.after.find("call c1 ", at)) != std::string::npos; ++at)
            if (c.after.compare(at, 12, "call c1 hog ") != 0) ++calls;
        for (size_t at = 0; (at = run.output.find("sendCallResult c1 result", at)) != std::string::npos; ++at) ++results;
        EXPECT_TRUE(answered(run.output, "ping", "args=[1]"));
        EXPECT_EQ(results, calls + (c.signs[0] == kRefused ? 1 : 0) + (c.before.empty() ? 0 : 1)) << run.output.substr(0, 3000);
        if (!kSanitized) EXPECT_LT(run.peakKb, boundKb);
    }
    ::close(listener);

    // Twelve 2 MB answers at once: the bodies waiting for script stay within what is left of
    // the application's memory (those that do not fit fail), and the application serves on. The
    // core runs the transfers at once; this server holds at most 8 MB of bodies in flight.
    zeltest::LoopbackHttpServer server;
    for (int i = 0; i < 12; ++i)
        server.reply(zeltest::LoopbackHttpServer::framed("HTTP/1.1 200 OK", {}, "a=" + std::string(2 << 20, 'b')));
    const Outcome run = runCapped(app, "connect c1\ncall c1 load \"" + server.url("/body") +
                                           "\"\n" + kSettle + "call c1 outcomes\ncall c1 ping\n" + kSettle + "shutdown\n",
                                  "--settle 200 --set HttpMaxBytesInFlight=8388608");
    std::printf("http peak %ld KB (%+ld KB over idle)\n", run.peakKb, run.peakKb - idle.peakKb);
    const size_t at = run.output.find("result \"outcomes\"");
    ASSERT_NE(at, std::string::npos) << run.output.substr(0, 2000);
    std::printf("http outcomes %s\n", run.output.substr(at, run.output.find('\n', at) - at).c_str());
    EXPECT_TRUE(answered(run.output, "ping", "args=[1]"));
    if (!kSanitized) EXPECT_LT(run.peakKb, boundKb);
}

}  // namespace
