/*
 * Checks calendar, text and duration conversions of RZTime, RZTimeSpan and RZTimeValue against
 * fixed numbers of seconds or ticks since 1970. RZTime holds seconds as a double, while
 * RZTimeValue holds 64-bit ticks of 100 ns and sets part of that range aside for special values.
 * The local zone is process-wide state, changed through TZ and tzset, so tests that depend on it
 * run in a fixture that sets it first. In the parsing tables a value of 0 means that the text must
 * be refused, and it is not moved by the zone.
 */
#include "RZTime.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "RZTimeValue.h"

namespace {

class RZTimeUtc : public ::testing::Test {
protected:
    void SetUp() override {
        // TZ has no effect on the C library's local time until tzset reads it again, so the two
        // calls belong together. There is no TearDown: the process stays on UTC afterwards.
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_F(RZTimeUtc, CalendarConversion) {
    // Months count from 0 and days from 1, so {2010, 5, 15} is 15 June 2010. Day 32 of January
    // runs on into 1 February, 31 days after the first.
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
    // A second of slack on both sides, because time() gives whole seconds and may read a coarser
    // clock than now().
    EXPECT_GE(now, before - 1.0);
    EXPECT_LE(now, after + 1.0);
}

TEST(RZTimeTest, TickNeverGoesBackwards) {
    int64_t prev = RZTime::tickMs();
    for (int i = 0; i < 100000; ++i) {
        int64_t t = RZTime::tickMs();
        // ASSERT rather than EXPECT, so a clock that runs backwards ends the loop at the first bad
        // pair.
        ASSERT_GE(t, prev);
        prev = t;
    }
}

TEST(RZTimeTest, SecondsConstructor) {
    EXPECT_DOUBLE_EQ(RZTime(1234567890123LL).seconds(), 1234567890123.0);
}


// Keeps the low byte of each UTF-16 unit, which is enough for the ASCII texts compared here. Other
// characters would be mangled, so those need a comparison of RZString values.
std::string narrow(const RZString& s) {
    std::string out;
    for (const char16_t* p = s.c_str(); *p; ++p) out += static_cast<char>(*p);
    return out;
}

// Runs each case under two zones: local texts move with the zone, zoned texts do not.
class RZTimeZones : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        setenv("TZ", GetParam(), 1);
        tzset();
    }
    // Puts UTC back, so the Berlin run does not leak into tests that follow in the same process.
    void TearDown() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // East-of-UTC offset of local winter time (every local case below is in winter).
    double winterOffset() const { return std::string(GetParam()) == "UTC" ? 0.0 : 3600.0; }
    // For local fields in daylight time, which the June cookie dates need: Berlin is then two
    // hours east of UTC.
    double summerOffset() const { return std::string(GetParam()) == "UTC" ? 0.0 : 7200.0; }
};

INSTANTIATE_TEST_SUITE_P(Zones, RZTimeZones, ::testing::Values("UTC", "Europe/Berlin"));

TEST_P(RZTimeZones, ParseTable) {
    struct Case {
        const char* text;
        double utc;   // the value when the text names a zone; fields as UTC otherwise
        bool local;   // no zone: the fields are local time
    } cases[] = {
        // Comma forms.
        {"Fri, 06 Nov 2020 08:49:37 GMT", 1604652577, false},
        {"Sat, 06 Nov 2021 08:49:37 GMT", 1636188577, false},
        {"Fri, 06 Nov 2020 08:49:37 UTC", 1604652577, false},
        {"Fri, 06 Nov 2020 09:49:37 +0100", 1604652577, false},
        {"Fri, 06 Nov 2020 07:49:37 -01:00", 1604652577, false},
        {"Fri, 06 Nov 2020 08:49:37", 1604652577, true},
        {"Friday, 06-Nov-2020 08:49:37 GMT", 1604652577, false},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799, false},
        {"Friday, 06-Nov-94 08:49:37 GMT", 0, false},   // two-digit year
        {"Fri, 06 Foo 2020 08:49:37 GMT", 0, false},    // not a month
        {"Fri, 06 Nov 10000 08:49:37 GMT", 0, false},   // past 9999
        {"Fri, 06 Nov 2020 24:49:37 GMT", 0, false},    // hour out of range
        {"Fri, 06 Nov 20", 0, false},                   // too short
        // Month-first text form, 24 characters and more.
        {"Nov  6 08:49:37 2020 GMT", 1604652577, false},
        {"Nov  6 08:49:37 2020    ", 1604652577, true},
        {"Nov  6 08:49:37 2020", 0, false},  // 20 characters
        {"Fri Nov  6 08:49:37 2020", 0, false},  // a weekday is no month
        // Numbers.
        {"1604652577", 1604652577, false},
        {"06 Nov 2020 08:49:37 GMT", 6, false},  // digits first, no ISO date: the number
        // ISO.
        {"2020-11-06T08:49:37", 1604652577, true},
        {"2020-11-06T08:49:37Z", 1604652577, false},
        {"2020-11-06T09:49:37+01:00", 1604652577, false},
        {"2020-11-06T07:49:37-01:00", 1604652577, false},
        {"2021-11-06T08:49:37Z", 1636188577, false},
        {"9999-12-31T23:59:59Z", 253402300799, false},
        {"2020-11-06T08:49:37.250Z", 1604652577, false},
        {"2020-11-06T", 1604620800, true},
        {"2020-Nov-06T08:49:37Z", 2020, false},  // ISO only for a digit date: the number
        {"2020-13-06T08:49:37Z", 0, false},
        {"2020-11-06T08:49:37+01:00+02", 0, false},
        {"2020-11-06Tgarbage", 0, false},
        {"2020-11-06T08:49:37Zjunk", 0, false},
        {"1-1-1T1", 0, false},
        {"1969-12-31T23:59:59Z", 0, false},
        {"", 0, false},
    };
    for (const auto& c : cases) {
        // A local text names an earlier instant the further east the zone lies: 08:49:37 on 6
        // November is 1604652577 in UTC, but 1604652577 - 3600 = 1604648977 in Berlin.
        double expected = c.utc == 0 ? 0 : (c.local ? c.utc - winterOffset() : c.utc);
        // Starts at -1, so a parse that throws cannot pass for the expected 0.
        double got = -1;
        EXPECT_NO_THROW(got = RZTime::parse(c.text).seconds()) << c.text;
        EXPECT_DOUBLE_EQ(got, expected) << c.text;
    }
    EXPECT_DOUBLE_EQ(RZTime::parse(nullptr).seconds(), 0.0);
}

