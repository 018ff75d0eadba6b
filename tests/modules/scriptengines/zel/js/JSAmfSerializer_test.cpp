// Script values to AMF0/AMF3 bytes and back, on a bare context (no virtual machine).
#include <gtest/gtest.h>
#include <js/Array.h>
#include <js/Conversions.h>
#include <js/PropertyAndElement.h>
#include <js/GCAPI.h>
#include <jsapi.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "BareJsContext.h"
#include "JSAmfCarriers.h"
#include "bindings/XML.h"
#include "JSAmfSerializer.h"
#include "RZException.h"

namespace {

using Bytes = std::vector<uint8_t>;

// "0A 00 01" -> bytes; text in quotes ('Point') is spelled out as its bytes.
Bytes hex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == ' ') {
            ++i;
        } else if (c == '\'') {
            size_t close = text.find('\'', i + 1);
            for (size_t k = i + 1; k < close; ++k) out.push_back(uint8_t(text[k]));
            i = close + 1;
        } else {
            out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
            i += 2;
        }
    }
    return out;
}

std::string show(const Bytes& b) {
    std::string s;
    char buf[4];
    for (uint8_t v : b) {
        std::snprintf(buf, sizeof buf, "%02X ", v);
        s += buf;
    }
    return s;
}

Bytes bytesOf(const RZJSSerializer& w) { return Bytes(w.buffer(), w.buffer() + w.position()); }

// Registers the script functions named in `classes` as typed-object classes.
class TestHost : public RZJSSerializerHost {
public:
    TestHost(BareJsContext& js, std::vector<std::string> classes) : m_js(js), m_classes(std::move(classes)) {}
    bool findRegisteredClass(JSContext* cx, const std::string& name, JS::MutableHandleObject ctor) override {
        if (noClasses) return false;
        for (const auto& c : m_classes) {
            if (c != name) continue;
            JS::RootedValue v(cx);
            if (!JS_GetProperty(cx, m_js.global(), name.c_str(), &v) || !v.isObject()) return false;
            ctor.set(&v.toObject());
            return true;
        }
        return false;
    }
    // Stands in for running out of memory in the middle of a value.
    void reportPendingException(JSContext* cx) override {
        JS_ClearPendingException(cx);
        if (oomOnScriptError) throw RZOutOfMemory();
    }
    bool hasRegisteredClasses() override { return !noClasses; }
    bool oomOnScriptError = false;
    bool noClasses = false;  // as an application that registered none

private:
    BareJsContext& m_js;
    std::vector<std::string> m_classes;
};

class AmfSerializerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(js); }

    JSContext* cx() { return js.cx(); }

    void value(const std::string& expr, JS::MutableHandleValue out) {
        std::string error;
        ASSERT_TRUE(js.eval(expr, out, &error)) << expr << ": " << error;
    }

    Bytes write(const std::string& expr, int encoding = 0, bool amf3 = false) {
        JS::RootedValue v(cx());
        value(expr, &v);
        RZJSSerializer w(cx(), &host, encoding);
        if (amf3) {
            w.writeValueAMF3(v);
        } else {
            w.writeValue(v);
        }
        return bytesOf(w);
    }

    // Reads one value and leaves it in the global `v` for checks written in script.
    int read(const Bytes& data, bool amf3 = false, bool throwing = false, bool* failed = nullptr) {
        RZJSSerializer r(data.data(), uint32_t(data.size()), cx(), &host, throwing);
        JS::RootedValue v(cx());
        int marker = amf3 ? r.readValueAMF3(&v) : r.readValue(&v);
        if (failed) *failed = r.isFailed();
        EXPECT_TRUE(JS_SetProperty(cx(), js.global(), "v", v));
        return marker;
    }

    bool check(const std::string& expr) {
        JS::RootedValue r(cx());
        std::string error;
        if (!js.eval(expr, &r, &error)) {
            ADD_FAILURE() << expr << ": " << error;
            return false;
        }
        return r.isBoolean() && r.toBoolean();
    }

    std::string readSource(const Bytes& data, bool amf3 = false) {
        read(data, amf3);
        JS::RootedValue v(cx());
        value("v", &v);
        return js.toSource(v);
    }

    BareJsContext js;
    TestHost host{js, {"Point"}};
};

struct WriteCase {
    const char* expr;
    const char* bytes;
};

const char* const kPoint =
    "var log = []; function Point() { log.push('ctor:' + this.x); }"
    "Point.prototype.onInitialize = function () { log.push('init:' + this.x); };"
    "function Other() {}";

TEST_F(AmfSerializerTest, AMF0WriterBytes) {
    JS::RootedValue ignored(cx());
    value(kPoint, &ignored);
    const WriteCase cases[] = {
        {"1", "00 3F F0 00 00 00 00 00 00"},
        {"-2.5", "00 C0 04 00 00 00 00 00 00"},
        {"2147483647", "00 41 DF FF FF FF C0 00 00"},
        {"true", "01 01"},
        {"false", "01 00"},
        {"'ab'", "02 00 02 'ab'"},
        {"''", "02 00 00"},
        // Byte-sized units travel as they are; others as UTF-8.
        {"'\\u00e9'", "02 00 01 E9"},
        {"'\\u4e2d'", "02 00 03 E4 B8 AD"},
        // A NUL inside a string is data: the length covers it.
        {"'a\\0b'", "02 00 03 61 00 62"},
        {"null", "05"},
        {"undefined", "06"},
        {"Symbol('s')", "0D"},
        {"[1, 2, 3]", "0A 00 00 00 03 00 3F F0 00 00 00 00 00 00 00 40 00 00 00 00 00 00 00 00 40 08 00 00 00 00 00 00"},
        {"[]", "0A 00 00 00 00"},
        // Sparse beyond the settings: an ECMA array of the one member.
        {"(function () { var a = []; a[5000] = 1; return a; })()",
         "08 00 00 00 01 00 04 '5000' 00 3F F0 00 00 00 00 00 00 00 00 09"},
        // Sparse but short: strict, holes as undefined.
        {"(function () { var a = []; a[10] = 1; return a; })()",
         "0A 00 00 00 0B 06 06 06 06 06 06 06 06 06 06 00 3F F0 00 00 00 00 00 00"},
        // A named member makes an ECMA array whatever the density.
        {"(function () { var a = [1]; a.extra = 2; return a; })()",
         "08 00 00 00 02 00 01 '0' 00 3F F0 00 00 00 00 00 00 00 05 'extra' 00 40 00 00 00 00 00 00 00 00 00 09"},
        // Members sorted by their bytes, functions left out.
        {"({b: 1, a: 2, f: function () {}})",
         "03 00 01 'a' 00 40 00 00 00 00 00 00 00 00 01 'b' 00 3F F0 00 00 00 00 00 00 00 00 09"},
        {"({a: 1, B: 2, 9: 3, 10: 4})",
         "03 00 02 '10' 00 40 10 00 00 00 00 00 00 00 01 '9' 00 40 08 00 00 00 00 00 00"
         " 00 01 'B' 00 40 00 00 00 00 00 00 00 00 01 'a' 00 3F F0 00 00 00 00 00 00 00 00 09"},
        // Inherited members travel too.
        {"(function () { var o = Object.create({p: true}); o.q = false; return o; })()",
         "03 00 01 'p' 01 01 00 01 'q' 01 00 00 00 09"},
        // The same object twice: the array took index 0, the object 1.
        {"(function () { var o = {}; return [o, o]; })()", "0A 00 00 00 02 03 00 00 09 07 00 01"},
        {"(function () { var o = {}; o.self = o; return o; })()", "03 00 04 'self' 07 00 00 00 00 09"},
        // Typed objects only for registered classes.
        {"(function () { var p = new Point(); p.x = 1; return p; })()",
         "10 00 05 'Point' 00 01 'x' 00 3F F0 00 00 00 00 00 00 00 00 09"},
        {"(function () { var p = new Other(); p.x = 1; return p; })()",
         "03 00 01 'x' 00 3F F0 00 00 00 00 00 00 00 00 09"},
        // Dates under TZ=UTC: milliseconds, offset 0.
        {"new Date(1700000000123)", "0B 42 78 BC FE 56 87 B0 00 00 00"},
        {"new Date(NaN)", "03 00 00 09"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show(write(c.expr)), show(hex(c.bytes))) << c.expr;
    }
}

TEST_F(AmfSerializerTest, AMF0StringLengthLimit) {
    // 65535 bytes fit the short form; 65536 need the long one.
    Bytes shortForm = write("'x'.repeat(65535)");
    ASSERT_EQ(shortForm.size(), 3u + 65535u);
    EXPECT_EQ(show(Bytes(shortForm.begin(), shortForm.begin() + 3)), show(hex("02 FF FF")));
    Bytes longForm = write("'x'.repeat(65536)");
    ASSERT_EQ(longForm.size(), 5u + 65536u);
    EXPECT_EQ(show(Bytes(longForm.begin(), longForm.begin() + 5)), show(hex("0C 00 01 00 00")));
    // The limit counts UTF-8 bytes, not units: 21846 three-byte characters are 65538 bytes.
    Bytes wide = write("'\\u4e2d'.repeat(21846)");
    EXPECT_EQ(wide[0], 0x0C);
    EXPECT_EQ(readSource(longForm).size(), 65536u + 2u);
    EXPECT_TRUE(check("v === 'x'.repeat(65536)"));
}

