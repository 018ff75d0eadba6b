/*
 * Turns date texts and calendar fields into seconds since 1970, held as a double, and turns those
 * seconds back into fields or text. The parsers pick out day, month, year, clock and zone, and
 * convertFields hands them to the C library as local time or UTC; a parse that fails gives 0.0 or
 * a default RZTime. Reading a time goes through breakdown, which refuses values the C library
 * cannot hold. Spans are split with floor and positiveModulo, so the parts of a negative span
 * still add up.
 */
#include "RZTime.h"

#include "platform/RZClock.h"

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <locale.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// 1461 days of 86400 seconds, one leap day included: the length of one step in shiftSeconds.
constexpr double kFourYears = 126230400.0;

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char16_t* const kWideMonths[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                         u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};

// Whole seconds for the C library; false for values it cannot hold.
bool toTimeT(double seconds, time_t& out) {
    if (!std::isfinite(seconds)) return false;
    // Rounds down rather than towards zero, so -0.5 becomes -1, the last second before 1970, and
    // not 0.
    double whole = std::floor(seconds);
    // Far beyond any year a broken-down time can carry; keeps the cast defined.
    if (whole < -9.0e16 || whole > 9.0e16) return false;
    out = static_cast<time_t>(whole);
    return true;
}

// The zone written after a date: none (local fields), or UTC with an offset east of UTC. A
// zone text that is no zone fails the parse.
struct Zone {
    bool known = true;
    bool utc = false;
    long offsetSeconds = 0;
};

// The zone names of dated mail and web headers, any case, with their offsets in hours.
struct NamedZone {
    const char* name;
    int hours;
};
constexpr NamedZone kNamedZones[] = {{"UT", 0},   {"UTC", 0},  {"GMT", 0},  {"Z", 0},    {"EST", -5},
                                     {"EDT", -4}, {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6},
                                     {"PST", -8}, {"PDT", -7}};

// Reads a zone name, "+hh[:]mm" / "+hh", or a UTC name followed by such an offset, at p (spaces
// skipped); what follows the zone is not looked at. Nothing at all leaves the fields local; any
// other text, or an offset beyond 23 hours or 59 minutes, is no zone.
Zone readZone(const char* p, const char* end) {
    Zone z;
    Zone unknown;
    unknown.known = false;
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    if (p >= end) return z;
    const char* q = p;
    while (q < end && std::isalpha(static_cast<unsigned char>(*q))) ++q;
    std::string word(p, q);
    if (!word.empty()) {
        const NamedZone* named = nullptr;
        for (const NamedZone& n : kNamedZones)
            if (strcasecmp(word.c_str(), n.name) == 0) named = &n;
        if (!named) return unknown;
        z.utc = true;
        z.offsetSeconds = named->hours * 3600L;
        // Only the names with offset 0 may carry a further offset: "GMT+0100" goes on and ends at
        // 3600 seconds, while "EST" is complete here with -18000.
        if (named->hours != 0) return z;
        p = q;
        while (p < end && (*p == ' ' || *p == '\t')) ++p;
        if (p >= end || (*p != '+' && *p != '-')) return z;
    }
    if (*p != '+' && *p != '-') return unknown;
    int sign = *p == '-' ? -1 : 1;
    ++p;
    int digits[4];
    int n = 0;
    // Collects up to four digits and lets a colon pass only after the second, so "+05:30" and
    // "+0530" both give 0, 5, 3, 0.
    while (p < end && n < 4) {
        if (std::isdigit(static_cast<unsigned char>(*p))) {
            digits[n++] = *p - '0';
        } else if (!(*p == ':' && n == 2)) {
            break;
        }
        ++p;
    }
    // One or three digits are no offset, and neither is a fifth digit straight after the fourth.
    // Past this check digits[0] and digits[1] are set, and the other two when n is 4.
    if ((n != 2 && n != 4) || (p < end && std::isdigit(static_cast<unsigned char>(*p)))) return unknown;
    long hours = digits[0] * 10 + digits[1];
    long minutes = n == 4 ? digits[2] * 10 + digits[3] : 0;
    if (hours > 23 || minutes > 59) return unknown;
    z.utc = true;
    // East is positive: "-0330" gives -(3 * 3600 + 30 * 60) = -12600.
    z.offsetSeconds = sign * (hours * 3600 + minutes * 60);
    return z;
}

