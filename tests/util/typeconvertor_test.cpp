#include "typeconvertor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "CaptureSink.h"
#include "RZMemoryTestProbe.h"

namespace {

using namespace ktl::util;

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct ConvCase {
    const char* name;
    double value;
    int kind;        // classification: 0 in range, 1 below, 2 above
    int64_t result;  // toInt64
    double truncated;
};
void PrintTo(const ConvCase& c, std::ostream* os) { *os << c.name; }

const ConvCase kCases[] = {
    {"zero", 0.0, 0, 0, 0.0},
    {"negative_zero", -0.0, 0, 0, -0.0},
    {"negative_fraction", -2.5, 0, -2, -2.0},
    {"positive_fraction", 2.5, 0, 2, 2.0},
    {"below_one", 0.999, 0, 0, 0.0},
    {"above_minus_one", -0.999, 0, 0, -0.0},
    {"large_exact", 9007199254740992.0, 0, 9007199254740992LL, 9007199254740992.0},
    {"largest_in_range", 9223372036854774784.0, 0, 9223372036854774784LL, 9223372036854774784.0},
    {"smallest_above_min", -9223372036854774784.0, 0, -9223372036854774784LL, -9223372036854774784.0},
    {"two_pow_63", 9223372036854775807.0, 2, kMax, 9223372036854775808.0},  // the literal rounds to 2^63
    {"1e19", 1e19, 2, kMax, 1e19},
    {"minus_two_pow_63", -9223372036854775808.0, 1, kMin, -9223372036854775808.0},
    {"minus_1e19", -1e19, 1, kMin, -1e19},
    {"plus_infinity", kInf, 2, kMax, kInf},
    {"minus_infinity", -kInf, 1, kMin, -kInf},
    {"nan", kNaN, 0, kMin, kNaN},
};

class ConversionTable : public ::testing::TestWithParam<ConvCase> {};

TEST_P(ConversionTable, ClassifiesTruncatesAndWarns) {
    const ConvCase& c = GetParam();
    EXPECT_EQ(classifyInt64Range(c.value), c.kind);
    EXPECT_EQ(isBelowInt64Range(c.value), c.kind == 1 ? 1 : 0);
    EXPECT_EQ(isAboveInt64Range(c.value), c.kind == 2 ? 2 : 0);
    if (std::isnan(c.truncated)) {
        EXPECT_TRUE(std::isnan(truncate(c.value)));
    } else {
        EXPECT_EQ(truncate(c.value), c.truncated);
        EXPECT_EQ(std::signbit(truncate(c.value)), std::signbit(c.truncated));
    }

    AssertProbe probe;
    EXPECT_EQ(toInt64(c.value), c.result);
    EXPECT_EQ(probe.count(), c.kind == 0 ? 0 : 1);
    checkInt64Range(c.value);
    EXPECT_EQ(probe.count(), c.kind == 0 ? 0 : 2);

    // The plain conversion: no report; outside the range (and NaN) it gives the minimum value.
    int64_t raw = castToInt64(c.value);
    EXPECT_EQ(probe.count(), c.kind == 0 ? 0 : 2);
    EXPECT_EQ(raw, c.kind != 0 || std::isnan(c.value) ? kMin : c.result);
}

// The overflow warning reaches every sink at level 2, before the assertion report.
TEST_P(ConversionTable, OverflowWarningReachesTheSinks) {
    const ConvCase& c = GetParam();
    zeltest::CaptureSink log;
    (void)toInt64(c.value);
    std::vector<zeltest::CapturedMessage> all = log.messages();
    std::vector<zeltest::CapturedMessage> warnings = log.withId(0x800005E6);
    if (c.kind == 0) {
        EXPECT_TRUE(all.empty());
        return;
    }
    ASSERT_EQ(warnings.size(), 1u);
    const zeltest::CapturedMessage& w = warnings[0];
    EXPECT_EQ(w.severity, 2);
    EXPECT_EQ(w.category, 258);
    EXPECT_EQ(w.level, 2);
    ASSERT_EQ(w.inserts.size(), 2u);
    EXPECT_EQ(w.inserts[0], c.kind == 1 ? u" Negative " : u" Positive ");
    EXPECT_EQ(w.inserts[1].rfind(u"Backtrace = [Process : ", 0), 0u) << w.utf8();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, static_cast<int32_t>(0x800005E6));
    EXPECT_EQ(all[1].id, static_cast<int32_t>(0xC00004FF));
    ASSERT_GE(all[1].inserts.size(), 2u);
    EXPECT_EQ(all[1].inserts[0], u"..\\..\\..\\util\\typeconvertor");
    EXPECT_EQ(all[1].inserts[1], u"62");
}

INSTANTIATE_TEST_SUITE_P(Table, ConversionTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ConvCase>& i) { return std::string(i.param.name); });

TEST(ConversionTest, LimitsAndKinds) {
    EXPECT_EQ(int64Min(), kMin);
    EXPECT_EQ(int64Max(), kMax);
    AssertProbe probe;
    warnConversionOverflow(0);
    EXPECT_EQ(probe.count(), 0);
    warnConversionOverflow(1);
    warnConversionOverflow(2);
    EXPECT_EQ(probe.count(), 2);
}

}  // namespace
