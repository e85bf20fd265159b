/*
 * Turns failures of the service into the errors that the sign-in shows, checked with tables and
 * without a server. One table covers the rounding of a retry delay to whole seconds, the other the
 * mapping of each kind of APIError, where the resend cooldown goes through that same rounding.
 * Equality is checked as well, because both the mapping table and the session tests compare errors
 * by value.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Core/Account/AuthError.h"
#include "Core/Service/APIError.h"

using namespace penwise;

// A missing or NaN delay becomes 30 s. Other delays round up, so 12.2 gives 13 and -3.5 gives -3,
// and then clamp to the 64-bit range.
TEST(AuthError, CooldownRoundsUpAndClamps) {
    using Limits = std::numeric_limits<std::int64_t>;
    constexpr double inf = std::numeric_limits<double>::infinity();
    // 0x1p63 is one more than the largest 64-bit integer, so converting it without a clamp would
    // be undefined; -0x1p63 is exactly the smallest. 9007199254740993 is 2^53 + 1, which a double
    // cannot hold: the literal itself already becomes 9007199254740992.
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
        // A failure message shows -1 for a missing delay.
        EXPECT_EQ(cooldownSeconds(c.retryAfter), c.seconds) << (c.retryAfter ? *c.retryAfter : -1);
    }
}

TEST(AuthError, EqualityComparesCaseAndSeconds) {
    EXPECT_EQ(AuthError::cooldown(13), AuthError::cooldown(13));
    EXPECT_NE(AuthError::cooldown(13), AuthError::cooldown(30));
    EXPECT_NE(AuthError::of(AuthError::Case::invalidCode), AuthError::of(AuthError::Case::codeExpired));
    // Errors that carry no wait report 0 seconds.
    EXPECT_EQ(AuthError::of(AuthError::Case::server).seconds(), 0);
}

// Only the resend cooldown keeps its delay: RATE_LIMITED loses its 5 seconds. Unknown codes,
// unusable answers, cancellation and a missing session all end as the general server error.
TEST(AuthError, MapsEveryServiceFailure) {
    using C = AuthError::Case;
    const auto of = AuthError::of;
    struct Case {
        APIError error;
        AuthError expected;
    } cases[] = {
        {APIError::server(400, "INVALID_EMAIL"), of(C::invalidEmail)},
        {APIError::server(400, "INVALID_OTP"), of(C::invalidCode)},
        {APIError::server(400, "OTP_EXPIRED"), of(C::codeExpired)},
        {APIError::server(409, "OTP_ALREADY_USED"), of(C::codeAlreadyUsed)},
        {APIError::server(429, "OTP_ATTEMPTS_EXCEEDED"), of(C::tooManyAttempts)},
        {APIError::server(429, "OTP_RESEND_COOLDOWN", "", {}, 12.2), AuthError::cooldown(13)},
        {APIError::server(429, "OTP_RESEND_COOLDOWN"), AuthError::cooldown(30)},
        {APIError::server(429, "OTP_RESEND_COOLDOWN", "", {}, 0.0), AuthError::cooldown(0)},
        {APIError::server(429, "OTP_RESEND_COOLDOWN", "", {}, std::numeric_limits<double>::infinity()),
         AuthError::cooldown(std::numeric_limits<std::int64_t>::max())},
        {APIError::server(429, "OTP_RESEND_COOLDOWN", "", {}, std::numeric_limits<double>::quiet_NaN()),
         AuthError::cooldown(30)},
        {APIError::server(429, "RATE_LIMITED", "", {}, 5.0), of(C::rateLimited)},
        {APIError::server(502, "EMAIL_DELIVERY_FAILED"), of(C::emailDelivery)},
        {APIError::server(403, "ACCOUNT_DISABLED"), of(C::accountDisabled)},
        // The code decides, not the status; codes are compared exactly.
        {APIError::server(200, "INVALID_OTP"), of(C::invalidCode)},
        {APIError::server(400, "invalid_otp"), of(C::server)},
        {APIError::server(400, "INVALID_OTP "), of(C::server)},
        {APIError::server(401, "UNAUTHORIZED"), of(C::server)},
        {APIError::server(500, ""), of(C::server)},
        {APIError::offline(), of(C::offline)},
        {APIError::invalidResponse(500), of(C::server)},
        {APIError::invalidResponse(200), of(C::server)},
        {APIError::cancelled(), of(C::server)},
        {APIError::signedOut(), of(C::server)},
    };
    for (const auto& c : cases) EXPECT_EQ(authError(c.error), c.expected) << c.error;
}