// A reading position in a bounded text; strtol-style numbers, never past the end.
struct Cursor {
    const char* p;
    const char* end;

    long number() {
        // strtol needs a terminator; the text is NUL-terminated at end.
        char* stop = nullptr;
        // Leading blanks are skipped and base 10 is fixed, so "08" is 8 and not a broken octal
        // number. Without digits the result is 0 and p stays where it is.
        long v = std::strtol(p, &stop, 10);
        p = stop;
        return v;
    }
    void skip() {
        if (p < end) ++p;
    }
    // hours, one separator, minutes, one separator, seconds
    void clock(long& hour, long& minute, long& second) {
        // "08:49:37" gives 8, 49 and 37. The separators are stepped over without a look at what
        // they are; the range check comes later, in fieldsValid.
        hour = number();
        skip();
        minute = number();
        skip();
        second = number();
    }
    // Month name at the first letter; -1 when it is none.
    int month() {
        while (p < end && !std::isalpha(static_cast<unsigned char>(*p))) ++p;
        // Fewer than three characters cannot hold a name, and the comparison below would read past
        // the end.
        if (end - p < 3) {
            p = end;
            return -1;
        }
        const char* name = p;
        // The position moves on even when no name matches. The comparison is case-sensitive and
        // covers three letters, so the rest of a longer month name stays in front of the next
        // number.
        p += 3;
        for (int i = 0; i < 12; ++i) {
            if (std::memcmp(name, kMonths[i], 3) == 0) return i;
        }
        return -1;
    }
};

// The field check shared by the text forms; years run to 9999.
bool fieldsValid(long sec, long min, long hour, long day, long month, long year) {
    // As unsigned, a negative value becomes huge, so one comparison checks both ends of a range.
    // Day 0 minus 1 wraps round and fails too. The day is not checked against its month: 31 April
    // passes, and the C library carries it into 1 May.
    auto u = [](long v) { return static_cast<unsigned long>(v); };
    return u(sec) <= 59 && u(min) <= 59 && u(hour) <= 23 && u(day) - 1 <= 30 && u(month) <= 11 &&
           u(year) - 1970 <= 9999 - 1970;
}

// The fields as local time or, with a zone, as UTC minus its offset.
double convertFields(struct tm& t, const Zone& zone) {
    if (!zone.known) return 0.0;
    // Lets mktime work out whether daylight saving time applies to a local date.
    t.tm_isdst = -1;
    time_t value = zone.utc ? ::timegm(&t) : ::mktime(&t);
    // Noon at "+0200" is 10:00 UTC, hence the subtraction. For local fields the offset is 0 and
    // nothing changes.
    return static_cast<double>(value) - static_cast<double>(zone.offsetSeconds);
}

double fromFields(long sec, long min, long hour, long day, long month, long year, const Zone& zone) {
    if (!fieldsValid(sec, min, hour, day, month, year)) return 0.0;
    struct tm t = {};
    t.tm_sec = static_cast<int>(sec);
    t.tm_min = static_cast<int>(min);
    t.tm_hour = static_cast<int>(hour);
    t.tm_mday = static_cast<int>(day);
    t.tm_mon = static_cast<int>(month);
    t.tm_year = static_cast<int>(year - 1900);
    return convertFields(t, zone);
}

// digits '-' digits '-' digits 'T': the only texts taken for ISO dates.
bool looksIso(const char* p) {
    // The text must end in NUL: that is neither a digit nor a separator, so the scan stops there.
    // "2024-05-01T" passes; "2024-05-01" does not, and parse then reads it as a plain number.
    for (int part = 0; part < 3; ++part) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
        if (*p != (part < 2 ? '-' : 'T')) return false;
        ++p;
    }
    return true;
}

