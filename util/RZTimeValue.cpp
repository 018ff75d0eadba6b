#include "RZTimeValue.h"

#include "RZTime.h"

namespace ktl::util {

RZTimeValueError::~RZTimeValueError() = default;

RZTimeValue RZTimeValue::scaled(uint64_t count, int64_t factor) {
    // A count past the plain range would wrap into the special values.
    if (count > static_cast<uint64_t>((kPosInfinity - 1) / factor)) return RZTimeValue(kPosInfinity);
    return RZTimeValue(static_cast<int64_t>(count) * factor);
}

RZTimeValue RZTimeValue::fromMicroseconds(uint64_t count) { return scaled(count, kTicksPerMicrosecond); }
RZTimeValue RZTimeValue::fromMilliseconds(uint64_t count) { return scaled(count, kTicksPerMillisecond); }
RZTimeValue RZTimeValue::fromSeconds(uint64_t count) { return scaled(count, kTicksPerSecond); }

RZTimeValue RZTimeValue::userSpecial(int64_t userValue) {
    uint64_t low = static_cast<uint64_t>(userValue) & ((1ull << 61) - 1);
    return RZTimeValue(static_cast<int64_t>(static_cast<uint64_t>(kUserSpecialBase) + low));
}

int64_t RZTimeValue::toNanoseconds() const {
    if (m_ticks > INT64_MAX / 100) return INT64_MAX;
    if (m_ticks < INT64_MIN / 100) return INT64_MIN;
    return m_ticks * 100;
}

int64_t RZTimeValue::rawUserValue() const {
    uint64_t low = static_cast<uint64_t>(m_ticks) & ((1ull << 61) - 1);
    if (low & (1ull << 60)) low |= ~((1ull << 61) - 1);
    return static_cast<int64_t>(low);
}

int64_t RZTimeValue::userValue() const {
    if (!isUserSpecial()) throw RZTimeValueError(RZString(u"not user value"));
    return rawUserValue();
}

struct tm RZTimeValue::toLocalTm() const {
    time_t seconds = static_cast<time_t>(toSeconds());
    struct tm fields;
    if (!::localtime_r(&seconds, &fields)) throw RZTimeValueError(RZString(u"failed to convert to localtime"));
    return fields;
}

struct tm RZTimeValue::toUtcTm() const {
    time_t seconds = static_cast<time_t>(toSeconds());
    struct tm fields;
    if (!::gmtime_r(&seconds, &fields)) throw RZTimeValueError(RZString(u"failed to convert to gmtime"));
    return fields;
}

RZTimeValue RZTimeValue::fromConverted(time_t seconds, const char16_t* message) {
    // -1 is the C library's refusal; a result beyond the plain tick range would land in the
    // special values.
    if (seconds == static_cast<time_t>(-1) || seconds > (kPosInfinity - 1) / kTicksPerSecond ||
        seconds < kBefore1970 / kTicksPerSecond)
        throw RZTimeValueError(RZString(message));
    return RZTimeValue(static_cast<int64_t>(seconds) * kTicksPerSecond);
}

RZTimeValue RZTimeValue::fromLocalTm(const struct tm& fields) {
    struct tm copy = fields;
    return fromConverted(::mktime(&copy), u"failed to convert from localtime");
}

RZTimeValue RZTimeValue::fromUtcTm(const struct tm& fields) {
    struct tm copy = fields;
    return fromConverted(::timegm(&copy), u"failed to convert from gmtime");
}

RZString RZTimeValue::toString(const char16_t* format, bool utc) const {
    if (isNegInfinity()) return RZString(u"-infinity");
    if (isPosInfinity()) return RZString(u"+infinity");
    if (isNotATime()) return RZString(u"notATime");
    if (isInvalid()) return RZString(u"invalid");
    if (isUserSpecial()) {
        RZString text(u"userSpecial(");
        text += RZString::fromInt64(rawUserValue());
        text += u")";
        return text;
    }
    if (m_ticks < 0) return RZString(u"<1970");
    if (m_ticks >= kTooLate) return RZString(u">2038");
    struct tm fields = utc ? toUtcTm() : toLocalTm();
    return rzFormatTimeFields(fields, format);
}

RZString RZTimeValue::formatDuration(const char16_t* format) const {
    const int64_t n = m_ticks;
    return rzFormatDirectives(format ? format : u"%Dd:%Hh:%Mm:%Ss", [n, this](char16_t letter, RZString& out) {
        int64_t value;
        const char16_t* form = u"%lld";
        switch (letter) {
            case u'D': value = toDays(); break;
            case u'H': value = (n / kTicksPerHour) % 24; form = u"%02lld"; break;
            case u'M': value = (n / kTicksPerMinute) % 60; form = u"%02lld"; break;
            case u'S': value = (n / kTicksPerSecond) % 60; form = u"%02lld"; break;
            case u'm': value = (n / kTicksPerMillisecond) % 1000; form = u"%03lld"; break;
            case u'u': value = (n / kTicksPerMicrosecond) % 1000; form = u"%03lld"; break;
            case u'n': value = (n % kTicksPerMicrosecond) * 100; form = u"%03lld"; break;
            case u'U': value = (n % kTicksPerSecond) / kTicksPerMicrosecond; form = u"%06lld"; break;
            case u'N': value = (n % kTicksPerSecond) * 100; form = u"%09lld"; break;
            default: return false;
        }
        out += RZString::fromFormat(form, static_cast<long long>(value));
        return true;
    });
}

}  // namespace ktl::util
