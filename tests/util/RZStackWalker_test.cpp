#include "RZStackWalker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CaptureSink.h"
#include "platform/RZBacktrace.h"
#include "typeconvertor.h"

namespace {

// getline adds no empty entry for a newline at the very end, so the size is the header plus the
// frames.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string header(unsigned tid) {
    return "[Process : " + std::to_string(getpid()) + ", Thread : " + std::to_string(tid) + "]";
}

// A chain of calls the walker must name, innermost first.
__attribute__((noinline)) std::string innermostCaller(int high, int low) {
    std::string r = ktl::util::getBacktrace(high, low);
    // The empty asm statement keeps work after the call, so the compiler cannot turn it into a
    // jump that drops this function's frame; noinline alone does not prevent that.
    asm volatile("" ::: "memory");
    return r;
}
__attribute__((noinline)) std::string middleCaller(int high, int low) {
    std::string r = innermostCaller(high, low);
    asm volatile("" ::: "memory");
    return r;
}

__attribute__((noinline)) void overflowingCaller() {
    // As the last statement, this call would be the easiest to turn into such a jump, and the test
    // looks for this very function in the trace.
    ktl::util::warnConversionOverflow(2);
    asm volatile("" ::: "memory");
}

}  // namespace

TEST(Backtrace, HeaderAndFrameLimits) {
    unsigned tid = rzplatform::currentThreadId();
    const struct {
        // Both limits are inclusive, so frames 5 down to 2 are at most four. A range that is
        // upside down or negative gives the header alone.
        int high, low;
        size_t maxFrames;
    } cases[] = {{20, 0, 21}, {5, 2, 4}, {0, 0, 1}, {3, 3, 1}, {2, 5, 0}, {-1, 0, 0}};
    for (const auto& c : cases) {
        std::vector<std::string> l = lines(middleCaller(c.high, c.low));
        ASSERT_FALSE(l.empty());
        EXPECT_EQ(l[0], header(tid));
        EXPECT_LE(l.size() - 1, c.maxFrames) << c.high << "," << c.low;
        if (c.maxFrames > 0) {
            EXPECT_GE(l.size() - 1, 1u) << c.high << "," << c.low;
        }
    }
    // This stack is deeper than 21 frames' worth of test machinery? At least the five named here.
    EXPECT_GE(lines(middleCaller(20, 0)).size() - 1, 5u);
}

TEST(Backtrace, FramesNameTheCallers) {
    // Frame 0 is the walker, 1 its back-trace, 2 getBacktrace, 3 its caller, 4 that one's caller.
    std::vector<std::string> l = lines(middleCaller(4, 0));
    // The header and frames 0 to 4.
    ASSERT_EQ(l.size(), 6u);
    EXPECT_NE(l[1].find("showCallstack"), std::string::npos) << l[1];
    EXPECT_NE(l[2].find("backtrace"), std::string::npos) << l[2];
    EXPECT_NE(l[3].find("getBacktrace"), std::string::npos) << l[3];
    EXPECT_NE(l[4].find("innermostCaller"), std::string::npos) << l[4];
    EXPECT_NE(l[5].find("middleCaller"), std::string::npos) << l[5];
    // Only the caller's frames when asked from frame 3 on.
    l = lines(middleCaller(4, 3));
    ASSERT_EQ(l.size(), 3u);
    EXPECT_NE(l[1].find("innermostCaller(int, int)"), std::string::npos) << l[1];
}

TEST(Backtrace, OverflowWarningShowsTheCaller) {
    zeltest::CaptureSink log;
    overflowingCaller();
    auto warnings = log.withId(0x800005E6);
    ASSERT_EQ(warnings.size(), 1u);
    // at() throws when the insert is missing, which fails the test instead of reading past the
    // vector.
    std::string trace = rzplatform::utf16ToUtf8(warnings[0].inserts.at(1));
    std::vector<std::string> l = lines(trace);
    ASSERT_GE(l.size(), 3u) << trace;
    // Frames 3 to 7: the warning itself, then who ran into the overflow.
    EXPECT_NE(l[1].find("warnConversionOverflow"), std::string::npos) << trace;
    EXPECT_NE(l[2].find("overflowingCaller"), std::string::npos) << trace;
    // Five frames at most, from 3 up to and including 7.
    EXPECT_LE(l.size() - 1, 5u);
}

