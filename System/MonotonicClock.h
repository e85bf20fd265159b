#pragma once

#include <chrono>

namespace penwise {

// A clock that only moves forward, for measuring ages; tests drive it in virtual time.
class MonotonicClock {
public:
    using TimePoint = std::chrono::nanoseconds;  // since an arbitrary, fixed start
    virtual ~MonotonicClock() = default;
    virtual TimePoint now() const = 0;
};

class SteadyMonotonicClock final : public MonotonicClock {
public:
    TimePoint now() const override {
        return std::chrono::duration_cast<TimePoint>(std::chrono::steady_clock::now().time_since_epoch());
    }
};

}  // namespace penwise
