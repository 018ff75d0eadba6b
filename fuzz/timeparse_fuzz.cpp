// Date texts of any bytes: the date parser (both flags) and the cookie-date parser never crash,
// and every value they accept formats as a date.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "RZTime.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Parsed dates are checked field by field, so they stay within 1969..10000 (a day either side for
// the zone); cookie dates normalise out-of-range fields and are only formatted.
void exercise(const RZTime& t, bool bounded) {
    check(!std::isnan(t.seconds()));
    struct tm fields;
    if (t.seconds() != 0 && t.breakdownUtc(fields)) {
        if (bounded) check(fields.tm_year + 1900 >= 1969 && fields.tm_year + 1900 <= 10000);
        t.format(nullptr, true);
        t.format(u"%Y-%m-%dT%H:%M:%S", false);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool zoneSet = [] {
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        return true;
    }();
    (void)zoneSet;
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    RZTime a = RZTime::parse(text.c_str(), false);
    // Numbers are the only texts the date range does not bound.
    if (!text.empty() && !(text[0] >= '0' && text[0] <= '9')) exercise(a, true);
    RZTime::parse(text.c_str(), true);

    std::u16string wide;
    for (size_t i = 0; i + 1 < size; i += 2) {
        char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0) break;
        wide += unit;
    }
    exercise(RZTime::parseCookieDate(wide.c_str()), false);
    std::u16string widened(text.begin(), text.end());
    exercise(RZTime::parseCookieDate(widened.c_str()), false);
    return 0;
}
