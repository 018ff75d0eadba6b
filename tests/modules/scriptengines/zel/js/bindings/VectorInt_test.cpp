// VectorInt objects: typed vectors read from AMF3 bytes go back out byte-identical; a script
// sees nothing inside one and cannot change it.
#include <gtest/gtest.h>

#include <string>

#include <js/GCAPI.h>
#include <jsapi.h>

#include "ScriptAppHarness.h"

namespace {

const char kHelpers[] = R"(
function fromHex(h) {
  var b = new ByteArray();
  h.split(" ").forEach(function (x) { b.writeByte(parseInt(x, 16)); });
  b.position = 0;
  return b;
}
function hex(b) {
  var s = [];
  for (var i = 0; i < b.length; i++) s.push((b[i] < 16 ? "0" : "") + b[i].toString(16));
  return s.join(" ");
}
function roundTrip(h) {
  var v = fromHex(h).readObject();
  var out = new ByteArray();
  out.writeObject(v);
  return hex(out);
}
)";

TEST(VectorInt, VectorsGoBackUnchanged) {
    zeltest::ScriptApp app(kHelpers);
    const char* const cases[] = {
        // int: 2 elements, fixed, -1 and 5
        "0d 05 01 ff ff ff ff 00 00 00 05",
        // uint: 1 element, not fixed
        "0e 03 00 80 00 00 01",
        // double: 1.5, not fixed
        "0f 03 00 3f f8 00 00 00 00 00 00",
        // object: type name "Foo", elements "a" and the integer 3
        "10 05 00 07 46 6f 6f 06 03 61 04 03",
        // empty object vector with the "*" type
        "10 01 01 03 2a",
        // an int vector under two names of an array: the second is a reference
        "09 01 03 30 0d 03 00 00 00 00 07 03 31 0d 02 01",
    };
    for (const char* bytes : cases) EXPECT_EQ(app.eval(std::string("roundTrip('") + bytes + "')"), bytes);
}

TEST(VectorInt, ReadsUndefinedAndIgnoresWrites) {
    zeltest::ScriptApp app(kHelpers);
    app.eval("var v = fromHex('0d 05 01 ff ff ff ff 00 00 00 05').readObject();");
    EXPECT_EQ(app.eval("[typeof v, v.length, v[0], v.fixed].map(String).join()"),
              "object,undefined,undefined,undefined");
    EXPECT_EQ(app.eval("v.x = 1; v[0] = 9; delete v.length; String(v.x) + String(v[0])"), "undefinedundefined");
    EXPECT_EQ(app.eval("(function(){ 'use strict'; v.y = 2; v[1] = 3; return String(v.y); })()"), "undefined");
    EXPECT_EQ(app.eval("typeof VectorInt"), "undefined");
    // Unchanged by all that.
    EXPECT_EQ(app.eval("var o = new ByteArray(); o.writeObject(v); hex(o)"), "0d 05 01 ff ff ff ff 00 00 00 05");
    // No AMF0 form.
    EXPECT_EQ(app.eval("o = new ByteArray(); o.objectEncoding = 0;"
                       " try { o.writeObject([v]); 'written' } catch (e) { e.message + o.length }"),
              "Invalid argument0");
}

TEST(VectorInt, ElementsSurviveCollection) {
    zeltest::ScriptApp app(kHelpers);
    app.eval("var v = fromHex('10 05 00 07 46 6f 6f 06 03 61 0a 0b 01 03 6b 06 05 7a 7a 01').readObject();");
    // A compacting collection moves what it can: the traced elements follow.
    app.onScript([](JSContext* cx, JS::HandleObject) {
        JS::PrepareForFullGC(cx);
        JS::NonIncrementalGC(cx, JS::GCOptions::Shrink, JS::GCReason::API);
    });
    EXPECT_EQ(app.eval("roundTrip('10 05 00 07 46 6f 6f 06 03 61 0a 0b 01 03 6b 06 05 7a 7a 01')"),
              "10 05 00 07 46 6f 6f 06 03 61 0a 0b 01 03 6b 06 05 7a 7a 01");
    EXPECT_EQ(app.eval("var o = new ByteArray(); o.writeObject(v); hex(o)"),
              "10 05 00 07 46 6f 6f 06 03 61 0a 0b 01 03 6b 06 05 7a 7a 01");
}

}  // namespace
