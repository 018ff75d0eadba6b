// The runtime and the controller over the stand-in core: createRuntime's codes, the objects
// handed out by name, and the controller's jobs running on the application's script thread.
#include <jsapi.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "contexts/ZelSvcsCtxt.h"
#include "CaptureSink.h"
#include "CoreServerContext.h"
#include "RZDiagnosticLogger.h"
#include "RZException.h"
#include "js/VMTestUtil.h"
#include "zeladaptor.h"
#include "zelruntime.h"

using ktl::script::IntrusivePtr;
using ktl::script::IScriptController;
using ktl::script::IScriptRuntime;
using vmtest::App;
using vmtest::TempDir;

namespace {

// An application whose names cannot be had: the machine's construction fails inside.
class BrokenApplication : public zelcore::CoreApplication {
public:
    using zelcore::CoreApplication::CoreApplication;
    // The exception has to be caught inside createRuntime and turned into its code 4.
    int32_t getNames(KtlAppNames*) override { throw RZException(RZString(u"names unavailable")); }
};

using zeltest::waitUntil;

// The logger's console echo, where printed lines go, for the test's scope.
struct EchoOn {
    // Without the echo the logger's lines would not reach the captured stderr.
    EchoOn() { DiagnosticLogger::getLogger()->enableConsoleEcho(); }
    ~EchoOn() { DiagnosticLogger::getLogger()->disableConsoleEcho(); }
};

struct CodeCase {
    const char* name;
    const char* mainScript;  // null: none
    bool broken;
    int32_t code;
    const char* printed;  // expected part of what was printed; null: nothing checked
};

class CreateRuntimeTest : public ::testing::TestWithParam<CodeCase> {};

// Runs one row of the table: builds the application folder, asks for a runtime and checks the
// code, the printed text, the out pointer and the reference count.
TEST_P(CreateRuntimeTest, GivesTheCode) {
    const CodeCase& c = GetParam();
    TempDir dir;
    if (c.mainScript) dir.write("main.js", c.mainScript);
    zelcore::CoreServerContext context;
    IntrusivePtr<ktl::script::ZelScriptAdaptor> adaptor(new ktl::script::ZelScriptAdaptor(&context));
    App app(dir.path());
    IntrusivePtr<zelcore::CoreApplication> application = app.app;
    if (c.broken) {
        // The broken application shares the log and the completer of the normal one; only its
        // names fail.
        zelcore::AppConfig config;
        config.appFolder = dir.path();
        application = new BrokenApplication(config, app.log, app.completer);
    }
    // Taken after the application has been chosen, so the count belongs to the object that
    // createRuntime receives.
    const int32_t refs = application->refCount();
    EchoOn echo;
    zeltest::StderrCapture err;
    IScriptRuntime* runtime = nullptr;
    EXPECT_EQ(adaptor->createRuntime(application.get(), &runtime), c.code);
    const std::string printed = err.finish();
    if (c.printed) {
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    }
    // The out pointer stays null for every code but 0.
    EXPECT_EQ(runtime != nullptr, c.code == 0);
    // The holder releases the runtime at the end of this block, before the counts are compared.
    if (runtime) {
        IntrusivePtr<IScriptRuntime> holder(runtime);
    }
    // Whatever the outcome, the runtime gave the core's objects back.
    EXPECT_EQ(application->refCount(), refs);
}

// The broken case has a valid script, so its code 4 can come only from the names.
INSTANTIATE_TEST_SUITE_P(
    Table, CreateRuntimeTest,
    ::testing::Values(CodeCase{"ready", "var a = 1;", false, 0, nullptr},
                      CodeCase{"noMainScript", nullptr, false, 1, nullptr},
                      CodeCase{"doesNotCompile", "var a = 1;\nvar b = ;", false, 2,
                               "app (_definst_) : Compilation error - "},
                      CodeCase{"internalError", "var a = 1;", true, 4, nullptr}),
    [](const ::testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

TEST(CreateRuntime, CompilationErrorLineNamesTheApplicationAndTheError) {
    TempDir dir;
    dir.write("main.js", "var a = 1;\nvar b = ;");
    zelcore::CoreServerContext context;
    IntrusivePtr<ktl::script::ZelScriptAdaptor> adaptor(new ktl::script::ZelScriptAdaptor(&context));
    App app(dir.path(), "", "chat");
    EchoOn echo;
    zeltest::StderrCapture err;
    IScriptRuntime* runtime = nullptr;
    EXPECT_EQ(adaptor->createRuntime(app.app.get(), &runtime), 2);
    EXPECT_NE(err.finish().find("chat (_definst_) : Compilation error - " + dir.path() +
                                "/main.js: line 2: expected expression, got ';': var b = ;. Exiting"),
              std::string::npos);
}

// Zero means that no script has called recordThread yet; a kernel thread id is never 0. The
// variable is shared by the tests, so a test that waits for it clears it first.
std::atomic<pid_t> g_startThread{0};

// A native function for the script to call: it notes the kernel's id of the thread the handler
// runs on. Returning true tells the engine that no exception is pending.
bool recordThread(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    g_startThread = static_cast<pid_t>(::syscall(SYS_gettid));
    args.rval().setUndefined();
    return true;
}

class RuntimeTest : public ::testing::Test {
protected:
    // Reads the machine's state on its script thread, where it is written.
    template <class F>
    auto read(F f) {
        // The turn writes into this local by reference, so the value can be returned only because
        // runTurn comes back after the job has run.
        decltype(f()) value{};
        vm->runTurn([&] { value = f(); });
        return value;
    }

    // Builds the application, the adaptor and the runtime in that order, then fetches the queue
    // and the controller by name. A failed ASSERT leaves only this helper, not the test that
    // called it.
    void create(const std::string& mainScript) {
        dir.write("main.js", mainScript);
        app = std::make_unique<App>(dir.path());
        adaptor = new ktl::script::ZelScriptAdaptor(&context);
        IScriptRuntime* out = nullptr;
        ASSERT_EQ(adaptor->createRuntime(app->app.get(), &out), 0);
        runtime = out;
        void* queue = nullptr;
        ASSERT_TRUE(runtime->getContext("IResultQueue", &queue));
        app->completer.setResultQueue(static_cast<ktl::script::IResultQueue*>(queue));
        void* controller = nullptr;
        ASSERT_TRUE(runtime->getContext("IScriptController", &controller));
        // The local pointer hides the member of the same name, hence the this.
        this->controller = static_cast<IScriptController*>(controller);
        vm = static_cast<JScriptVMImpl*>(static_cast<ktl::script::ZelRuntime*>(runtime.get())->getVM());
    }
    // Ends the script before the runtime goes, and drops the runtime before the adaptor that made
    // it. A test that gives the runtime away itself has to clear vm, or this would use a machine
    // it no longer holds.
    void TearDown() override {
        if (vm && vm->getContext()) vm->terminateScript();
        runtime.reset();
        adaptor.reset();
    }

    TempDir dir;
    zelcore::CoreServerContext context;
    std::unique_ptr<App> app;
    IntrusivePtr<ktl::script::ZelScriptAdaptor> adaptor;
    IntrusivePtr<IScriptRuntime> runtime;
    // This pointer and the one below are borrowed; they are usable only while the runtime is held.
    IScriptController* controller = nullptr;
    JScriptVMImpl* vm = nullptr;
};

TEST_F(RuntimeTest, HandsOutItsObjectsByName) {
    create("var a = 1;");
    void* out = nullptr;
    EXPECT_TRUE(runtime->getContext("IScriptController", &out));
    void* appCtxt = nullptr;
    ASSERT_TRUE(runtime->getContext("IScriptAppCtxt", &appCtxt));
    void* again = nullptr;
    ASSERT_TRUE(runtime->getContext("IScriptAppCtxt", &again));
    // Asking twice gives the same context, not a new one for each call.
    EXPECT_EQ(appCtxt, again);
    EXPECT_NE(appCtxt, out);
    // The services context, made after the application context, is handed its machine's hook.
    void* svcsCtxt = nullptr;
    ASSERT_TRUE(runtime->getContext("IScriptSvcsCtxt", &svcsCtxt));
    EXPECT_NE(svcsCtxt, appCtxt);
    // The void pointer goes back to the interface type first and only then to the class; a direct
    // cast to the class could give a wrong address if the interface is not its first base.
    EXPECT_EQ(static_cast<ktl::script::ZelSvcsCtxt*>(static_cast<ktl::script::IScriptSvcsCtxt*>(svcsCtxt))
                  ->getServicesHook(),
              vm->getServicesHook());
    void* first = nullptr;
    ASSERT_TRUE(runtime->getContext("IResultQueue", &first));
    // The runtime hands out the adaptor's queue and has none of its own.
    EXPECT_EQ(first, static_cast<void*>(adaptor->getResultQueue()));
    // Names it does not hand out, and a null name, are answered with false.
    EXPECT_FALSE(runtime->getContext("IScriptRuntime", &out));
    EXPECT_FALSE(runtime->getContext("IRequestQueue", &out));
    EXPECT_FALSE(runtime->getContext(nullptr, &out));
}

TEST_F(RuntimeTest, ExecuteRunsTheScriptAndOnAppStartOnTheScriptThread) {
    create("var a = 1; application.onAppStart = function () { recordThread(); };");
    g_startThread = 0;
    // The native function is defined on the script thread and before execute, so that the name
    // exists when onAppStart calls it.
    vmtest::onScript(*vm, [](JSContext* cx, JS::HandleObject global) {
        ASSERT_TRUE(JS_DefineFunction(cx, global, "recordThread", recordThread, 0, 0));
    });
    controller->execute();
    ASSERT_TRUE(waitUntil([] { return g_startThread.load() != 0; }));
    EXPECT_EQ(g_startThread.load(), vm->scriptThread().tid());
    // Together with the check above, this proves that the handler ran on the script thread and not
    // on the caller's.
    EXPECT_NE(g_startThread.load(), static_cast<pid_t>(::syscall(SYS_gettid)));
    // Polled, because the handler records its thread while the start is still under way and the
    // running state may be set only afterwards.
    EXPECT_TRUE(waitUntil([this] { return read([this] { return vm->isRunning(); }); }));
    // The static properties were fetched from the core for the start.
    EXPECT_TRUE(app->loggedPrefix("appctxt.getAppStaticProps"));
}

// The handler is assigned before the throw, yet the failed load must be told to the core, the
// machine must end terminated and the main script must not be kept.
TEST_F(RuntimeTest, ScriptThatThrowsAtTheTopEndsTheApplication) {
    create("application.onAppStart = function () { recordThread(); };\nthrow new Error('no start');");
    g_startThread = 0;
    controller->execute();
    ASSERT_TRUE(waitUntil([this] { return app->loggedPrefix("application.onScriptLoadFailed"); }));
    EXPECT_TRUE(waitUntil([this] { return read([this] { return vm->isTerminated(); }); }));
    EXPECT_FALSE(read([this] { return vm->isRunning(); }));
    EXPECT_FALSE(read([this] { return vm->hasMainScript(); }));
    EXPECT_EQ(g_startThread.load(), 0);
}

TEST_F(RuntimeTest, ConfigureAndCollectRunAsJobs) {
    create("var a = 1;");
    controller->configure("<ScriptEngine><MaxGCSkipCount>1</MaxGCSkipCount></ScriptEngine>");
    // Jobs run later on the script thread, so the test waits until the setting shows before it
    // counts collections.
    ASSERT_TRUE(waitUntil([this] { return read([this] { return vm->maxGCSkipCount(); }) == 1; }));
    // The collections so far are the base; the test compares differences, so earlier runs do not
    // matter.
    const uint32_t before = read([this] { return vm->gcRunCount(); });
    controller->doGC();  // alone in the queue: forced
    ASSERT_TRUE(waitUntil([&] { return read([this] { return vm->gcRunCount(); }) == before + 1; }));
    // An empty text changes nothing.
    controller->configure("");
    controller->doGC();
    // The second collection also proves that the empty configuration ahead of it has been dealt
    // with, so the count read next is final.
    ASSERT_TRUE(waitUntil([&] { return read([this] { return vm->gcRunCount(); }) == before + 2; }));
    EXPECT_EQ(read([this] { return vm->maxGCSkipCount(); }), 1);
}

// The script catches whatever is thrown inside its inner loop and starts over, so an exception it
// can catch would not end it.
TEST_F(RuntimeTest, ReleaseStopsAHandlerStuckInALoop) {
    // No time-out configured: only the release itself can end the loop.
    create("application.onAppStart = function () { for (;;) { try { while (true) {} } catch (e) {} } };");
    controller->execute();
    // Gives the handler time to enter its loop, so the release meets a busy script thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Shared with the detached thread, which may outlive this test if the release hangs.
    auto released = std::make_shared<std::atomic<bool>>(false);
    // Moving the reference out leaves the fixture's pointer empty, and clearing vm next keeps
    // TearDown away from a machine that may already be gone.
    IntrusivePtr<IScriptRuntime> last = std::move(runtime);
    vm = nullptr;
    // Two threads hold the runtime and either may drop the last reference. The thread is detached
    // so that a hanging release shows as a failed wait and not as a join that never returns.
    std::thread([last, released]() mutable {
        last.reset();
        released->store(true);
    }).detach();
    last.reset();
    EXPECT_TRUE(waitUntil([&] { return released->load(); }, 20000));
    // The release did not wait for the handler; its machine goes once the handler is stopped.
    EXPECT_TRUE(ktl::script::ZelRuntime::waitReleased(20000));
}

}  // namespace