TEST_F(AmfSerializerTest, AMF3WriterBytes) {
    JS::RootedValue ignored(cx());
    value(kPoint, &ignored);
    const WriteCase cases[] = {
        {"268435455", "04 BF FF FF FF"},
        {"-268435456", "04 C0 80 80 00"},
        {"-1", "04 FF FF FF FF"},
        {"0", "04 00"},
        {"127", "04 7F"},
        {"128", "04 81 00"},
        {"268435456", "05 41 B0 00 00 00 00 00 00"},
        {"-268435457", "05 C1 B0 00 00 01 00 00 00"},
        {"0.5", "05 3F E0 00 00 00 00 00 00"},
        {"true", "03"},
        {"false", "02"},
        {"null", "01"},
        {"undefined", "00"},
        {"''", "06 01"},
        {"[7, 8]", "09 01 03 '0' 04 07 03 '1' 04 08 01"},
        // The second "ab" is a reference to string 1 ("0" took index 0).
        {"['ab', 'ab']", "09 01 03 '0' 06 05 'ab' 03 '1' 06 02 01"},
        // A member name and an equal string value share the table.
        {"({a: 'a'})", "0A 0B 01 03 'a' 06 00 01"},
        {"(function () { var p = new Point(); p.x = 1; return p; })()", "0A 0B 0B 'Point' 03 'x' 04 01 01"},
        // The class name is written whether or not it is registered.
        {"new Other()", "0A 0B 0B 'Other' 01"},
        {"({})", "0A 0B 01 01"},
        // The same object twice: the array took index 0, the object 1.
        {"(function () { var o = {}; return [o, o]; })()", "09 01 03 '0' 0A 0B 01 01 03 '1' 0A 02 01"},
        {"(function () { var o = {}; o.self = o; return o; })()", "0A 0B 01 09 'self' 0A 00 01"},
        {"new Date(1700000000123)", "08 01 42 78 BC FE 56 87 B0 00"},
        {"(function () { var d = new Date(0); return [d, d]; })()",
         "09 01 03 '0' 08 01 00 00 00 00 00 00 00 00 03 '1' 08 02 01"},
        // "" ends the dynamic members, so a member of that name has no form and is left out.
        {"({'': 1, a: 2})", "0A 0B 01 03 'a' 04 02 01"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(show(write(c.expr, 0, true)), show(hex(c.bytes))) << c.expr;
    }
}

TEST_F(AmfSerializerTest, ObjectEncodingSwitchAndReferencesAcrossIt) {
    // Encoding 3: objects go through marker 17, primitives stay AMF0.
    EXPECT_EQ(show(write("({a: 1})", 3)), show(hex("11 0A 0B 01 03 'a' 04 01 01")));
    EXPECT_EQ(show(write("1", 3)), show(hex("00 3F F0 00 00 00 00 00 00")));

    // One serializer: an object written in AMF0 is written in full the first time it goes in
    // AMF3; the AMF3 table and string table then hold across separate AMF3 values.
    JS::RootedValue o(cx());
    value("var shared = {k: 'k'}; shared", &o);
    RZJSSerializer w(cx(), &host, 0);
    w.writeValue(o);
    w.writeValueAMF3(o);
    w.writeValueAMF3(o);
    w.writeValue(o);
    EXPECT_EQ(show(bytesOf(w)), show(hex("03 00 01 'k' 02 00 01 'k' 00 00 09"
                                         " 0A 0B 01 03 'k' 06 00 01"
                                         " 0A 00"
                                         " 07 00 00")));

    // Read back in the same order, the references resolve to the same objects.
    Bytes data = bytesOf(w);
    RZJSSerializer r(data.data(), uint32_t(data.size()), cx(), &host, true);
    JS::RootedValue a(cx()), b(cx()), c(cx()), d(cx());
    r.readValue(&a);
    r.readValueAMF3(&b);
    r.readValueAMF3(&c);
    r.readValue(&d);
    ASSERT_TRUE(a.isObject() && b.isObject() && c.isObject() && d.isObject());
    EXPECT_NE(&a.toObject(), &b.toObject());
    EXPECT_EQ(&b.toObject(), &c.toObject());
    EXPECT_EQ(&a.toObject(), &d.toObject());
    EXPECT_EQ(r.remaining(), 0u);
}

TEST_F(AmfSerializerTest, LibraryTypesNeedAMF3) {
    auto* bytes = new ktl::js::RZByteArray;
    const uint8_t raw[] = {1, 2, 3};
    bytes->writeRaw(raw, 3);
    JS::RootedObject ba(cx(), ktl::js::newByteArrayObject(cx(), bytes));
    ASSERT_TRUE(ba);
    JS::RootedValue v(cx(), JS::ObjectValue(*ba));
    {
        RZJSSerializer w(cx(), &host, 0);
        EXPECT_THROW(w.writeValue(v), RZEncodingMismatch);
    }
    {
        RZJSSerializer w(cx(), &host, 3);
        w.writeValue(v);
        EXPECT_EQ(show(bytesOf(w)), show(hex("11 0C 07 01 02 03")));
    }
    // Newer-kind XML has no AMF0 form; older-kind and unset XML go as marker 15.
    for (uint8_t kind : {uint8_t(0), uint8_t(7), uint8_t(11)}) {
        JS::RootedObject xml(cx(), ktl::js::newXmlDocumentObject(cx(), "<a />", 5, kind));
        JS::RootedValue xv(cx(), JS::ObjectValue(*xml));
        RZJSSerializer w0(cx(), &host, 0);
        if (kind == 11) {
            EXPECT_THROW(w0.writeValue(xv), RZEncodingMismatch);
        } else {
            w0.writeValue(xv);
            EXPECT_EQ(show(bytesOf(w0)), show(hex("0F 00 00 00 05 '<a />'"))) << int(kind);
        }
        RZJSSerializer w3(cx(), &host, 0);
        w3.writeValueAMF3(xv);
        EXPECT_EQ(show(bytesOf(w3)), show(hex(kind == 7 ? "07 0B '<a />'" : "0B 0B '<a />'"))) << int(kind);
    }
}

struct ReadCase {
    const char* bytes;
    bool amf3;
    const char* check;  // script over the value `v`
};

TEST_F(AmfSerializerTest, ReaderValues) {
    JS::RootedValue ignored(cx());
    value(kPoint, &ignored);
    const ReadCase cases[] = {
        {"00 3F F0 00 00 00 00 00 00", false, "v === 1"},
        {"01 02", false, "v === true"},
        {"01 00", false, "v === false"},
        {"02 00 02 'hi'", false, "v === 'hi'"},
        // Bytes become one unit each.
        {"02 00 02 C3 A9", false, "v.length === 2 && v.charCodeAt(0) === 0xC3"},
        {"04 00 01 'm'", false, "v === 'm'"},
        {"05", false, "v === null"},
        {"06", false, "v === undefined"},
        {"0D", false, "v === undefined"},
        {"0C 00 00 00 01 'L'", false, "v === 'L'"},
        // The offset is ignored: a date is a point in time.
        {"0B 42 78 BC FE 56 87 B0 00 01 2C", false, "v instanceof Date && v.getTime() === 1700000000123"},
        {"07 00 05", false, "v === undefined"},
        {"08 00 00 00 09 00 01 'a' 00 3F F0 00 00 00 00 00 00 00 00 09", false,
         "Array.isArray(v) && v.length === 0 && v.a === 1"},
        {"0A 00 00 00 02 06 02 00 01 'z'", false, "Array.isArray(v) && v.length === 2 && v[0] === undefined && v[1] === 'z'"},
        {"03 00 01 'o' 03 00 01 'p' 07 00 00 00 00 09 00 00 09", false, "v.o.p === v"},
        {"03 00 02 '10' 05 00 00 09", false, "v[10] === null && Object.keys(v).length === 1"},
        {"0F 00 00 00 04 '<a/>'", false, "typeof v === 'object'"},
        {"11 04 7F", false, "v === 127"},
        // AMF3
        {"04 FF FF FF FF", true, "v === -1"},
        {"04 BF FF FF FF", true, "v === 268435455"},
        {"04 C0 80 80 00", true, "v === -268435456"},
        {"05 41 B0 00 00 00 00 00 00", true, "v === 268435456"},
        {"02", true, "v === false"},
        {"03", true, "v === true"},
        {"06 07 'abc'", true, "v === 'abc'"},
        {"09 05 01 04 01 04 02", true, "Array.isArray(v) && v.length === 2 && v[0] === 1 && v[1] === 2"},
        {"09 03 03 'k' 06 01 01 04 05", true, "v.k === '' && v[0] === 5"},
        {"09 01 03 '0' 0A 0B 01 01 03 '1' 0A 02 01", true, "v[0] === v[1] && typeof v[0] === 'object'"},
        // Sealed traits, then a reference to them.
        {"09 05 01 0A 13 01 03 'x' 04 01 0A 01 04 02", true, "v[0].x === 1 && v[1].x === 2"},
        {"0A 0B 01 03 'a' 06 00 01", true, "v.a === 'a'"},
        {"08 01 42 78 BC FE 56 87 B0 00", true, "v.getTime() === 1700000000123"},
        // Unknown markers are undefined.
        {"20", true, "v === undefined"},
        {"00", true, "v === undefined"},
    };
    for (const auto& c : cases) {
        bool failed = true;
        read(hex(c.bytes), c.amf3, false, &failed);
        EXPECT_FALSE(failed) << c.bytes;
        EXPECT_TRUE(check(c.check)) << c.bytes << " -> " << c.check;
    }
}

TEST_F(AmfSerializerTest, NaNPayloadsFromPeersBecomePlainNaN) {
    // The engine boxes its other value types inside NaN bits: a peer's NaN must not pose as one.
    const ReadCase cases[] = {
        {"00 FF FF FF FF 26 BC 78 B0", false, "Number.isNaN(v)"},
        {"03 00 01 'n' 00 7F F0 00 00 00 00 00 01 00 00 09", false, "Number.isNaN(v.n)"},
        {"0B FF F9 00 00 00 00 00 01 00 00", false, "Number.isNaN(v.getTime())"},
        {"05 FF F0 00 00 DE AD BE EF", true, "Number.isNaN(v)"},
        {"09 03 01 05 7F F8 00 00 00 00 00 07", true, "Number.isNaN(v[0])"},
        {"0F 03 00 FF FF FF FF 26 BC 78 B0", true, "typeof v === 'object'"},
    };
    for (const auto& c : cases) {
        read(hex(c.bytes), c.amf3);
        JS_GC(cx());
        EXPECT_TRUE(check(c.check)) << c.bytes;
    }
    Bytes vec = hex("0F 03 00 FF FF FF FF 26 BC 78 B0");
    RZJSSerializer r(vec.data(), uint32_t(vec.size()), cx(), &host, true);
    JS::RootedValue v(cx());
    r.readValueAMF3(&v);
    JS_GC(cx());
    ktl::js::VectorIntJS* carrier = ktl::js::getVectorIntHook(&v.toObject());
    ASSERT_NE(carrier, nullptr);
    ASSERT_EQ(carrier->elements.size(), 1u);
    EXPECT_TRUE(carrier->elements[0].get().isDouble());
}

TEST_F(AmfSerializerTest, TypedObjectsAreRebuiltOnlyForRegisteredClasses) {
    JS::RootedValue ignored(cx());
    value(kPoint, &ignored);
    struct Case {
        const char* bytes;
        bool amf3;
        const char* check;
    } cases[] = {
        {"10 00 05 'Point' 00 01 'x' 00 3F F0 00 00 00 00 00 00 00 00 09", false,
         "v instanceof Point && v.constructor === Point && v.x === 1 && log.join() === 'ctor:undefined,init:1'"},
        {"10 00 05 'Other' 00 01 'x' 00 3F F0 00 00 00 00 00 00 00 00 09", false,
         "!(v instanceof Other) && Object.getPrototypeOf(v) === Object.prototype && v.x === 1 && log.length === 0"},
        {"0A 0B 0B 'Point' 03 'x' 04 01 01", true,
         "v instanceof Point && v.x === 1 && log.join() === 'ctor:undefined,init:1'"},
        {"0A 0B 0B 'Other' 03 'x' 04 01 01", true, "!(v instanceof Other) && v.x === 1 && log.length === 0"},
    };
    for (const auto& c : cases) {
        value("log = []", &ignored);
        read(hex(c.bytes), c.amf3);
        EXPECT_TRUE(check(c.check)) << c.bytes;
    }
    // A constructor that throws: the prototype stays, no "constructor" and no onInitialize.
    value("log = []; Point = function () { throw new Error('no'); };"
          "Point.prototype.onInitialize = function () { log.push('init'); }",
          &ignored);
    read(hex("10 00 05 'Point' 00 01 'x' 00 3F F0 00 00 00 00 00 00 00 00 09"));
    EXPECT_TRUE(check("v instanceof Point && !v.hasOwnProperty('constructor') && v.x === 1 && log.length === 0"));
}

TEST_F(AmfSerializerTest, LibraryTypesRoundTripInAMF3) {
    // Array [vector of two objects, the second object again]: array 0, vector 1, objects 2, 3.
    Bytes vectorCase = hex("09 05 01 10 05 00 01 0A 0B 01 01 0A 0B 01 01 0A 06");
    read(vectorCase, true);
    JS::RootedValue v(cx());
    value("v", &v);
    JS::RootedObject array(cx(), &v.toObject());
    JS::RootedValue vec(cx()), last(cx());
    ASSERT_TRUE(JS_GetElement(cx(), array, 0, &vec));
    ASSERT_TRUE(JS_GetElement(cx(), array, 1, &last));
    ktl::js::VectorIntJS* carrier = ktl::js::getVectorIntHook(&vec.toObject());
    ASSERT_NE(carrier, nullptr);
    ASSERT_EQ(carrier->elements.size(), 2u);
    EXPECT_EQ(carrier->kind, 16);
    EXPECT_EQ(&carrier->elements[1].get().toObject(), &last.toObject());

    // Dictionary whose two values are one object.
    Bytes dictCase = hex("11 05 00 06 03 'a' 0A 0B 01 01 06 03 'b' 0A 02");
    read(dictCase, true);
    value("v", &v);
    JS::RootedObject dictObj(cx(), &v.toObject());
    ktl::js::DictionaryJS* dict = ktl::js::getDictionary(cx(), dictObj);
    ASSERT_NE(dict, nullptr);
    ASSERT_EQ(dict->values.size(), 2u);
    EXPECT_EQ(&dict->values[0].get().toObject(), &dict->values[1].get().toObject());
    // A script sees no properties on it and cannot store any.
    EXPECT_TRUE(check("v.a === undefined && v.keys === undefined && (v.z = 1, v.z === undefined)"));

    // Written back, each is the same bytes.
    const char* const roundTrips[] = {
        "0D 05 00 7F FF FF FF 80 00 00 00",           // int vector at the 32-bit limits
        "0E 03 01 FF FF FF FF",                       // uint vector, fixed
        "0F 03 00 3F F8 00 00 00 00 00 00",           // double vector
        "10 05 00 07 'Foo' 04 01 06 05 'hi'",         // object vector with a type name
        "11 05 00 06 03 'a' 0A 0B 01 01 06 03 'b' 0A 02",
        "11 03 01 04 01 02",                          // weak keys
        "0C 07 01 02 03",
        "0C 01",
        "0B 0B '<a />'",
        "07 0B '<a />'",
        "09 01 03 '0' 0A 0B 01 01 03 '1' 0A 02 01",
    };
    for (const char* text : roundTrips) {
        Bytes data = hex(text);
        RZJSSerializer r(data.data(), uint32_t(data.size()), cx(), &host, true);
        JS::RootedValue got(cx());
        r.readValueAMF3(&got);
        EXPECT_EQ(r.remaining(), 0u) << text;
        RZJSSerializer w(cx(), &host, 3);
        w.writeValueAMF3(got);
        EXPECT_EQ(show(bytesOf(w)), show(data)) << text;
    }

    // A ByteArray read has its length and position both at the number of bytes read.
    Bytes ba = hex("0C 07 01 02 03");
    read(ba, true);
    value("v", &v);
    ktl::js::RZByteArray* bytes = ktl::js::getByteArray(&v.toObject());
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes->length(), 3u);
    EXPECT_EQ(bytes->position(), 3u);
}

