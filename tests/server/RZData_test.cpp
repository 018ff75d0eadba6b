#include "RZData.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

namespace {

RZData str(const char* text) {
    RZData v;
    v.setString(text);
    return v;
}

RZData date(double ms, int32_t zone) {
    RZData v;
    v.setDate(ms, zone);
    return v;
}

RZData container(RZDataArray* array, int type = RZData::kObjectType) {
    RZData v;
    v.setArray(array, type);
    return v;
}

TEST(RZDataTest, EmptyAndClearedValues) {
    RZData v;
    EXPECT_EQ(v.getType(), RZData::kUndefinedType);
    EXPECT_EQ(v.getSubtype(), RZData::kUndefinedType);
    v.setString("text");
    v.setSubtype(7);
    v.clear();
    EXPECT_EQ(v.getType(), 6);
    EXPECT_EQ(v.getSubtype(), 6);
    v.clear();
    EXPECT_EQ(v.getType(), 6);
}

TEST(RZDataTest, ConversionTable) {
    RZDataArrayPtr array(new RZDataArray());
    struct Row {
        RZData value;
        bool b;
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        double d;
    } rows[] = {
        {RZData(2.9), false, 2, 2, 2, 2.9},
        {RZData(-2.9), false, -2, 0xFFFFFFFEu, -2, -2.9},
        {RZData(true), true, 1, 1, 1, 1.0},
        {str("12abc"), false, 12, 12, 12, 12.0},
        {str("  -7.5e1x"), false, -7, 0xFFFFFFF9u, -75, -75.0},
        {date(1500, 60), false, 0, 0, 0, 1.5},
        {RZData(int64_t(5)), false, 5, 5, 5, 5.0},
        {container(array.get()), false, 0, 0, 0, 0.0},
        {RZData(), false, 0, 0, 0, 0.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value.getType());
        EXPECT_EQ(r.value.getBool(), r.b);
        EXPECT_EQ(r.value.toInt32(), r.i32);
        EXPECT_EQ(r.value.toUInt32(), r.u32);
        EXPECT_EQ(r.value.toInt64(), r.i64);
        EXPECT_DOUBLE_EQ(r.value.toDouble(), r.d);
        EXPECT_FLOAT_EQ(r.value.toFloat(), float(r.d));
    }
    EXPECT_STREQ(RZData(1.0).getString(), "");
    EXPECT_EQ(RZData(1.0).getStringLength(), -1);
    EXPECT_EQ(str("abc").getStringLength(), 3);
}

TEST(RZDataTest, DoubleToIntegerIsDefinedEverywhere) {
    double nan = std::numeric_limits<double>::quiet_NaN();
    double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(RZData::truncateToInt64(nan), 0);
    EXPECT_EQ(RZData::truncateToInt64(inf), INT64_MAX);
    EXPECT_EQ(RZData::truncateToInt64(-inf), INT64_MIN);
    EXPECT_EQ(RZData::truncateToInt64(1e300), INT64_MAX);
    EXPECT_EQ(RZData::truncateToInt64(-3.99), -3);
    EXPECT_EQ(RZData(nan).toInt32(), 0);
    EXPECT_EQ(RZData(1e12).toInt32(), INT32_MAX);
    EXPECT_EQ(RZData(-1e12).toInt32(), INT32_MIN);
    EXPECT_EQ(RZData(4294967296.0 + 7).toUInt32(), 7u);
    EXPECT_EQ(str("99999999999999").toInt32(), INT32_MAX);
    EXPECT_EQ(str("1e999").toInt64(), INT64_MAX);
    // Guarded: reported, and the low 32 bits come back.
    EXPECT_EQ(RZData(int64_t(0x100000005)).toInt32(), 5);
    EXPECT_EQ(RZData(int64_t(-1)).toUInt32(), 0xFFFFFFFFu);
}

TEST(RZDataTest, Compare) {
    double nan = std::numeric_limits<double>::quiet_NaN();
    RZDataArrayPtr a(new RZDataArray());
    RZDataArray* lower = a.get();
    struct Row {
        RZData x, y;
        int expected;
    } rows[] = {
        {RZData(1.0), RZData(int64_t(1)), 2},
        {date(5, 1), date(5, 2), 2},
        {date(4, 1), date(5, 1), -1},
        {RZData(nan), RZData(nan), 1},
        {RZData(1.0), RZData(2.0), -1},
        {RZData(3.0), RZData(3.0), 0},
        {RZData(false), RZData(true), -1},
        {str("b"), str("a"), 1},
        {str("\xC3\xA9"), str("z"), 1},  // bytes compare unsigned
        {RZData(int64_t(-5)), RZData(int64_t(3)), -1},
        {container(lower), container(lower), 0},
        {RZData(), RZData(), 0},
    };
    for (const Row& r : rows) EXPECT_EQ(r.x.compare(r.y), r.expected) << r.x.getType();
    RZData n1, n2;
    n1.setNull();
    n2.setNull();
    EXPECT_EQ(n1.compare(n2), 0);
    EXPECT_TRUE(n1 == n2);
    RZData b1, b2;
    b1.setBlob(RZBuffer());
    b2.setBlob(RZBuffer());
    EXPECT_EQ(b1.compare(b2), 2);
}

TEST(RZDataTest, ToStringIgnoresTheLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = previous ? previous : "C";
    // A locale with a decimal comma, when the machine has one.
    bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
    struct Row {
        RZData value;
        const char* text;
    } rows[] = {
        {RZData(0.1), "0.10000000000000001"},
        {RZData(2.5), "2.5"},
        {RZData(int64_t(5)), "5"},
        {RZData(true), "true"},
        {RZData(false), "false"},
        {str("x y"), "x y"},
        {date(1, 0), ""},
        {RZData(), ""},
    };
    for (const Row& r : rows) {
        RZData s = r.value.toString();
        EXPECT_EQ(s.getType(), RZData::kStringType);
        EXPECT_STREQ(s.getString(), r.text);
    }
    EXPECT_DOUBLE_EQ(str("2.5").toDouble(), 2.5);
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!comma) GTEST_LOG_(INFO) << "no decimal-comma locale here; checked in the C locale only";
}