// Expected values from an independent mail-date reader (Python's email.utils.parsedate_tz and
// mktime_tz); the texts it reads loosely (offsets out of range, unknown names) fail here.
TEST_P(RZTimeZones, ZoneNamesAndOffsets) {
    // Zones west of UTC give later instants: EST is five hours behind, so 1604652577 + 18000 =
    // 1604670577. At the far end, +2359 takes off 86340 seconds and gives 1604566237. The same
    // results must hold under both process zones.
    struct Case {
        const char* zone;
        double value;  // 0: the parse fails
    } cases[] = {
        {"GMT", 1604652577}, {"gmt", 1604652577},   {"Gmt", 1604652577},   {"UT", 1604652577},
        {"ut", 1604652577},  {"Z", 1604652577},     {"z", 1604652577},     {"utc", 1604652577},
        {"EST", 1604670577}, {"est", 1604670577},   {"EDT", 1604666977},   {"CST", 1604674177},
        {"CDT", 1604670577}, {"MST", 1604677777},   {"MDT", 1604674177},   {"PST", 1604681377},
        {"PDT", 1604677777}, {"+0000", 1604652577}, {"-0000", 1604652577}, {"+2359", 1604566237},
        {"-2359", 1604738917}, {"+0130", 1604647177}, {"-01:30", 1604657977},
        {"GMT+0130", 1604647177},
        // Not zones.
        {"+9999", 0}, {"+2400", 0}, {"+0060", 0}, {"+123", 0}, {"+01234", 0}, {"+", 0},
        {"GMT+2400", 0}, {"CET", 0}, {"XYZ", 0}, {"ESTX", 0}, {"?", 0},
    };
    for (const auto& c : cases) {
        std::string comma = std::string("Fri, 06 Nov 2020 08:49:37 ") + c.zone;
        std::string dashed = std::string("Friday, 06-Nov-2020 08:49:37 ") + c.zone;
        std::string monthFirst = std::string("Nov  6 08:49:37 2020 ") + c.zone;
        EXPECT_DOUBLE_EQ(RZTime::parse(comma.c_str()).seconds(), c.value) << comma;
        EXPECT_DOUBLE_EQ(RZTime::parse(dashed.c_str()).seconds(), c.value) << dashed;
        // The month-first form is refused below 24 characters. The text before the zone has 21, so
        // zones of three letters or more are tried, while UT, with 23 in all, is left out.
        if (monthFirst.size() >= 24) {
            EXPECT_DOUBLE_EQ(RZTime::parse(monthFirst.c_str()).seconds(), c.value) << monthFirst;
        }
    }
    // ISO offsets keep the same bounds.
    EXPECT_DOUBLE_EQ(RZTime::parse("2020-11-06T08:49:37+01:30").seconds(), 1604647177);
    EXPECT_DOUBLE_EQ(RZTime::parse("2020-11-06T08:49:37-23:59").seconds(), 1604738917);
    // Just past the bounds: 59 is the last minute and 23 the last hour an offset may have.
    EXPECT_DOUBLE_EQ(RZTime::parse("2020-11-06T08:49:37+01:60").seconds(), 0);
    EXPECT_DOUBLE_EQ(RZTime::parse("2020-11-06T08:49:37+24:00").seconds(), 0);
    // Cookie dates read the same zones.
    EXPECT_DOUBLE_EQ(RZTime::parseCookieDate(u"Wednesday, 09-Jun-2021 10:18:14 gmt").seconds(), 1623233894);
    EXPECT_DOUBLE_EQ(RZTime::parseCookieDate(u"Wednesday, 09-Jun-2021 10:18:14 PDT").seconds(), 1623259094);
    EXPECT_DOUBLE_EQ(RZTime::parseCookieDate(u"Wednesday, 09-Jun-2021 10:18:14 +0200").seconds(), 1623226694);
    // CEST is refused even when the process itself runs in the Berlin zone: names are not looked
    // up in the local zone.
    EXPECT_DOUBLE_EQ(RZTime::parseCookieDate(u"Wednesday, 09-Jun-2021 10:18:14 CEST").seconds(), 0);
}

