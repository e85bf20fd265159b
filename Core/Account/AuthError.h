#pragma once

#include <cstdint>
#include <optional>

namespace penwise {

// Why a sign-in step failed. Kept by the sign-in state for the interface to show; never thrown.
class AuthError {
public:
    enum class Case {
        cooldown,  // wait `seconds()` before asking for another code
        invalidEmail,
        invalidCode,
        codeExpired,
        codeAlreadyUsed,
        tooManyAttempts,
        rateLimited,
        emailDelivery,
        accountDisabled,
        offline,
        server,
    };

    static AuthError cooldown(std::int64_t seconds) { return AuthError(Case::cooldown, seconds); }
    static constexpr AuthError of(Case c) { return AuthError(c, 0); }

    Case kind() const { return case_; }
    // The seconds to wait; 0 for every case but `cooldown`.
    std::int64_t seconds() const { return seconds_; }

    bool operator==(const AuthError&) const = default;

private:
    constexpr AuthError(Case c, std::int64_t seconds) : case_(c), seconds_(seconds) {}
    Case case_;
    std::int64_t seconds_;
};

// The cool-down to show for a retry-after of any size: rounded up to whole seconds and
// clamped to the 64-bit range; none (or not a number) gives the default of 30 seconds.
std::int64_t cooldownSeconds(std::optional<double> retryAfter);

class APIError;

// How a failed call to the service shows to the user: by the service's error code alone (the
// status is not consulted); being offline is `offline`; anything else is `server`.
AuthError authError(const APIError& error);

}  // namespace penwise
