/*
 * Pins down the command codec's reading and writing of AMF0 and AMF3 bodies against byte literals.
 * Golden tables are read into values, compared through their described text and, where the row
 * says so, written back to the same bytes. Further tests cover what the tables cannot: references
 * and their indexes, error lines, the nesting limit, skipping and malformed bodies. One serializer
 * keeps its object table over the calls made on it, so tests that depend on indexes use a new one
 * or reset it. The throwing flag decides whether a parse error raises an exception or just marks
 * the reader as failed.
 */
#include "RZCSerializer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "CodecTestUtil.h"
#include "RZException.h"

using namespace codectest;

namespace {

// 1.0 as a big-endian IEEE double: 3F F0 and six zero bytes.
const char* const kDouble1 = "3F F0 00 00 00 00 00 00";

// Replaces each "<1>" by the eight bytes of 1.0. The loop ends because the inserted text holds no
// further mark.
std::string withDouble(std::string s) {
    for (size_t p; (p = s.find("<1>")) != std::string::npos;) s.replace(p, 3, kDouble1);
    return s;
}

// Writes every value of the list (AMF0 level) under the encoding.
std::string writeAll(std::vector<RZData> values, int encoding = 0) {
    RZCSerializer w;
    w.setObjectEncoding(encoding);
    // The list shares one serializer, so a container that occurs in two of the values goes out as
    // a reference the second time.
    for (RZData& v : values) w.serializeValue(v);
    EXPECT_FALSE(w.isFailed());
    return written(w);
}

std::string writeAMF3(RZData v) {
    RZCSerializer w;
    w.serializeAMF3(v);
    EXPECT_FALSE(w.isFailed());
    return written(w);
}

std::string readAMF3(const std::vector<uint8_t>& body, RZCSerializer** out = nullptr) {
    RZCSerializer r(body.data(), uint32_t(body.size()), true);
    RZData v;
    r.serializeAMF3(v);
    // The body must be used up exactly; leftover bytes mean a length was misread even if the value
    // looks right.
    EXPECT_EQ(r.remaining(), 0u);
    return describe(v);
}

RZData str(const std::string& s) {
    RZData v;
    v.setString(s.data(), int32_t(s.size()));
    return v;
}

// Subtype 6 is the default because most rows expect it after the slash. It is set after the array,
// so it is the value that counts.
RZData holder(RZDataArray* a, int type, int subtype = 6) {
    RZData v;
    v.setArray(a, type);
    v.setSubtype(subtype);
    return v;
}

// The value shows only [start, end) of the block: "abcdefgh" with 2 and 5 is "cde".
RZData blobOf(const std::string& data, uint32_t start, uint32_t end) {
    RZBuffer buffer(uint32_t(data.size()));
    buffer.append(data.data(), uint32_t(data.size()));
    buffer.setReadPosition(start);
    RZBuffer view(buffer.getMemory(), start, end);
    RZData v;
    v.setBlob(view);
    return v;
}

// One table row: a body in hex and the text describe gives for what was read from it.
struct Golden {
    const char* what;
    const char* body;
    const char* value;
    // False where reading accepts a form the writer does not choose, such as a short text under
    // the long string marker or an associative array with a nonzero count.
    bool sameBytesBack;  // written back (object encoding 0) gives the same body
};

// AMF0 bodies, one row per marker or rule.
const Golden kAmf0[] = {
    {"number", "00 <1>", "N:1", true},
    {"boolean 1", "01 01", "true", true},
    {"boolean 2 is false", "01 02", "false", false},
    {"string", "02 00 03 61 62 63", "S:abc", true},
    {"movie clip reads as a string", "04 00 01 61", "S:a", false},
    {"long string", "0C 00 00 00 02 68 69", "S:hi", false},
    {"null", "05", "null", true},
    {"undefined", "06", "undef", true},
    {"unsupported reads as undefined", "0D", "undef", false},
    {"xml document", "0F 00 00 00 03 3C 61 2F", "X6:<a/", true},
    {"date zone word 0x8000 is not sign-extended", "0B 40 8F 40 00 00 00 00 00 80 00", "D:1000/32768", true},
    {"ecma array with the count 0", "08 00 00 00 00 00 01 61 00 <1> 00 00 09", "8/6k8{a=N:1}", true},
    {"ecma array count is ignored", "08 00 00 00 07 00 01 61 00 <1> 00 00 09", "8/6k8{a=N:1}", false},
    {"object", "03 00 01 61 01 01 00 00 09", "3/6k3{a=true}", true},
    {"typed object", "10 00 03 46 6F 6F 00 01 78 05 00 00 09", "16/6k16{constructor=S:Foo,x=null}", true},
    {"strict array", "0A 00 00 00 02 00 <1> 05", "8/6k6{0=N:1,1=null}", false},
    {"reference shares and reads as type 8",
     "03 00 01 61 03 00 00 09 00 01 62 07 00 01 00 00 09", "3/6k3{a=3/6k3{},b=8/6k3{}}", true},
    {"reference past the table leaves the value", "03 00 01 61 07 00 05 00 00 09", "3/6k3{a=undef}", false},
    {"blob", "20 00 00 00 02 AB CD", "B6:ABCD", true},
    {"empty blob", "20 00 00 00 00", "B6:", true},
    {"64-bit integer", "22 FF FF FF FF FF FF FF FE", "I:-2", false},
    {"amf3 switch", "11 0A 0B 01 03 78 04 01 01", "17/6k10{constructor=S:,x=N:1}", true},
    {"amf0 and amf3 references count together",
     "03 00 01 61 11 0A 0B 01 01 00 01 62 07 00 01 00 00 09",
     "3/6k3{a=17/6k10{constructor=S:},b=8/6k10{constructor=S:}}", true},
    {"two values", "05 06", "null | undef", true},
};

// In the row "ecma array with the count 0", 08 is followed by a 4-byte count, then 00 01 61 names
// the member a, 00 starts its number, and 00 00 09 ends the list. The count plays no part in
// finding that end, so a count of 7 reads the same and goes back out as 0.
TEST(RZCSerializerTest, GoldenAmf0) {
    for (const Golden& g : kAmf0) {
        SCOPED_TRACE(g.what);
        // The marks must be replaced first: bytes would skip the angle brackets but take the 1
        // between them as a digit.
        std::vector<uint8_t> body = bytes(withDouble(g.body));
        EXPECT_EQ(readAll(body), g.value);
        if (!g.sameBytesBack) continue;
        // The text cannot be written back, so a second reader collects the values themselves. They
        // then pass through one writer, as they came from one body.
        RZCSerializer r(body.data(), uint32_t(body.size()), true);
        std::vector<RZData> values;
        while (r.position() < r.end()) {
            values.emplace_back();
            r.serializeValue(values.back());
        }
        EXPECT_EQ(writeAll(values), hex(body));
    }
}

// One AMF3 value each, read with serializeAMF3.
const Golden kAmf3[] = {
    {"undefined", "00", "undef", true},
    {"null", "01", "null", true},
    {"false", "02", "false", true},
    {"true", "03", "true", true},
    {"integer 0", "04 00", "N:0", true},
    {"integer one byte", "04 7F", "N:127", true},
    {"integer two bytes", "04 81 00", "N:128", true},
    {"integer three bytes", "04 FF FF 7F", "N:2097151", true},
    {"integer 2^28-1", "04 BF FF FF FF", "N:268435455", true},
    {"integer -2^28", "04 C0 80 80 00", "N:-268435456", true},
    {"U29 0x1FFFFFFF is -1", "04 FF FF FF FF", "N:-1", true},
    {"double", "05 3F F8 00 00 00 00 00 00", "N:1.5", true},
    {"2^28 is a double", "05 41 B0 00 00 00 00 00 00", "N:268435456", true},
    {"string", "06 07 61 62 63", "S:abc", true},
    {"empty string", "06 01", "S:", true},
    {"string reference", "09 01 03 61 06 03 78 03 62 06 02 01", "8/6k9{a=S:x,b=S:x}", true},
    {"dense part before the associative part", "09 05 03 78 04 01 01 06 03 61 06 03 62",
     "8/6k9{0=S:a,1=S:b,x=N:1}", false},
    {"anonymous dynamic object", "0A 0B 01 03 78 04 01 01", "17/6k10{constructor=S:,x=N:1}", true},
    {"typed sealed object", "0A 13 07 46 6F 6F 03 78 04 05", "17/6k10{constructor=S:Foo,x=N:5}", false},
    {"traits reference", "09 01 03 61 0A 13 07 46 6F 6F 03 78 04 05 03 62 0A 01 04 06 01",
     "8/6k9{a=17/6k10{constructor=S:Foo,x=N:5},b=17/6k10{constructor=S:Foo,x=N:6}}", false},
    {"object reference", "09 01 03 61 0A 0B 01 01 03 62 0A 02 01",
     "8/6k9{a=17/6k10{constructor=S:},b=17/6k10{constructor=S:}}", true},
    {"date", "08 01 40 8F 40 00 00 00 00 00", "D:1000/0", true},
    {"date reference", "09 01 03 61 08 01 40 8F 40 00 00 00 00 00 03 62 08 02 01", "8/6k9{a=D:1000/0,b=D:1000/0}",
     false},
    {"xml", "0B 07 3C 61 2F", "X11:<a/", true},
    {"xml document", "07 05 3C 61", "X7:<a", true},
    {"xml reference", "09 01 03 61 0B 05 3C 61 03 62 0B 02 01", "8/6k9{a=X11:<a,b=X11:<a}", false},
    {"byte array", "0C 05 AB CD", "B12:ABCD", true},
    {"empty byte array", "0C 01", "B12:", true},
    {"byte array reference", "09 01 03 61 0C 03 AB 03 62 0C 02 01", "8/6k9{a=B12:AB,b=B12:AB}", false},
    {"int vector is signed", "0D 05 00 FF FF FF FF 00 00 00 02",
     "17/13k6{size=N:2,fixed=false,value=N:-1,value=N:2}", true},
    {"uint vector", "0E 03 01 FF FF FF FF", "17/14k6{size=N:1,fixed=true,value=N:4294967295}", true},
    {"double vector", "0F 03 00 3F F8 00 00 00 00 00 00", "17/15k6{size=N:1,fixed=false,value=N:1.5}", true},
    {"object vector", "10 03 00 07 46 6F 6F 04 05", "17/16k6{size=N:1,fixed=false,closure=S:Foo,value=N:5}", true},
    {"vector reference keeps its kind", "09 01 03 61 0D 03 00 00 00 00 07 03 62 0D 02 01",
     "8/6k9{a=17/13k6{size=N:1,fixed=false,value=N:7},b=17/13k6{size=N:1,fixed=false,value=N:7}}", true},
    {"vector reference to an object leaves the value", "09 01 03 61 0A 0B 01 01 03 62 0D 02 01",
     "8/6k9{a=17/6k10{constructor=S:},b=undef}", false},
    {"dictionary", "11 03 01 06 03 6B 04 01", "17/17k6{size=N:1,weak=true,key=S:k,value=N:1}", true},
    {"dictionary reference keeps its kind", "09 01 03 61 11 01 00 03 62 11 02 01",
     "8/6k9{a=17/17k6{size=N:0,weak=false},b=17/17k6{size=N:0,weak=false}}", true},
};

// AMF3 lengths and indexes carry a flag in their lowest bit. In 06 07 the 7 is 3 * 2 + 1, an
// inline string of three bytes; in 06 02 the clear bit makes it a reference to string 1. For an
// object, 13 means inline, inline traits, not dynamic, one sealed member, while 0B is a dynamic
// object without sealed ones. The writer prefers the dynamic form, so sealed rows do not give the
// same bytes back.
TEST(RZCSerializerTest, GoldenAmf3) {
    for (const Golden& g : kAmf3) {
        SCOPED_TRACE(g.what);
        std::vector<uint8_t> body = bytes(g.body);
        RZCSerializer r(body.data(), uint32_t(body.size()), true);
        RZData v;
        r.serializeAMF3(v);
        // Checked before the value, since a wrong length can leave bytes over while the text still
        // matches.
        EXPECT_EQ(r.remaining(), 0u);
        EXPECT_EQ(describe(v), g.value);
        if (g.sameBytesBack) {
            // Integers show the 29-bit form: 81 00 is 1 * 128 + 0, and C0 80 80 00 sets just bit
            // 28, which is the sign, giving -268435456.
            EXPECT_EQ(writeAMF3(v), hex(body));
        }
    }
}

TEST(RZCSerializerTest, WritesAmf0Forms) {
    std::string s65535(65535, 'x'), s65536(65536, 'y');
    // 65535 is the largest length that fits the two bytes after marker 02. One more byte of text
    // switches to marker 0C with four length bytes.
    EXPECT_EQ(writeAll({str(s65535)}).substr(0, 8), "02 FF FF");
    EXPECT_EQ(writeAll({str(s65536)}).substr(0, 14), "0C 00 01 00 00");
    std::vector<uint8_t> longBody = bytes(writeAll({str(s65536)}));
    // The 5 is the marker and the 4-byte length.
    EXPECT_EQ(longBody.size(), 65536u + 5);
    // The 2 is the "S:" that describe puts in front.
    EXPECT_EQ(readAll(longBody).size(), 65536u + 2);

    // A 64-bit integer is written as an ordinary number, although the reader also understands
    // marker 22.
    EXPECT_EQ(writeAll({RZData(int64_t(1))}), withDouble("00 <1>"));

    RZDataArrayPtr noCtor(new RZDataArray());
    noCtor->append(RZMBString("x"), RZData(true));
    // Type 16 needs a class name. Without a constructor member the writer puts "Object", the six
    // bytes 4F 62 6A 65 63 74.
    EXPECT_EQ(writeAll({holder(noCtor.get(), 16)}), "10 00 06 4F 62 6A 65 63 74 00 01 78 01 01 00 00 09");
    RZDataArrayPtr empty(new RZDataArray());
    EXPECT_EQ(writeAll({holder(empty.get(), 16)}), "10 00 06 4F 62 6A 65 63 74 00 00 09");

    EXPECT_EQ(writeAll({blobOf("abcdefgh", 2, 5)}), "20 00 00 00 03 63 64 65");
    RZData noBlock;
    // A blob without a memory block still has to produce a length, here 0.
    noBlock.setBlob(RZBuffer());
    EXPECT_EQ(writeAll({noBlock}), "20 00 00 00 00");

    // A strict array goes back out as an associative array.
    RZDataArrayPtr strict(new RZDataArray());
    strict->append(RZMBString("0"), RZData(true));
    // Type 10 asks for the strict form: a count and bare values, with the names dropped. The
    // reader returns strict arrays as type 8, and that type is what sends them back out under
    // marker 08.
    EXPECT_EQ(writeAll({holder(strict.get(), 10)}), "0A 00 00 00 01 01 01");
}

TEST(RZCSerializerTest, ObjectEncoding3SwitchesWhereAmf0HasNoBetterForm) {
    RZDataArrayPtr ecma(new RZDataArray());
    ecma->append(RZMBString("a"), RZData(true));
    RZDataArrayPtr object(new RZDataArray());
    RZData xml;
    xml.setXML("<a/>", 4, 6);
    // 11 switches to AMF3, 09 01 is an array with no dense part, 03 61 names a, 03 is true, and
    // the empty name 01 ends it.
    EXPECT_EQ(writeAll({holder(ecma.get(), 8)}, 3), "11 09 01 03 61 03 01");
    // A plain object stays in AMF0 even under encoding 3.
    EXPECT_EQ(writeAll({holder(object.get(), 3)}, 3), "03 00 00 09");
    RZData d;
    d.setDate(1000, 5);
    // The AMF3 date has no place for the zone, so the 5 is lost here.
    EXPECT_EQ(writeAll({d}, 3), "11 08 01 40 8F 40 00 00 00 00 00");
    // XML of subtype 6 turns into an AMF3 string: marker 06, then 09 for four inline bytes.
    // Subtype 11 keeps the XML marker 0B, as the object table test shows.
    EXPECT_EQ(writeAll({xml}, 3), "11 06 09 3C 61 2F 3E");
    EXPECT_EQ(writeAll({blobOf("abc", 0, 3)}, 3), "11 0C 07 61 62 63");
}

TEST(RZCSerializerTest, WritesAmf3Forms) {
    // An AMF3 integer covers -268435456 to 268435455; whole numbers one step outside go out as
    // doubles. Negative zero passes as the integer 0 and loses its sign.
    struct Row {
        double d;
        int subtype;
        const char* body;
    } numbers[] = {
        {268435455.0, 6, "04 BF FF FF FF"},  {268435456.0, 6, "05 41 B0 00 00 00 00 00 00"},
        {-268435456.0, 6, "04 C0 80 80 00"}, {-268435457.0, 6, "05 C1 B0 00 00 01 00 00 00"},
        {1.5, 6, "05 3F F8 00 00 00 00 00 00"}, {1.0, 5, "05 3F F0 00 00 00 00 00 00"},
        {-0.0, 6, "04 00"},
    };
    for (const Row& r : numbers) {
        RZData v(r.d);
        // Subtype 5 keeps a number in the double form: 1.0 would otherwise fit an integer.
        v.setSubtype(r.subtype);
        EXPECT_EQ(writeAMF3(v), r.body) << r.d;
    }
    // A 64-bit integer gets no AMF3 number here; it goes out as undefined, marker 00.
    EXPECT_EQ(writeAMF3(RZData(int64_t(1))), "00");

    // A byte array sends its view; without a block it goes out empty.
    EXPECT_EQ(writeAMF3(blobOf("abcdefgh", 2, 5)), "0C 07 63 64 65");
    RZData noBlock;
    noBlock.setBlob(RZBuffer());
    EXPECT_EQ(writeAMF3(noBlock), "0C 01");

    RZDataArrayPtr typed(new RZDataArray());
    // The constructor member supplies the class name and is not sent as a member. "Object" is sent
    // as the empty name, so reading back gives an empty constructor.
    typed->append(RZMBString("constructor"), str("Object"));
    typed->append(RZMBString("x"), RZData(true));
    std::string body = writeAMF3(holder(typed.get(), 16));
    EXPECT_EQ(body, "0A 0B 01 03 78 03 01");
    EXPECT_EQ(readAMF3(bytes(body)), "17/6k10{constructor=S:,x=true}");
    // Members with empty names cannot be dynamic ones: they go out sealed, and read back.
    RZDataArrayPtr unnamed(new RZDataArray());
    unnamed->append(RZMBString(""), RZData(true));
    unnamed->append(RZMBString("x"), RZData(false));
    body = writeAMF3(holder(unnamed.get(), 17));
    // 23 is 2 * 16 + 3: two sealed members, inline traits, not dynamic. The next 01 is the empty
    // class name and the one after it the first member's empty name.
    EXPECT_EQ(body, "0A 23 01 01 03 78 03 02");
    EXPECT_EQ(readAMF3(bytes(body)), "17/6k10{constructor=S:,=true,x=false}");
    RZCSerializer refused;
    RZData asArray = holder(unnamed.get(), 8);
    // In an AMF3 array an empty name ends the named part, so such a member has no form there and
    // the writer throws instead of cutting the array short.
    EXPECT_THROW(refused.serializeAMF3(asArray), RZEncodingMismatch);

    // Changes the shared container in place at index 0, where the constructor was appended, so the
    // next holder sees the new class name.
    typed->valueAt(0) = str("Foo");
    EXPECT_EQ(writeAMF3(holder(typed.get(), 16)), "0A 0B 07 46 6F 6F 03 78 03 01");
}

TEST(RZCSerializerTest, OneObjectTable) {
    // AMF0: the second occurrence is a reference with the first index.
    RZDataArrayPtr inner(new RZDataArray());
    RZDataArrayPtr outer(new RZDataArray());
    outer->append(RZMBString("a"), holder(inner.get(), 3));
    outer->append(RZMBString("b"), holder(inner.get(), 3));
    // The outer object takes index 0 and the inner one index 1, hence 07 00 01 for the second
    // occurrence.
    EXPECT_EQ(writeAll({holder(outer.get(), 3)}), "03 00 01 61 03 00 00 09 00 01 62 07 00 01 00 00 09");

    // AMF3: dates take indexes, so the object after one is index 2, and its reference says so.
    RZDataArrayPtr object(new RZDataArray());
    RZDataArrayPtr array(new RZDataArray());
    RZData d;
    d.setDate(1000, 0);
    array->append(RZMBString("a"), d);
    array->append(RZMBString("b"), holder(object.get(), 17));
    array->append(RZMBString("c"), holder(object.get(), 17));
    std::string body = writeAMF3(holder(array.get(), 8));
    // The array is 0, the date 1 and the object 2. A reference is the index shifted left by one,
    // so 2 becomes 0A 04.
    EXPECT_EQ(body, "09 01 03 61 08 01 40 8F 40 00 00 00 00 00 03 62 0A 0B 01 01 03 63 0A 04 01");
    EXPECT_EQ(readAMF3(bytes(body)), "8/6k9{a=D:1000/0,b=17/6k10{constructor=S:},c=17/6k10{constructor=S:}}");

    // XML and byte arrays take indexes too.
    RZData xml;
    xml.setXML("<a/>", 4, 11);
    RZDataArrayPtr list(new RZDataArray());
    list->append(RZMBString("x"), xml);
    list->append(RZMBString("y"), blobOf("q", 0, 1));
    list->append(RZMBString("z"), holder(list.get(), 8));  // itself: index 0
    EXPECT_EQ(writeAMF3(holder(list.get(), 8)), "09 01 03 78 0B 09 3C 61 2F 3E 03 79 0C 03 71 03 7A 09 00 01");
    // Breaks the cycle made above; a list that holds itself would keep its own count above zero
    // and not be freed.
    list->remove(2);

    // Inside AMF3 a container met again as another kind goes out in full, not as a reference
    // the reader would drop.
    RZDataArrayPtr twice(new RZDataArray());
    RZDataArrayPtr mixed(new RZDataArray());
    mixed->append(RZMBString("o"), holder(twice.get(), 17));
    mixed->append(RZMBString("a"), holder(twice.get(), 8));
    mixed->append(RZMBString("b"), holder(twice.get(), 8));
    body = writeAMF3(holder(mixed.get(), 8));
    // The outer array is 0, the object form of the shared container 1 and its array form 2. The
    // third occurrence matches the array form, giving 09 04.
    EXPECT_EQ(body, "09 01 03 6F 0A 0B 01 01 03 61 09 01 01 03 62 09 04 01");
    EXPECT_EQ(readAMF3(bytes(body)), "8/6k9{o=17/6k10{constructor=S:},a=8/6k9{},b=8/6k9{}}");

    // Object encoding 3: a container met again as an array is a reference, not an AMF3 array
    // naming an AMF0 object.
    RZDataArrayPtr shared(new RZDataArray());
    EXPECT_EQ(writeAll({holder(shared.get(), 3), holder(shared.get(), 8)}, 3), "03 00 00 09 07 00 00");
}

TEST(RZCSerializerTest, Amf0ReferencesPast16BitsGoInline) {
    RZDataArrayPtr outer(new RZDataArray());
    std::vector<RZDataArrayPtr> objects;
    for (int i = 0; i < 65536; ++i) {
        objects.emplace_back(new RZDataArray());
        outer->append(RZMBString::fromInt(i), holder(objects.back().get(), 3));
    }
    // Index 65535 still has a reference; index 65536 goes out again in full.
    outer->append(RZMBString("p"), holder(objects[65534].get(), 3));
    // The outer array has index 0, so objects[i] sits at i + 1 and objects[65535] at 65536, one
    // more than two bytes can name.
    outer->append(RZMBString("q"), holder(objects[65535].get(), 3));
    outer->append(RZMBString("r"), holder(objects[0].get(), 3));
    RZCSerializer w;
    // The strict form sends no member names, which makes the tail of the body easy to predict.
    RZData top = holder(outer.get(), 10);
    w.serializeValue(top);
    std::string tail = hex(w.buffer() + w.position() - 10, 10);
    // The ten bytes are a reference to 65535, a full empty object of four bytes, and a reference
    // to index 1.
    EXPECT_EQ(tail, "07 FF FF 03 00 00 09 07 00 01");
    // The outer array, 65536 objects and the repeated one, which takes a new index although the
    // container is the same.
    EXPECT_EQ(w.objectCount(), 65538u);

    RZCSerializer r(w.buffer(), w.position(), true);
    RZData back;
    r.serializeValue(back);
    // Both sides must number alike. If the reader did not count the repeated object, references
    // after it would point one entry off.
    EXPECT_EQ(r.objectCount(), 65538u);
    const RZDataArray* a = back.getArray();
    ASSERT_EQ(a->count(), 65539);
    // Shared pointers show that the reference led to the very object read earlier, not to an equal
    // copy.
    EXPECT_EQ(a->valueAt(65536).getArray(), a->valueAt(65534).getArray());
    EXPECT_EQ(a->valueAt(65538).getArray(), a->valueAt(0).getArray());
}

TEST(RZCSerializerTest, ContextLinesInnermostFirst) {
    std::vector<uint8_t> body = bytes("03 00 01 61 03 00 01 62 00 3F");
    RZCSerializer r(body.data(), uint32_t(body.size()), true);
    RZData v;
    // The number's marker is at offset 8 and its data starts at 9 with one byte of eight, which is
    // why the first line names position 9.
    EXPECT_THROW(r.serializeValue(v), RZBreakConnection);
    std::vector<std::string> lines;
    for (const RZString& line : r.errorLines()) lines.push_back(line.toUtf8().c_str());
    // Two lines state the place and the reason. The other six come from the levels left by the
    // exception: the number, then script variable and object in turn up to the outermost value.
    ASSERT_EQ(lines.size(), 8u);
    // rfind with position 0 tests whether the line starts with this text.
    EXPECT_EQ(lines[0].rfind("Error occured in serializing message buffer at position 9", 0), 0u) << lines[0];
    std::vector<std::string> rest(lines.begin() + 1, lines.end());
    std::vector<std::string> expected = {
        "Message data is not complete",      "while reading number type",        "while processing script variable",
        "while processing object data type", "while processing script variable", "while processing object data type",
        "while processing script variable",
    };
    EXPECT_EQ(rest, expected);

    // The AMF3 routines add theirs the same way.
    std::vector<uint8_t> amf3 = bytes("11 09 01 03 61 04");
    RZCSerializer r3(amf3.data(), uint32_t(amf3.size()), true);
    // Past marker 11 the AMF3 routines take over, so the list runs from the integer out through
    // the array to the AMF0 value that holds the switch.
    EXPECT_THROW(r3.serializeValue(v), RZBreakConnection);
    std::vector<std::string> lines3;
    for (const RZString& line : r3.errorLines()) lines3.push_back(line.toUtf8().c_str());
    std::vector<std::string> expected3 = {"Message data is not complete", "while processing integer data atom",
                                          "while processing AMF3 object data type", "while processing array atom",
                                          "while processing AMF3 object data type", "while processing script variable"};
    EXPECT_EQ(std::vector<std::string>(lines3.begin() + 1, lines3.end()), expected3);
}

TEST(RZCSerializerTest, ThrowingAgainstNonThrowing) {
    // Member a is complete. Member b claims a string of 9 bytes while one is left.
    std::vector<uint8_t> body = bytes("03 00 01 61 01 01 00 01 62 02 00 09 61");
    RZCSerializer quiet(body.data(), uint32_t(body.size()), false);
    RZData v;
    // 9 is the value returned in place of a marker when reading fails.
    EXPECT_EQ(quiet.serializeValue(v), 9);
    EXPECT_TRUE(quiet.isFailed());
    // What was complete stays; the broken member is not added; no context lines without a throw.
    EXPECT_EQ(describe(v), "3/6k3{a=true}");
    EXPECT_EQ(quiet.errorLines().size(), 2u);
    // The position jumps to the end on failure, so loops that run while data remains also stop.
    EXPECT_EQ(quiet.position(), quiet.end());

    RZCSerializer loud(body.data(), uint32_t(body.size()), true);
    RZData w;
    EXPECT_THROW(loud.serializeValue(w), RZBreakConnection);
    // The lines beyond two are added while the exception passes through the nested routines.
    EXPECT_GT(loud.errorLines().size(), 2u);
}

TEST(RZCSerializerTest, UnknownMarkers) {
    // Record sets and unknown AMF0 markers throw whatever the flag says.
    for (const char* body : {"0E", "12", "1F", "21", "23", "FF", "03 00 01 61 0E"}) {
        std::vector<uint8_t> b = bytes(body);
        // The flag is false on purpose: these markers throw all the same. The last body places one
        // inside an object, where the exception has to pass through the member loop.
        RZCSerializer r(b.data(), uint32_t(b.size()), false);
        RZData v;
        EXPECT_THROW(r.serializeValue(v), RZBreakConnection) << body;
    }
    // An unknown AMF3 marker is a parse error: what follows it cannot be found.
    std::vector<uint8_t> b = bytes("11 12 05");
    RZCSerializer r(b.data(), uint32_t(b.size()), false);
    RZData v;
    // Within AMF3 the flag is respected: the call returns 9 and the reader is marked as failed.
    EXPECT_EQ(r.serializeValue(v), 9);
    EXPECT_TRUE(r.isFailed());
    EXPECT_NE(r.errorLines().back().toUtf8().c_str(), std::string());
}

TEST(RZCSerializerTest, ExternalizableIsRefused) {
    // The low three bits of 07 are set: inline object, inline traits, externalizable. The format
    // of such a body is up to its class, so the end of it cannot be found.
    std::vector<uint8_t> b = bytes("0A 07 01");
    RZCSerializer r(b.data(), uint32_t(b.size()), false);
    RZData v;
    r.serializeAMF3(v);
    EXPECT_TRUE(r.isFailed());
    EXPECT_EQ(v.getType(), RZData::kUndefinedType);
    // The object got its table entry before the refusal, and the entry stays there empty.
    ASSERT_EQ(r.objectCount(), 1u);
    EXPECT_EQ(r.objectAt(0)->count(), 0);
    std::string message = r.errorLines().back().toUtf8().c_str();
    EXPECT_NE(message.find("Server doesn't has support for IExternalizable yet."), std::string::npos) << message;
    EXPECT_NE(message.find("last 3 bits of value 7"), std::string::npos) << message;
}

TEST(RZCSerializerTest, TextLongerThanAValueHoldsIsAnError) {
    // 0x1000000 bytes are really present and match the length field, so the failure comes from the
    // length of the text and not from missing data.
    uint32_t n = 0x1000000;
    std::vector<uint8_t> body = {0x0C, 0x01, 0x00, 0x00, 0x00};
    body.resize(body.size() + n, 'a');
    RZCSerializer r(body.data(), uint32_t(body.size()), false);
    RZData v;
    r.serializeValue(v);
    EXPECT_TRUE(r.isFailed());
    EXPECT_EQ(v.getType(), RZData::kUndefinedType);
}

TEST(RZCSerializerTest, SkipValue) {
    std::vector<uint8_t> body = bytes(withDouble(
        "00 <1> 01 01 02 00 01 61 0B 00 00 00 00 00 00 00 00 00 00 08 00 00 00 01 00 01 61 05 00 00 09 "
        "0A 00 00 00 01 05 10 00 01 41 00 00 09 20 00 00 00 02 AB CD 11 09 01 03 61 06 03 62 01 22 00 00 00 00 00 00 00 00 "
        "0C 00 00 00 01 7A 07 00 00 05"));
    RZCSerializer r(body.data(), uint32_t(body.size()), true);
    std::vector<int> markers;
    while (r.position() < r.end()) markers.push_back(r.skipValue());
    // The numbers are decimal: 32 is marker 20 and 34 is marker 22. Nested values are skipped with
    // their container, so one marker is returned per outermost value.
    EXPECT_EQ(markers, (std::vector<int>{0, 1, 2, 11, 8, 10, 16, 32, 17, 34, 12, 7, 5}));
    // At the end of the body skipValue also returns 9, yet the reader has not failed. Callers need
    // isFailed to tell the two apart.
    EXPECT_EQ(r.skipValue(), 9);
    EXPECT_FALSE(r.isFailed());

    // The array announces nine elements and holds one.
    std::vector<uint8_t> bad = bytes("0A 00 00 00 09 05");
    RZCSerializer q(bad.data(), uint32_t(bad.size()), false);
    EXPECT_EQ(q.skipValue(), 9);
    EXPECT_TRUE(q.isFailed());
}

TEST(RZCSerializerTest, ReaderOverAMessage) {
    uint8_t payload[] = {0x00, 0x02, 0x00, 0x01, 0x78};  // encoding byte, then a string
    // For this message of type 17 the reader starts behind the first payload byte; otherwise the
    // 00 would be taken as a number marker.
    RZMessagePayloadView message{17, {0, 0, 5}, payload};
    RZCSerializer r(message, true);
    RZData v;
    r.serializeValue(v);
    EXPECT_EQ(describe(v), "S:x");
}

TEST(RZCSerializerTest, ResetEmptiesTheTables) {
    std::vector<uint8_t> body = bytes("11 0A 13 01 03 78 04 01");
    RZCSerializer r(body.data(), uint32_t(body.size()), true);
    RZData v;
    r.serializeValue(v);
    EXPECT_EQ(r.objectCount(), 1u);
    EXPECT_EQ(r.traitsCount(), 1u);
    RZDataArray* array = v.getArray();
    // One reference belongs to the value and one to the object table.
    EXPECT_EQ(array->getRefCount(), 2);
    // reset must give up the table's reference as well as its entry; the count of 1 afterwards is
    // the value's own.
    r.reset();
    EXPECT_EQ(r.objectCount(), 0u);
    EXPECT_EQ(r.traitsCount(), 0u);
    EXPECT_EQ(array->getRefCount(), 1);
}

std::string repeat(const std::string& unit, int n) {
    std::string s;
    s.reserve(unit.size() * size_t(n));
    for (int i = 0; i < n; ++i) s += unit;
    return s;
}

// Bodies an attacker may send. Each must end in an error, quickly and without a leak (the
// sanitizer runs check that), both with and without throwing.
TEST(RZCSerializerTest, HostileBodies) {
    // The rows fall into four groups: deep nesting, references to a container that is still open,
    // counts or lengths beyond the data, and bodies that stop midway. For counts, FF FF FF FF
    // decodes to 0x1FFFFFFF; without the flag bit that is 268435455 elements, which must not be
    // reserved or looped over before data is seen. In the self-references, index 0 names the
    // object being read, and accepting it would build a cycle.
    struct Row {
        const char* what;
        std::string body;
    } rows[] = {
        {"amf0 objects nested 100000 deep", repeat("03 00 01 61 ", 100000)},
        {"strict arrays nested deep", repeat("0A 00 00 00 01 ", 100000)},
        {"amf3 arrays nested deep", "11 " + repeat("09 01 03 61 ", 100000)},
        {"amf0 and amf3 levels together", repeat("03 00 01 61 ", 200) + "11 " + repeat("09 01 03 61 ", 100)},
        {"object vectors nested deep", "11 " + repeat("10 03 00 01 ", 100000)},
        {"amf0 self-reference", "03 00 01 61 07 00 00 00 00 09"},
        {"amf0 reference to an outer object being read", "03 00 01 61 03 00 01 62 07 00 00 00 00 09 00 00 09"},
        {"amf3 object self-reference", "11 0A 0B 01 03 61 0A 00 01"},
        {"amf3 array self-reference", "11 09 01 03 61 09 00 01"},
        {"amf3 vector self-reference", "11 10 03 00 01 10 00"},
        {"amf3 dictionary self-reference", "11 11 03 00 11 00 04 01"},
        {"vector count 2^28", "11 0D FF FF FF FF 00"},
        {"object vector count 2^28", "11 10 FF FF FF FF 00 01"},
        {"dictionary count 2^28", "11 11 FF FF FF FF 00"},
        {"amf3 array dense count", "11 09 FF FF FF FF"},
        {"sealed member count", "11 0A FF FF FF FF"},
        {"strict array count", "0A FF FF FF FF"},
        {"blob length past the end", "20 FF FF FF FF 00"},
        {"long string length past the end", "0C FF FF FF FF 00"},
        {"xml length past the end", "0F 7F FF FF FF"},
        {"string length past the end", "02 FF FF 00"},
        {"byte array length past the end", "11 0C FF FF FF FF"},
        {"amf3 string length past the end", "11 06 FF FF FF FF"},
        {"amf3 xml length past the end", "11 0B FF FF FF FF"},
        {"object reference past the table", "11 0A 04"},
        {"array reference past the table", "11 09 02"},
        {"date reference past the table", "11 08 02"},
        {"xml reference past the table", "11 0B 02"},
        {"byte array reference past the table", "11 0C 02"},
        {"vector reference past the table", "11 0D 02"},
        {"traits reference past the table", "11 0A 05"},
        {"string reference past the table", "11 06 04"},
        {"truncated double", "00 3F F0"},
        {"truncated U29", "11 04 FF FF"},
        {"truncated vector elements", "11 0D 07 00 00 00 00 01"},
        {"object without end", "03 00 01 61 05"},
        {"object members after a failure", "03 00 01 61 02 00 10 " + repeat("00 01 61 05 ", 10)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> body = bytes(row.body);
        // The clock covers both the quiet and the throwing run of a row.
        auto started = std::chrono::steady_clock::now();
        RZCSerializer quiet(body.data(), uint32_t(body.size()), false);
        readAll(quiet);
        EXPECT_TRUE(quiet.isFailed());
        // Loops stop at the failure: one report, not one per element.
        EXPECT_LE(quiet.errorLines().size(), 2u);
        EXPECT_THROW(readAll(body, true), RZBreakConnection);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        EXPECT_LT(ms.count(), 5000);
    }
}

TEST(RZCSerializerTest, NestingCountsAmf0AndAmf3Together) {
    // 200 and 100 levels each stay below the limit of 256, so the failure can come only from
    // counting them together.
    std::vector<uint8_t> body = bytes(repeat("03 00 01 61 ", 200) + "11 " + repeat("09 01 03 61 ", 100));
    RZCSerializer r(body.data(), uint32_t(body.size()), false);
    readAll(r);
    ASSERT_TRUE(r.isFailed());
    EXPECT_EQ(r.errorLines().back().toUtf8(), RZMBString("Values nest deeper than 256 levels"));
    // 255 levels of either kind read.
    std::vector<uint8_t> fine = bytes(repeat("03 00 01 61 ", 150) + "11 " + repeat("09 01 03 61 ", 105) + "01" +
                                      repeat("01", 105) + repeat(" 00 00 09", 150));
    // 150 objects and 105 arrays make 255 containers around a null. The body then closes them from
    // the inside out: a 01 for each array, 00 00 09 for each object.
    EXPECT_NO_THROW(readAll(fine, true));
}

TEST(RZCSerializerTest, ReferencesToFinishedContainersStillShare) {
    // The outer array is index 0 and the one under a is index 1. b refers to 1 with 09 02, which
    // is finished and may be shared; c refers to 0 with 09 00.
    std::vector<uint8_t> body = bytes("11 09 01 03 61 09 01 01 03 62 09 02 03 63 09 00 01");
    RZCSerializer r(body.data(), uint32_t(body.size()), false);
    RZData v;
    r.serializeValue(v);
    // c names the outer array, still being read: refused.
    EXPECT_TRUE(r.isFailed());
    // The same body without c, closed by 01.
    std::vector<uint8_t> good = bytes("11 09 01 03 61 09 01 01 03 62 09 02 01");
    RZCSerializer g(good.data(), uint32_t(good.size()), true);
    RZData w;
    g.serializeValue(w);
    const RZDataArray* a = w.getArray();
    ASSERT_EQ(a->count(), 2);
    EXPECT_EQ(a->valueAt(0).getArray(), a->valueAt(1).getArray());
}

TEST(RZCSerializerTest, WriterNestingLimit) {
    RZDataArrayPtr root(new RZDataArray());
    // level is a plain pointer into the chain, while root and keep own the arrays.
    RZDataArray* level = root.get();
    std::vector<RZDataArrayPtr> keep;
    for (int i = 0; i < 300; ++i) {
        keep.emplace_back(new RZDataArray());
        // Each round hangs a new array under the previous one, so root ends up with 300 levels
        // below it, past the limit.
        level->append(RZMBString("a"), holder(keep.back().get(), 8));
        level = keep.back().get();
    }
    for (int encoding : {0, 3}) {
        RZCSerializer w;
        w.setObjectEncoding(encoding);
        RZData top = holder(root.get(), 8);
        w.serializeValue(top);
        EXPECT_TRUE(w.isFailed());
        // The default-built writer reports the limit as a failure instead of throwing, with the
        // reader's own text.
        EXPECT_EQ(w.errorLines().back().toUtf8(), RZMBString("Values nest deeper than 256 levels"));
        // What was written still reads: cut, not broken.
        RZCSerializer r(w.buffer(), w.position(), true);
        RZData back;
        // This holds only if the writer closes the containers it has opened, even after reaching
        // the limit. The outer part can then be read back to its last byte.
        EXPECT_NO_THROW(r.serializeValue(back)) << encoding;
        EXPECT_EQ(r.remaining(), 0u);
    }
}

}  // namespace