// Passing true makes a bare number count from the present. The two clock readings around the call
// bound the result, and flooring both shows that whole seconds are used: a fraction kept from the
// clock would go past the upper bound.
TEST_P(RZTimeZones, RelativeNumberAddsToNow) {
    double before = std::floor(RZTime::now());
    double got = RZTime::parse("100", true).seconds();
    EXPECT_GE(got, before + 100);
    EXPECT_LE(got, std::floor(RZTime::now()) + 100);
}

TEST_P(RZTimeZones, CookieDates) {
    // A zero offset goes with texts that name a zone. The unzoned June text is local, so in Berlin
    // it must give 1623233894 - 7200 = 1623226694. Years before 1970 keep their day and time: 9
    // June 1960 becomes 9 June 1970, 159 days and 37094 seconds in, or 13774694. Missing seconds
    // count as 0.
    struct Case {
        const char16_t* text;
        double utc;
        double offset;  // east-of-UTC offset of the local fields; 0 for zoned texts
    } cases[] = {
        {u"Wednesday, 09-Jun-2021 10:18:14 GMT", 1623233894, 0},
        {u"Wednesday, 09-Jun-2021 10:18:14", 1623233894, summerOffset()},
        {u"Sat, 09-Jun-2040 10:18:14 GMT", 2222849894, 0},
        {u"Sat, 09-Jun-2200 10:18:14 GMT", 7271893094, 0},
        {u"Sun, 07-Feb-2106 06:28:15 GMT", 4294967295, 0},
        {u"Mon, 01-Mar-2100 00:00:00 GMT", 4107542400, 0},
        // Every year before 1970 counts as 1970.
        {u"Tue, 09-Jun-1960 10:18:14 GMT", 13774694, 0},
        {u"Tue, 09-Jun-1900 10:18:14 GMT", 13774694, 0},
        {u"Wed, 09-Jun-2021 10:18 GMT", 1623233880, 0},
        {u"Wed, 09-Foo-2021 10:18:14 GMT", 0, 0},
        {u"Wed, 09 Jun 2021 10:18:14 GMT", 0, 0},
        {u"Wed, 09-Jun-2021 101814 GMT", 0, 0},
        {u"Wed,09-Jun-2021", 0, 0},
    };
    for (const auto& c : cases) {
        double expected = c.utc == 0 ? 0 : c.utc - c.offset;
        EXPECT_DOUBLE_EQ(RZTime::parseCookieDate(c.text).seconds(), expected) << narrow(RZString(c.text));
    }
    EXPECT_DOUBLE_EQ(RZTime::parseCookieDate(nullptr).seconds(), 0.0);
}