std::vector<std::string> splitAny(const std::string& s, const char* separators) {
    std::vector<std::string> pieces;
    std::string cur;
    for (char c : s) {
        if (std::strchr(separators, c)) {
            // Empty pieces are dropped, so "2024-05-01T" yields one piece, and separators in a row
            // act as one.
            if (!cur.empty()) pieces.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) pieces.push_back(cur);
    return pieces;
}

// Expects a text that looksIso accepted. The date library throws on text it cannot read, so a
// caller must catch, as parse does. A date without a time means midnight, local time.
double parseIso(const std::string& text) {
    std::vector<std::string> parts = splitAny(text, "T");
    if (parts.empty() || parts.size() > 2) return 0.0;
    namespace pt = boost::posix_time;
    namespace gr = boost::gregorian;
    gr::date day = gr::from_string(parts[0]);
    pt::ptime point(day);
    Zone zone;
    if (parts.size() == 2) {
        const std::string& timePart = parts[1];
        std::vector<std::string> pieces = splitAny(timePart, "Z+-");
        if (pieces.empty() || pieces.size() > 2) return 0.0;
        point += pt::duration_from_string(pieces[0]);
        bool hasZ = timePart.find('Z') != std::string::npos;
        size_t plus = timePart.find('+'), minus = timePart.find('-');
        // At most one kind of zone mark may appear: "10:00Z+02:00" has two and fails.
        if ((plus != std::string::npos) + (minus != std::string::npos) + hasZ > 1) return 0.0;
        if (pieces.size() == 2) {
            if (hasZ) return 0.0;
            pt::time_duration offset = pt::duration_from_string(pieces[1]);
            if (offset.is_negative() || offset.hours() > 23) return 0.0;
            // The reader carries minutes past 59 into the hours: no zone has them.
            const std::vector<std::string> hm = splitAny(pieces[1], ":");
            if (hm.size() > 1 && std::strtol(hm[1].c_str(), nullptr, 10) > 59) return 0.0;
            // The offset is taken off here, so the zone is marked UTC with its own offset left at
            // 0; setting that as well would apply it twice. "10:00:00+02:00" becomes 08:00:00 UTC.
            point += plus != std::string::npos ? -offset : offset;
            zone.utc = true;
        } else if (plus != std::string::npos || minus != std::string::npos) {
            return 0.0;  // a sign without an offset
        } else {
            zone.utc = hasZ;
        }
    }
    struct tm t = pt::to_tm(point);
    // The range check sees the fields after the offset was applied, so a time shifted back into
    // 1969 fails. A fraction of a second is lost, as struct tm has no place for it.
    return fromFields(t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon, t.tm_year + 1900L, zone);
}

bool breakdown(double seconds, struct tm& out, bool utc) {
    time_t t;
    if (!toTimeT(seconds, t)) return false;
    // Filled apart from out, which therefore keeps its old contents when the conversion fails.
    struct tm fields;
    if (!(utc ? ::gmtime_r(&t, &fields) : ::localtime_r(&t, &fields))) return false;
    out = fields;
    return true;
}

locale_t cLocale() {
    // Made once, on first use, and kept for the life of the process. With it, day and month names
    // stay English whatever locale the process has set.
    static locale_t loc = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

std::u16string trimmed(const std::u16string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == u' ' || s[b] == u'\t' || s[b] == u'\r' || s[b] == u'\n')) ++b;
    // The bound e > b stops the scan on a text of blanks only, which comes back empty.
    while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t' || s[e - 1] == u'\r' || s[e - 1] == u'\n'))
        --e;
    return s.substr(b, e - b);
}

// A decimal number at the start of s (spaces and a sign allowed), as strtol reads it.
long leadingNumber(const std::u16string& s) {
    std::string narrow;
    for (char16_t c : s) {
        if (c > 0x7f) break;
        narrow += static_cast<char>(c);
    }
    return std::strtol(narrow.c_str(), nullptr, 10);
}

}  // namespace