TEST(RZDataTest, TypedSettersReleaseTheEarlierPayload) {
    RZDataArrayPtr array(new RZDataArray());
    RZData v;
    v.setArray(array.get(), RZData::kObjectType);
    EXPECT_EQ(array->getRefCount(), 2);
    v.setNumber(1.0);
    EXPECT_EQ(array->getRefCount(), 1);
    v.setArray(array.get(), RZData::kArrayType);
    v.setBool(true);
    EXPECT_EQ(array->getRefCount(), 1);
    RZBuffer buffer(16);
    buffer.append("abcdef", 6);
    buffer.setReadPosition(2);
    v.setBlob(buffer);
    EXPECT_EQ(buffer.getMemory()->getRefCount(), 2);
    v.setString("x");
    EXPECT_EQ(buffer.getMemory()->getRefCount(), 1);
    // A setter given its own text keeps it readable.
    v.setString(v.getString());
    EXPECT_STREQ(v.getString(), "x");
}

TEST(RZDataTest, CopiesShareContainersAndBlocks) {
    RZDataArrayPtr array(new RZDataArray());
    RZData a = container(array.get());
    {
        RZData b(a);
        EXPECT_EQ(b.getArray(), array.get());
        EXPECT_EQ(array->getRefCount(), 3);
    }
    EXPECT_EQ(array->getRefCount(), 2);
    RZBuffer buffer(8);
    buffer.append("abcdefgh", 8);
    buffer.setReadPosition(2);
    RZData blob;
    blob.setBlob(buffer);
    RZData copy = blob;
    RZBuffer view = copy.getBlob();
    EXPECT_EQ(view.getReadPosition(), 2u);
    EXPECT_EQ(view.getEnd(), 8u);
    RZData d = date(1500, 7);
    RZData dc = d;
    EXPECT_EQ(dc.getDateZone(), 7);
    EXPECT_EQ(dc.getDate(), 1500);
    dc.setDateSeconds(2, 3);
    EXPECT_EQ(dc.getDate(), 2000);
    char* text = new char[4]{'a', 'b', 'c', 0};
    RZData taken;
    taken.setStringTaking(text);
    EXPECT_STREQ(taken.getString(), "abc");
}

TEST(RZDataTest, TextStreaming) {
    RZDataArrayPtr inner(new RZDataArray());
    inner->append(RZMBString("c"), str("x"));
    RZDataArrayPtr outer(new RZDataArray());
    outer->append(RZMBString("a"), RZData(1.0));
    outer->append(RZMBString("b"), container(inner.get()));
    RZData v = container(outer.get());
    EXPECT_STREQ(v.toText().c_str(), "{a: 1, b: {c: x}}");
    std::ostringstream os;
    os << v;
    EXPECT_EQ(os.str(), "{a: 1, b: {c: x}}");
    std::string limited;
    v.appendText(limited, 4);
    EXPECT_EQ(limited, "{a: ...}");
}