TEST_F(RZTimeUtc, BreakdownMatchesGmtime) {
    // Months and year days count from 0, and weekdays from Sunday as 0. 2100 is no leap year, so
    // its 1 March has year day 31 + 28 = 59. Half a second before 1970 still belongs to the last
    // second of 1969, so fractions must round down and not towards zero.
    struct Case {
        double seconds;
        int year, month, day, hour, minute, second, weekday, yearDay;
    } cases[] = {
        {-1, 1969, 11, 31, 23, 59, 59, 3, 364},
        {0, 1970, 0, 1, 0, 0, 0, 4, 0},
        {2147483647, 2038, 0, 19, 3, 14, 7, 2, 18},
        {4294967295, 2106, 1, 7, 6, 28, 15, 0, 37},
        {4107542400, 2100, 2, 1, 0, 0, 0, 1, 59},
        {-0.5, 1969, 11, 31, 23, 59, 59, 3, 364},
    };
    for (const auto& c : cases) {
        struct tm t;
        ASSERT_TRUE(RZTime::at(c.seconds).breakdownUtc(t)) << c.seconds;
        EXPECT_EQ(t.tm_year + 1900, c.year) << c.seconds;
        EXPECT_EQ(t.tm_mon, c.month) << c.seconds;
        EXPECT_EQ(t.tm_mday, c.day) << c.seconds;
        EXPECT_EQ(t.tm_hour, c.hour) << c.seconds;
        EXPECT_EQ(t.tm_min, c.minute) << c.seconds;
        EXPECT_EQ(t.tm_sec, c.second) << c.seconds;
        EXPECT_EQ(t.tm_wday, c.weekday) << c.seconds;
        EXPECT_EQ(t.tm_yday, c.yearDay) << c.seconds;
        // The cast alone would turn -0.5 into 0 and ask gmtime_r about the wrong day.
        time_t whole = static_cast<time_t>(std::floor(c.seconds));
        struct tm ref;
        ASSERT_NE(gmtime_r(&whole, &ref), nullptr);
        EXPECT_EQ(t.tm_wday, ref.tm_wday);
        EXPECT_EQ(t.tm_yday, ref.tm_yday);
        // Local is UTC here.
        EXPECT_EQ(RZTime::at(c.seconds).getWeekday(), c.weekday);
        EXPECT_EQ(RZTime::at(c.seconds).getYear(), c.year);
    }
}

TEST_F(RZTimeUtc, GettersOnFailure) {
    // NaN and infinity have no calendar date, and 1e300 is finite but far beyond what a year field
    // can hold. The results match a field of -1: 0xffff in 16 bits, and 1900 - 1 = 1899 for the
    // year.
    for (double bad : {double(NAN), double(INFINITY), 1e300, -1e300}) {
        RZTime t = RZTime::at(bad);
        struct tm fields;
        EXPECT_FALSE(t.breakdownLocal(fields));
        EXPECT_EQ(t.getSecond(), 0xffff);
        EXPECT_EQ(t.getMinute(), 0xffff);
        EXPECT_EQ(t.getHour(), 0xffff);
        EXPECT_EQ(t.getDay(), 0xffff);
        EXPECT_EQ(t.getMonth(), 0xffff);
        EXPECT_EQ(t.getWeekday(), 0xffff);
        EXPECT_EQ(t.getYear(), 1899);
        EXPECT_TRUE(t.format().isEmpty());
        EXPECT_DOUBLE_EQ(t.set(RZTime::Day, 3), 0.0);
    }
}