// Moves a year, counted from 1900, in steps of four into 70 to 138 (1970 to 2038) and returns how
// many steps lead back. 140 becomes 136 with 1 step; 50 becomes 70 with -5.
int RZTime::shiftYear(int& tmYear) {
    int steps = 0;
    while (tmYear < 70) {
        tmYear += 4;
        --steps;
    }
    while (tmYear > 138) {
        tmYear -= 4;
        ++steps;
    }
    return steps;
}

// Does for seconds what shiftYear does for years: brings the value into 0 to 2147483647, the
// positive 32-bit range. -1 becomes 126230399 with -1 step. Values that are not finite stay as
// they are, with 0 steps.
int RZTime::shiftSeconds(double& seconds) {
    int steps = 0;
    if (!std::isfinite(seconds)) return 0;
    // Counted in one step each way so huge values cannot loop for long.
    if (seconds < 0) {
        double n = std::ceil(-seconds / kFourYears);
        seconds += n * kFourYears;
        // The cap keeps the cast to int defined for a huge count.
        steps = -static_cast<int>(std::min(n, static_cast<double>(INT_MAX)));
    } else if (seconds > 2147483647.0) {
        double n = std::ceil((seconds - 2147483647.0) / kFourYears);
        seconds -= n * kFourYears;
        steps = static_cast<int>(std::min(n, static_cast<double>(INT_MAX)));
    }
    return steps;
}

double RZTime::positiveModulo(double a, double b) {
    // fmod takes the sign of a, so -1 by 60 gives -1, which is lifted to 59. This needs a positive
    // b.
    double r = std::fmod(a, b);
    return r < 0 ? r + b : r;
}

// Takes local time, with the full year but the month counted from 0, since it goes into tm_mon
// unchanged. The C library converts the year shifted by shiftYear, and the steps are added back as
// seconds.
double RZTime::fromCalendar(int16_t year, int16_t month, int16_t day, int16_t hour, int16_t minute,
                            int16_t second) {
    int y = year - 1900;
    int k = shiftYear(y);
    struct tm t = {};
    t.tm_sec = second;
    t.tm_min = minute;
    t.tm_hour = hour;
    t.tm_mday = day;
    t.tm_mon = month;
    t.tm_year = y;
    t.tm_isdst = -1;
    double base = static_cast<double>(::mktime(&t));
    return base + fourYears(k);
}

double RZTime::now() {
    uint64_t units = rzplatform::systemTime100ns();
    // Ten million units of 100 ns make a second; the subtraction moves the starting point from
    // 1601 to 1970.
    return static_cast<double>(units) / 10000000.0 - 11644473600.0;
}

int64_t RZTime::tickMs() {
    int64_t freq = rzplatform::performanceFrequency();
    // Guards the divisions below against zero.
    if (freq <= 0) return 0;
    int64_t counter = rzplatform::performanceCounter();
    // Divide first: counter * 1000 overflows 64 bits after months on a fine clock.
    return (counter / freq) * 1000 + (counter % freq) * 1000 / freq;
}

// Keeps the low 31 bits, so the result is never negative but starts again at 0 after 2147483648
// ms, a little under 25 days. Code that subtracts two such ticks must allow for that.
int32_t RZTime::tickMs31() { return static_cast<int32_t>(tickMs() & 0x7fffffff); }

