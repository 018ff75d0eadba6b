// The application context: every core event becomes a job holding copies of its arguments, and
// the shutdown and unload (GC) requests follow their protocol, over a real serial queue with a
// stand-in virtual machine and application hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <js/RootingAPI.h>
#include <js/Value.h>

#include "../../QueueTestUtil.h"
#include "CoreAmf.h"
#include "CoreApplication.h"
#include "CoreClient.h"
#include "CoreCompleter.h"
#include "CoreNetStream.h"
#include "RZException.h"
#include "requestqimpl.h"
#include "contexts/ZelAppCtxt.h"
#include "zelrequestq.h"

using namespace ktl::script;
using zelcore::CoreClient;
using zelcore::CoreShutdownCtx;
using zelcore::CoreStream;
using zeltest::Latch;
using zeltest::poolSettings;
using zeltest::waitUntil;

namespace {

// What reached the script side, in order.
class Journal {
public:
    // Handlers run in queue jobs while the tests read from their own thread, so writes and reads
    // take the same mutex.
    void add(const std::string& line) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.push_back(line);
    }
    // Returns a copy made under the lock, so a caller can go through the lines while further jobs
    // keep adding to the journal.
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lines;
    }
    // Matches a whole line, not a prefix: "terminate" is found only if a line is exactly that.
    bool has(const std::string& line) const {
        auto l = lines();
        return std::find(l.begin(), l.end(), line) != l.end();
    }
    // The lines from the first that starts with prefix.
    std::vector<std::string> from(const std::string& prefix) const {
        // Both ends of the range come from this one snapshot. If no line starts with the prefix,
        // the range is empty and so is the result.
        auto l = lines();
        auto it = std::find_if(l.begin(), l.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
        return std::vector<std::string>(it, l.end());
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Shows only the unread part of the buffer. An empty buffer becomes "-", so a null block and a
// block of zero length look the same in the journal.
std::string hex(const RZBuffer& b) {
    if (b.getReadable() == 0) return "-";
    return zelcore::toHex(b.getData() + b.getReadPosition(), b.getReadable());
}
std::string label(const IntrusivePtr<IKtlClient>& c) { return zelcore::clientLabel(c.get()); }

// A net stream with a name the journal can print. The base class is built before the name, from a
// side that needs nothing of the object itself.
class TestNetStream : public zelcore::CoreNetStream {
public:
    explicit TestNetStream(std::string n) : CoreNetStream(nullptr, side()), name(std::move(n)) {}
    const std::string name;

private:
    static std::shared_ptr<zelcore::CoreNetStreamSide> side() {
        // Static, so the log outlives every side built on it, whichever test made the stream.
        static zelcore::CoreLog log;
        return std::make_shared<zelcore::CoreNetStreamSide>(log, nullptr, nullptr);
    }
};

// The cast holds only because the streams the tests pass in are CoreStream objects. A null stream
// prints as "-".
std::string streamName(IKtlStream* s) { return s ? static_cast<CoreStream*>(s)->name() : "-"; }

// Stands in for the script's event handlers. Each event is written as one journal line with its
// arguments as text, so a test can compare order and contents together. Text arguments stand in
// brackets so that an empty one still shows, as in "call - [] 0 -".
class FakeHook : public IAppEvents {
public:
    FakeHook(Journal& journal, IKtlAppCtxt* appCtxt) : m_journal(journal), m_appCtxt(appCtxt) {}

    // The test thread sets these switches and a queue job reads them, hence the atomics. Set them
    // before the request that is to meet them.
    std::atomic<bool> appStopAnswer{true};
    std::atomic<int> appStopThrows{0};  // 1: a library exception, 2: a foreign one
    IRequestQueue* queue = nullptr;

    IKtlAppCtxt* getAppCtxt() const override { return m_appCtxt; }
    void setRequestQueue(IRequestQueue* q) override { queue = q; }

    bool onConnect(const IntrusivePtr<IKtlClient>& c, const RZBuffer& args) override {
        return add("connect " + label(c) + " " + hex(args));
    }
    bool onDisconnect(const IntrusivePtr<IKtlClient>& c) override { return add("disconnect " + label(c)); }
    bool onClientCall(const IntrusivePtr<IKtlClient>& c, const RZMBString& method, int32_t id,
                      const RZBuffer& args) override {
        return add("call " + label(c) + " [" + method.c_str() + "] " + std::to_string(id) + " " + hex(args));
    }
    bool onPublish(const IntrusivePtr<IKtlClient>& c, const IntrusivePtr<IKtlStream>& s) override {
        return add("publish " + label(c) + " " + streamName(s.get()));
    }
    bool onUnpublish(const IntrusivePtr<IKtlClient>& c, const IntrusivePtr<IKtlStream>& s) override {
        return add("unpublish " + label(c) + " " + streamName(s.get()));
    }
    bool onPeerLookup(const std::string& target, const std::string& initiator, const RZBuffer& tag,
                      int32_t interfaceId) override {
        return add("peerLookup [" + target + "] [" + initiator + "] " + hex(tag) + " " + std::to_string(interfaceId));
    }
    bool onGroupJoin(const IntrusivePtr<IKtlClient>& c, const std::string& g) override {
        return add("groupJoin " + label(c) + " [" + g + "]");
    }
    bool onGroupLeave(const IntrusivePtr<IKtlClient>& c, const std::string& g) override {
        return add("groupLeave " + label(c) + " [" + g + "]");
    }
    bool onAppStatus(const RZMBString& l, const RZMBString& c, const RZMBString& d, const RZMBString& x) override {
        return add(std::string("appStatus [") + l.c_str() + "|" + c.c_str() + "|" + d.c_str() + "|" + x.c_str() + "]");
    }
    bool onAppStatusData(const RZBuffer& v) override { return add("appStatusData " + hex(v)); }
    bool onStreamStatus(const IntrusivePtr<IKtlStream>& s, const RZMBString& l, const RZMBString& c,
                        const RZMBString& d, const RZMBString& x) override {
        return add("streamStatus " + streamName(s.get()) + " [" + l.c_str() + "|" + c.c_str() + "|" + d.c_str() + "|" +
                   x.c_str() + "]");
    }
    bool onStreamMessage(const IntrusivePtr<IKtlStream>& s, const RZMBString& m, const RZBuffer& args,
                         int32_t value) override {
        return add("streamMessage " + streamName(s.get()) + " [" + m.c_str() + "] " + hex(args) + " " +
                   std::to_string(value));
    }
    bool onNetStreamStatus(const IntrusivePtr<IKtlNetStream>& s, const RZBuffer& info) override {
        // Works only for TestNetStream objects, the one kind of net stream these tests send. A
        // null would be dereferenced here, so the null row of the intake test also relies on the
        // context posting nothing.
        return add("netStreamStatus " + static_cast<TestNetStream*>(s.get())->name + " " + hex(info));
    }
    bool onClientStatus(const IntrusivePtr<IKtlClient>& c, const RZBuffer& v) override {
        return add("clientStatus " + label(c) + " " + hex(v));
    }
    bool onFarAddressChange(const IntrusivePtr<IKtlClient>& c, const std::string& a) override {
        return add("farAddress " + label(c) + " [" + a + "]");
    }
    bool onReportedAddressesChange(const IntrusivePtr<IKtlClient>& c, const std::string& a) override {
        return add("reportedAddresses " + label(c) + " [" + a + "]");
    }
    bool onProxyRemoval(const RZMBString& n, const RZMBString& l, const RZMBString& c, const RZMBString& d,
                        const RZMBString& x) override {
        return add(std::string("proxyRemoval [") + n.c_str() + "] [" + l.c_str() + "|" + c.c_str() + "|" + d.c_str() +
                   "|" + x.c_str() + "]");
    }
    bool onBackupConnect() override { return add("backupConnect"); }
    bool onBackupDisconnect() override { return add("backupDisconnect"); }
    // The call is written down before it throws or answers, so the journal shows the attempt even
    // when it fails.
    bool callAppStop(const char* code) override {
        add(std::string("appStop ") + code);
        if (appStopThrows == 1) throw RZException(RZString("appStop failed"));
        if (appStopThrows == 2) throw std::runtime_error("foreign");
        return appStopAnswer;
    }

private:
    // Returns true so that a handler can record its line and report success in one expression.
    bool add(const std::string& line) {
        m_journal.add(line);
        return true;
    }
    Journal& m_journal;
    IKtlAppCtxt* m_appCtxt;
};

// A virtual machine without a JavaScript engine. Only the interface lookup, the admin, the running
// and terminated states, the termination and the timer do something the tests depend on; the other
// methods give neutral answers.
class FakeVM : public ImplBase<IJScriptVM> {
public:
    FakeVM(Journal& journal, FakeHook* hook, IKtlAdmin* admin) : m_journal(journal), m_hook(hook), m_admin(admin) {}

    std::atomic<bool> running{true};
    std::atomic<bool> terminated{false};
    std::atomic<bool> terminateThrows{false};

    // Hands out the hook when asked for it by name. The cast to IAppEvents comes before the
    // conversion to void*, because the caller will read the pointer back as that type. A null out
    // merely asks whether the interface exists, and other names go to the base class.
    bool getInterface(const char* name, void** out) override {
        if (name != nullptr && std::strcmp(name, "IAppEvents") == 0 && m_hook != nullptr) {
            if (out) *out = static_cast<IAppEvents*>(m_hook);
            return true;
        }
        return ImplBase<IJScriptVM>::getInterface(name, out);
    }

    IntrusivePtr<IKtlApplication> getApplication() override { return {}; }
    IntrusivePtr<IKtlAdmin> getAdmin() override { return IntrusivePtr<IKtlAdmin>(m_admin); }
    bool execute(IRequestQueue*) override { return true; }
    void onError(JSContext*, const char*, JSErrorReport*) override {}
    void reportMessage(const DiagnosticMessage&) override {}
    void logMessage(const DiagnosticMessage&) override {}
    int32_t dispatchAppStatus(JS::HandleObject) override { return 0; }
    AppStaticProps* getAppNames() override { return nullptr; }
    JSContext* getContext() override { return nullptr; }
    bool loadScript(JSContext*, JS::HandleObject, const RZString&, bool) override { return false; }
    JSObject* getGlobalObject() override { return nullptr; }
    void addRedirector(JS::HandleObject) override {}
    RZAppJSHook* getAppHook() override { return nullptr; }
    RZServicesJSHook* getServicesHook() override { return nullptr; }
    ClientRegistry* getClientRegistry() override { return nullptr; }
    bool isTerminated() override { return terminated; }
    void stopRunningScript() override {}
    // Termination wins over the running switch: once terminated is set, the machine is not running
    // even if running is still true.
    bool isRunning() override { return running && !terminated; }
    bool hasMainScript() override { return true; }
    RZConfigNodePtr getConfig() override { return {}; }
    ScriptSecurity* getSecurity() override { return nullptr; }
    float getArraySparseness() override { return 0; }
    int32_t getMaxArrayLength() override { return 0; }
    int32_t getMaxSpinCount() override { return 0; }
    int32_t getMaxTimeOut() override { return 0; }
    uint32_t registerObject(RZObjectPtr) override { return 0; }
    RZObjectPtr lookupObject(uint32_t) override { return {}; }
    void unregisterObject(uint32_t) override {}
    // The journal line comes first, so a failing termination is visible too. When it throws,
    // terminated stays false and isTerminated keeps answering no.
    void terminateScript() override {
        m_journal.add("terminate");
        if (terminateThrows) throw RZException(RZString("terminate failed"));
        terminated = true;
    }
    bool doGC(bool) override { return true; }
    void configure(const RZConfigNodePtr&) override {}
    // Timer events reach the machine directly and not through the hook, but they land in the same
    // journal, so their order against the other events can be checked.
    bool fireInterval(uint32_t id) override {
        m_journal.add("fireInterval " + std::to_string(id));
        return true;
    }
    void addHook(RZJSHook*) override {}
    void removeHook(RZJSHook*) override {}
    bool addRoot(JS::HandleValue) override { return true; }
    bool removeRoot(JS::HandleValue) override { return true; }
    int32_t getMaxUnprocessedChars() override { return -1; }
    int64_t setContextThread(bool) override { return 0; }
    void preProcessCbk() override {}
    void postProcessCbk(uint32_t, bool, int32_t) override {}
    uint32_t getJSMemory() override { return 0; }
    int32_t getVerboseLevel() override { return 0; }

private:
    Journal& m_journal;
    FakeHook* m_hook;
    IKtlAdmin* m_admin;
};

// Everything one application needs, wired as the members are declared: the hook takes the journal
// and the application's context, and the machine takes the hook and the admin. Keep that order,
// since each initializer uses members above it.
struct AppFixture {
    IntrusivePtr<RequestQImpl> pool{new RequestQImpl(poolSettings(2, 4))};
    Journal journal;
    zelcore::CoreLog log;
    zelcore::CoreCompleter completer;
    IntrusivePtr<zelcore::CoreApplication> app{new zelcore::CoreApplication(zelcore::AppConfig{}, log, completer)};
    FakeHook hook{journal, app->appCtxt()};
    IntrusivePtr<FakeVM> vm{new FakeVM(journal, &hook, app->admin())};
    IntrusivePtr<ZelRequestQ> queue;
    IntrusivePtr<ZelAppCtxt> ctxt{new ZelAppCtxt};

    AppFixture() {
        // The last callback records how each job ended, for example "result false 0" for the
        // shutdown job. The tests wait for such a line when they need the job to be over and not
        // just its status sent.
        queue = new ZelRequestQ(
            pool.get(), [](bool) {}, [] {},
            [this](uint32_t, bool outcome, int32_t kind) {
                journal.add(std::string("result ") + (outcome ? "true" : "false") + " " + std::to_string(kind));
            });
        // Needs the finished queue and machine: init is where the hook receives its queue, which
        // the intake test checks.
        ctxt->init(queue, vm.get());
    }
    // The result callback points back into this fixture, so the queue is stopped and its hooks
    // detached before the journal and the other members are destroyed.
    ~AppFixture() {
        queue->stop();
        queue->detachHooks();
    }

    // Holds the application's queue busy until the latch opens, so the events posted meanwhile
    // run only after the core has reused its buffers.
    void block(Latch& gate) {
        // Shared: the job may still be inside open() when the wait returns.
        auto started = std::make_shared<Latch>();
        // The gate is taken by reference, so it must outlive this job, and the test has to open it
        // before it can leave its scope. The started latch is copied as a shared pointer for the
        // reason above.
        queue->post([&gate, started] {
            started->open();
            gate.wait();
            return true;
        });
        // Returns only once the job is running. From then on the serial queue is occupied, and
        // whatever is posted stays waiting until the gate opens.
        started->wait();
    }
    // Leaves out the lines of the queue's result callback, so a test compares only what reached
    // the hook and the machine.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const auto& line : journal.lines())
            if (line.rfind("result ", 0) != 0) out.push_back(line);
        return out;
    }
    // The returned pointer is the sole reference at this point, so a later count of 1 means that
    // neither a job nor the context still holds the client.
    IntrusivePtr<CoreClient> client(const std::string& name) {
        zelcore::ClientConfig config;
        config.label = name;
        return IntrusivePtr<CoreClient>(new CoreClient(config, log, completer));
    }
};

// The core's buffers, overwritten right after each call.
struct CoreBuffers {
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<std::string> texts;
    // The address stays valid when more blocks are added: growing the outer vector moves the inner
    // vectors, but their heap storage stays where it is.
    const uint8_t* bytes(std::vector<uint8_t> b) {
        blocks.push_back(std::move(b));
        return blocks.back().data();
    }
    // Short strings may keep their characters inside the string object, so growing the vector
    // would invalidate pointers given out earlier. Reserve room for all texts before the first
    // call.
    const char* text(std::string t) {
        texts.push_back(std::move(t));
        return texts.back().c_str();
    }
    // Overwrites the contents but keeps the lengths. A job that had kept a pointer instead of a
    // copy could then show dd bytes or # signs in the journal and fail the comparison.
    void scribble() {
        for (auto& b : blocks) std::fill(b.begin(), b.end(), 0xDD);
        for (auto& t : texts) std::fill(t.begin(), t.end(), '#');
    }
};

}  // namespace

