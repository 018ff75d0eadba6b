// The module entry and the adaptor: queue settings read from the core, the version, runtime
// creation failures, and the exported variant record.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "CaptureSink.h"
#include "CoreApplication.h"
#include "CoreServerContext.h"
#include "QueueThreadCounts.h"
#include "zeladaptor.h"
#include "zelmodule.h"

using namespace ktl::script;
using zelcore::CoreServerContext;

namespace {

// Takes only the three values that differ between tests. The idle timeout, blocking and fiber
// flags are checked against fixed values here, since no setting in these tests changes them. For
// the queue size, -1 is what is expected when nothing was set.
void expectSettings(const QueueSettings& s, int32_t minThreads, int32_t maxThreads, int32_t maxQueue) {
    EXPECT_EQ(s.minThreads, minThreads);
    EXPECT_EQ(s.maxThreads, maxThreads);
    EXPECT_EQ(s.maxQueue, maxQueue);
    EXPECT_EQ(s.idleTimeoutMs, 600000);
    EXPECT_TRUE(s.blockWhenFull);
    EXPECT_FALSE(s.useFibers);
}

}  // namespace

TEST(ScriptAdaptor, WithoutSettingsTheQueuesTakeTheirDefaults) {
    CoreServerContext context;
    IntrusivePtr<ZelScriptAdaptor> adaptor(new ZelScriptAdaptor(&context));
    expectSettings(adaptor->getResultQueueSettings(), 1, 1, -1);
    expectSettings(adaptor->getRequestQueueSettings(), 2, 20, -1);
    // The pools were built from them.
    auto* resultQ = static_cast<ResultQImpl*>(adaptor->getResultQueue());
    // Both static_casts are unchecked, so they hold only while the adaptor builds its queues as
    // ResultQImpl and RequestQImpl.
    auto* requestQ = static_cast<RequestQImpl*>(adaptor->getRequestQueue());
    EXPECT_EQ(resultQ->getPool()->getMaxThreads(), 1);
    EXPECT_EQ(requestQ->getPool()->getMaxThreads(), 20);
    // Read with no wait: the two minimum threads must already count as live when the constructor
    // returns, while the maximum of 20 is only an upper bound.
    EXPECT_EQ(requestQ->getPool()->getLiveThreads(), 2);
    // Read in order, each with a 64-byte buffer.
    std::vector<std::string> names;
    for (const auto& q : context.queries()) {
        names.push_back(q.name);
        EXPECT_EQ(q.size, 64);
    }
    // The whole list is compared, so a setting read twice, skipped or moved fails here as well as
    // one that is renamed.
    EXPECT_EQ(names, (std::vector<std::string>{"MinResQueueThreads", "MaxResQueueThreads", "MaxResQueueSize",
                                               "MinReqQueueThreads", "MaxReqQueueThreads", "MaxReqQueueSize"}));
}

TEST(ScriptAdaptor, SettingsGiveTheQueuesTheirSizes) {
    CoreServerContext context;
    context.set("MinResQueueThreads", "2");
    context.set("MaxResQueueThreads", "3");
    context.set("MaxResQueueSize", "100");
    context.set("MinReqQueueThreads", "4");
    context.set("MaxReqQueueThreads", "6");
    // MaxReqQueueSize is left out on purpose of the five settings above, so the request queue must
    // still show -1: a missing setting falls back alone and does not disturb its neighbours.
    IntrusivePtr<ZelScriptAdaptor> adaptor(new ZelScriptAdaptor(&context));
    expectSettings(adaptor->getResultQueueSettings(), 2, 3, 100);
    expectSettings(adaptor->getRequestQueueSettings(), 4, 6, -1);
}

