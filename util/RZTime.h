// Time values: seconds since 1970 (UTC) as a double, spans in seconds, a millisecond tick counter.
//
// 0 also stands for a missing time: every failed parse gives 0. Breakdowns use 64-bit time_t, so
// any year the C library can represent works; only the local conversion of calendar fields keeps
// the four-year shift (1461 days) for callers that pass years outside 1970..2038.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

#include "RZString.h"

class RZTimeSpan;

class RZTime {
public:
    RZTime() : m_seconds(0.0) {}
    explicit RZTime(int64_t seconds) : m_seconds(static_cast<double>(seconds)) {}
    // A value with a fraction of a second.
    static RZTime at(double seconds) {
        RZTime t;
        t.m_seconds = seconds;
        return t;
    }
    double seconds() const { return m_seconds; }

    // Local calendar fields (month from 0, day from 1, full year) to seconds since 1970.
    static double fromCalendar(int16_t year, int16_t month, int16_t day, int16_t hour, int16_t minute,
                               int16_t second);
    // Current UTC time in seconds since 1970, at 100-ns resolution.
    static double now();
    // Milliseconds from an arbitrary start; only differences mean anything. Never decreases.
    static int64_t tickMs();
    // tickMs without its top bit: 0..2147483647.
    static int32_t tickMs31();

    // --- The four-year shift (126230400 s, one leap cycle) ---
    static double fourYears(int64_t n) { return static_cast<double>(n) * 126230400.0; }
    // Moves tmYear (years since 1900) into 70..138 in steps of four; returns the steps (negative
    // for years before 1970).
    static int shiftYear(int& tmYear);
    // Moves seconds into 0..2147483647 in steps of four years; returns the steps.
    static int shiftSeconds(double& seconds);
    // The floating remainder of a by b, made non-negative.
    static double positiveModulo(double a, double b);

    // --- Parsing; 0 on any failure ---
    // The comma form ("Fri, 06 Nov 2020 08:49:37 GMT", "Friday, 06-Nov-20 ..."), the month-first
    // text form ("Nov  6 08:49:37 2020"), a number of seconds (added to now with relative), or an
    // ISO date and time ("2020-11-06T08:49:37+01:00"). A zone (GMT, UTC, Z or a numeric offset)
    // makes the fields UTC; without one they are local time.
    static RZTime parse(const char* text, bool relative = false);
    // A cookie expiry date: "Wednesday, 09-Jun-2021 10:18:14 GMT".
    static RZTime parseCookieDate(const char16_t* text);

    // --- Calendar fields ---
    bool breakdownLocal(struct tm& out) const;
    bool breakdownUtc(struct tm& out) const;
    // The local breakdown into fields, or into the calling thread's own fields when null. On failure
    // the fields are left as they were.
    struct tm* getTm(struct tm* fields) const;
    uint16_t getSecond() const;
    uint16_t getMinute() const;
    uint16_t getHour() const;
    uint16_t getDay() const;      // 1..31
    uint16_t getMonth() const;    // 0..11
    uint16_t getWeekday() const;  // 0..6 from Sunday
    int32_t getYear() const;      // 1899 when the breakdown fails
    uint16_t getMillisecond() const;

    enum Unit { Day = 0, Hour = 1, Minute = 2, Second = 3, HourField = 4 };
    // Adds n days, hours, minutes or seconds (units 0..3); other units change nothing.
    void add(int unit, int64_t n);
    // Sets the local day of month (0), minutes (2), seconds (3) or hours (4) and converts back with
    // the local rules. Returns the new value, or 0 with nothing changed when the breakdown fails.
    double set(int unit, int value);

    // strftime in the C locale (default "%c"), UTC or local; empty on failure or past 511 units.
    RZString format(const char16_t* format = nullptr, bool utc = false) const;
    RZString toString(const char16_t* format = nullptr, bool utc = false) const {
        return this->format(format, utc);
    }

    // Now in UTC fields read back as local standard time, minus now; 3600 less under local
    // daylight-saving time.
    static int64_t timezoneOffset();