// Sends one event per row while the queue is held, spoils the row's buffers after each call, then
// lets all jobs run and compares the journal with the expected lines in row order.
TEST(AppContextIntake, EveryEventBecomesAJobWithCopiesOfItsArguments) {
    AppFixture f;
    auto c1 = f.client("c1");
    IntrusivePtr<CoreStream> live(new CoreStream("live"));
    IntrusivePtr<TestNetStream> ns(new TestNetStream("ns"));
    struct Row {
        std::function<void(CoreBuffers&)> send;
        const char* expected;  // null: nothing is posted
    };
    // Calls around the size a job carries inside itself (a method and arguments of 112 bytes
    // together) and past it.
    const auto hexOf = [](const std::vector<uint8_t>& b) {
        // Builds the expected text independently of the journal's own helper, with the same "-"
        // for empty input. Three characters hold two hex digits and the terminator.
        std::string out;
        char two[3];
        for (uint8_t v : b) {
            std::snprintf(two, sizeof two, "%02x", v);
            out += two;
        }
        return b.empty() ? std::string("-") : out;
    };
    // With the one-letter method "m", 111 argument bytes make 112 together and 112 make 113, one
    // on each side of the limit.
    const std::vector<uint8_t> fill111(111, 0x5A), fill112(112, 0xA5);
    // The same limit reached through the method name: 112 letters without arguments just fit,
    // while 113 letters and one byte make 114. In the fitting row the block is null with length 7,
    // which must count as empty and print "-".
    const std::string longMethod(112, 'm'), longerMethod(113, 'n');
    // These strings have to live as long as the rows, which keep only pointers to their
    // characters.
    const std::string callFits = "call c1 [m] 8 " + hexOf(fill111), callOver = "call c1 [m] 9 " + hexOf(fill112);
    const std::string methodFits = "call c1 [" + longMethod + "] 10 -", methodOver = "call c1 [" + longerMethod + "] 11 04";
    const std::vector<Row> rows = {
        {[&](CoreBuffers& b) { f.ctxt->notifyClientCall(c1.get(), b.text("m"), 8, KtlByteBlock{b.bytes(fill111), 111}); },
         callFits.c_str()},
        {[&](CoreBuffers& b) { f.ctxt->notifyClientCall(c1.get(), b.text("m"), 9, KtlByteBlock{b.bytes(fill112), 112}); },
         callOver.c_str()},
        {[&](CoreBuffers& b) { f.ctxt->notifyClientCall(c1.get(), b.text(longMethod), 10, KtlByteBlock{nullptr, 7}); },
         methodFits.c_str()},
        {[&](CoreBuffers& b) {
             f.ctxt->notifyClientCall(c1.get(), b.text(longerMethod), 11, KtlByteBlock{b.bytes({4}), 1});
         },
         methodOver.c_str()},
        {[&](CoreBuffers& b) { f.ctxt->notifyConnect(c1.get(), KtlByteBlock{b.bytes({1, 2, 3}), 3}); },
         "connect c1 010203"},
        {[&](CoreBuffers&) { f.ctxt->notifyConnect(c1.get(), KtlByteBlock{nullptr, 0}); }, "connect c1 -"},
        {[&](CoreBuffers&) { f.ctxt->notifyConnect(c1.get(), KtlByteBlock{nullptr, 5}); }, "connect c1 -"},
        {[&](CoreBuffers&) { f.ctxt->notifyDisconnect(c1.get()); }, "disconnect c1"},
        {[&](CoreBuffers& b) { f.ctxt->notifyClientCall(c1.get(), b.text("app.sum"), 7, KtlByteBlock{b.bytes({4}), 1}); },
         "call c1 [app.sum] 7 04"},
        {[&](CoreBuffers&) { f.ctxt->notifyClientCall(nullptr, nullptr, 0, KtlByteBlock{nullptr, 0}); },
         "call - [] 0 -"},
        {[&](CoreBuffers&) { f.ctxt->notifyPublish(c1.get(), live.get()); }, "publish c1 live"},
        {[&](CoreBuffers&) { f.ctxt->notifyUnpublish(c1.get(), live.get()); }, "unpublish c1 live"},
        {[&](CoreBuffers& b) {
             f.ctxt->notifyPeerLookup(b.text("peer"), b.text("1.2.3.4:5"), KtlByteBlock{b.bytes({0xab}), 1}, 3);
         },
         "peerLookup [peer] [1.2.3.4:5] ab 3"},
        {[&](CoreBuffers&) { f.ctxt->notifyPeerLookup(nullptr, nullptr, KtlByteBlock{nullptr, 0}, 0); },
         "peerLookup [] [] - 0"},
        {[&](CoreBuffers& b) { f.ctxt->notifyGroupJoin(c1.get(), b.text("G:01")); }, "groupJoin c1 [G:01]"},
        {[&](CoreBuffers&) { f.ctxt->notifyGroupLeave(c1.get(), nullptr); }, "groupLeave c1 []"},
        {[&](CoreBuffers& b) {
             f.ctxt->notifyAppStatus(KtlStatusInfo{b.text("status"), b.text("App.X"), b.text("d"), b.text("x")});
         },
         "appStatus [status|App.X|d|x]"},
        {[&](CoreBuffers&) { f.ctxt->notifyAppStatus(KtlStatusInfo{nullptr, nullptr, nullptr, nullptr}); },
         "appStatus [|||]"},
        {[&](CoreBuffers& b) { f.ctxt->notifyAppStatusData(KtlByteBlock{b.bytes({5, 6}), 2}); }, "appStatusData 0506"},
        {[&](CoreBuffers& b) {
             // An empty text and a null one must come out alike, so the last two fields both print
             // as nothing: "[error|S.F||]".
             f.ctxt->notifyStreamStatus(live.get(), KtlStatusInfo{b.text("error"), b.text("S.F"), b.text(""), nullptr});
         },
         "streamStatus live [error|S.F||]"},
        {[&](CoreBuffers&) { f.ctxt->notifyStreamStatus(nullptr, KtlStatusInfo{"a", "b", "c", "d"}); }, nullptr},
        {[&](CoreBuffers& b) {
             // The 1 is the length of the data and the 9 is the value passed along with the
             // message, hence "07 9" at the end of the expected line.
             f.ctxt->notifyStreamMessage(live.get(), KtlStreamMessage{b.text("onMeta"), b.bytes({7}), 1, 9});
         },
         "streamMessage live [onMeta] 07 9"},
        {[&](CoreBuffers& b) { f.ctxt->notifyNetStreamStatus(ns.get(), KtlByteBlock{b.bytes({8}), 1}); },
         "netStreamStatus ns 08"},
        {[&](CoreBuffers&) { f.ctxt->notifyNetStreamStatus(nullptr, KtlByteBlock{nullptr, 0}); }, nullptr},
        {[&](CoreBuffers& b) { f.ctxt->notifyClientStatus(c1.get(), KtlByteBlock{b.bytes({9}), 1}); },
         "clientStatus c1 09"},
        {[&](CoreBuffers& b) { f.ctxt->notifyFarAddressChange(c1.get(), b.texts.emplace_back("9.9.9.9:1")); },
         "farAddress c1 [9.9.9.9:1]"},
        {[&](CoreBuffers& b) { f.ctxt->notifyReportedAddressesChange(c1.get(), b.texts.emplace_back("a;b")); },
         "reportedAddresses c1 [a;b]"},
        {[&](CoreBuffers& b) {
             f.ctxt->notifyProxyRemoval(b.text("px"), KtlStatusInfo{b.text("status"), b.text("P.R"), b.text("gone"),
                                                                    b.text("")});
         },
         "proxyRemoval [px] [status|P.R|gone|]"},
        {[&](CoreBuffers&) { f.ctxt->notifyTimerEvent(12); }, "fireInterval 12"},
        {[&](CoreBuffers&) { f.ctxt->notifyBackupConnect(); }, "backupConnect"},
        {[&](CoreBuffers&) { f.ctxt->notifyBackupDisconnect(); }, "backupDisconnect"},
    };

    Latch gate;
    // Held before the first row is sent, so no job can read its arguments until all buffers have
    // been overwritten and destroyed.
    f.block(gate);
    std::vector<std::string> expected;
    for (const auto& row : rows) {
        CoreBuffers buffers;
        // No row uses more than five texts, so the vector never grows and the pointers handed to
        // the context hold for the whole call.
        buffers.texts.reserve(8);
        row.send(buffers);
        buffers.scribble();
        // Rows with a null expectation add nothing here. If such an event were posted after all,
        // the journal would hold a line too many and the comparison would fail.
        if (row.expected) expected.push_back(row.expected);
    }
    // Opened before the first assertion that can end the test, because the blocking job still
    // refers to the gate.
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return f.events().size() == expected.size(); }));
    EXPECT_EQ(f.events(), expected);
    EXPECT_EQ(f.hook.queue, f.queue.get());  // the hook got the queue at init

    // Once the jobs are gone only the test holds the core's objects.
    ASSERT_TRUE(waitUntil([&] { return f.queue->isEmpty(); }));
    // Waits instead of checking once, since a job writes its line before it gives up its
    // references.
    ASSERT_TRUE(waitUntil([&] { return c1->refCount() == 1 && live->refCount() == 1 && ns->refCount() == 1; }));
}