TEST_F(RZTimeUtc, GettersSetAndAdd) {
    RZTime t(1604652577);  // Fri 2020-11-06 08:49:37
    EXPECT_EQ(t.getSecond(), 37);
    EXPECT_EQ(t.getMinute(), 49);
    EXPECT_EQ(t.getHour(), 8);
    EXPECT_EQ(t.getDay(), 6);
    EXPECT_EQ(t.getMonth(), 10);
    EXPECT_EQ(t.getWeekday(), 5);
    EXPECT_EQ(t.getYear(), 2020);
    EXPECT_EQ(RZTime::at(1.5).getMillisecond(), 500);
    EXPECT_EQ(RZTime::at(1700000000.5).getMillisecond(), 500);
    // Milliseconds count up from the second below: -0.25 is 0.75 past -1, hence 750 and not -250.
    EXPECT_EQ(RZTime::at(-0.25).getMillisecond(), 750);

    // set changes the object and returns its new seconds, so the tests work on copies and leave t
    // as it was.
    RZTime s = t;
    EXPECT_DOUBLE_EQ(s.set(RZTime::Day, 1), 1604652577 - 5 * 86400.0);
    s = t;
    s.set(RZTime::HourField, 0);
    s.set(RZTime::Minute, 0);
    s.set(RZTime::Second, 0);
    // Clearing hour, minute and second takes off 8 * 3600 + 49 * 60 + 37 = 31777 seconds, which
    // leaves midnight of the same day.
    EXPECT_DOUBLE_EQ(s.seconds(), 1604620800);
    s = t;
    // The hour has two unit names: add takes Hour, while set needs HourField and leaves the time
    // alone for Hour.
    EXPECT_DOUBLE_EQ(s.set(RZTime::Hour, 5), t.seconds());  // unit 1 sets nothing
    EXPECT_DOUBLE_EQ(s.set(RZTime::Day, 32), 1604652577 + 26 * 86400.0);  // normalised to December 2

    RZTime a = t;
    a.add(RZTime::Day, 2);
    a.add(RZTime::Hour, -1);
    a.add(RZTime::Minute, 3);
    a.add(RZTime::Second, 4);
    // An unknown unit adds nothing, so the 1000 does not appear in the expected sum.
    a.add(7, 1000);
    EXPECT_DOUBLE_EQ(a.seconds(), t.seconds() + 2 * 86400 - 3600 + 180 + 4);
    EXPECT_DOUBLE_EQ((a - t).totalSeconds(), 2 * 86400 - 3600 + 180 + 4);
    EXPECT_TRUE(t < a && a > t && t <= t && t >= t && t != a);
    // NaN compares unequal to itself, and the operators must keep to that.
    EXPECT_FALSE(RZTime::at(NAN) == RZTime::at(NAN));
    EXPECT_TRUE(RZTime::at(NAN) != RZTime::at(NAN));
    // Without a buffer the fields come back in storage the caller did not supply; with one, the
    // caller's own pointer is returned.
    struct tm* own = t.getTm(nullptr);
    EXPECT_EQ(own->tm_mday, 6);
    struct tm mine = {};
    EXPECT_EQ(t.getTm(&mine), &mine);
    EXPECT_EQ(mine.tm_hour, 8);
}

TEST_F(RZTimeUtc, FormatInTheCLocaleWhateverTheProcessLocale) {
    // A process locale with its own date texts must not change ours.
    const char* old = std::setlocale(LC_TIME, nullptr);
    // Copied at once, because a later setlocale call may overwrite the string the first one
    // returned.
    std::string saved = old ? old : "C";
    std::setlocale(LC_TIME, "C.UTF-8");
    RZTime t(1604652577);
    EXPECT_EQ(narrow(t.format()), "Fri Nov  6 08:49:37 2020");
    EXPECT_EQ(narrow(t.toString(u"%Y-%m-%d %H:%M:%S", true)), "2020-11-06 08:49:37");
    EXPECT_TRUE(t.format(u"").isEmpty());
    std::u16string longFormat(600, u'x');
    // A result too long for the formatter gives an empty string, not a cut one.
    EXPECT_TRUE(t.format(longFormat.c_str()).isEmpty());
    // Compared as RZString, since narrow would lose the accented letter; it must pass through the
    // formatter unchanged.
    EXPECT_EQ(RZString(u"\u00e9 2020"), t.format(u"\u00e9 %Y"));
    std::setlocale(LC_TIME, saved.c_str());
}

