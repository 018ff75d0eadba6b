// Time values: seconds since 1970 as a double, and a millisecond tick counter.
#pragma once

#include <cstdint>

class RZTime {
public:
    explicit RZTime(int64_t seconds) : m_seconds(static_cast<double>(seconds)) {}
    double seconds() const { return m_seconds; }

    // Local calendar fields (month from 0, day from 1, full year) to seconds since 1970.
    static double fromCalendar(int16_t year, int16_t month, int16_t day, int16_t hour, int16_t minute,
                               int16_t second);
    // Current UTC time in seconds since 1970, at 100-ns resolution.
    static double now();
    // Milliseconds from an arbitrary start; only differences mean anything. Never decreases.
    static int64_t tickMs();

private:
    double m_seconds;
};