// Two events go in ahead of the shutdown and three after it, all while the queue is held. Only the
// first two may reach the script, followed by the shutdown's own steps.
TEST(AppContextIntake, EventsAfterTheShutdownAreDroppedAndTheirReferencesReleasedAtOnce) {
    AppFixture f;
    auto c1 = f.client("c1");
    Latch gate;
    f.block(gate);
    f.ctxt->notifyConnect(c1.get(), KtlByteBlock{nullptr, 0});
    f.ctxt->notifyTimerEvent(1);
    IntrusivePtr<CoreShutdownCtx> down(new CoreShutdownCtx(f.log));
    f.ctxt->notifyAppShutdown(down.get());
    // Counted after the shutdown request, so it includes whatever the waiting connect job holds.
    // The gate is still shut, so no job can lower the count, and a dropped event that kept its
    // reference would raise it.
    const int32_t before = c1->refCount();
    f.ctxt->notifyConnect(c1.get(), KtlByteBlock{nullptr, 0});
    f.ctxt->notifyDisconnect(c1.get());
    f.ctxt->notifyTimerEvent(2);
    EXPECT_EQ(c1->refCount(), before);
    gate.open();
    // In these tests a shutdown that went through ends with status 2; the failing termination
    // further down gives 1.
    EXPECT_EQ(down->waitStatus(10000), 2);
    const std::vector<std::string> expected = {"connect c1 -", "fireInterval 1", "appStop Application.Shutdown",
                                               "terminate"};
    EXPECT_EQ(f.events(), expected);
    // A tick after the stop never reaches the script.
    f.ctxt->notifyTimerEvent(3);
    EXPECT_EQ(f.events(), expected);
    ASSERT_TRUE(waitUntil([&] { return c1->refCount() == 1; }));
    EXPECT_TRUE(f.queue->isStopped());
}