// Picks the form by its look: a comma means a mail or web header date, a leading digit an ISO date
// or a count of seconds, and anything else a date that begins with the month. The relative flag
// matters only for the count of seconds.
RZTime RZTime::parse(const char* text, bool relative) {
    if (!text) return RZTime();
    const char* end = text + std::strlen(text);
    if (const char* comma = std::strchr(text, ',')) {
        Cursor c{comma + 1, end};
        while (c.p < end && *c.p == ' ') ++c.p;
        bool dashed = std::strchr(c.p, '-') != nullptr;
        // The shortest texts that fit: "06 Nov 1994 08:49:37" has 20 characters, and the dashed
        // form with a two-digit year has 18. Such a short year passes here but fails the range
        // check in fieldsValid.
        if (end - c.p < (dashed ? 18 : 20)) return RZTime();
        long day = c.number();
        int month = c.month();
        if (month < 0) return RZTime();
        // Steps over the second dash, which strtol would take for a minus sign before the year. If
        // the dash found was that of a zone such as "-0500", this skips only the blank after the
        // month.
        if (dashed) c.skip();
        long year = c.number();
        long hour, minute, second;
        c.clock(hour, minute, second);
        return at(fromFields(second, minute, hour, day, month, year, readZone(c.p, end)));
    }
    if (std::isdigit(static_cast<unsigned char>(text[0]))) {
        if (looksIso(text)) {
            try {
                return at(parseIso(text));
            } catch (...) {
                // Every reader error of the date library is a failed parse.
                return RZTime();
            }
        }
        long long n = std::strtoll(text, nullptr, 10);
        // Dropping the fraction of the current time keeps the result a whole second.
        if (relative) return at(std::floor(now()) + static_cast<double>(n));
        return at(static_cast<double>(n));
    }
    Cursor c{text, end};
    while (c.p < end && *c.p == ' ') ++c.p;
    // "Nov  6 08:49:37 1994 GMT" has exactly 24 characters. The year follows the clock in this
    // form, so it is read last.
    if (end - c.p < 24) return RZTime();
    int month = c.month();
    if (month < 0) return RZTime();
    long day = c.number();
    long hour, minute, second;
    c.clock(hour, minute, second);
    long year = c.number();
    return at(fromFields(second, minute, hour, day, month, year, readZone(c.p, end)));
}

// Reads dates such as "Wed, 09-Jun-2021 10:18:14 GMT"; the weekday is optional, the two dashes are
// not. Month names must match in case and length. Unlike parse, it does not go through
// fieldsValid: the C library carries an excess day, hour, minute or second over.
RZTime RZTime::parseCookieDate(const char16_t* text) {
    if (!text) return RZTime();
    std::u16string s(text);
    if (size_t comma = s.find(u','); comma != std::u16string::npos) s = trimmed(s.substr(comma + 1));
    size_t space = s.find(u' ');
    if (space == std::u16string::npos) return RZTime();
    std::u16string date = s.substr(0, space);
    std::u16string time = trimmed(s.substr(space + 1));

    size_t dash = date.find(u'-');
    if (dash == std::u16string::npos) return RZTime();
    long day = leadingNumber(date.substr(0, dash));
    std::u16string rest = date.substr(dash + 1);
    size_t dash2 = rest.find(u'-');
    if (dash2 == std::u16string::npos) return RZTime();
    std::u16string monthName = rest.substr(0, dash2);
    int month = -1;
    for (int i = 0; i < 12; ++i) {
        if (monthName == kWideMonths[i]) month = i;
    }
    if (month < 0) return RZTime();
    long year = leadingNumber(trimmed(rest.substr(dash2 + 1)));
    // Expiry dates before 1970 are all "in the past": they count as 1970.
    if (year < 1970) year = 1970;
    if (year > 9999) return RZTime();

    size_t colon = time.find(u':');
    if (colon == std::u16string::npos) return RZTime();
    long hour = leadingNumber(time.substr(0, colon));
    std::u16string tail = trimmed(time.substr(colon + 1));
    long minute = 0, second = 0;
    size_t zoneAt;
    if (size_t colon2 = tail.find(u':'); colon2 != std::u16string::npos) {
        minute = leadingNumber(tail.substr(0, colon2));
        std::u16string secText = tail.substr(colon2 + 1);
        second = leadingNumber(secText);
        zoneAt = secText.find(u' ');
        tail = zoneAt == std::u16string::npos ? std::u16string() : secText.substr(zoneAt);
    } else if (size_t sp = tail.find(u' '); sp != std::u16string::npos) {
        minute = leadingNumber(tail);
        tail = tail.substr(sp);
    } else {
        return RZTime();
    }
    std::string zoneText;
    // A character outside ASCII becomes '?', which readZone takes for neither letter, sign nor
    // digit.
    for (char16_t ch : tail) zoneText += ch < 0x80 ? static_cast<char>(ch) : '?';
    Zone zone = readZone(zoneText.c_str(), zoneText.c_str() + zoneText.size());

    struct tm t = {};
    t.tm_sec = static_cast<int>(second);
    t.tm_min = static_cast<int>(minute);
    t.tm_hour = static_cast<int>(hour);
    t.tm_mday = static_cast<int>(day);
    t.tm_mon = month;
    t.tm_year = static_cast<int>(year - 1900);
    return at(convertFields(t, zone));
}

