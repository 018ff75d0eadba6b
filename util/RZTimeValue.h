// An exact time value: signed 64-bit count of 100-ns ticks since 1970 (UTC), also used as a
// duration. Reserved ranges of the 64 bits carry special values:
//   minimum                 minus infinity        maximum      plus infinity
//   minimum + 1             no time at all        0xA0..-0xBF.. user special (61-bit user value)
//   minimum + 2 .. 0x9F..   invalid
#pragma once

#include <cstdint>
#include <ctime>

#include "RZException.h"
#include "RZString.h"

namespace ktl::util {

class RZTimeValueError : public RZException {
public:
    explicit RZTimeValueError(const RZString& message) : RZException(message) {}
    RZTimeValueError(const RZTimeValueError&) = default;
    RZTimeValueError& operator=(const RZTimeValueError&) = default;
    ~RZTimeValueError() override;
};

class RZTimeValue {
public:
    static constexpr int64_t kTicksPerMicrosecond = 10;
    static constexpr int64_t kTicksPerMillisecond = 10000;
    static constexpr int64_t kTicksPerSecond = 10000000;
    static constexpr int64_t kTicksPerMinute = 600000000;
    static constexpr int64_t kTicksPerHour = 36000000000;

    static constexpr int64_t kNegInfinity = INT64_MIN;
    static constexpr int64_t kPosInfinity = INT64_MAX;
    static constexpr int64_t kNotATime = INT64_MIN + 1;
    static constexpr int64_t kUserSpecialBase = static_cast<int64_t>(0xA000000000000000ull);
    static constexpr int64_t kBefore1970 = static_cast<int64_t>(0xC000000000000000ull);
    // 2^32 seconds: from here on a time is too late to format.
    static constexpr int64_t kTooLate = 42949672960000000;

    RZTimeValue() : m_ticks(0) {}
    explicit RZTimeValue(int64_t ticks) : m_ticks(ticks) {}
    int64_t ticks() const { return m_ticks; }

    // Counts too large for the tick range give plus infinity.
    static RZTimeValue fromMicroseconds(uint64_t count);
    static RZTimeValue fromMilliseconds(uint64_t count);
    static RZTimeValue fromSeconds(uint64_t count);
    static RZTimeValue userSpecial(int64_t userValue);

    // Saturates at the 64-bit limits.
    int64_t toNanoseconds() const;
    int64_t toSeconds() const { return m_ticks / kTicksPerSecond; }
    int64_t toMinutes() const { return m_ticks / kTicksPerMinute; }
    int64_t toHours() const { return m_ticks / kTicksPerHour; }
    int32_t toDays() const { return static_cast<int32_t>(toHours()) / 24; }

    bool isNegInfinity() const { return m_ticks == kNegInfinity; }
    bool isPosInfinity() const { return m_ticks == kPosInfinity; }
    bool isNotATime() const { return m_ticks == kNotATime; }
    bool isUserSpecial() const { return m_ticks >= kUserSpecialBase && m_ticks < kBefore1970; }
    bool isInvalid() const { return m_ticks > kNotATime && m_ticks < kUserSpecialBase; }

    // Throws RZTimeValueError("not user value") unless isUserSpecial.
    int64_t userValue() const;
    // The low 61 bits sign-extended from bit 60, unchecked.
    int64_t rawUserValue() const;

    // Calendar fields of the whole seconds; RZTimeValueError when the C library refuses.
    struct tm toLocalTm() const;
    struct tm toUtcTm() const;
    static RZTimeValue fromLocalTm(const struct tm& fields);
    static RZTimeValue fromUtcTm(const struct tm& fields);

    // Special values by name, "<1970", ">2038", else strftime in the C locale (default "%c").
    RZString toString(const char16_t* format = nullptr, bool utc = false) const;
    // Default "%Dd:%Hh:%Mm:%Ss"; also %m %u %n (milli-, micro-, nanoseconds within the next unit),
    // %U %N (micro-, nanoseconds within the second), %%. Negative durations give negative parts.
    RZString formatDuration(const char16_t* format = nullptr) const;

    RZTimeValue& operator+=(const RZTimeValue& o) {
        m_ticks += o.m_ticks;
        return *this;
    }
    RZTimeValue operator-(const RZTimeValue& o) const { return RZTimeValue(m_ticks - o.m_ticks); }
    RZTimeValue operator+(const RZTimeValue& o) const { return RZTimeValue(m_ticks + o.m_ticks); }
    bool operator<(const RZTimeValue& o) const { return m_ticks < o.m_ticks; }
    bool operator>=(const RZTimeValue& o) const { return m_ticks >= o.m_ticks; }
    bool operator==(const RZTimeValue& o) const { return m_ticks == o.m_ticks; }

private:
    static RZTimeValue scaled(uint64_t count, int64_t factor);
    static RZTimeValue fromConverted(time_t seconds, const char16_t* message);

    int64_t m_ticks;
};

// Adds b into a and gives the sum.
inline RZTimeValue addInto(RZTimeValue& a, const RZTimeValue& b) { return a += b; }

}  // namespace ktl::util