// Each case first asks for an unload and then for a shutdown on the same application. Status 0
// means the unload was allowed and stops the queue; status 1 means it was refused and the queue
// goes on working.
TEST(AppContextShutdown, FinalStatusesOfShutdownAndUnloadRequests) {
    struct Case {
        const char* what;
        bool running;
        bool appStopAnswer;
        bool othersQueued;  // another job waits behind the GC job
        int32_t gcStatus;
        bool appStopCalled;
        bool stopped;  // the queue after the GC job
    };
    const std::vector<Case> cases = {
        {"allowed by the script", true, true, false, 0, true, true},
        {"refused by the script", true, false, false, 1, true, false},
        {"jobs wait behind it", true, true, true, 1, false, false},
        {"main script did not run", false, false, false, 0, false, true},
    };
    for (const auto& c : cases) {
        AppFixture f;
        f.vm->running = c.running;
        f.hook.appStopAnswer = c.appStopAnswer;
        IntrusivePtr<CoreShutdownCtx> gc(new CoreShutdownCtx(f.log));
        Latch gate;
        // Holding the queue makes the third case certain: the extra job is already waiting when
        // the GC job runs. Otherwise the GC job could finish before it was posted.
        f.block(gate);
        f.ctxt->notifyGCShutdown(gc.get());
        if (c.othersQueued) f.ctxt->notifyBackupConnect();
        gate.open();
        EXPECT_EQ(gc->waitStatus(10000), c.gcStatus) << c.what;
        // The unload status is sent from inside the job, so the queue must drain before its
        // stopped state and the journal are looked at.
        ASSERT_TRUE(waitUntil([&] { return f.queue->isEmpty(); })) << c.what;
        // The script is asked only when nothing waits behind the job and the main script ran, so
        // the last two cases expect no call.
        EXPECT_EQ(f.journal.has("appStop Application.GC"), c.appStopCalled) << c.what;
        EXPECT_EQ(f.queue->isStopped(), c.stopped) << c.what;

        // The application then shuts down the same way whatever the unload answer was.
        f.ctxt->notifyBackupDisconnect();  // dropped after an allowed unload
        IntrusivePtr<CoreShutdownCtx> down(new CoreShutdownCtx(f.log));
        // This has to work on a queue the unload already stopped as well as on one still running.
        f.ctxt->notifyAppShutdown(down.get());
        EXPECT_EQ(down->waitStatus(10000), 2) << c.what;
        // The status is sent inside the job; its result is reported after it.
        ASSERT_TRUE(waitUntil([&] { return f.journal.has("result false 0"); })) << c.what;
        EXPECT_EQ(f.journal.has("backupDisconnect"), !c.stopped) << c.what;
        // Expected in all four cases, even where the main script did not run: the shutdown still
        // calls the script's stop handler there, although the unload skipped it.
        EXPECT_EQ(f.journal.from("appStop Application.Shutdown"),
                  (std::vector<std::string>{"appStop Application.Shutdown", "terminate", "result false 0"}))
            << c.what;
        // The later shutdown adds nothing to the unload's list, because that request had already
        // been answered in full.
        EXPECT_EQ(gc->statuses(), std::vector<int32_t>{c.gcStatus}) << c.what;
        EXPECT_EQ(down->statuses(), std::vector<int32_t>{2}) << c.what;
        EXPECT_TRUE(f.journal.has("result true 0")) << c.what;  // the GC job's result
    }
}