    RZTime& operator+=(const RZTimeSpan& span);
    RZTime& operator-=(const RZTimeSpan& span);

    bool operator==(const RZTime& o) const { return m_seconds == o.m_seconds; }
    bool operator!=(const RZTime& o) const { return m_seconds != o.m_seconds; }
    bool operator<(const RZTime& o) const { return m_seconds < o.m_seconds; }
    bool operator>(const RZTime& o) const { return m_seconds > o.m_seconds; }
    bool operator<=(const RZTime& o) const { return m_seconds <= o.m_seconds; }
    bool operator>=(const RZTime& o) const { return m_seconds >= o.m_seconds; }

private:
    double m_seconds;
};

class RZTimeSpan {
public:
    RZTimeSpan() : m_seconds(0.0) {}
    explicit RZTimeSpan(double seconds) : m_seconds(seconds) {}
    static RZTimeSpan fromParts(int64_t days, int64_t hours, int64_t minutes, double seconds) {
        return RZTimeSpan(static_cast<double>(days) * 86400.0 + static_cast<double>(hours) * 3600.0 +
                          static_cast<double>(minutes) * 60.0 + seconds);
    }
    double totalSeconds() const { return m_seconds; }

    int64_t days() const;
    int32_t hours() const;    // 0..23 within the day
    int32_t minutes() const;  // 0..59 within the hour
    int32_t seconds() const;  // 0..59 within the minute
    int64_t totalHours() const;
    int64_t totalMinutes() const;

    // Default "%Dd:%Hh:%Mm:%Ss": %D the days, %H %M %S two digits, %% a '%'; other %x dropped.
    RZString format(const char16_t* format = nullptr) const;

    RZTimeSpan operator+(const RZTimeSpan& o) const { return RZTimeSpan(m_seconds + o.m_seconds); }
    RZTimeSpan operator-(const RZTimeSpan& o) const { return RZTimeSpan(m_seconds - o.m_seconds); }
    RZTimeSpan& operator+=(const RZTimeSpan& o) {
        m_seconds += o.m_seconds;
        return *this;
    }
    RZTimeSpan& operator-=(const RZTimeSpan& o) {
        m_seconds -= o.m_seconds;
        return *this;
    }
    bool operator==(const RZTimeSpan& o) const { return m_seconds == o.m_seconds; }
    bool operator!=(const RZTimeSpan& o) const { return m_seconds != o.m_seconds; }
    bool operator<(const RZTimeSpan& o) const { return m_seconds < o.m_seconds; }
    bool operator>(const RZTimeSpan& o) const { return m_seconds > o.m_seconds; }
    bool operator<=(const RZTimeSpan& o) const { return m_seconds <= o.m_seconds; }
    bool operator>=(const RZTimeSpan& o) const { return m_seconds >= o.m_seconds; }

private:
    double m_seconds;
};

inline RZTimeSpan operator-(const RZTime& a, const RZTime& b) {
    return RZTimeSpan(a.seconds() - b.seconds());
}
inline RZTime operator+(const RZTime& t, const RZTimeSpan& s) {
    return RZTime::at(t.seconds() + s.totalSeconds());
}
inline RZTime operator-(const RZTime& t, const RZTimeSpan& s) {
    return RZTime::at(t.seconds() - s.totalSeconds());
}
inline RZTime& RZTime::operator+=(const RZTimeSpan& span) {
    m_seconds += span.totalSeconds();
    return *this;
}
inline RZTime& RZTime::operator-=(const RZTimeSpan& span) {
    m_seconds -= span.totalSeconds();
    return *this;
}

// Shared by the time texts: fields through strftime in the C locale, whatever the process locale.
// Empty when the formatting fails or gives 512 units or more.
RZString rzFormatTimeFields(const struct tm& fields, const char16_t* format);
// Walks a duration format: every character is copied except "%x" directives, which directive()
// turns into text (returning false drops them); "%%" gives '%'.
RZString rzFormatDirectives(const char16_t* format,
                            const std::function<bool(char16_t letter, RZString& out)>& directive);