TEST(ScriptAdaptor, ReadConfigIntFollowsTheCoresAnswers) {
    struct Case {
        const char* what;
        std::vector<int32_t> answers;  // per call: 0 writes the text, > 0 asks for room, < 0 none
        std::string text;
        bool read;
        int32_t value;
        std::vector<int32_t> sizes;  // the buffer sizes the library gave
    };
    // Two spaces, "42" and 90 spaces make 94 characters, or 95 bytes with the terminator. That is
    // more than the first 64-byte buffer, so the case needs the retry, and the leading blanks must
    // be skipped to reach 42.
    const std::string longText = "  42" + std::string(90, ' ');
    // Reading true with value 0 for "many" is intended: once the core writes a text, its parse
    // replaces the default. The default survives only when the core has no value or still asks for
    // room on the second call. "99999999999" does not wrap but stops at 2147483647, the largest
    // int32.
    const std::vector<Case> cases = {
        {"no value", {-1}, "", false, 99, {64}},
        {"written at once", {0}, "17", true, 17, {64}},
        {"grown and retried", {100, 0}, "23", true, 23, {64, 100}},
        {"a smaller size asked for", {10, 0}, "5", true, 5, {64, 10}},
        {"too small twice keeps the default", {100, 200}, "", false, 99, {64, 100}},
        {"long text after growing", {static_cast<int32_t>(longText.size() + 1), 0}, longText, true, 42,
         {64, static_cast<int32_t>(longText.size() + 1)}},
        {"not a number", {0}, "many", true, 0, {64}},
        {"leading number", {0}, " -12abc", true, -12, {64}},
        {"beyond int32", {0}, "99999999999", true, 2147483647, {64}},
    };
    for (const Case& c : cases) {
        CoreServerContext context;
        size_t call = 0;
        std::vector<int32_t> sizes;
        // The hook plays the core from a script: the n-th call gets the n-th answer, and the size
        // offered is noted first, so that the retries can be compared at the end.
        context.setConfigHook([&](const char*, char** buffer, int32_t size) {
            sizes.push_back(size);
            // Calls past the end of the script get -1, which ends the read. A third attempt would
            // therefore not loop, but would show up as an extra entry in sizes.
            const int32_t answer = call < c.answers.size() ? c.answers[call] : -1;
            ++call;
            // Copies only when the text and its terminator fit the size offered, so a wrong size
            // from the library fails an expectation and does not overrun its buffer.
            if (answer == 0 && c.text.size() + 1 <= static_cast<size_t>(size))
                std::memcpy(*buffer, c.text.c_str(), c.text.size() + 1);
            return answer;
        });
        // No text in the table parses to 99, so finding it afterwards proves the variable was left
        // alone.
        int32_t value = 99;
        EXPECT_EQ(ZelScriptAdaptor::readConfigInt(&context, "X", value), c.read) << c.what;
        EXPECT_EQ(value, c.value) << c.what;
        EXPECT_EQ(sizes, c.sizes) << c.what;
    }
}