// Once a shutdown has been accepted, neither a second one nor an unload gets in, whether it comes
// while the first is waiting or after it is done. The refused requests receive no status at all.
TEST(AppContextShutdown, ASecondShutdownRequestPostsNothingAndGetsNoStatus) {
    AppFixture f;
    IntrusivePtr<CoreShutdownCtx> first(new CoreShutdownCtx(f.log));
    IntrusivePtr<CoreShutdownCtx> second(new CoreShutdownCtx(f.log));
    IntrusivePtr<CoreShutdownCtx> gc(new CoreShutdownCtx(f.log));
    Latch gate;
    f.block(gate);
    f.ctxt->notifyAppShutdown(first.get());
    f.ctxt->notifyAppShutdown(second.get());
    f.ctxt->notifyGCShutdown(gc.get());  // refused by the suspended queue
    gate.open();
    EXPECT_EQ(first->waitStatus(10000), 2);
    // The status arrives before the job ends, so this waits for the job's result line, which is
    // also the last line compared below.
    ASSERT_TRUE(waitUntil([&] { return f.journal.has("result false 0"); }));
    f.ctxt->notifyAppShutdown(second.get());
    EXPECT_TRUE(second->statuses().empty());
    EXPECT_TRUE(gc->statuses().empty());
    EXPECT_EQ(first->statuses(), std::vector<int32_t>{2});
    // The short prefix would match the unload's stop call too, so this also shows that the refused
    // unload never reached the script.
    EXPECT_EQ(f.journal.from("appStop"), (std::vector<std::string>{"appStop Application.Shutdown", "terminate",
                                                                    "result false 0"}));
}