bool RZTime::breakdownLocal(struct tm& out) const { return breakdown(m_seconds, out, false); }

bool RZTime::breakdownUtc(struct tm& out) const { return breakdown(m_seconds, out, true); }

struct tm* RZTime::getTm(struct tm* fields) const {
    // One buffer per thread, used when the caller passes none: the next such call on the same
    // thread overwrites it. A time that cannot be broken down leaves the target unchanged.
    thread_local struct tm own = {};
    struct tm* target = fields ? fields : &own;
    breakdownLocal(*target);
    return target;
}

namespace {
template <class Field>
uint16_t localField(const RZTime& t, Field field) {
    struct tm fields;
    // 0xffff lies outside the range of all fields read this way, so callers can tell a failure
    // from a value.
    if (!t.breakdownLocal(fields)) return 0xffff;
    return static_cast<uint16_t>(field(fields));
}
}  // namespace

uint16_t RZTime::getSecond() const { return localField(*this, [](const tm& f) { return f.tm_sec; }); }
uint16_t RZTime::getMinute() const { return localField(*this, [](const tm& f) { return f.tm_min; }); }
uint16_t RZTime::getHour() const { return localField(*this, [](const tm& f) { return f.tm_hour; }); }
uint16_t RZTime::getDay() const { return localField(*this, [](const tm& f) { return f.tm_mday; }); }
// Counted from 0, so January is 0.
uint16_t RZTime::getMonth() const { return localField(*this, [](const tm& f) { return f.tm_mon; }); }
uint16_t RZTime::getWeekday() const {
    return localField(*this, [](const tm& f) { return f.tm_wday; });
}

int32_t RZTime::getYear() const {
    struct tm fields;
    // 1899 marks a failure; it equals a tm_year of -1.
    if (!breakdownLocal(fields)) return 1899;
    return fields.tm_year + 1900;
}

uint16_t RZTime::getMillisecond() const {
    // Up to this limit the product with 1000 stays below 9.3e18 and fits into 64 bits.
    if (!std::isfinite(m_seconds) || std::fabs(m_seconds) > 9.0e15) return 0;
    // The remainder keeps the sign: -0.25 gives -250, which the next step turns into 750.
    int64_t ms = static_cast<int64_t>(m_seconds * 1000.0) % 1000;
    // A time before 1970 still has its milliseconds counted forward within its second.
    if (ms < 0) ms += 1000;
    return static_cast<uint16_t>(ms);
}

void RZTime::add(int unit, int64_t n) {
    // Indexed by unit: day, hour, minute, second. A day is a fixed 86400 seconds, so the local
    // hour may move when daylight saving time changes in between. n may be negative.
    static const double kUnit[4] = {86400.0, 3600.0, 60.0, 1.0};
    if (unit < 0 || unit > 3) return;
    m_seconds += static_cast<double>(n) * kUnit[unit];
}

double RZTime::set(int unit, int value) {
    struct tm t;
    if (!breakdownLocal(t)) return 0.0;
    switch (unit) {
        case Day: t.tm_mday = value; break;
        case Minute: t.tm_min = value; break;
        case Second: t.tm_sec = value; break;
        case HourField: t.tm_hour = value; break;
        default: break;
    }
    // mktime carries values out of range into the next field: day 0 becomes the last day of the
    // month before. The fraction of a second is lost.
    m_seconds = static_cast<double>(::mktime(&t));
    return m_seconds;
}