TEST(ScriptAdaptor, ThreadCountsThatAreNotNumbersStillLeaveOneThread) {
    // atoi reads them as 0: no thread would run script work or complete results.
    CoreServerContext context;
    context.set("MinResQueueThreads", "none");
    context.set("MaxResQueueThreads", "0");
    context.set("MinReqQueueThreads", "x");
    context.set("MaxReqQueueThreads", "-3");
    IntrusivePtr<ZelScriptAdaptor> adaptor(new ZelScriptAdaptor(&context));
    // "none" and "x" parse to 0, "0" is 0 and "-3" is below zero, yet all four counts come out as
    // 1. The queue sizes were not set and stay at -1.
    expectSettings(adaptor->getResultQueueSettings(), 1, 1, -1);
    expectSettings(adaptor->getRequestQueueSettings(), 1, 1, -1);
    // And work still runs.
    std::atomic<bool> ran{false};
    // The assignment is also the job's return value, so the lambda both sets the flag and reports
    // success.
    EXPECT_TRUE(adaptor->getRequestQueue()->post([&ran] { return ran = true; }));
    // Polls for at least two seconds before giving up, since the job runs on a pool thread and
    // nothing signals its end.
    for (int i = 0; i < 2000 && !ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(ran.load());
}

TEST(ScriptAdaptor, ThreadCountsAreClampedToTheCeilingWithAWarning) {
    const int32_t ceiling = ZelScriptAdaptor::kMaxQueueThreads;
    // Each pair of name and text gets its own context, sink and adaptor, because the settings are
    // read during construction and warnings must not add up between cases.
    for (const char* name : zeltest::kQueueThreadCounts) {
        for (const zeltest::ThreadCountCase& c : zeltest::threadCountCases(ceiling)) {
            // Only the first 12 characters go into the trace, which keeps failure messages short
            // when a case uses a long text.
            SCOPED_TRACE(std::string(name) + "=" + c.text.substr(0, 12));
            CoreServerContext context;
            context.set(name, c.text.c_str());
            // Must exist before the adaptor: the warning is logged while the constructor reads the
            // settings.
            zeltest::CaptureSink log;
            IntrusivePtr<ZelScriptAdaptor> adaptor(new ZelScriptAdaptor(&context));
            // The setting's name selects what to check. "MaxReqQueueThreads" contains "Req" and
            // does not start with "Min", so it leads to the request queue's maxThreads.
            const bool request = std::strstr(name, "Req") != nullptr;
            const bool minimum = std::strncmp(name, "Min", 3) == 0;
            const QueueSettings& s = request ? adaptor->getRequestQueueSettings() : adaptor->getResultQueueSettings();
            EXPECT_EQ(minimum ? s.minThreads : s.maxThreads, c.used);
            auto* pool = request ? static_cast<RequestQImpl*>(adaptor->getRequestQueue())->getPool()
                                 : static_cast<ResultQImpl*>(adaptor->getResultQueue())->getPool();
            // Live threads are compared only for the minimum, because the pool starts that many at
            // once; a maximum says nothing about how many run now.
            if (minimum) EXPECT_EQ(pool->getLiveThreads(), c.used);
            EXPECT_LE(pool->getMaxThreads(), ceiling);
            const std::string text = zeltest::clampWarning(name, c, ceiling);
            // Widens char by char, which gives the right UTF-16 only while the warning text is
            // plain ASCII.
            const std::u16string warning(text.begin(), text.end());
            // An empty read text marks a case that needs no clamping. It must log no warning, and
            // the others exactly one, which the count on the next line checks.
            EXPECT_EQ(log.has(0x40000495, {warning}), !c.read.empty());
            EXPECT_EQ(log.withId(0x40000495).size(), c.read.empty() ? 0u : 1u);
        }
    }
}

TEST(ScriptAdaptor, HostsReadBackWhatEachQueueWasBuiltFrom) {
    CoreServerContext context;
    context.set("MinResQueueThreads", "3");
    context.set("MaxResQueueSize", "7");
    context.set("MinReqQueueThreads", "100000");  // clamped
    IntrusivePtr<ZelScriptAdaptor> adaptor(new ZelScriptAdaptor(&context));
    IKtlScriptAdaptor& host = *adaptor;
    QueueSettings s{};
    ASSERT_TRUE(host.getQueueSettings(kResultQueueKind, &s));
    // The minimum of 3 is reported beside the default maximum of 1: the settings come back as they
    // were read, without one being adjusted to the other.
    expectSettings(s, 3, 1, 7);
    ASSERT_TRUE(host.getQueueSettings(kRequestQueueKind, &s));
    expectSettings(s, ZelScriptAdaptor::kMaxQueueThreads, 20, -1);
    expectSettings(adaptor->getRequestQueueSettings(), ZelScriptAdaptor::kMaxQueueThreads, 20, -1);
    // Another kind or nowhere to write: nothing.
    QueueSettings untouched{9, 9, 9, 9, false, true};
    // The kind is checked on both sides of the valid values, and the 9s in the record differ from
    // every default, so a partial write would be seen.
    EXPECT_FALSE(host.getQueueSettings(2, &untouched));
    EXPECT_FALSE(host.getQueueSettings(-1, &untouched));
    EXPECT_EQ(untouched.minThreads, 9);
    EXPECT_FALSE(host.getQueueSettings(kRequestQueueKind, nullptr));
    // A stopped request queue has no pool left to describe.
    IntrusivePtr<ZelScriptAdaptor> plain(new ZelScriptAdaptor(nullptr));
    plain->getRequestQueue()->stop();
    EXPECT_FALSE(plain->getQueueSettings(kRequestQueueKind, &untouched));
    // The direct getter can still be called after the stop and then gives a maximum of 0, where
    // the interface call returns false. The result queue is not affected by it.
    EXPECT_EQ(plain->getRequestQueueSettings().maxThreads, 0);
    EXPECT_TRUE(plain->getQueueSettings(kResultQueueKind, &untouched));
}

TEST(ScriptAdaptor, VersionIs65536) {
    IntrusivePtr<ZelScriptAdaptor> adaptor(new ZelScriptAdaptor(nullptr));
    EXPECT_EQ(adaptor->getVersion(), 65536u);
    // Without a server context it runs on its defaults.
    expectSettings(adaptor->getRequestQueueSettings(), 2, 20, -1);
}

TEST(ScriptAdaptor, CreateRuntimeRefusesMissingArgumentsAndLeavesTheOutPointerAlone) {
    CoreServerContext context;
    IntrusivePtr<ZelScriptAdaptor> adaptor(new ZelScriptAdaptor(&context));
    zelcore::CoreLog log;
    zelcore::CoreCompleter completer(zelcore::CoreCompleter::Mode::Inline);
    IntrusivePtr<zelcore::CoreApplication> app(new zelcore::CoreApplication(zelcore::AppConfig{}, log, completer));
    // An address that is only compared and never dereferenced. It shows whether createRuntime
    // wrote to the out pointer, which a null start value could not tell from a write of null.
    auto* sentinel = reinterpret_cast<IScriptRuntime*>(0x1);
    IScriptRuntime* out = sentinel;
    zeltest::CaptureSink sink;
    EXPECT_EQ(adaptor->createRuntime(nullptr, &out), 3);
    EXPECT_EQ(out, sentinel);
    // The second string tells the refusals apart: 171 for the missing application, 172 for the
    // missing out pointer.
    EXPECT_TRUE(sink.has(0xC00004FF, {u"zelmodule", u"171"}));
    EXPECT_EQ(adaptor->createRuntime(app.get(), nullptr), 3);
    EXPECT_TRUE(sink.has(0xC00004FF, {u"zelmodule", u"172"}));
    // A runtime that cannot initialise is destroyed and reported by its result.
    const int32_t result = adaptor->createRuntime(app.get(), &out);
    EXPECT_NE(result, 0);
    EXPECT_EQ(out, sentinel);
    // Both counts are back to the one reference held by this test, so the failed runtime gave up
    // whatever it held on the application and the adaptor.
    EXPECT_EQ(app->refCount(), 1);
    EXPECT_EQ(adaptor->refCount(), 1);
}

TEST(ScriptAdaptor, TheModuleEntryHandsOutOneReferenceAndDestroysTheAdaptor) {
    CoreServerContext context;
    IKtlScriptAdaptor* adaptor = nullptr;
    KtlCreateScriptAdaptor(&context, &adaptor);
    ASSERT_NE(adaptor, nullptr);
    // The entry hands over an object that already carries one reference. KtlDestroyScriptAdaptor
    // gives that one back, so the pointer must not be used afterwards.
    EXPECT_EQ(static_cast<ZelScriptAdaptor*>(adaptor)->refCount(), 1);
    EXPECT_EQ(adaptor->getVersion(), 0x10000u);
    KtlDestroyScriptAdaptor(adaptor);

    zeltest::CaptureSink sink;
    KtlDestroyScriptAdaptor(nullptr);
    EXPECT_TRUE(sink.has(0xC00004FF, {u"zelmodule", u"275"}));
}

TEST(ScriptAdaptor, DestroyingWhileARuntimeHoldsTheAdaptorWaitsForItsRelease) {
    CoreServerContext context;
    IKtlScriptAdaptor* adaptor = nullptr;
    KtlCreateScriptAdaptor(&context, &adaptor);
    auto* impl = static_cast<ZelScriptAdaptor*>(adaptor);
    // Taking the raw pointer adds a reference, so the count goes from 1 to 2 and the destroy call
    // below brings it back to 1 without deleting the adaptor.
    IntrusivePtr<IAdaptorPvt> runtimesHold(impl);
    KtlDestroyScriptAdaptor(adaptor);
    // Still usable by the runtime that holds it.
    EXPECT_NE(runtimesHold->getRequestQueue(), nullptr);
    EXPECT_EQ(impl->refCount(), 1);
    // Drops the last reference. From here on both impl and adaptor dangle.
    runtimesHold.reset();
}

TEST(KtlVariantTest, EachSetterWritesItsTagAndOnlyItsOwnBytes) {
    struct Case {
        const char* what;
        void (*set)(KtlVariant&);
        int32_t tag;
        size_t width;
    };
    // The lambdas capture nothing, which is what lets them convert to the plain function pointer
    // in Case. Width is the number of value bytes that the setter may touch.
    const Case cases[] = {
        {"u8", [](KtlVariant& v) { v.setU8(0x11); }, 0, 1},
        {"u16", [](KtlVariant& v) { v.setU16(0x2222); }, 1, 2},
        {"u32", [](KtlVariant& v) { v.setU32(0x33333333u); }, 2, 4},
        {"i8", [](KtlVariant& v) { v.setI8(-1); }, 3, 1},
        {"i16", [](KtlVariant& v) { v.setI16(-2); }, 4, 2},
        {"i32", [](KtlVariant& v) { v.setI32(-3); }, 5, 4},
        {"i64", [](KtlVariant& v) { v.setI64(-4); }, 6, 8},
        {"float", [](KtlVariant& v) { v.setFloat(1.5f); }, 7, 4},
        {"double", [](KtlVariant& v) { v.setDouble(2.5); }, 8, 8},
        {"string", [](KtlVariant& v) { v.setString("text"); }, 9, 8},
    };
    for (const Case& c : cases) {
        KtlVariant v;
        // Fills the whole record, padding included, with a known byte, and then setDouble puts a
        // varied pattern into the value, so any stray write by the setter under test has something
        // to change.
        std::memset(static_cast<void*>(&v), 0xAB, sizeof v);
        v.setDouble(1234.5678);
        // The size has to match sizeof(KtlVariant), since memcpy copies that many bytes. The value
        // starts at byte 8: for u8 the comparison covers bytes 9 to 23, for an 8-byte value only
        // 16 to 23.
        uint8_t before[24];
        std::memcpy(before, &v, sizeof v);
        c.set(v);
        uint8_t after[24];
        std::memcpy(after, &v, sizeof v);
        EXPECT_EQ(v.m_type, c.tag) << c.what;
        // Beyond the value's own width, nothing changed: the rest of the area and the length.
        EXPECT_EQ(std::memcmp(before + 8 + c.width, after + 8 + c.width, 16 - c.width), 0) << c.what;
    }
    KtlVariant v;
    v.setDouble(2.0);
    v.setU8(7);
    double d = 2.0;
    uint8_t expected[8];
    std::memcpy(expected, &d, 8);
    // Setting a u8 replaces just the first byte, so the other seven must still be those of 2.0.
    expected[0] = 7;
    EXPECT_EQ(v.m_type, 0);
    EXPECT_EQ(std::memcmp(v.m_value.raw, expected, 8), 0);

    const uint8_t bytes[3] = {1, 2, 3};
    v.setBuffer(bytes, 3);
    EXPECT_EQ(v.m_type, 10);
    // The record keeps the caller's pointer and does not copy the bytes, so the array has to
    // outlive the variant.
    EXPECT_EQ(v.m_value.buf, bytes);
    EXPECT_EQ(v.m_length, 3u);

    KtlVariant copy;
    copy = v;
    // Compares every byte, so assignment has to carry over more than the tag, the value and the
    // length.
    EXPECT_EQ(std::memcmp(&copy, &v, sizeof v), 0);
}
