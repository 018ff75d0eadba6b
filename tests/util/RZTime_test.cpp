#include "RZTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

class RZTimeUtc : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_F(RZTimeUtc, CalendarConversion) {
    struct Case {
        int16_t y, mo, d, h, mi, s;
        double expected;
    } cases[] = {
        {1970, 0, 1, 0, 0, 0, 0.0},
        {2000, 0, 1, 0, 0, 0, 946684800.0},
        {2010, 5, 15, 12, 30, 45, 1276605045.0},
        {2038, 0, 1, 0, 0, 0, 2145916800.0},
        // Outside 1970..2038 the year moves by four-year cycles of 126230400 s.
        {2042, 0, 1, 0, 0, 0, 2145916800.0 + 126230400.0},
        {1966, 0, 1, 0, 0, 0, -126230400.0},
        // Fields out of range are normalised.
        {2000, 0, 32, 0, 0, 0, 946684800.0 + 31 * 86400.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(RZTime::fromCalendar(c.y, c.mo, c.d, c.h, c.mi, c.s), c.expected)
            << c.y << "-" << c.mo << "-" << c.d;
    }
}

TEST_F(RZTimeUtc, NowMatchesSystemClock) {
    double before = static_cast<double>(std::time(nullptr));
    double now = RZTime::now();
    double after = static_cast<double>(std::time(nullptr));
    EXPECT_GT(now, 0.0);
    EXPECT_GE(now, before - 1.0);
    EXPECT_LE(now, after + 1.0);
}

TEST(RZTimeTest, TickNeverGoesBackwards) {
    int64_t prev = RZTime::tickMs();
    for (int i = 0; i < 100000; ++i) {
        int64_t t = RZTime::tickMs();
        ASSERT_GE(t, prev);
        prev = t;
    }
}

TEST(RZTimeTest, SecondsConstructor) {
    EXPECT_DOUBLE_EQ(RZTime(1234567890123LL).seconds(), 1234567890123.0);
}

}  // namespace
