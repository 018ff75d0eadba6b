// ByteArray memory against the application's limit: growth past it is refused and changes
// nothing, dead arrays give their room back, and uncompress stops at the limit.
#include <js/PropertyAndElement.h>
#include <jsapi.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "JSAmfCarriers.h"
#include "ScriptAppHarness.h"

namespace {

const char kHelpers[] = "function err(f) { try { f(); return 'none'; } catch (e) { return e.message; } }";
// A 4 MiB application.
const char kConfig[] = "<ScriptEngine><RuntimeSize>4096</RuntimeSize></ScriptEngine>";

// Growth past the limit is the application's memory running out, as for the engine's own
// buffers: uncaught, the job ends as out of memory; the array is unchanged. Past 32 bits the
// length is refused.
TEST(ByteArrayLimits, GrowthPastTheLimitRunsOutOfMemoryAndChangesNothing) {
    zeltest::ScriptApp app(kHelpers, "", kConfig);
    EXPECT_EQ(app.eval("var b = new ByteArray(); b.writeUTFBytes('abc'); var big = new ByteArray();"
                       " big.length = 3 * 1024 * 1024; var other = new ByteArray(); b.length"),
              "3");
    const char* const growths[] = {
        "b.length = 8 * 1024 * 1024",
        "b.length = 4294967295",
        "b.writeBytes(big)",
        "big.readBytes(b, 3)",
        "b.position = 3; b.writeBytes(big, 1)",
    };
    for (const char* growth : growths) {
        EXPECT_EQ(app.eval(growth), "error:out of memory") << growth;
        EXPECT_EQ(app.eval("b.position = 3; b.length + ',' + b.toString()"), "3,abc") << growth;
    }
    EXPECT_EQ(app.eval("err(function(){ b.length = 4294967296; }) + b.length"), "Invalid length3");
    EXPECT_EQ(app.eval("try { b.length = 8 * 1024 * 1024; 'grown' } catch (e) { String(e) }"), "out of memory");
}

TEST(ByteArrayLimits, DeadArraysAreCollectedUnderPressure) {
    zeltest::ScriptApp app(kHelpers, "", kConfig);
    // 200 MiB in all, 1 MiB at a time: only possible when dropped arrays give their bytes back.
    EXPECT_EQ(app.eval("var ok = 0; for (var i = 0; i < 200; i++) { var t = new ByteArray(); t.length = 1048576;"
                       " t[1048575] = 1; ok += t[1048575]; } ok"),
              "200");
}

TEST(ByteArrayLimits, UncompressStopsAtTheLimit) {
    zeltest::ScriptApp app(kHelpers, "", kConfig);
    // 64 MiB of zeros in about 64 KiB of stream.
    std::vector<uint8_t> zeros(64u << 20);
    uLongf size = compressBound(zeros.size());
    std::vector<uint8_t> stream(size);
    ASSERT_EQ(compress2(stream.data(), &size, zeros.data(), zeros.size(), 9), Z_OK);
    stream.resize(size);
    zeros = {};
    app.eval("var bomb = new ByteArray();");
    app.onScript([&](JSContext* cx, JS::HandleObject global) {
        JS::RootedValue v(cx);
        ASSERT_TRUE(JS_GetProperty(cx, global, "bomb", &v));
        ktl::js::getByteArray(&v.toObject())->writeRaw(stream.data(), uint32_t(stream.size()));
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(app.eval("bomb.position = 7; err(function(){ bomb.uncompress(); }) + ',' + bomb.length + ',' +"
                       " bomb.position"),
              "IOError," + std::to_string(stream.size()) + ",7");
    // Stops at the application's few MiB instead of inflating all of it (a bound, not a timing).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
