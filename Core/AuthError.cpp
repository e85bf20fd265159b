#include "AuthError.h"

#include <cmath>
#include <limits>

namespace penwise {

std::int64_t cooldownSeconds(std::optional<double> retryAfter) {
    using Limits = std::numeric_limits<std::int64_t>;
    if (!retryAfter || std::isnan(*retryAfter)) return 30;
    const double up = std::ceil(*retryAfter);
    // Both bounds are powers of two, so the comparisons are exact.
    if (up >= 0x1p63) return Limits::max();
    if (up < -0x1p63) return Limits::min();
    return static_cast<std::int64_t>(up);
}

}  // namespace penwise