TEST_F(AmfSerializerTest, ScriptValuesRoundTrip) {
    const char* const values[] = {
        // Members in byte order, the order in which they travel.
        "({d: 2.5, f: false, list: [1, 'two', {three: 3}], n: 1, nested: {deep: {deeper: [[], {}]}},"
        " s: 'text', t: true, when: new Date(1234567890000), z: null})",
        "[0, -1, 268435455, 268435456, -268435457, 1e300, 0.1]",
        "'\\u00e9t\\u00e9'",
    };
    for (int encoding : {0, 3}) {
        for (const char* expr : values) {
            JS::RootedValue in(cx());
            value(expr, &in);
            RZJSSerializer w(cx(), &host, encoding);
            w.writeValue(in);
            Bytes data = bytesOf(w);
            RZJSSerializer r(data.data(), uint32_t(data.size()), cx(), &host, true);
            JS::RootedValue out(cx());
            r.readValue(&out);
            EXPECT_EQ(r.remaining(), 0u);
            EXPECT_EQ(js.toSource(out), js.toSource(in)) << expr << " encoding " << encoding;
        }
    }
}

TEST_F(AmfSerializerTest, StrictArraysReadWithReferencesAndHoles) {
    struct Case {
        const char* name;
        const char* bytes;
        const char* check;
    };
    const Case cases[] = {
        {"plain", "0A 00 00 00 02 00 3F F0 00 00 00 00 00 00 02 00 01 'x'",
         "Array.isArray(v) && v.length == 2 && v[0] === 1 && v[1] === 'x'"},
        {"an element refers to the array", "0A 00 00 00 02 07 00 00 00 3F F0 00 00 00 00 00 00",
         "Array.isArray(v) && v.length == 2 && v[0] === v && v[1] === 1"},
        {"a nested element refers to the outer array",
         "0A 00 00 00 02 0A 00 00 00 01 07 00 00 07 00 01",
         "v.length == 2 && v[0][0] === v && v[1] === v[0]"},
        {"an end marker cuts the elements short", "0A 00 00 00 03 00 3F F0 00 00 00 00 00 00 09",
         "v.length == 3 && v[0] === 1 && !(1 in v) && !(2 in v)"},
        {"empty", "0A 00 00 00 00", "Array.isArray(v) && v.length == 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool failed = true;
        read(hex(c.bytes), false, false, &failed);
        EXPECT_FALSE(failed);
        EXPECT_TRUE(check(c.check)) << readSource(hex(c.bytes));
    }
}

TEST_F(AmfSerializerTest, AMF3MemberRefusedByASetterKeepsTheRestOfTheData) {
    // A setter that throws stops the object's members, never the reading: what follows the
    // object still reads as what was sent, the first time and once the member list is known.
    JS::RootedValue ignored(cx());
    value("Object.defineProperty(Object.prototype, 'bad3', {set: function (v) { throw new Error('no'); },"
          "  configurable: true}); 0",
          &ignored);
    Bytes data = write("[{a: 1, bad3: 2, c: 3}, {a: 4, bad3: 5, c: 6}, 'next']", 0, true);
    for (int round = 0; round < 5; ++round) {
        bool failed = true;
        read(data, true, false, &failed);
        EXPECT_FALSE(failed) << round;
        EXPECT_TRUE(check("Object.keys(v[0]).join() == 'a' && v[1].a === 4 && !('c' in v[1]) && v[2] === 'next'"))
            << round << " " << readSource(data, true);
    }
    value("delete Object.prototype.bad3; 0", &ignored);
}

TEST_F(AmfSerializerTest, MalformedInputIsRefusedTheReadersWay) {
    struct Case {
        const char* bytes;
        bool amf3;
    } cases[] = {
        {"0E", false},                        // record set
        {"12", false},                        // beyond the markers
        {"FF", false},
        {"0A FF FF FF FF", false},            // strict count beyond the data
        {"0C FF FF FF FF 'a'", false},        // long string beyond the data
        {"0F 7F FF FF FF", false},            // XML beyond the data
        {"02 00 05 'ab'", false},
        {"0A 07 01", true},                   // externalizable
        {"0A 05", true},                      // traits reference beyond the table
        {"0A 02", true},                      // object reference beyond the table
        {"09 02", true},
        {"06 02", true},                      // string reference beyond the table
        {"0A 8F FF FF F3 01", true},          // sealed count beyond the data
        {"09 FF FF FF FF 01", true},          // dense count beyond the data
        {"0C FF FF FF FF 01", true},          // ByteArray length beyond the data
        {"0D FF FF FF FF 00", true},          // vector count beyond the data
        {"10 FF FF FF FF 00 01", true},
        {"11 FF FF FF FF 00", true},          // dictionary count beyond the data
        {"07 FF FF FF FF", true},             // XML length beyond the data
        {"06 FF FF FF FF 'a'", true},         // string length beyond the data
    };
    for (const auto& c : cases) {
        Bytes data = hex(c.bytes);
        bool failed = false;
        EXPECT_EQ(read(data, c.amf3, false, &failed), 9) << c.bytes;
        EXPECT_TRUE(failed) << c.bytes;
        try {
            read(data, c.amf3, true);
            ADD_FAILURE() << "no throw: " << c.bytes;
        } catch (const RZBreakConnection& e) {
            EXPECT_EQ(e.getStatusCode(), 0xc0000405u) << c.bytes;
        }
    }

    // Null, then a string whose length exceeds the bytes left: null, the empty string, failed.
    Bytes data = hex("05 02 00 05 61 62");
    RZJSSerializer r(data.data(), uint32_t(data.size()), cx(), &host, false);
    JS::RootedValue a(cx()), b(cx());
    EXPECT_EQ(r.readValue(&a), 5);
    EXPECT_EQ(r.readValue(&b), 9);
    EXPECT_TRUE(a.isNull());
    EXPECT_TRUE(b.isString() && JS_GetStringLength(b.toString()) == 0);
    EXPECT_TRUE(r.isFailed());
    EXPECT_FALSE(r.errorLines().empty());
}

TEST_F(AmfSerializerTest, TruncationAtEveryByte) {
    const char* const payloads[] = {
        "({a: 1, s: 'str', list: [1, null, true], d: new Date(5), o: {x: 'y'}})",
        "(function () { var a = []; a[4000] = 'far'; return [a, {k: a}]; })()",
    };
    for (int encoding : {0, 3}) {
        for (const char* expr : payloads) {
            Bytes full = write(expr, encoding);
            for (size_t cut = 0; cut < full.size(); ++cut) {
                Bytes part(full.begin(), full.begin() + cut);
                bool failed = false;
                EXPECT_EQ(read(part, false, false, &failed), 9) << expr << " cut " << cut;
                EXPECT_TRUE(failed) << expr << " cut " << cut;
                EXPECT_THROW(read(part, false, true), RZBreakConnection) << expr << " cut " << cut;
            }
        }
    }
}

TEST_F(AmfSerializerTest, NestingIsCapped) {
    auto nested = [](const std::string& open, const std::string& leaf, const std::string& close, int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += open + " ";
        s += leaf;
        for (int i = 0; i < depth; ++i) s += " " + close;
        return hex(s);
    };
    const int deep = RZJSSerializer::kMaxDepth + 10;
    const int fine = RZJSSerializer::kMaxDepth - 10;
    struct Case {
        const char* open;
        const char* leaf;
        const char* close;
        bool amf3;
    } cases[] = {
        {"0A 00 00 00 01", "05", "", false},
        {"03 00 01 'a'", "05", "00 00 09", false},
        {"09 03 01", "01", "", true},
        {"0A 0B 01 03 'a'", "01", "01", true},
    };
    for (const auto& c : cases) {
        bool failed = true;
        read(nested(c.open, c.leaf, c.close, fine), c.amf3, false, &failed);
        EXPECT_FALSE(failed) << c.open;
        read(nested(c.open, c.leaf, c.close, deep), c.amf3, false, &failed);
        EXPECT_TRUE(failed) << c.open;
        EXPECT_THROW(read(nested(c.open, c.leaf, c.close, deep), c.amf3, true), RZBreakConnection) << c.open;
    }
    // A script's deep chain has no form within the cap either.
    for (int encoding : {0, 3}) {
        std::string chain = "(function () { var o = null; for (var i = 0; i < " + std::to_string(deep) +
                            "; ++i) o = {o: o}; return o; })()";
        JS::RootedValue v(cx());
        value(chain, &v);
        RZJSSerializer w(cx(), &host, encoding);
        EXPECT_THROW(w.writeValue(v), RZEncodingMismatch);
    }
}

TEST_F(AmfSerializerTest, AMF0ReferenceIndicesBeyondSixteenBitsAreRefused) {
    JS::RootedValue v(cx());
    value("(function () { var a = []; for (var i = 0; i < 65537; ++i) a.push({}); a.push(a[65536]); return a; })()", &v);
    RZJSSerializer w(cx(), &host, 0);
    EXPECT_THROW(w.writeValue(v), RZEncodingMismatch);
    // Index 65535 still has its form.
    value("(function () { var a = []; for (var i = 0; i < 65535; ++i) a.push({}); a.push(a[65534]); return a; })()", &v);
    RZJSSerializer ok(cx(), &host, 0);
    ok.writeValue(v);
    Bytes b = bytesOf(ok);
    EXPECT_EQ(show(Bytes(b.end() - 3, b.end())), show(hex("07 FF FF")));
}

TEST_F(AmfSerializerTest, MemberCutOffLeavesConsistentOutput) {
    host.oomOnScriptError = true;
    // A strict array whose third element fails: the count says two.
    EXPECT_EQ(show(write("[1, 's', {get b() { throw 1; }}, 4]")),
              show(hex("0A 00 00 00 02 00 3F F0 00 00 00 00 00 00 02 00 01 's'")));
    // An AMF3 value cut off leaves no string or object table entry behind.
    JS::RootedValue bad(cx()), good(cx());
    value("({a: 'x', get b() { throw 1; }})", &bad);
    value("({a: 'x'})", &good);
    RZJSSerializer w(cx(), &host, 3);
    EXPECT_EQ(w.writeValue(bad), 9);
    EXPECT_EQ(w.position(), 0u);
    w.writeValue(good);
    EXPECT_EQ(show(bytesOf(w)), show(hex("11 0A 0B 01 03 'a' 06 03 'x' 01")));
}

TEST_F(AmfSerializerTest, SkipStepsOverValues) {
    Bytes data = write("({a: [1, 2], s: 'x', d: new Date(1), o: {n: null}})");
    Bytes tail = hex("01 01");
    data.insert(data.end(), tail.begin(), tail.end());
    RZJSSerializer r(data.data(), uint32_t(data.size()), cx(), &host, false);
    EXPECT_EQ(r.skipAMF0Value(), 3);
    EXPECT_EQ(r.skipAMF0Value(), 1);
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(r.skipAMF0Value(), 9);
    EXPECT_FALSE(r.isFailed());
}

TEST_F(AmfSerializerTest, NamedValuesAndReset) {
    JS::RootedValue o(cx());
    value("({})", &o);
    RZJSSerializer w(cx(), &host, 0);
    w.writeNamedValue("first", o);
    w.writeNamedValue("second", o);
    Bytes data = bytesOf(w);
    EXPECT_EQ(show(data), show(hex("00 05 'first' 03 00 00 09 00 06 'second' 07 00 00")));
    RZJSSerializer r(data.data(), uint32_t(data.size()), cx(), &host, false);
    std::string name;
    JS::RootedValue a(cx()), b(cx());
    EXPECT_EQ(r.readNamedValue(name, &a, true), 3);
    EXPECT_EQ(name, "first");
    // The table was reset: the reference no longer resolves.
    EXPECT_EQ(r.readNamedValue(name, &b, false), 7);
    EXPECT_EQ(name, "second");
    EXPECT_TRUE(b.isUndefined());
}

}  // namespace