TEST_F(RZTimeUtc, ShiftsAndHelpers) {
    EXPECT_DOUBLE_EQ(RZTime::fourYears(-2), -252460800.0);
    // Years count from 1900 as in struct tm, and move in steps of four until they lie in 70 to
    // 138. So 139 takes one step to 135, and 300 takes 41 steps, 300 - 164 = 136. Earlier years
    // give negative steps.
    struct Case {
        int year, shifted, steps;
    } years[] = {{70, 70, 0}, {138, 138, 0}, {139, 135, 1}, {69, 73, -1}, {0, 72, -18}, {300, 136, 41}};
    for (auto c : years) {
        // shiftYear changes its argument, so it gets a copy and the table entry stays whole for
        // the messages.
        int y = c.year;
        EXPECT_EQ(RZTime::shiftYear(y), c.steps) << c.year;
        EXPECT_EQ(y, c.shifted) << c.year;
    }
    for (double v : {-1.0, 0.0, 2147483647.0, 2147483648.0, 4294967295.0, -1e12}) {
        double s = v;
        int steps = RZTime::shiftSeconds(s);
        EXPECT_GE(s, 0.0) << v;
        EXPECT_LE(s, 2147483647.0) << v;
        // Undoing the steps must give the input back exactly. For instance, 2147483648 is one past
        // the range and can move down one cycle to 2021253248.
        EXPECT_DOUBLE_EQ(s + RZTime::fourYears(steps), v) << v;
    }
    // fmod would give -30 here; the helper keeps the result in 0 to 59 for a modulus of 60 and
    // whole input.
    EXPECT_DOUBLE_EQ(RZTime::positiveModulo(-90, 60), 30);
    EXPECT_DOUBLE_EQ(RZTime::positiveModulo(90, 60), 30);
    EXPECT_GE(RZTime::tickMs31(), 0);
}

TEST_P(RZTimeZones, TimezoneOffsetMatchesTheZone) {
    int64_t offset = RZTime::timezoneOffset();
    // Standard time one hour east reads UTC fields an hour early; daylight time counts once more.
    if (std::string(GetParam()) == "UTC") {
        EXPECT_EQ(offset, 0);
    } else {
        // Which of the two values holds depends on the season in which the test runs, so both
        // pass.
        EXPECT_TRUE(offset == -3600 || offset == -7200) << offset;
    }
}

