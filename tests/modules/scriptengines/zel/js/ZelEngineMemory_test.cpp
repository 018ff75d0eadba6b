// The application's memory limit as client calls meet it: garbage is collected before anything
// counts as out of memory, and every kind of script allocation is held by the account.
//
// Every hog is bounded (a few hundred MB at most), so an account that fails lets the call finish
// with a result and the test fails, rather than taking the machine's memory.
#include <js/GCAPI.h>
#include <js/MemoryFunctions.h>
#include <jsapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CoreClient.h"
#include "JScriptVMImpl.h"
#include "RZException.h"
#include "ScriptAppHarness.h"
#include "ZelEngine.h"
#include "bindings/Application.h"

using ktl::script::IntrusivePtr;
using zelcore::ClientConfig;
using zelcore::CoreClient;

namespace {

const char* const kHandlers =
    "var keep = [];\n"
    "application.onConnect = function (c) {\n"
    "  c.ping = function () { return 1; };\n"
    // About 250 KB of small objects, dropped when the call returns.
    "  c.churn = function () { var a = []; for (var i = 0; i < 4000; i++) a.push({i: i, s: 'x' + i});"
    " return a.length; };\n"
    "  c.hog = function (kind) {\n"
    "    var a = [];\n"
    "    for (var i = 0; i < 3000; i++) {\n"
    "      if (kind == 'strings') a.push(new Array(100001).join('x') + i);\n"
    "      else if (kind == 'buffers') a.push(new ArrayBuffer(100000));\n"
    "      else if (kind == 'typed') a.push(new Float64Array(12500));\n"
    "      else if (kind == 'objects') for (var k = 0; k < 1000; k++) a.push({n: i, k: k});\n"
    "      else if (kind == 'mix') a.push([new Uint8Array(50000), new Array(50001).join('y') + i, {n: i}]);\n"
    "      else if (kind == 'kept') keep.push(new ArrayBuffer(100000));\n"
    "      else if (kind == 'reported') a.push(reportedBuffer());\n"
    "    }\n"
    "    return a.length;\n"
    "  };\n"
    "  return true;\n"
    "};\n";

// A client call as the serial queue runs it: the job's hooks around it, and an out-of-memory
// end of the job handled as the queue handles it.
struct Caller {
    explicit Caller(const std::string& config) : app(kHandlers, "", config) {
        ClientConfig clientConfig;
        clientConfig.label = "A";
        clientConfig.id = 1;
        client = new CoreClient(clientConfig, app.coreLog(), app.completer());
        client->setState(CoreClient::Pending);
        app.onScript([&](JSContext*, JS::HandleObject) {
            app.vm().getAppHook()->onConnect(IntrusivePtr<IKtlClient>(client.get()), RZBuffer(0));
        });
        client->setState(CoreClient::Accepted);
    }

    // The answer line the call got (empty when none), and whether the job ended out of memory.
    std::string call(const std::string& method, const std::string& arg = "", bool* outOfMemory = nullptr) {
        std::vector<uint8_t> args;
        if (!arg.empty()) {
            args = {0x02, 0x00, static_cast<uint8_t>(arg.size())};
            args.insert(args.end(), arg.begin(), arg.end());
        }
        RZBuffer buffer(static_cast<uint32_t>(args.size() + 1));
        if (!args.empty()) buffer.append(args.data(), static_cast<uint32_t>(args.size()));
        const size_t before = app.coreLines("appctxt.sendCallResult").size();
        bool oom = false;
        app.onScript([&](JSContext*, JS::HandleObject) {
            try {
                app.vm().preProcessCbk();
                app.vm().getAppHook()->onClientCall(IntrusivePtr<IKtlClient>(client.get()),
                                                    RZMBString(method.c_str()), 7, buffer);
                app.vm().postProcessCbk(0, true, 0);
            } catch (const RZVMOutOfMemory&) {
                oom = true;
                app.vm().postProcessCbk(0, true, 1);
            }
        });
        if (outOfMemory) *outOfMemory = oom;
        std::vector<std::string> answers = app.coreLines("appctxt.sendCallResult");
        return answers.size() > before ? answers.back() : std::string();
    }

    // The live bytes of the account.
    uint64_t accounted() {
        uint64_t bytes = 0;
        app.onScript([&](JSContext* cx, JS::HandleObject) {
            JS_GC(cx);
            bytes = ktl::js::accountedMemory(cx);
        });
        return bytes;
    }

