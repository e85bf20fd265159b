#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "Core/Foundation/Clock.h"

namespace penwise {

class APIError;

// The one error of reply and compose requests. Every failure (options outside the limits, no
// network, an ended sign-in, a refusal by the service) reaches the caller as one of these cases.
class GenerationError {
public:
    enum class Kind {
        sourceTooLong,       // the message to answer is longer than the service accepts
        instructionTooLong,  // the instruction is longer than the service accepts
        limitReached,        // a usage limit or the plan stops the request
        rateLimited,         // too many requests
        signedOut,           // the sign-in is no longer valid
        consentRequired,     // the current legal consents are not accepted
        accountDisabled,
        proDeviceLimit,     // the plan's device limit is reached
        proDeviceIdentity,  // the plan needs this device to identify itself
        proDeviceRevoked,   // this device was removed from the plan
        instructionMissing,
        aiUnavailable,  // the provider timed out, is unavailable or returned nothing
        offline,        // the service could not be reached, or the call was cancelled
        server,         // anything else: unexpected or undecodable answer, unknown code, bad options
    };

    static GenerationError sourceTooLong(std::int64_t limit) { return {Kind::sourceTooLong, Limit{limit}}; }
    static GenerationError instructionTooLong(std::int64_t limit) { return {Kind::instructionTooLong, Limit{limit}}; }
    static GenerationError limitReached(std::optional<Date> resetsAt = {}) {
        return {Kind::limitReached, ResetsAt{resetsAt}};
    }
    static GenerationError rateLimited(std::optional<double> retryAfter = {}) {
        return {Kind::rateLimited, RetryAfter{retryAfter}};
    }
    static GenerationError signedOut() { return {Kind::signedOut, None{}}; }
    static GenerationError consentRequired() { return {Kind::consentRequired, None{}}; }
    static GenerationError accountDisabled() { return {Kind::accountDisabled, None{}}; }
    static GenerationError proDeviceLimit() { return {Kind::proDeviceLimit, None{}}; }
    static GenerationError proDeviceIdentity() { return {Kind::proDeviceIdentity, None{}}; }
    static GenerationError proDeviceRevoked() { return {Kind::proDeviceRevoked, None{}}; }
    static GenerationError instructionMissing() { return {Kind::instructionMissing, None{}}; }
    static GenerationError aiUnavailable() { return {Kind::aiUnavailable, None{}}; }
    static GenerationError offline() { return {Kind::offline, None{}}; }
    static GenerationError server() { return {Kind::server, None{}}; }

    // The fixed translation of a failed service call: by its case, then by the service's error
    // code alone (the status and message are not consulted), then by the details.
    static GenerationError fromAPIError(const APIError& error);

    Kind kind() const { return kind_; }
    // The service's maximum of `sourceTooLong` and `instructionTooLong`; none for other cases.
    std::optional<std::int64_t> limit() const;
    // When the allowance of `limitReached` renews, when the service said so.
    std::optional<Date> resetsAt() const;
    // The wait in seconds that `rateLimited` asks for, when the service said so.
    std::optional<double> retryAfter() const;

    // Same case and equal payloads (a retry delay that is NaN equals nothing).
    bool operator==(const GenerationError&) const = default;

    // The case and its payload, for diagnostics and test output.
    std::string description() const;
    // The case's name as written in the code ("sourceTooLong").
    static std::string_view caseName(Kind kind);

private:
    struct None {
        bool operator==(const None&) const = default;
    };
    struct Limit {
        std::int64_t value;
        bool operator==(const Limit&) const = default;
    };
    struct ResetsAt {
        std::optional<Date> value;
        bool operator==(const ResetsAt&) const = default;
    };
    struct RetryAfter {
        std::optional<double> value;
        bool operator==(const RetryAfter&) const = default;
    };
    using Payload = std::variant<None, Limit, ResetsAt, RetryAfter>;

    GenerationError(Kind kind, Payload payload) : kind_(kind), payload_(payload) {}

    Kind kind_;
    Payload payload_;
};

std::ostream& operator<<(std::ostream& out, const GenerationError& error);

}  // namespace penwise
