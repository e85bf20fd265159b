#pragma once
// Monotonic time without real time passing: the clock double of the System and App tests.

#include <chrono>

#include "System/MonotonicClock.h"
#include "tests/support/ManualExecutor.h"

namespace penwise::testing {

// Monotonic time in the test's hands: when given a ManualExecutor, it follows the executor's
// virtual time; advance() moves it further on its own. It starts at an arbitrary point, as a
// real one does. Read it on the test's thread.
class VirtualMonotonicClock final : public MonotonicClock {
public:
    VirtualMonotonicClock() = default;
    explicit VirtualMonotonicClock(const ManualExecutor& executor) : executor_(&executor) {}

    TimePoint now() const override {
        TimePoint t = start_ + moved_;
        if (executor_) t += std::chrono::duration_cast<TimePoint>(executor_->now() - ManualExecutor::defaultStart());
        return t;
    }
    void advance(TimePoint by) { moved_ += by; }

private:
    const ManualExecutor* executor_ = nullptr;
    TimePoint start_ = std::chrono::hours(1);
    TimePoint moved_{};
};

}  // namespace penwise::testing
