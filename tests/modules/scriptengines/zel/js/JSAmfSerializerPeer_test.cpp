// The serializer against an independent AMF0 codec (librtmp): it decodes what the library writes,
// and the library reads what it encodes. librtmp has no AMF0 references or typed objects and
// no AMF3 encoder, so the cases keep to what both sides carry; AMF3 is checked by the exact
// byte tables of the serializer's own test.
#include <gtest/gtest.h>
#include <jsapi.h>
#include <librtmp/amf.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "AmfPeerRender.h"
#include "BareJsContext.h"
#include "JSAmfSerializer.h"

namespace {

using namespace amfpeer;

class AmfPeerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(js); }
    BareJsContext js;
};

TEST_F(AmfPeerTest, PeerDecodesWhatTheLibraryWrites) {
    struct Case {
        const char* expr;
        const char* peer;
    } cases[] = {
        {"'connect'", "S:connect"},
        {"1", "N:1"},
        {"-0.25", "N:-0.25"},
        {"true", "true"},
        {"null", "null"},
        {"undefined", "null"},  // the peer decodes undefined as null
        {"({app: 'live', n: 2.5, nested: {deep: 'yes'}, ok: false, z: null})",
         "{app=S:live,n=N:2.5,nested={deep=S:yes},ok=false,z=null}"},
        {"[1, 'a', false]", "[N:1,S:a,false]"},
        {"(function () { var a = []; a[5000] = 'far'; a.k = 1; return a; })()", "E{5000=S:far,k=N:1}"},
        {"new Date(1700000000123)", "D:1700000000123/0"},
        {"'x'.repeat(70000)", "S#70000"},
    };
    RZJSSerializer w(js.cx(), nullptr, 0);
    std::string expected;
    for (const auto& c : cases) {
        JS::RootedValue v(js.cx());
        ASSERT_TRUE(js.eval(c.expr, &v)) << c.expr;
        w.writeValue(v);
        if (!expected.empty()) expected += " | ";
        expected += c.peer;
    }
    AMFObject decoded;
    std::memset(&decoded, 0, sizeof decoded);
    int used = AMF_Decode(&decoded, reinterpret_cast<const char*>(w.buffer()), int(w.position()), FALSE);
    EXPECT_EQ(used, int(w.position()));
    EXPECT_EQ(renderList(&decoded, " | "), expected);
    AMF_Reset(&decoded);
}

TEST_F(AmfPeerTest, LibraryReadsWhatThePeerEncodes) {
    std::vector<char> buf(4096);
    char* p = buf.data();
    char* end = buf.data() + buf.size();
    p = encodeSampleBody(p, end);
    ASSERT_NE(p, nullptr);

    const char* const checks[] = {
        "v === 'connect'",
        "v === 3.5",
        "v === true",
        "v.app === 'live' && v.n === 7 && v.inner.flag === false && Object.keys(v).length === 3",
        "Array.isArray(v) && v[0] === 'zero' && v.key === 9",
        "Array.isArray(v) && v.length === 3 && v[0] === 1 && v[1] === 'b' && v[2] === null",
    };
    uint32_t length = uint32_t(p - buf.data());
    RZJSSerializer r(reinterpret_cast<const uint8_t*>(buf.data()), length, js.cx(), nullptr, false);
    for (const char* check : checks) {
        JS::RootedValue v(js.cx());
        EXPECT_NE(r.readValue(&v), 9) << check;
        ASSERT_TRUE(JS_SetProperty(js.cx(), js.global(), "v", v));
        JS::RootedValue ok(js.cx());
        ASSERT_TRUE(js.eval(check, &ok)) << check;
        EXPECT_TRUE(ok.isBoolean() && ok.toBoolean()) << check;
    }
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_FALSE(r.isFailed());
}

}  // namespace
