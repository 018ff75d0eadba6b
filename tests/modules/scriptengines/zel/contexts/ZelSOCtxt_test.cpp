// The shared-object context: copies made on the calling thread, jobs that do nothing once the
// hook is detached, refused posts that leave no reference behind, and the handler name.
#include <js/PropertyAndElement.h>
#include <jsapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CoreAmf.h"
#include "RefusingQueue.h"
#include "ScriptAppHarness.h"
#include "bindings/Application.h"
#include "bindings/SharedObject.h"
#include "contexts/ZelSOCtxt.h"
#include "zelresults.h"

using ktl::script::IntrusivePtr;
using ktl::js::ZelSOCtxt;

using zeltest::RefusingQueue;

namespace {

// Reports its own destruction through a flag, which shows whether a reference to the context is
// still held somewhere. The flag is kept by reference and is written in the destructor, so it must
// be declared before the context and outlive it.
class ProbeCtxt : public ZelSOCtxt {
public:
    ProbeCtxt(RZSharedObjJSHook* hook, std::atomic<bool>& gone) : ZelSOCtxt(hook), m_gone(gone) {}
    ~ProbeCtxt() override { m_gone = true; }

private:
    std::atomic<bool>& m_gone;
};

// Turns text into AMF0 bytes. Values separated by a space, as in "\"ab\" 1", are encoded one after
// the other into a single run. A parse error fails the test but does not stop it.
std::vector<uint8_t> amf0(const std::string& values) {
    std::vector<zelcore::AmfValue> parsed;
    std::string error;
    EXPECT_TRUE(zelcore::parseAmfValues(values, parsed, error)) << error;
    return zelcore::encodeAmf0(parsed);
}

// The block only points into the vector, which therefore has to stay alive and unresized during
// the call.
KtlByteBlock block(const std::vector<uint8_t>& bytes) {
    return KtlByteBlock{bytes.data(), static_cast<uint32_t>(bytes.size())};
}

// The context of the script's global `so`.
ZelSOCtxt* contextOf(zeltest::ScriptApp& app) {
    // A failed ASSERT leaves only the lambda, so the result can still be null and callers have to
    // check it.
    ZelSOCtxt* context = nullptr;
    app.onScript([&](JSContext* cx, JS::HandleObject global) {
        JS::RootedValue v(cx);
        ASSERT_TRUE(JS_GetProperty(cx, global, "so", &v));
        auto* hook = static_cast<RZSharedObjJSHook*>(ktl::js::getObjectPrivate(&v.toObject()));
        ASSERT_NE(hook, nullptr);
        context = hook->getContext();
    });
    return context;
}

TEST(ZelSOCtxt, ARefusedPostLeavesNoReferenceAndANullHookDoesNothing) {
    zeltest::ScriptApp app;
    IntrusivePtr<RefusingQueue> queue(new RefusingQueue());
    std::atomic<bool> gone{false};
    {
        IntrusivePtr<ZelSOCtxt> context(new ProbeCtxt(nullptr, gone));
        context->init(IntrusivePtr<ktl::script::IRequestQueue>(queue.get()), &app.vm());
        const auto bytes = amf0("1");
        context->onSync(block(bytes));
        context->onStatus(block(bytes));
        context->onSend(nullptr, block(bytes));
        // Each of the three events made one attempt to post.
        EXPECT_EQ(queue->refused.load(), 3);
        // The jobs of a context without a hook do nothing.
        EXPECT_TRUE(context->handleSync(ktl::script::resultdetail::copyBytes(bytes.data(), 1)));
    }
    // The block above released the test's own reference. A job left over from a refused post would
    // still hold the context, and the flag would be false.
    EXPECT_TRUE(gone.load());
}

TEST(ZelSOCtxt, CopiesAreTheJobsOwnAndANullHandlerNameIsEmpty) {
    zeltest::ScriptApp app;
    IntrusivePtr<zeltest::JobQueue> queue(new zeltest::JobQueue());
    app.vm().getAppHook()->setRequestQueue(queue.get());
    EXPECT_EQ(app.eval("var so = SharedObject.get('room'); var got = [];"
                       "so[''] = function (a, b) { got.push('empty:' + a + b); };"
                       "so.onSync = function (v) { got.push('sync:' + v); }; 'ok'"),
              "ok");
    IntrusivePtr<ZelSOCtxt> context(contextOf(app));
    ASSERT_TRUE(context);
    {
        // The core's buffers are overwritten as soon as the call returns.
        std::vector<uint8_t> bytes = amf0("\"ab\" 1");
        context->onSend(nullptr, block(bytes));
        std::fill(bytes.begin(), bytes.end(), 0xDD);
        std::vector<uint8_t> sync = amf0("\"x\"");
        context->onSync(block(sync));
        std::fill(sync.begin(), sync.end(), 0xDD);
    }
    EXPECT_EQ(app.runJobs(*queue), 2u);
    // The bytes are decoded into separate arguments, so a + b joins "ab" and 1 to "ab1". The jobs
    // ran in the order of the calls.
    EXPECT_EQ(app.eval("got.join()"), "empty:ab1,sync:x");
}

TEST(ZelSOCtxt, JobsQueuedBeforeCloseDoNothingAndEventsFromThreadsAllArrive) {
    zeltest::ScriptApp app;
    IntrusivePtr<zeltest::JobQueue> queue(new zeltest::JobQueue());
    app.vm().getAppHook()->setRequestQueue(queue.get());
    EXPECT_EQ(app.eval("var so = SharedObject.get('room'); var n = 0; so.onSync = function () { ++n; }; 'ok'"),
              "ok");
    // This reference keeps the context alive past so.close(), so that getHook can still be asked
    // afterwards.
    IntrusivePtr<ZelSOCtxt> context(contextOf(app));
    ASSERT_TRUE(context);
    const auto bytes = amf0("1");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Four threads with 50 calls each make 200 jobs. They share the bytes, which is fine
            // because nobody writes to them.
            for (int i = 0; i < 50; ++i) context->onSync(block(bytes));
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(app.runJobs(*queue), 200u);
    EXPECT_EQ(app.eval("n"), "200");
    // Posted while the hook is attached but run after close has detached it: runJobs still counts
    // the job, yet n stays at 200.
    context->onSync(block(bytes));
    app.eval("so.close()");
    EXPECT_EQ(context->getHook(), nullptr);
    EXPECT_EQ(app.runJobs(*queue), 1u);
    EXPECT_EQ(app.eval("n"), "200");
}

}  // namespace