// The unload must be requested first, since a queue suspended by a shutdown refuses it. The
// shutdown then waits behind the GC job that stops the queue, and must still be carried out and
// answered.
TEST(AppContextShutdown, AShutdownWhoseJobAnAllowedUnloadDiscardedStillGetsItsOneStatus) {
    AppFixture f;
    f.vm->running = false;  // the unload is allowed without asking the script
    IntrusivePtr<CoreShutdownCtx> gc(new CoreShutdownCtx(f.log));
    IntrusivePtr<CoreShutdownCtx> down(new CoreShutdownCtx(f.log));
    Latch gate;
    f.block(gate);
    f.ctxt->notifyGCShutdown(gc.get());
    f.ctxt->notifyAppShutdown(down.get());
    gate.open();
    EXPECT_EQ(down->waitStatus(10000), 2);
    ASSERT_TRUE(waitUntil([&] { return gc->statuses().size() == 2 && f.journal.has("result false 0"); }));
    // The unload's context sees both outcomes here: 0 for its own request and then 2 from the
    // shutdown. The shutdown's own context gets just the 2.
    EXPECT_EQ(gc->statuses(), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(down->statuses(), std::vector<int32_t>{2});
    EXPECT_EQ(f.journal.from("appStop"), (std::vector<std::string>{"appStop Application.Shutdown", "terminate",
                                                                    "result false 0"}));
}

// Makes one step of the shutdown throw in each case. A failing stop handler does not change the
// final status, while a failing termination turns it into 1.
TEST(AppContextShutdown, AFailingStepIsReportedAndTheStatusSaysWhatHappened) {
    struct Case {
        const char* what;
        int appStopThrows;
        bool terminateThrows;
        int32_t status;
    };
    const std::vector<Case> cases = {
        {"library exception in onAppStop", 1, false, 2},
        {"foreign exception in onAppStop", 2, false, 2},
        {"terminate fails", 0, true, 1},
    };
    for (const auto& c : cases) {
        AppFixture f;
        // Set before the request, because the queue is not held here and the job may start at
        // once.
        f.hook.appStopThrows = c.appStopThrows;
        f.vm->terminateThrows = c.terminateThrows;
        IntrusivePtr<CoreShutdownCtx> down(new CoreShutdownCtx(f.log));
        f.ctxt->notifyAppShutdown(down.get());
        EXPECT_EQ(down->waitStatus(10000), c.status) << c.what;
        // The remaining steps still ran: the script's side is torn down and the queue stopped.
        EXPECT_TRUE(f.journal.has("terminate")) << c.what;
        ASSERT_TRUE(waitUntil([&] { return f.queue->isStopped(); })) << c.what;
        // Exactly one report is expected per case, whether the exception came from the library or
        // from elsewhere.
        EXPECT_EQ(f.log.linesStartingWith("admin.reportEvent \"Msg: JS shutdown\" 0").size(), 1u) << c.what;
        EXPECT_EQ(down->statuses().size(), 1u) << c.what;
    }
}

// With the script already terminated, the shutdown skips the stop handler and still ends with
// status 2. The false answer prepared in the hook is therefore never asked for.
TEST(AppContextShutdown, OnAppUnloadAsksNoTerminatedScript) {
    AppFixture f;
    f.vm->terminated = true;
    f.hook.appStopAnswer = false;
    IntrusivePtr<CoreShutdownCtx> down(new CoreShutdownCtx(f.log));
    f.ctxt->notifyAppShutdown(down.get());
    EXPECT_EQ(down->waitStatus(10000), 2);
    EXPECT_FALSE(f.journal.has("appStop Application.Shutdown"));
}

TEST(AppContextIntake, PostsFromSeveralCoreThreadsKeepEachThreadsOrderUpToTheShutdown) {
    AppFixture f;
    constexpr int kPerThread = 200;
    // Both threads spin on this flag, so they start sending at about the same time as the shutdown
    // is requested.
    std::atomic<bool> go{false};
    auto sender = [&](int base) {
        while (!go) std::this_thread::yield();
        // One thread sends 1000 to 1199 and the other 2000 to 2199, so the number alone tells
        // which thread an event came from.
        for (int i = 0; i < kPerThread; ++i) f.ctxt->notifyTimerEvent(base + i);
    };
    std::thread a(sender, 1000), b(sender, 2000);
    IntrusivePtr<CoreShutdownCtx> down(new CoreShutdownCtx(f.log));
    go = true;
    std::this_thread::yield();
    // How many events get in before this request differs from run to run. The checks below accept
    // any number, even none.
    f.ctxt->notifyAppShutdown(down.get());
    a.join();
    b.join();
    EXPECT_EQ(down->waitStatus(10000), 2);
    ASSERT_TRUE(waitUntil([&] { return f.queue->isEmpty(); }));
    const auto events = f.events();
    int lastA = 0, lastB = 0;
    bool afterStop = false;
    for (const auto& e : events) {
        if (e == "terminate") afterStop = true;
        if (e.rfind("fireInterval ", 0) != 0) continue;
        EXPECT_FALSE(afterStop) << e;
        // The prefix with its space is 13 characters long, so "fireInterval 1005" yields 1005.
        const int id = std::stoi(e.substr(13));
        int& last = id < 2000 ? lastA : lastB;
        // Strictly greater catches a repeated event as well as one out of order. Both counters
        // start at 0, below either thread's first number.
        EXPECT_GT(id, last) << e;
        last = id;
    }
    // The status above shows the shutdown went through, so the list holds at least this line.
    // Nothing may follow it, whatever the threads were still sending.
    EXPECT_EQ(events.back(), "terminate");
}
