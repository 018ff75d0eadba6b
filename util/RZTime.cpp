#include "RZTime.h"

#include "platform/RZClock.h"

#include <ctime>

double RZTime::fromCalendar(int16_t year, int16_t month, int16_t day, int16_t hour, int16_t minute,
                            int16_t second) {
    int16_t y = static_cast<int16_t>(year - 1900);
    int k = 0;
    // Move the year into 1970..2038 in whole leap cycles, which the local-time conversion accepts.
    if (y < 70) {
        while (y < 70) {
            y = static_cast<int16_t>(y + 4);
            --k;
        }
    } else if (y > 138) {
        while (y > 138) {
            y = static_cast<int16_t>(y - 4);
            ++k;
        }
    }
    struct tm t = {};
    t.tm_sec = second;
    t.tm_min = minute;
    t.tm_hour = hour;
    t.tm_mday = day;
    t.tm_mon = month;
    t.tm_year = y;
    t.tm_isdst = -1;
    double base = static_cast<double>(::mktime(&t));
    return base + static_cast<double>(k) * 126230400.0;
}

double RZTime::now() {
    uint64_t units = rzplatform::systemTime100ns();
    return static_cast<double>(units) / 10000000.0 - 11644473600.0;
}

int64_t RZTime::tickMs() {
    int64_t freq = rzplatform::performanceFrequency();
    if (freq <= 0) return 0;
    int64_t counter = rzplatform::performanceCounter();
    // Divide first: counter * 1000 overflows 64 bits after months on a fine clock.
    return (counter / freq) * 1000 + (counter % freq) * 1000 / freq;
}