    zeltest::ScriptApp app;
    IntrusivePtr<CoreClient> client;
};

std::string answer(const std::string& method, const std::string& argsAndHex) {
    return "appctxt.sendCallResult A result \"" + method + "\" id=7 enc=0 " + argsAndHex;
}
const std::string kOne = "args=[1] hex=003ff0000000000000";
std::string failed(const std::string& method) {
    return "appctxt.sendCallResult A error \"" + method + "\" id=7 text=\"Call failed: " + method +
           "\" enc=0 args=[] hex=-";
}

TEST(MemoryAccount, GarbageUnderTheDefaultHeapIsCollectedNotTakenForOutOfMemory) {
    Caller caller("");
    const std::string churned = answer("churn", "args=[4000] hex=0040af400000000000");
    uint64_t highest = 0;
    for (int i = 0; i < 60; ++i) {
        bool oom = true;
        ASSERT_EQ(caller.call("churn", "", &oom), churned) << "call " << i;
        EXPECT_FALSE(oom) << "call " << i;
        highest = std::max(highest, caller.accounted());
    }
    EXPECT_LT(highest, 1024u * 1024u);
    EXPECT_FALSE(caller.app.coreLogged("appctxt.reportOutOfMemory"));
    EXPECT_EQ(caller.call("ping"), answer("ping", kOne));
}

TEST(MemoryAccount, EachKindOfHogIsStoppedAndTheApplicationKeepsServing) {
    const std::string config = "<ScriptEngine><RuntimeSize>4096</RuntimeSize></ScriptEngine>";
    Caller other(config);
    for (const char* kind : {"strings", "buffers", "typed", "objects", "mix"}) {
        SCOPED_TRACE(kind);
        Caller caller(config);
        bool oom = false;
        EXPECT_EQ(caller.call("hog", kind, &oom), failed("hog"));
        EXPECT_TRUE(oom);
        EXPECT_TRUE(caller.app.coreLogged("appctxt.reportOutOfMemory"));
        // The hog's data was garbage once the call ended: the next call is answered.
        EXPECT_EQ(caller.call("ping"), answer("ping", kOne));
        EXPECT_EQ(caller.call("churn"), answer("churn", "args=[4000] hex=0040af400000000000"));
        EXPECT_LT(caller.accounted(), 4096u * 1024u);
        // The other application in the process never noticed.
        EXPECT_EQ(other.call("ping"), answer("ping", kOne));
        EXPECT_FALSE(other.app.coreLogged("appctxt.reportOutOfMemory"));
    }
}

TEST(MemoryAccount, DataKeptPastTheLimitIsATrueOutOfMemory) {
    Caller caller("<ScriptEngine><RuntimeSize>4096</RuntimeSize></ScriptEngine>");
    bool oom = false;
    EXPECT_EQ(caller.call("hog", "kept", &oom), failed("hog"));
    EXPECT_TRUE(oom);
    EXPECT_TRUE(caller.app.coreLogged("appctxt.reportOutOfMemory"));
    // Still kept: another call that allocates as much meets the limit again, and is answered.
    EXPECT_EQ(caller.call("hog", "kept", &oom), failed("hog"));
    EXPECT_TRUE(oom);
}

// A binding object that owns memory outside the engine and reports it, as bindings do.
constexpr size_t kReported = 1024u * 1024u;
void reportedFinalize(JS::GCContext* gcx, JSObject* obj) {
    (void)gcx;
    JS::RemoveAssociatedMemory(obj, kReported, JS::MemoryUse::DOMBinding);
}
const JSClassOps kReportedOps = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, reportedFinalize,
                                 nullptr, nullptr, nullptr};
const JSClass kReportedClass = {"Reported", JSCLASS_FOREGROUND_FINALIZE, &kReportedOps, nullptr, nullptr, nullptr};
bool reportedBuffer(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JSObject* obj = JS_NewObject(cx, &kReportedClass);
    if (!obj) return false;
    JS::AddAssociatedMemory(obj, kReported, JS::MemoryUse::DOMBinding);
    args.rval().setObject(*obj);
    return true;
}

TEST(MemoryAccount, BytesABindingReportsCountAgainstTheLimit) {
    Caller caller("<ScriptEngine><RuntimeSize>4096</RuntimeSize></ScriptEngine>");
    caller.app.onScript([&](JSContext* cx, JS::HandleObject global) {
        ASSERT_TRUE(JS_DefineFunction(cx, global, "reportedBuffer", reportedBuffer, 0, 0));
    });
    const uint64_t before = caller.accounted();
    EXPECT_EQ(caller.app.eval("var held = [reportedBuffer(), reportedBuffer()]; held.length"), "2");
    EXPECT_GE(caller.accounted(), before + 2 * kReported);
    EXPECT_EQ(caller.app.eval("held = null; 0"), "0");
    EXPECT_LT(caller.accounted(), before + kReported);
    // Held past the limit, they end the call as out of memory.
    bool oom = false;
    EXPECT_EQ(caller.call("hog", "reported", &oom), failed("hog"));
    EXPECT_TRUE(oom);
}

}  // namespace
