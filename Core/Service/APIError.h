#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "Core/Foundation/Clock.h"
#include "Core/Foundation/JSONValue.h"

namespace penwise {

// The only error of API calls. Services above the client translate it by its
// case, its HTTP status, its error code and the details the service sent.
class APIError {
public:
    enum class Kind { server, invalidResponse, offline, cancelled, signedOut };

    // The service answered outside 200-299 with a readable error envelope.
    struct Server {
        int status = 0;
        std::string code;
        std::string message;               // empty when the service sent none
        JSONValue::Object details;         // empty when the service sent none
        std::optional<double> retryAfter;  // seconds, as read; may be huge, infinite or NaN
        // Retry-after: both absent, or both present and numerically equal (NaN equals nothing).
        bool operator==(const Server&) const = default;
    };
    // The service answered but the answer cannot be used (the status of that answer, or 200
    // for a 2xx answer that does not decode).
    struct InvalidResponse {
        int status = 0;
        bool operator==(const InvalidResponse&) const = default;
    };
    struct Offline {
        bool operator==(const Offline&) const = default;
    };  // not reachable
    struct Cancelled {
        bool operator==(const Cancelled&) const = default;
    };  // caller cancelled
    struct SignedOut {
        bool operator==(const SignedOut&) const = default;
    };  // no session

    static APIError server(int status, std::string code, std::string message = {}, JSONValue::Object details = {},
                           std::optional<double> retryAfter = {});
    static APIError invalidResponse(int status) { return APIError(InvalidResponse{status}); }
    static APIError offline() { return APIError(Offline{}); }
    static APIError cancelled() { return APIError(Cancelled{}); }
    static APIError signedOut() { return APIError(SignedOut{}); }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    // The payload of `server`, or null for every other case.
    const Server* serverError() const { return std::get_if<Server>(&value_); }

    // The status of `server` and `invalidResponse`; none for the other cases.
    std::optional<int> status() const;
    // The code of `server`; none for every other case.
    std::optional<std::string> code() const;
    // The value under `key` in the details of `server`; none when missing or another case.
    std::optional<JSONValue> detail(std::string_view key) const;
    // The retry-after of `server` as a duration that never overflows (huge and infinite
    // values are clamped); none when absent, NaN, or another case.
    std::optional<Duration> retryAfterDuration() const;

    bool operator==(const APIError&) const = default;

    // A short text for diagnostics and test output: the case, status and code; never the
    // message or details.
    std::string description() const;

private:
    using Value = std::variant<Server, InvalidResponse, Offline, Cancelled, SignedOut>;
    explicit APIError(Value value) : value_(std::move(value)) {}
    Value value_;
};

std::ostream& operator<<(std::ostream& out, const APIError& error);

// The error codes of the service, compared as exact case-sensitive texts. The service may send
// others; an unknown code is carried in `APIError::Server` like any other.
namespace APIErrorCode {
inline constexpr std::string_view invalidRequest = "INVALID_REQUEST";
inline constexpr std::string_view invalidOTP = "INVALID_OTP";
inline constexpr std::string_view otpExpired = "OTP_EXPIRED";
inline constexpr std::string_view otpAlreadyUsed = "OTP_ALREADY_USED";
inline constexpr std::string_view otpAttemptsExceeded = "OTP_ATTEMPTS_EXCEEDED";
inline constexpr std::string_view otpResendCooldown = "OTP_RESEND_COOLDOWN";
inline constexpr std::string_view invalidEmail = "INVALID_EMAIL";
inline constexpr std::string_view emailDelivery = "EMAIL_DELIVERY_FAILED";
inline constexpr std::string_view unauthorized = "UNAUTHORIZED";
inline constexpr std::string_view tokenExpired = "TOKEN_EXPIRED";
inline constexpr std::string_view accountDisabled = "ACCOUNT_DISABLED";
inline constexpr std::string_view consentRequired = "CONSENT_REQUIRED";
inline constexpr std::string_view dailyLimit = "DAILY_LIMIT_REACHED";
inline constexpr std::string_view monthlyLimit = "MONTHLY_LIMIT_REACHED";
inline constexpr std::string_view subscriptionExpired = "SUBSCRIPTION_EXPIRED";
inline constexpr std::string_view paymentRequired = "PAYMENT_REQUIRED";
inline constexpr std::string_view rateLimited = "RATE_LIMITED";
inline constexpr std::string_view voiceLimit = "VOICE_LIMIT_REACHED";
inline constexpr std::string_view providerUnavailable = "AI_PROVIDER_UNAVAILABLE";
inline constexpr std::string_view providerTimeout = "AI_TIMEOUT";
inline constexpr std::string_view emptyCompletion = "AI_EMPTY_RESPONSE";
inline constexpr std::string_view notFound = "NOT_FOUND";
inline constexpr std::string_view conflict = "CONFLICT";
inline constexpr std::string_view internalError = "INTERNAL_ERROR";
}  // namespace APIErrorCode

// Reads a failed answer (any status outside 200-299) into an `APIError`: `server` from the
// error envelope {"error": {"code", "message", "details"}}, or `invalidResponse` with the
// status when the body is not an envelope. Never fails. `retryAfterHeader` is the value of the
// answer's "Retry-After" header, when it has one.
APIError apiErrorFromResponse(int status, std::string_view body, std::optional<std::string_view> retryAfterHeader);

// A "Retry-After" value read as the C-locale strtod reads it: the whole text must be consumed
// and must not start with white space ("30", "1.5"); an HTTP date or "" gives none.
std::optional<double> parseRetryAfterHeader(std::string_view value);

}  // namespace penwise