TEST(RZDataTest, TextStreamingStopsAtTheNestingLimit) {
    // A container that holds itself, as a caller may build one.
    RZDataArrayPtr self(new RZDataArray());
    self->append(RZMBString("me"), container(self.get()));
    std::string text = container(self.get()).toText().c_str();
    EXPECT_NE(text.find("{...}"), std::string::npos);
    EXPECT_LT(text.size(), 10000u);
    self->remove(0);  // break the cycle
}

TEST(RZDataArrayTest, Entries) {
    RZDataArrayPtr array(new RZDataArray());
    EXPECT_EQ(array->getKind(), 6);
    EXPECT_EQ(array->find("x"), -1);
    EXPECT_EQ(array->find(nullptr), -1);
    array->valueAt(7);
    EXPECT_EQ(array->count(), 8);
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_TRUE(array->nameAt(i).isEmpty());
        EXPECT_EQ(array->valueAt(i).getType(), 6);
    }
    array->set(0, RZMBString("time"), RZData(1.0));
    EXPECT_EQ(array->find("Time"), 0);
    EXPECT_EQ(array->find("TIME"), 0);
    array->set(1, RZMBString("\xC3\x89t\xC3\xA9"), RZData(2.0));
    // Only A-Z fold: the accented letters must match byte for byte.
    EXPECT_EQ(array->find("\xC3\x89T\xC3\xA9"), 1);
    EXPECT_EQ(array->find("\xC3\xA9t\xC3\xA9"), -1);
    EXPECT_EQ(array->valueByName("TIME").toDouble(), 1.0);
    EXPECT_EQ(array->valueByName("none").getType(), 6);
    const RZDataArray& ro = *array;
    EXPECT_EQ(ro.valueAt(100).getType(), 6);
    EXPECT_TRUE(ro.nameAt(100).isEmpty());
    EXPECT_EQ(ro.count(), 8);
    array->remove(7);
    EXPECT_EQ(array->count(), 7);
    array->remove(70);
    EXPECT_EQ(array->count(), 7);
    array->remove(0);
    EXPECT_EQ(array->find("time"), -1);
    EXPECT_EQ(array->valueAt(0).toDouble(), 2.0);
}

TEST(RZDataArrayTest, CopyAndLayout) {
    RZDataArrayPtr a(new RZDataArray());
    a->setKind(10);
    a->append(RZMBString("x"), RZData(1.0));
    a->append(RZMBString("y"), str("s"));
    RZDataArrayPtr b(new RZDataArray(*a));
    EXPECT_TRUE(b->sameLayout(*a));
    EXPECT_EQ(b->getKind(), 10);
    b->valueAt(0) = RZData(5.0);
    EXPECT_TRUE(b->sameLayout(*a));
    EXPECT_EQ(a->valueAt(0).toDouble(), 1.0);
    RZDataArrayPtr c(new RZDataArray());
    c->append(RZMBString("x"), RZData());
    c->append(RZMBString("y"), RZData());
    c->append(RZMBString("z"), RZData(9.0));
    c->copyFrom(*a);
    EXPECT_EQ(c->count(), 3);
    EXPECT_EQ(c->getKind(), 10);
    EXPECT_STREQ(c->valueAt(1).getString(), "s");
    EXPECT_EQ(c->valueAt(2).toDouble(), 9.0);
    EXPECT_FALSE(c->sameLayout(*a));
    b->nameAt(1) = RZMBString("w");
    EXPECT_FALSE(b->sameLayout(*a));
    // A value copied from inside the same container survives the growth.
    c->set(50, RZMBString("far"), c->valueAt(1));
    EXPECT_STREQ(c->valueAt(50).getString(), "s");
}

TEST(RZDataTest, TypeNames) {
    EXPECT_STREQ(RZData::typeName(0), "kNumberType");
    EXPECT_STREQ(RZData::typeName(10), "kStrictArrayTyp");
    EXPECT_STREQ(RZData::typeName(17), "kAvmPlusObjectType");
    EXPECT_STREQ(RZData::typeName(14), "");
    EXPECT_STREQ(RZData::encodingName(3), "kEncodingAMF3");
}

}  // namespace
