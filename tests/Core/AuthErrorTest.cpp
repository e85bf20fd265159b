/*
 * Checks how a retry delay in seconds becomes a whole cooldown, and that errors compare by case
 * and seconds.
 */
#include <gtest/gtest.h>

#include <limits>

#include "AuthError.h"

using namespace penwise;

// Fractions round towards positive infinity: 12.2 gives 13 and -3.5 gives -3. A missing or NaN
// delay gives 30. 2^63 is one above the int64 maximum, so it must be clamped before conversion.
// The last literal already becomes 9007199254740992 as a double.
TEST(AuthError, CooldownRoundsUpAndClamps) {
    using Limits = std::numeric_limits<std::int64_t>;
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::optional<double> retryAfter;
        std::int64_t seconds;
    } cases[] = {
        {std::nullopt, 30},
        {std::numeric_limits<double>::quiet_NaN(), 30},
        {12.2, 13},
        {12.0, 12},
        {0.0, 0},
        {0.0001, 1},
        {-0.5, 0},
        {-3.5, -3},
        {1e300, Limits::max()},
        {0x1p63, Limits::max()},
        {inf, Limits::max()},
        {-1e300, Limits::min()},
        {-0x1p63, Limits::min()},
        {-inf, Limits::min()},
        {9007199254740993.0, 9007199254740992},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cooldownSeconds(c.retryAfter), c.seconds) << (c.retryAfter ? *c.retryAfter : -1);
    }
}

TEST(AuthError, EqualityComparesCaseAndSeconds) {
    EXPECT_EQ(AuthError::cooldown(13), AuthError::cooldown(13));
    EXPECT_NE(AuthError::cooldown(13), AuthError::cooldown(30));
    EXPECT_NE(AuthError::of(AuthError::Case::invalidCode), AuthError::of(AuthError::Case::codeExpired));
    EXPECT_EQ(AuthError::of(AuthError::Case::server).seconds(), 0);
}
