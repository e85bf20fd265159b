/*
 * Turns a failed service call into the one reason the interface shows. Being offline is judged
 * first, then the server's code is looked up, and only a resend cool-down also takes a number,
 * worked out from the server's retry-after.
 */
#include "Core/Account/AuthError.h"

#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "Core/Service/APIError.h"

namespace penwise {

std::int64_t cooldownSeconds(std::optional<double> retryAfter) {
    using Limits = std::numeric_limits<std::int64_t>;
    if (!retryAfter || std::isnan(*retryAfter)) return 30;
    // Rounding up keeps the wait from ending early: 12.2 gives 13, while -0.5 gives 0.
    const double up = std::ceil(*retryAfter);
    // Both bounds are powers of two, so the comparisons are exact.
    if (up >= 0x1p63) return Limits::max();
    if (up < -0x1p63) return Limits::min();
    // In range by now; the cast would be undefined for a larger value or an infinity.
    return static_cast<std::int64_t>(up);
}

AuthError authError(const APIError& error) {
    using C = AuthError::Case;
    if (error.kind() == APIError::Kind::offline) return AuthError::of(C::offline);
    const APIError::Server* server = error.serverError();
    if (!server) return AuthError::of(C::server);
    const std::string& code = server->code;
    static const std::pair<std::string_view, C> table[] = {
        {APIErrorCode::invalidEmail, C::invalidEmail},
        {APIErrorCode::invalidOTP, C::invalidCode},
        {APIErrorCode::otpExpired, C::codeExpired},
        {APIErrorCode::otpAlreadyUsed, C::codeAlreadyUsed},
        {APIErrorCode::otpAttemptsExceeded, C::tooManyAttempts},
        {APIErrorCode::rateLimited, C::rateLimited},
        {APIErrorCode::emailDelivery, C::emailDelivery},
        {APIErrorCode::accountDisabled, C::accountDisabled},
    };
    // Kept out of the table because this case carries seconds too.
    if (code == APIErrorCode::otpResendCooldown) return AuthError::cooldown(cooldownSeconds(server->retryAfter));
    for (const auto& [text, kind] : table)
        if (code == text) return AuthError::of(kind);
    return AuthError::of(C::server);
}

}  // namespace penwise
