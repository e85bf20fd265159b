#pragma once

#include <chrono>
#include <cmath>
#include <limits>

namespace penwise {

// A point in wall-clock time, as the service and the stored session speak of it. Microseconds
// cover every year an RFC 3339 text can name (nanoseconds would end in 2262).
using Duration = std::chrono::microseconds;
using Date = std::chrono::sys_time<Duration>;

class Clock {
public:
    virtual ~Clock() = default;
    virtual Date now() const = 0;
};

class SystemClock final : public Clock {
public:
    Date now() const override { return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now()); }
};

// Seconds given by a peer (a double that may be huge, infinite or NaN) as a duration that
// never overflows: NaN is zero, anything beyond the representable range is clamped to it.
inline Duration clampedSeconds(double seconds) {
    using D = Duration;
    if (std::isnan(seconds)) return D::zero();
    constexpr double ticksPerSecond = double(D::period::den) / double(D::period::num);
    // Stay well inside the range so that adding the result to a present-day date is safe too.
    const double limit = double(std::numeric_limits<D::rep>::max()) / 4.0 / ticksPerSecond;
    if (seconds >= limit) return D(std::numeric_limits<D::rep>::max() / 4);
    if (seconds <= -limit) return D(std::numeric_limits<D::rep>::min() / 4);
    return D(static_cast<D::rep>(seconds * ticksPerSecond));
}

// date + seconds, saturating instead of overflowing.
inline Date addSeconds(Date date, double seconds) {
    using D = Duration;
    const D delta = clampedSeconds(seconds);
    const auto rep = date.time_since_epoch().count();
    D::rep sum;
    if (__builtin_add_overflow(rep, delta.count(), &sum))
        sum = delta.count() > 0 ? std::numeric_limits<D::rep>::max() : std::numeric_limits<D::rep>::min();
    return Date(D(sum));
}

// The distance from a to b in seconds (b - a), as a double.
inline double secondsBetween(Date a, Date b) {
    return std::chrono::duration<double>(b.time_since_epoch()).count() -
           std::chrono::duration<double>(a.time_since_epoch()).count();
}

}  // namespace penwise