namespace {

// Objects whose member names come again are given their members in one step after a few
// sightings: every reading must come out as the first one did, member by member.
TEST_F(AmfSerializerTest, RepeatedObjectsReadAsTheFirstOne) {
    JS::RootedValue ignored(cx());
    value("var log = [];"
          "Object.defineProperty(Object.prototype, 'watched', {set: function (v) { log.push(v); },"
          "  configurable: true});"
          "Object.defineProperty(Object.prototype, 'bad', {set: function (v) { throw new Error('no'); },"
          "  configurable: true});"
          "Object.defineProperty(Object.prototype, 'fixed', {value: 'kept', writable: false,"
          "  configurable: true}); 0",
          &ignored);
    struct Case {
        const char* name;
        const char* payload;  // written by the library
        const char* bytes;    // or given as bytes
        const char* check;    // evaluated after each reading
    };
    const Case cases[] = {
        {"connect", "({app: 'live', type: 'nonprivate', flashVer: 'LNX 9,0,124,2', tcUrl: 'rtmp://h/live',"
                    " fpad: false, capabilities: 15, audioCodecs: 4071, videoCodecs: 252})",
         nullptr, "v.app + v.capabilities + Object.keys(v).join()"},
        {"nested, same names inside", "({a: {a: 1, b: 2}, b: {a: 3, b: 4}})", nullptr, "v.a.b + v.b.a"},
        {"index-like names", "({0: 'a', 1: 'b', '007': 'c', x: 'd'})", nullptr,
         "Object.keys(v).join() + Array.isArray(v)"},
        {"__proto__ sets the prototype", nullptr,
         "03 00 01 'a' 00 3F F0 00 00 00 00 00 00 00 09 '__proto__' 03 00 01 'p' 00 40 00 00 00 00 00 00 00 00 00 09"
         " 00 00 09",
         "Object.keys(v).join() + '|' + v.p + '|' + Object.getPrototypeOf(v).p"},
        {"a setter on the prototype", "({a: 1, watched: 5, z: 2})", nullptr,
         "Object.keys(v).join() + '|' + log.splice(0).join()"},
        {"a throwing setter stops the members after it", "({a: 1, bad: 2, c: 3})", nullptr,
         "Object.keys(v).join()"},
        {"a read-only inherited member", "({a: 1, fixed: 'new', c: 3})", nullptr, "Object.keys(v).join() + v.fixed"},
        {"a repeated name keeps its first place", nullptr,
         "03 00 01 'a' 02 00 01 'x' 00 01 'b' 02 00 01 'y' 00 01 'a' 02 00 01 'z' 00 00 09",
         "Object.keys(v).join() + v.a"},
        {"names as bytes", nullptr, "03 00 02 C3 A9 02 00 01 'x' 00 01 FF 02 00 01 'y' 00 00 09",
         "Object.keys(v).map(function (k) { return k.length + ':' + k.charCodeAt(0); }).join()"},
        {"a reference to itself", nullptr, "03 00 01 'a' 07 00 00 00 01 'b' 05 00 00 09",
         "(v.a === v) + Object.keys(v).join()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data;
        if (c.payload) {
            JS::RootedValue in(cx());
            value(c.payload, &in);
            RZJSSerializer w(cx(), &host, 0);
            w.writeValue(in);
            data = bytesOf(w);
        } else {
            data = hex(c.bytes);
        }
        std::string first;
        for (int round = 0; round < 8; ++round) {
            bool failed = true;
            read(data, false, false, &failed);
            EXPECT_FALSE(failed) << round;
            JS::RootedValue v(cx());
            value("v", &v);
            JS::RootedValue checked(cx());
            std::string error;
            ASSERT_TRUE(js.eval(c.check, &checked, &error)) << error;
            JS::RootedString text(cx(), JS::ToString(cx(), checked));
            JS::UniqueChars chars = JS_EncodeStringToUTF8(cx(), text);
            const std::string got = js.toSource(v) + " " + chars.get();
            if (round == 0)
                first = got;
            else
                EXPECT_EQ(got, first) << round;
        }
    }
}

// The writer's quick ways (plain objects, their kept name layouts, values written in place)
// against what script can change under them. Each case is written twice, so the second
// write goes through whatever the first one kept.
TEST_F(AmfSerializerTest, AMF0WriterQuickPathsHoldWhateverScriptChanged) {
    JS::RootedValue ignored(cx());
    value(kPoint, &ignored);
    struct Case {
        const char* setup;  // run before, undone by cleanup after
        const char* expr;
        const char* bytes;
        const char* cleanup;
    } cases[] = {
        {"", "({a: true})", "03 00 01 'a' 01 01 00 00 09", ""},
        // The same keys after Object.prototype gained an enumerable member.
        {"Object.prototype.zz = 1", "({a: true})", "03 00 01 'a' 01 01 00 02 'zz' 00 3F F0 00 00 00 00 00 00 00 00 09",
         "delete Object.prototype.zz"},
        // Every plain object is of the class now standing as Object.prototype.constructor.
        {"Object.prototype.constructor = Point", "({a: true})", "10 00 05 'Point' 00 01 'a' 01 01 00 00 09",
         "Object.prototype.constructor = Object"},
        // An own constructor names the class; being a function, it is not a member.
        {"", "({constructor: Point, x: 1})", "10 00 05 'Point' 00 01 'x' 00 3F F0 00 00 00 00 00 00 00 00 09", ""},
        {"", "({a: true})", "03 00 01 'a' 01 01 00 00 09", ""},
        // Getters are members like any other.
        {"", "({get b() { return 2; }, a: 1})",
         "03 00 01 'a' 00 3F F0 00 00 00 00 00 00 00 01 'b' 00 40 00 00 00 00 00 00 00 00 00 09", ""},
        {"", "new Proxy({b: 1, a: 2}, {})",
         "03 00 01 'a' 00 40 00 00 00 00 00 00 00 00 01 'b' 00 3F F0 00 00 00 00 00 00 00 00 09", ""},
        // Keys and texts beyond bytes go as UTF-8; byte-sized ones as they are.
        {"", "({'\\u4e2d': '\\u4e2d', '\\u00e9': '\\u00e9'})",
         "03 00 03 E4 B8 AD 02 00 03 E4 B8 AD 00 01 E9 02 00 01 E9 00 00 09", ""},
        {"", "[1, 'x', {}, null, undefined, false, 2]",
         "0A 00 00 00 07 00 3F F0 00 00 00 00 00 00 02 00 01 'x' 03 00 00 09 05 06 01 00"
         " 00 40 00 00 00 00 00 00 00", ""},
        {"", "(function () { var a = [1, 2]; Object.defineProperty(a, 1, {get: function () { return 5; }, enumerable: true}); return a; })()",
         "0A 00 00 00 02 00 3F F0 00 00 00 00 00 00 00 40 14 00 00 00 00 00 00", ""},
    };
    for (const auto& c : cases) {
        for (int round = 0; round < 2; ++round) {
            if (*c.setup) value(c.setup, &ignored);
            EXPECT_EQ(show(write(c.expr)), show(hex(c.bytes))) << c.expr << " after " << c.setup;
            if (*c.cleanup) value(c.cleanup, &ignored);
        }
    }
}

// Objects written again are written from what is kept for their shapes: every change to the
// object or along its prototypes must show, with and without registered classes. The compacting
// collections free the shapes of earlier steps, whose places later shapes take.
TEST_F(AmfSerializerTest, AMF0WriterKeptNamesFollowEveryChange) {
    const char* const kAC = "00 01 'a' 01 01 00 01 'b' 02 00 01 'x' 00 01 'c' 01 00";
    struct Step {
        const char* script;
        std::string bytes;  // of o, between the object marker and its end
    } steps[] = {
        {"var o = {b: null, a: true}", "00 01 'a' 01 01 00 01 'b' 05"},
        {"o.c = false", "00 01 'a' 01 01 00 01 'b' 05 00 01 'c' 01 00"},
        {"delete o.a", "00 01 'b' 05 00 01 'c' 01 00"},
        {"o.a = true", "00 01 'a' 01 01 00 01 'b' 05 00 01 'c' 01 00"},
        {"Object.defineProperty(o, 'b', {enumerable: false})", "00 01 'a' 01 01 00 01 'c' 01 00"},
        {"Object.defineProperty(o, 'b', {get: function () { return 'x'; }, enumerable: true})", kAC},
        {"o[0] = null", std::string("00 01 '0' 05 ") + kAC},
        {"delete o[0]", kAC},
        {"var p = {i: true}; Object.setPrototypeOf(o, p)", std::string(kAC) + " 00 01 'i' 01 01"},
        {"p.j = null", std::string(kAC) + " 00 01 'i' 01 01 00 01 'j' 05"},
        {"Object.setPrototypeOf(p, new Proxy({k: false}, {}))", std::string(kAC) + " 00 01 'i' 01 01 00 01 'j' 05 00 01 'k' 01 00"},
        {"Object.setPrototypeOf(o, null)", kAC},
    };
    for (bool noClasses : {false, true}) {
        host.noClasses = noClasses;
        for (const Step& step : steps) {
            JS::RootedValue ignored(cx());
            value(step.script, &ignored);
            for (int round = 0; round < 3; ++round) {
                // The last round after a compacting collection, which moves what stays.
                if (round == 2) {
                    JS::PrepareForFullGC(cx());
                    JS::NonIncrementalGC(cx(), JS::GCOptions::Shrink, JS::GCReason::API);
                }
                EXPECT_EQ(show(write("o")), show(hex("03 " + step.bytes + " 00 00 09")))
                    << step.script << " round " << round << (noClasses ? " without classes" : "");
            }
        }
    }
}

// Without registered classes the constructor goes unread only where reading it runs nothing.
TEST_F(AmfSerializerTest, AMF0WriterReadsAConstructorThatRunsScript) {
    host.noClasses = true;
    JS::RootedValue ignored(cx());
    value(kPoint, &ignored);
    value("var n = 0;"
          "Object.defineProperty(Object.prototype, 'constructor', {get: function () { ++n; return Object; },"
          " configurable: true});", &ignored);
    for (int round = 0; round < 3; ++round)
        EXPECT_EQ(show(write("({a: true})")), show(hex("03 00 01 'a' 01 01 00 00 09")));
    EXPECT_TRUE(check("n === 3"));
    value("Object.defineProperty(Object.prototype, 'constructor', {value: Object, writable: true, configurable: true,"
          " enumerable: false}); n = 0; var q = {get constructor() { ++n; return Point; }, a: true};", &ignored);
    for (int round = 0; round < 3; ++round) EXPECT_EQ(show(write("q")), show(hex("03 00 01 'a' 01 01 00 00 09")));
    // Once to choose the marker, once as a member (a function: not written).
    EXPECT_TRUE(check("n === 6"));
    host.noClasses = false;
    EXPECT_EQ(show(write("q")), show(hex("10 00 05 'Point' 00 01 'a' 01 01 00 00 09")));
}

TEST_F(AmfSerializerTest, AMF0WriterCallsGettersInMemberOrderAroundNestedValues) {
    // Each member is read when its turn comes: after the members before it were written,
    // so a nested getter's change to a later member is seen.
    JS::RootedValue ignored(cx());
    value("var log = [];"
          "var o = {a: {get x() { log.push('a.x'); o.c = 3; return 1; }}, get b() { log.push('b'); return 2; }, c: 0};"
          "var list = [{get x() { log.push('0.x'); list[1] = 7; return 1; }}, 0];", &ignored);
    EXPECT_EQ(show(write("o")), show(hex("03 00 01 'a' 03 00 01 'x' 00 3F F0 00 00 00 00 00 00 00 00 09"
                                         " 00 01 'b' 00 40 00 00 00 00 00 00 00 00 01 'c' 00 40 08 00 00 00 00 00 00"
                                         " 00 00 09")));
    EXPECT_EQ(show(write("list")), show(hex("0A 00 00 00 02 03 00 01 'x' 00 3F F0 00 00 00 00 00 00 00 00 09"
                                            " 00 40 1C 00 00 00 00 00 00")));
    EXPECT_TRUE(check("log.join() === 'a.x,b,0.x'"));
}

TEST_F(AmfSerializerTest, AMF0NumbersInArraysKeepTheNestingCap) {
    // Arrays nested to the cap still hold a number at the last level; one more is refused.
    for (int depth : {RZJSSerializer::kMaxDepth - 1, RZJSSerializer::kMaxDepth}) {
        JS::RootedValue v(cx());
        value("(function () { var a = [1]; for (var i = 1; i < " + std::to_string(depth) + "; ++i) a = [a]; return a; })()",
              &v);
        RZJSSerializer w(cx(), &host, 0);
        if (depth < RZJSSerializer::kMaxDepth) {
            w.writeValue(v);
            Bytes b = bytesOf(w);
            EXPECT_EQ(show(Bytes(b.end() - 9, b.end())), show(hex("00 3F F0 00 00 00 00 00 00")));
        } else {
            EXPECT_THROW(w.writeValue(v), RZEncodingMismatch);
        }
    }
}

// AMF0 strict arrays built element by element: numbers (by their bits), strings, references
// back and holes, with what each element must read back as.
struct ArrayOf {
    struct Element {
        enum Kind { kNumber, kString, kSelf, kHole } kind;
        uint64_t bits;
    };
    Bytes bytes;
    std::vector<Element> expected;  // one per element read (holes up to the count)

    explicit ArrayOf(uint32_t count) : bytes{0x0A, uint8_t(count >> 24), uint8_t(count >> 16), uint8_t(count >> 8), uint8_t(count)} {}
    ArrayOf& bits(uint64_t b) {
        bytes.push_back(0x00);
        for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(uint8_t(b >> shift));
        expected.push_back({Element::kNumber, b});
        return *this;
    }
    ArrayOf& number(double d) {
        uint64_t b;
        std::memcpy(&b, &d, sizeof b);
        return bits(b);
    }
    ArrayOf& string() {  // always "s"
        bytes.insert(bytes.end(), {0x02, 0x00, 0x01, uint8_t('s')});
        expected.push_back({Element::kString, 0});
        return *this;
    }
    ArrayOf& self() {  // a reference to this array, the first object read
        bytes.insert(bytes.end(), {0x07, 0x00, 0x00});
        expected.push_back({Element::kSelf, 0});
        return *this;
    }
    ArrayOf& holes(size_t n) {  // after an end marker that cuts the elements short
        bytes.push_back(0x09);
        expected.insert(expected.end(), n, Element{Element::kHole, 0});
        return *this;
    }
};

// Whether a number must be read as an int32 value: an integer in range, and not -0.
bool int32Number(double d) {
    return d >= -2147483648.0 && d <= 2147483647.0 && double(int32_t(d)) == d && !(d == 0 && std::signbit(d));
}

// Compares a read array with what its elements must be; the first difference, else "".
std::string differenceFrom(JSContext* cx, JS::HandleObject array, const ArrayOf& want) {
    uint32_t length = 0;
    if (!JS::GetArrayLength(cx, array, &length)) return "no length";
    if (length != want.expected.size()) return "length " + std::to_string(length);
    for (uint32_t i = 0; i < length; ++i) {
        const ArrayOf::Element& e = want.expected[i];
        const std::string at = "element " + std::to_string(i) + ": ";
        bool has = false;
        if (!JS_HasElement(cx, array, i, &has)) return at + "lookup failed";
        if (has != (e.kind != ArrayOf::Element::kHole)) return at + (has ? "not a hole" : "a hole");
        JS::RootedValue got(cx);
        if (!JS_GetElement(cx, array, i, &got)) return at + "lookup failed";
        switch (e.kind) {
            case ArrayOf::Element::kNumber: {
                double d;
                std::memcpy(&d, &e.bits, sizeof d);
                if (!got.isNumber()) return at + "not a number";
                if (got.isInt32() != int32Number(d)) return at + (got.isInt32() ? "an int32" : "not an int32");
                const double n = got.toNumber();
                uint64_t b;
                std::memcpy(&b, &n, sizeof b);
                // A peer's NaN reads as the engine's own NaN; any other number keeps its bits.
                const double engineNaN = JS::GenericNaN();
                uint64_t nanBits;
                std::memcpy(&nanBits, &engineNaN, sizeof nanBits);
                if (std::isnan(d) ? (!got.isDouble() || b != nanBits) : b != e.bits) return at + "other bits";
                break;
            }
            case ArrayOf::Element::kString:
                if (!got.isString() || JS_GetStringLength(got.toString()) != 1) return at + "not the string";
                break;
            case ArrayOf::Element::kSelf:
                if (!got.isObject() || &got.toObject() != array) return at + "not the array";
                break;
            case ArrayOf::Element::kHole:
                break;
        }
    }
    return "";
}

// Numbers in a strict array are read a run at a time: each kind of number alone between other
// elements, at the start and the end, and in runs across the reader's chunks, reads as the
// engine makes it (an int32 where it is one, -0 and fractions as doubles, a peer's NaN as the
// engine's). Each case is read again after a collection and after a compacting one.
TEST_F(AmfSerializerTest, AMF0NumberRunsInStrictArrays) {
    const std::vector<uint64_t> kinds = [] {
        std::vector<uint64_t> out;
        for (double d : {0.0, -0.0, 1.0, -1.0, 1.5, -2.5, 2147483647.0, -2147483648.0, 2147483648.0, -2147483649.0,
                         4294967296.0, 1e300, 5e-324, HUGE_VAL, -HUGE_VAL}) {
            uint64_t b;
            std::memcpy(&b, &d, sizeof b);
            out.push_back(b);
        }
        out.push_back(0x7FF0000000000001ull);  // NaN payloads from a peer
        out.push_back(0xFFF8000000DEADBEull);
        return out;
    }();
    struct Case {
        std::string name;
        ArrayOf array;
        bool fails;
    };
    std::vector<Case> cases;
    for (uint64_t k : kinds) {
        char name[40];
        std::snprintf(name, sizeof name, "%016llX", static_cast<unsigned long long>(k));
        cases.push_back({std::string(name) + " alone", ArrayOf(3).string().bits(k).string(), false});
        cases.push_back({std::string(name) + " first and last", ArrayOf(3).bits(k).string().bits(k), false});
        cases.push_back({std::string(name) + " in a run", ArrayOf(4).bits(0).bits(k).bits(k).bits(0), false});
    }
    {
        ArrayOf all(uint32_t(kinds.size() * 10));
        for (int r = 0; r < 10; ++r)
            for (uint64_t k : kinds) all.bits(k);
        cases.push_back({"every kind in one long run", all, false});
    }
    for (uint32_t n : {2u, 63u, 64u, 65u, 128u, 129u, 1000u}) {
        ArrayOf run(n);
        for (uint32_t i = 0; i < n; ++i) run.number(i % 2 ? i + 0.5 : i);
        cases.push_back({"a run of " + std::to_string(n), run, false});
        ArrayOf between(n + 3);
        between.string();
        for (uint32_t i = 0; i < n; ++i) between.number(-double(i));
        cases.push_back({"a run of " + std::to_string(n) + " between strings", between.string().number(7), false});
    }
    {
        ArrayOf runs(200);
        for (uint32_t i = 0; i < 200; ++i) i % 67 == 66 ? runs.string() : runs.number(i);
        cases.push_back({"runs broken by strings", runs, false});
        ArrayOf self(101);
        self.self();
        for (int i = 0; i < 100; ++i) self.number(i);
        cases.push_back({"a run after a reference back to the array", self, false});
        ArrayOf cut(70);
        for (int i = 0; i < 66; ++i) cut.number(i * 0.25);
        cases.push_back({"a run ended by an end marker", cut.holes(4), false});
        ArrayOf large(100000);
        for (uint32_t i = 0; i < 100000; ++i) large.number(i * 3.0);
        cases.push_back({"an array larger than the room kept between messages", large, false});
        ArrayOf truncated(67);
        for (int i = 0; i < 66; ++i) truncated.number(i);
        truncated.bytes.insert(truncated.bytes.end(), {0x00, 0x40, 0x00, 0x00});
        cases.push_back({"a run whose last number is cut off", truncated, true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 3; ++round) {
            if (round == 1) JS_GC(cx());
            if (round == 2) {
                JS::PrepareForFullGC(cx());
                JS::NonIncrementalGC(cx(), JS::GCOptions::Shrink, JS::GCReason::API);
            }
            if (c.fails) {
                bool failed = false;
                EXPECT_EQ(read(c.array.bytes, false, false, &failed), 9) << round;
                EXPECT_TRUE(failed) << round;
                EXPECT_THROW(read(c.array.bytes, false, true), RZBreakConnection) << round;
                continue;
            }
            RZJSSerializer r(c.array.bytes.data(), uint32_t(c.array.bytes.size()), cx(), &host, false);
            JS::RootedValue v(cx());
            EXPECT_EQ(r.readValue(&v), 10) << round;
            EXPECT_FALSE(r.isFailed()) << round;
            EXPECT_EQ(r.position(), c.array.bytes.size()) << round;
            ASSERT_TRUE(v.isObject()) << round;
            JS::RootedObject array(cx(), &v.toObject());
            EXPECT_EQ(differenceFrom(cx(), array, c.array), "") << round;
        }
    }
}

// A number run inside nested arrays and objects: each level's elements stay its own.
TEST_F(AmfSerializerTest, AMF0NumberRunsNest) {
    const std::string run = [] {
        std::string s;
        for (int i = 0; i < 70; ++i) s += " 00 40 00 00 00 00 00 00 00";  // 2
        return s;
    }();
    const Bytes data = hex("0A 00 00 00 04 00 3F F0 00 00 00 00 00 00 0A 00 00 00 46" + run +
                           " 03 00 01 'l' 0A 00 00 00 46" + run + " 00 00 09 00 40 08 00 00 00 00 00 00");
    for (int round = 0; round < 3; ++round) {
        bool failed = true;
        read(data, false, false, &failed);
        EXPECT_FALSE(failed);
        JS_GC(cx());
        EXPECT_TRUE(check("v.length == 4 && v[0] === 1 && v[1].length == 70 && v[1].every(x => x === 2) &&"
                          " v[2].l.length == 70 && v[2].l.every(x => x === 2) && v[3] === 3"))
            << round;
    }
}

// A list of names read often enough is made by a literal of its names; that must make what
// assigning the members one by one makes. Each step changes Object.prototype under the list
// in use, or collects, and every reading after it must show the change.
TEST_F(AmfSerializerTest, AMF0ReaderLiteralsFollowObjectPrototype) {
    JS::RootedValue ignored(cx());
    value("var log = [];", &ignored);
    const Bytes data = hex("03 00 01 'a' 00 3F F0 00 00 00 00 00 00 00 01 'b' 02 00 01 'x' 00 01 'c' 01 01 00 00 09");
    const char* const seen =
        "Object.keys(v).join() + '|' + v.a + v.b + v.c + '|' + log.splice(0).join() + '|' +"
        " (Object.getPrototypeOf(v) === Object.prototype)";
    struct Step {
        const char* script;
        bool collect;  // a compacting collection before each reading
        const char* expected;
    } steps[] = {
        {"0", false, "a,b,c|1xtrue||true"},
        {"Object.defineProperty(Object.prototype, 'b', {set: function (x) { log.push(x); },"
         " get: function () { return 'p'; }, configurable: true})", false, "a,c|1ptrue|x|true"},
        {"delete Object.prototype.b", false, "a,b,c|1xtrue||true"},
        {"Object.defineProperty(Object.prototype, 'c', {get: function () { return 'g'; }, configurable: true})", false,
         "a,b|1xg||true"},
        {"delete Object.prototype.c;"
         " Object.defineProperty(Object.prototype, 'a', {value: 7, writable: false, configurable: true})", false,
         "b,c|7xtrue||true"},
        {"delete Object.prototype.a; Object.prototype.b = 'inherited'", false, "a,b,c|1xtrue||true"},
        {"delete Object.prototype.b; Object.prototype.zz = 1", false, "a,b,c|1xtrue||true"},
        {"delete Object.prototype.zz", true, "a,b,c|1xtrue||true"},
        {"Object.defineProperty(Object.prototype, 'b', {set: function (x) { log.push(x); },"
         " get: function () { return 'p'; }, configurable: true})", true, "a,c|1ptrue|x|true"},
        {"delete Object.prototype.b", true, "a,b,c|1xtrue||true"},
    };
    for (const Step& step : steps) {
        value(step.script, &ignored);
        for (int round = 0; round < 6; ++round) {
            if (step.collect) {
                JS::PrepareForFullGC(cx());
                JS::NonIncrementalGC(cx(), JS::GCOptions::Shrink, JS::GCReason::API);
            }
            bool failed = true;
            read(data, false, false, &failed);
            EXPECT_FALSE(failed);
            JS::RootedValue got(cx());
            value(seen, &got);
            JS::RootedString text(cx(), JS::ToString(cx(), got));
            JS::UniqueChars chars = JS_EncodeStringToUTF8(cx(), text);
            EXPECT_EQ(std::string(chars.get()), step.expected) << step.script << " round " << round;
        }
    }
}

// Objects made once their members are read, and arrays made once their elements are, against
// input that refers back to them, repeats or special names, or nests: each read again and again
// (through the kept lists) gives the same values.
TEST_F(AmfSerializerTest, AMF0ReaderObjectsMadeAfterTheirMembers) {
    struct Case {
        const char* name;
        const char* bytes;
        const char* check;
    } cases[] = {
        {"a member refers to its object", "03 00 01 'a' 07 00 00 00 01 'b' 00 40 00 00 00 00 00 00 00 00 00 09",
         "v.a === v && v.b === 2 && Object.keys(v).join() == 'a,b'"},
        {"a nested object refers to the outer one",
         "03 00 01 'a' 03 00 01 'p' 07 00 00 00 01 'q' 05 00 00 09 00 01 'b' 07 00 01 00 00 09",
         "v.a.p === v && v.b === v.a && v.a.q === null && Object.keys(v).join() == 'a,b'"},
        {"an array element refers to the object being read",
         "03 00 01 'l' 0A 00 00 00 02 07 00 00 00 3F F0 00 00 00 00 00 00 00 01 'm' 01 00 00 00 09",
         "v.l[0] === v && v.l[1] === 1 && v.m === false"},
        {"an object inside an array refers to the array",
         "0A 00 00 00 02 03 00 01 'r' 07 00 00 00 01 's' 06 00 00 09 00 40 08 00 00 00 00 00 00",
         "v[0].r === v && v[0].s === undefined && 's' in v[0] && v[1] === 3"},
        {"duplicate names: the first place, the last value",
         "03 00 01 'a' 02 00 01 'x' 00 01 'b' 01 01 00 01 'a' 02 00 01 'z' 00 00 09",
         "Object.keys(v).join() == 'a,b' && v.a === 'z' && v.b === true"},
        {"__proto__ sets the prototype",
         "03 00 09 '__proto__' 03 00 01 'p' 00 40 00 00 00 00 00 00 00 00 00 09 00 01 'q' 05 00 00 09",
         "Object.keys(v).join() == 'q' && v.p === 2 && !v.hasOwnProperty('__proto__')"},
        {"index-like names", "03 00 01 '1' 02 00 01 'b' 00 01 '0' 02 00 01 'a' 00 03 '007' 05 00 02 '-0' 01 01 00 00 09",
         "Object.keys(v).join() == '0,1,007,-0' && v[0] === 'a' && v['007'] === null && v['-0'] === true"},
        {"a member named by no name", "03 00 00 02 00 01 'e' 00 01 'f' 06 00 00 09", "v[''] === 'e' && 'f' in v"},
        {"arrays of numbers nest", "0A 00 00 00 03 00 3F F0 00 00 00 00 00 00 0A 00 00 00 02 00 40 00 00 00 00 00 00 00"
         " 0A 00 00 00 01 00 40 08 00 00 00 00 00 00 00 40 10 00 00 00 00 00 00",
         "JSON.stringify(v) == '[1,[2,[3]],4]'"},
        {"a NaN element from a peer", "0A 00 00 00 02 00 7F F0 00 00 00 00 00 01 00 FF F8 00 00 DE AD BE EF",
         "v.length == 2 && Number.isNaN(v[0]) && Number.isNaN(v[1])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = hex(c.bytes);
        for (int round = 0; round < 6; ++round) {
            bool failed = true;
            read(data, false, false, &failed);
            EXPECT_FALSE(failed) << round;
            JS_GC(cx());
            EXPECT_TRUE(check(c.check)) << round << ": " << readSource(data);
        }
    }
}

// Texts read again and again may be shared by the reader (see repeatedText); whatever way a
// text is made, its units are its bytes. Texts of the lengths around the sharing bounds, with
// zero and high bytes, two texts alike in every byte the sighting table looks at, each read
// in turn as a member, as a value of its own and in AMF3, across collections.
TEST_F(AmfSerializerTest, RepeatedTextsReadAsTheirBytes) {
    auto text = [](size_t length, char differ) {
        std::string t;
        for (size_t i = 0; i < length; ++i) t += char("rtmp://host:1935/app\0\xE9\xFF"[i % 23]);
        if (length > 20) t[20] = differ;
        return t;
    };
    std::vector<std::string> texts;
    for (size_t length : {24, 25, 26, 60, 127, 128, 129, 300}) {
        texts.push_back(text(length, 'a'));
        texts.push_back(text(length, 'b'));
    }
    auto unitsOf = [&](JS::HandleValue v) {
        std::string units;
        if (!v.isString()) return std::string("(not a text)");
        JSString* str = v.toString();
        for (size_t i = 0; i < JS_GetStringLength(str); ++i) {
            char16_t c = 0;
            if (!JS_GetStringCharAt(cx(), str, i, &c)) return std::string("(unreadable)");
            if (c > 0xFF) return std::string("(wide unit)");
            units += char(c);
        }
        return units;
    };
    auto u16 = [](size_t n) { return Bytes{uint8_t(n >> 8), uint8_t(n)}; };
    for (int round = 0; round < 6; ++round) {
        for (const std::string& t : texts) {
            SCOPED_TRACE(std::to_string(t.size()) + " " + t[20] + " round " + std::to_string(round));
            // {t: text, u: text} and the text alone.
            Bytes member = u16(t.size());
            member.insert(member.end(), t.begin(), t.end());
            Bytes object = {0x03, 0x00, 0x01, 't', 0x02};
            object.insert(object.end(), member.begin(), member.end());
            object.insert(object.end(), {0x00, 0x01, 'u', 0x02});
            object.insert(object.end(), member.begin(), member.end());
            object.insert(object.end(), {0x00, 0x00, 0x09});
            Bytes alone = {0x02};
            alone.insert(alone.end(), member.begin(), member.end());
            Bytes amf3 = {0x06, uint8_t(0x80 | ((t.size() * 2 + 1) >> 7)), uint8_t((t.size() * 2 + 1) & 0x7F)};
            amf3.insert(amf3.end(), t.begin(), t.end());
            for (int kind = 0; kind < 3; ++kind) {
                bool failed = true;
                read(kind == 0 ? object : kind == 1 ? alone : amf3, kind == 2, false, &failed);
                ASSERT_FALSE(failed) << kind;
                JS::RootedValue v(cx());
                value(kind == 0 ? "v.t" : "v", &v);
                EXPECT_EQ(unitsOf(v), t) << kind;
                if (kind == 0) {
                    value("v.u", &v);
                    EXPECT_EQ(unitsOf(v), t);
                    EXPECT_TRUE(check("v.t === v.u && typeof v.t == 'string'"));
                }
            }
        }
        if (round % 2 == 1) JS_GC(cx());
    }
}

// The writer reads an array's dense elements and an object's own data members in place; what
// script changes while they are written (through getters of the values before), holes,
// proxies, other objects of the same shape and collections must all show as a lookup shows them.
// Each case is written three times, the last after a compacting collection.
TEST_F(AmfSerializerTest, AMF0WriterInPlaceReadsFollowScript) {
    JS::RootedValue ignored(cx());
    value("var log = [];"
          "var same1 = {a: 1, b: 'x'}, same2 = {a: 2, b: 'y'};"
          "var dict = {a: 1, b: 2, c: 3}; delete dict.a; dict.a = 4;"
          "function shrinking() { var l = [{get x() { l.length = 1; return 1; }}, 2]; return l; }"
          "function accessorLater() { var l = [{get x() { Object.defineProperty(l, 1, {get: function () {"
          "  log.push('got'); return 5; }}); return 1; }}, 2]; return l; }"
          "function deleting() { var o = {a: {get x() { delete o.c; return 1; }}, b: 2, c: 3}; return o; }"
          "function toGetter() { var o = {a: {get x() { Object.defineProperty(o, 'b', {get: function () {"
          "  log.push('b'); return 7; }, enumerable: true}); return 1; }}, b: 2}; return o; }"
          "function reshaping() { var o = {a: {get x() { o.z = 1; o.b = 9; return 1; }}, b: 2}; return o; }"
          "0",
          &ignored);
    const char* const kObjX1 = "03 00 01 'x' 00 3F F0 00 00 00 00 00 00 00 00 09";
    struct Case {
        const char* setup;
        const char* expr;
        std::string bytes;
        const char* log;  // log.join() after each writing
    } cases[] = {
        {"", "same1", "03 00 01 'a' 00 3F F0 00 00 00 00 00 00 00 01 'b' 02 00 01 'x' 00 00 09", ""},
        {"", "same2", "03 00 01 'a' 00 40 00 00 00 00 00 00 00 00 01 'b' 02 00 01 'y' 00 00 09", ""},
        {"", "dict",
         "03 00 01 'a' 00 40 10 00 00 00 00 00 00 00 01 'b' 00 40 00 00 00 00 00 00 00 00 01 'c' 00 40 08 00 00 00 00"
         " 00 00 00 00 09",
         ""},
        {"", "deleting()", std::string("03 00 01 'a' ") + kObjX1 + " 00 01 'b' 00 40 00 00 00 00 00 00 00 00 01 'c' 06 00 00 09",
         ""},
        {"", "toGetter()", std::string("03 00 01 'a' ") + kObjX1 + " 00 01 'b' 00 40 1C 00 00 00 00 00 00 00 00 09", "b"},
        {"", "reshaping()", std::string("03 00 01 'a' ") + kObjX1 + " 00 01 'b' 00 40 22 00 00 00 00 00 00 00 00 09", ""},
        {"", "shrinking()", std::string("0A 00 00 00 02 ") + kObjX1 + " 06", ""},
        {"", "accessorLater()", std::string("0A 00 00 00 02 ") + kObjX1 + " 00 40 14 00 00 00 00 00 00", "got"},
        {"Array.prototype[1] = 'p'", "[1, , 3]",
         "0A 00 00 00 03 00 3F F0 00 00 00 00 00 00 02 00 01 'p' 00 40 08 00 00 00 00 00 00", ""},
        {"delete Array.prototype[1]", "[1, , 3]", "0A 00 00 00 03 00 3F F0 00 00 00 00 00 00 06 00 40 08 00 00 00 00 00 00",
         ""},
        // A proxy of an array is no array here: an object of its keys, each read through the proxy.
        {"", "new Proxy([1, 2], {get: function (t, k) { if (typeof k == 'string' && /^[0-9]+$/.test(k)) log.push(k);"
             " return t[k]; }})",
         "03 00 01 '0' 00 3F F0 00 00 00 00 00 00 00 01 '1' 00 40 00 00 00 00 00 00 00 00 00 09", "0,1"},
    };
    for (const Case& c : cases) {
        if (*c.setup) value(c.setup, &ignored);
        for (int round = 0; round < 3; ++round) {
            if (round == 2) {
                JS::PrepareForFullGC(cx());
                JS::NonIncrementalGC(cx(), JS::GCOptions::Shrink, JS::GCReason::API);
            }
            EXPECT_EQ(show(write(c.expr)), show(hex(c.bytes))) << c.expr << " round " << round;
            EXPECT_TRUE(check(std::string("log.splice(0).join() === '") + c.log + "'")) << c.expr << " round " << round;
        }
    }
}

}  // namespace