RZString RZTime::format(const char16_t* format, bool utc) const {
    struct tm t;
    if (!breakdown(m_seconds, t, utc)) return RZString();
    return rzFormatTimeFields(t, format);
}

int64_t RZTime::timezoneOffset() {
    time_t now = ::time(nullptr);
    struct tm utc, local;
    if (!::gmtime_r(&now, &utc) || !::localtime_r(&now, &local)) return 0;
    utc.tm_isdst = 0;
    // Reading UTC fields as local standard time misses the present by the zone's distance,
    // positive west of Greenwich. Five hours west gives 18000, and 14400 while daylight saving
    // time is on.
    int64_t offset = static_cast<int64_t>(::mktime(&utc)) - static_cast<int64_t>(now);
    if (local.tm_isdst > 0) offset -= 3600;
    return offset;
}

// Rounding down makes the parts fit together: -1 second is -1 day, 23 hours, 59 minutes and 59
// seconds, and -86400 + 86399 is -1 again.
int64_t RZTimeSpan::days() const { return static_cast<int64_t>(std::floor(m_seconds / 86400.0)); }
int32_t RZTimeSpan::hours() const {
    return static_cast<int32_t>(std::floor(RZTime::positiveModulo(m_seconds, 86400.0) / 3600.0));
}
int32_t RZTimeSpan::minutes() const {
    return static_cast<int32_t>(std::floor(RZTime::positiveModulo(m_seconds, 3600.0) / 60.0));
}
int32_t RZTimeSpan::seconds() const {
    return static_cast<int32_t>(std::floor(RZTime::positiveModulo(m_seconds, 60.0)));
}
int64_t RZTimeSpan::totalHours() const {
    return static_cast<int64_t>(std::floor(m_seconds / 3600.0));
}
int64_t RZTimeSpan::totalMinutes() const {
    return static_cast<int64_t>(std::floor(m_seconds / 60.0));
}

RZString RZTimeSpan::format(const char16_t* format) const {
    // By default 90061 seconds come out as "1d:01h:01m:01s".
    return rzFormatDirectives(format ? format : u"%Dd:%Hh:%Mm:%Ss",
                              [this](char16_t letter, RZString& out) {
                                  switch (letter) {
                                      case u'D': out += RZString::fromInt64(days()); return true;
                                      case u'H': out += RZString::fromFormat(u"%02d", hours()); return true;
                                      case u'M': out += RZString::fromFormat(u"%02d", minutes()); return true;
                                      case u'S': out += RZString::fromFormat(u"%02d", seconds()); return true;
                                      default: return false;
                                  }
                              });
}

RZString rzFormatTimeFields(const struct tm& fields, const char16_t* format) {
    RZMBString narrow = RZString(format ? format : u"%c").toUtf8();
    if (narrow.length() == 0) return RZString();
    // 512 units of output at most; UTF-8 needs up to three bytes for one.
    char buffer[512 * 3 + 1];
    size_t n = ::strftime_l(buffer, sizeof buffer, narrow.c_str(), &fields, cLocale());
    // strftime_l gives 0 both for text that does not fit and for an empty result, so the two look
    // the same to the caller.
    if (n == 0) return RZString();
    RZString wide(buffer, static_cast<int32_t>(n));
    if (wide.length() >= 512) return RZString();
    return wide;
}

RZString rzFormatDirectives(const char16_t* format,
                            const std::function<bool(char16_t letter, RZString& out)>& directive) {
    RZString out;
    for (const char16_t* p = format; *p; ++p) {
        if (*p != u'%') {
            out += *p;
            continue;
        }
        char16_t letter = p[1];
        // A lone '%' at the end is dropped; stepping over it would carry p past the terminator.
        if (letter == 0) break;
        ++p;
        if (letter == u'%') {
            out += u'%';
        } else {
            // The result is not looked at: a letter the callback does not know leaves no trace in
            // the output unless the callback adds something itself.
            directive(letter, out);
        }
    }
    return out;
}