TEST(Backtrace, AnotherThreadIsUnavailable) {
    unsigned other = 0;
    std::thread t([&] { other = rzplatform::currentThreadId(); });
    t.join();
    std::string text = ktl::util::StackWalker::getInstance().backtrace(other, 20, 0);
    // The walker serves only the calling thread; for another id it still writes the header, then
    // one fixed line without a newline at the end.
    EXPECT_EQ(text, header(other) + "\n*** backtrace unavailable ***");
}

namespace {
// Records what passes through the hooks. Frames and modules are handed on to the base class, so
// its own handling still runs, while text stops here and is only collected.
class Collecting : public StackWalker {
public:
    std::vector<std::string> texts;
    std::vector<int> kinds;
    std::vector<std::string> modules;

protected:
    void onText(const char* text) override { texts.emplace_back(text); }
    void onFrame(CallstackEntryType type, CallstackEntry& entry, int n, int high, int low) override {
        kinds.push_back(type);
        StackWalker::onFrame(type, entry, n, high, low);
    }
    void onModuleLoad(const char* image, const char* module, uint64_t base, unsigned size,
                      unsigned result, const char* symType, const char* pdb, uint64_t version) override {
        modules.emplace_back(module);
        StackWalker::onModuleLoad(image, module, base, size, result, symType, pdb, version);
    }
};
}  // namespace

TEST(StackWalker, HooksSeeModulesAndFrameKinds) {
    Collecting w;
    ASSERT_TRUE(w.showCallstack(rzplatform::currentThreadId(), 10, 0));
    ASSERT_FALSE(w.texts.empty());
    // rfind with position 0 tries that position alone, so this asks whether the text starts with
    // the prefix.
    EXPECT_EQ(w.texts[0].rfind("SymInit: Symbol-SearchPath: '", 0), 0u) << w.texts[0];
    EXPECT_NE(w.symbolSearchPath().find(".;"), std::string::npos);
    ASSERT_FALSE(w.modules.empty());
    EXPECT_EQ(w.modules[0], "RZStackWalker_test");
    // With a single frame the front and back would be the same entry, and the two checks below
    // could not both hold.
    ASSERT_GE(w.kinds.size(), 2u);
    EXPECT_EQ(w.kinds.front(), StackWalker::firstEntry);
    EXPECT_EQ(w.kinds.back(), StackWalker::lastEntry);
    // A refused walk is reported as false, here for an id that is not the calling thread's.
    EXPECT_FALSE(w.showCallstack(rzplatform::currentThreadId() + 100000, 10, 0));
}

TEST(StackWalker, SymbolTypeTexts) {
    // Numbers without a text of their own, such as 9 and -1, fall back to the unknown one.
    const std::pair<int, const char*> types[] = {{0, "-nosymbols-"}, {3, "PDB"}, {4, "-exported-"},
                                                 {6, "SYM"}, {8, "Virtual"}, {9, "-unknown-"},
                                                 {-1, "-unknown-"}};
    for (const auto& [type, text] : types) EXPECT_STREQ(StackWalker::symbolTypeText(type), text);
}

TEST(StackWalker, NameOnly) {
    EXPECT_EQ(rzplatform::nameOnly("a::b(int, char const*) const"), "a::b");
    // The parameter list itself contains parentheses. Cutting at the last opening one would leave
    // part of the template argument behind.
    EXPECT_EQ(rzplatform::nameOnly("f(std::function<void (int)>)"), "f");
    EXPECT_EQ(rzplatform::nameOnly("plain"), "plain");
    EXPECT_EQ(rzplatform::demangle("_ZN3ktl4util12getBacktraceEii"), "ktl::util::getBacktrace(int, int)");
    // A name that is not mangled gives an empty string and not the name itself, so a caller has to
    // fall back on its own.
    EXPECT_EQ(rzplatform::demangle("main"), "");
}