TEST(RZTimeSpanTest, ComponentsAndFormat) {
    // Days round down and the smaller parts stay positive: -90 seconds is one day back plus 86310
    // seconds, or 23h 58m 30s. A null format selects the default layout. Unknown letters such as
    // %q and a lone % at the end vanish from the output.
    struct Case {
        double seconds;
        const char16_t* format;
        const char* text;
    } cases[] = {
        {-90, nullptr, "-1d:23h:58m:30s"},
        {90061, nullptr, "1d:01h:01m:01s"},
        {0, nullptr, "0d:00h:00m:00s"},
        {-86400, nullptr, "-1d:00h:00m:00s"},
        {3725, u"%H:%M:%S 100%% %q%", "01:02:05 100% "},
        {RZTimeSpan::fromParts(2, 3, 4, 5).totalSeconds(), u"%D/%H/%M/%S", "2/03/04/05"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(narrow(RZTimeSpan(c.seconds).format(c.format)), c.text) << c.seconds;
    }
    RZTimeSpan s(-90);
    EXPECT_EQ(s.days(), -1);
    EXPECT_EQ(s.hours(), 23);
    EXPECT_EQ(s.minutes(), 58);
    EXPECT_EQ(s.seconds(), 30);
    EXPECT_EQ(s.totalHours(), -1);
    // Totals round down too: -1.5 minutes gives -2.
    EXPECT_EQ(s.totalMinutes(), -2);
    EXPECT_EQ((s + RZTimeSpan(90)).totalSeconds(), 0);
    RZTime t(100);
    t += RZTimeSpan(5);
    t -= RZTimeSpan(2);
    EXPECT_DOUBLE_EQ((t + RZTimeSpan(1)).seconds(), 104);
}

using ktl::util::RZTimeValue;
using ktl::util::RZTimeValueError;

TEST_F(RZTimeUtc, TimeValueTexts) {
    // The lowest tick values are markers: the minimum is minus infinity, the next is notATime, and
    // those up to 0x9FFF... are invalid. User values fill 0xA000... to 0xBFFF..., and the rest of
    // the negative range reads as before 1970. Despite its text, ">2038" starts at 2^32 seconds,
    // or 42949672960000000 ticks; one tick less still prints a date in 2106.
    struct Case {
        int64_t ticks;
        const char* text;
    } cases[] = {
        {INT64_MIN, "-infinity"},
        {INT64_MAX, "+infinity"},
        {INT64_MIN + 1, "notATime"},
        {INT64_MIN + 2, "invalid"},
        {static_cast<int64_t>(0x9FFFFFFFFFFFFFFFull), "invalid"},
        {static_cast<int64_t>(0xA000000000000000ull), "userSpecial(0)"},
        {static_cast<int64_t>(0xBFFFFFFFFFFFFFFFull), "userSpecial(-1)"},
        {static_cast<int64_t>(0xC000000000000000ull), "<1970"},
        {-1, "<1970"},
        {INT64_MAX - 1, ">2038"},
        {42949672960000000, ">2038"},
        {42949672959999999, "Sun Feb  7 06:28:15 2106"},
        {16046525770000000, "Fri Nov  6 08:49:37 2020"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(narrow(RZTimeValue(c.ticks).toString()), c.text) << c.ticks;
    }
    EXPECT_EQ(narrow(RZTimeValue(16046525770000000).toString(u"%H:%M", true)), "08:49");
}

TEST(RZTimeValueTest, UserValues) {
    EXPECT_EQ(RZTimeValue::userSpecial(-1).ticks(), static_cast<int64_t>(0xBFFFFFFFFFFFFFFFull));
    EXPECT_EQ(RZTimeValue::userSpecial(-1).userValue(), -1);
    // User values have 61 bits, signed, below a three-bit tag, so they run from -(2^60) to 2^60 -
    // 1; both ends must survive the round trip.
    EXPECT_EQ(RZTimeValue::userSpecial((1LL << 60) - 1).userValue(), (1LL << 60) - 1);
    EXPECT_EQ(RZTimeValue::userSpecial(-(1LL << 60)).userValue(), -(1LL << 60));
    EXPECT_TRUE(RZTimeValue::userSpecial(5).isUserSpecial());
    EXPECT_FALSE(RZTimeValue(INT64_MIN + 2).isUserSpecial());
    EXPECT_TRUE(RZTimeValue(INT64_MIN + 2).isInvalid());
    EXPECT_FALSE(RZTimeValue(INT64_MIN + 1).isInvalid());
    EXPECT_TRUE(RZTimeValue(INT64_MIN + 1).isNotATime());
    // rawUserValue does not check the tag: the low 61 bits are all ones here, which reads as -1.
    EXPECT_EQ(RZTimeValue(0x1FFFFFFFFFFFFFFF).rawUserValue(), -1);
    // Caught by hand rather than with EXPECT_THROW, so the message can be checked as well.
    try {
        RZTimeValue(0).userValue();
        ADD_FAILURE() << "no error";
    } catch (const RZTimeValueError& e) {
        EXPECT_EQ(narrow(e.getMessage()), "not user value");
    }
}

TEST(RZTimeValueTest, ConversionsSaturateInsteadOfWrapping) {
    EXPECT_EQ(RZTimeValue::fromSeconds(3).ticks(), 30000000);
    EXPECT_EQ(RZTimeValue::fromMilliseconds(3).ticks(), 30000);
    EXPECT_EQ(RZTimeValue::fromMicroseconds(3).ticks(), 30);
    EXPECT_TRUE(RZTimeValue::fromSeconds(UINT64_MAX).isPosInfinity());
    EXPECT_TRUE(RZTimeValue::fromSeconds(922337203686ull).isPosInfinity());
    // The last whole second that fits: INT64_MAX ticks are about 922337203685.48 seconds, so one
    // second more must saturate.
    EXPECT_EQ(RZTimeValue::fromSeconds(922337203685ull).ticks(), 9223372036850000000);
    // Multiplied by 10000 in plain 64-bit arithmetic, 2^63 would wrap round to 0 and look like
    // 1970.
    EXPECT_TRUE(RZTimeValue::fromMilliseconds(1ull << 63).isPosInfinity());
    EXPECT_TRUE(RZTimeValue::fromMicroseconds(1ull << 62).isPosInfinity());
    EXPECT_EQ(RZTimeValue(-15).toNanoseconds(), -1500);
    EXPECT_EQ(RZTimeValue(INT64_MAX - 1).toNanoseconds(), INT64_MAX);
    // One tick more than an hour back gives -1, so these conversions cut towards zero, whereas the
    // RZTimeSpan totals round down.
    EXPECT_EQ(RZTimeValue(-36000000001LL).toHours(), -1);
    EXPECT_EQ(RZTimeValue(900610050000).toDays(), 1);
    EXPECT_EQ(RZTimeValue(-900610050000).toSeconds(), -90061);
}

TEST(RZTimeValueTest, DurationFormats) {
    // 900610050000 ticks are 90061.005 seconds: a day, an hour, a minute, a second and 5 ms.
    // Lower-case %m, %u and %n give three digits of their own unit, while %U and %N give the whole
    // fraction in that unit. In a negative duration each part carries the sign, unlike in
    // RZTimeSpan.
    struct Case {
        int64_t ticks;
        const char16_t* format;
        const char* text;
    } cases[] = {
        {900610050000, nullptr, "1d:01h:01m:01s"},
        {900610050000, u"%m", "005"},
        {12345678, u"%S.%m.%u.%n", "01.234.567.800"},
        {12345678, u"%U|%N", "234567|234567800"},
        {-900610050000, nullptr, "-1d:-1h:-1m:-1s"},
        {-12345678, u"%S %m", "-1 -234"},
        {36000000000, u"%H%%%x", "01%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(narrow(RZTimeValue(c.ticks).formatDuration(c.format)), c.text) << c.ticks;
    }
}

TEST_F(RZTimeUtc, TimeValueCalendarFields) {
    RZTimeValue v(16046525770000000);
    struct tm t = v.toUtcTm();
    EXPECT_EQ(t.tm_year, 120);
    EXPECT_EQ(t.tm_wday, 5);
    EXPECT_EQ(RZTimeValue::fromUtcTm(t).ticks(), 16046525770000000);
    EXPECT_EQ(RZTimeValue::fromLocalTm(v.toLocalTm()).ticks(), 16046525770000000);
    struct tm bad = t;
    // The year is already the largest int, and 100 months would carry eight more years into it, so
    // no valid time can result and both conversions must throw.
    bad.tm_year = INT32_MAX;
    bad.tm_mon = 100;
    EXPECT_THROW(RZTimeValue::fromUtcTm(bad), RZTimeValueError);
    EXPECT_THROW(RZTimeValue::fromLocalTm(bad), RZTimeValueError);
    RZTimeValue sum(10);
    // addInto stores the sum in its first argument and returns it as well, so both must read 15.
    RZTimeValue total = ktl::util::addInto(sum, RZTimeValue(5));
    EXPECT_EQ(total.ticks(), 15);
    EXPECT_EQ(sum.ticks(), 15);
    EXPECT_TRUE(RZTimeValue(1) < RZTimeValue(2) && RZTimeValue(2) >= RZTimeValue(2));
    EXPECT_EQ((RZTimeValue(5) - RZTimeValue(7)).ticks(), -2);
}

}  // namespace
