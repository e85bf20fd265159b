/*
 * Turns a failed service call into a GenerationError and renders such errors as text for
 * diagnostics. The translation starts in fromAPIError, which settles transport failures by kind
 * and hands service refusals to fromServer. There the error code selects a rule from a table, and
 * two of the rules go on to read the error's details for a reset date, a field name or a limit.
 * The accessors read back the one payload an error holds, and description builds on them.
 */
#include "Core/Generation/GenerationError.h"

#include <array>
#include <charconv>
#include <string_view>
#include <utility>

#include "Core/Foundation/Dates.h"
#include "Core/Service/APIError.h"

namespace penwise {
namespace {

// Outcomes that several codes can share: the daily, monthly, payment and subscription codes all
// lead to limit. A new value needs both a row in codeRules and a case in fromServer.
enum class Rule { consent, disabled, deviceLimit, deviceIdentity, deviceRevoked, signedOut, limit, rate, ai, invalid };

// The service's error codes this type knows, compared exactly and case-sensitively.
constexpr std::array<std::pair<std::string_view, Rule>, 16> codeRules = {{
    {APIErrorCode::consentRequired, Rule::consent},
    {APIErrorCode::accountDisabled, Rule::disabled},
    {"PRO_DEVICE_LIMIT_REACHED", Rule::deviceLimit},
    {"PRO_DEVICE_IDENTITY_REQUIRED", Rule::deviceIdentity},
    {"PRO_DEVICE_REVOKED", Rule::deviceRevoked},
    {APIErrorCode::unauthorized, Rule::signedOut},
    {APIErrorCode::tokenExpired, Rule::signedOut},
    {APIErrorCode::dailyLimit, Rule::limit},
    {APIErrorCode::monthlyLimit, Rule::limit},
    {APIErrorCode::paymentRequired, Rule::limit},
    {APIErrorCode::subscriptionExpired, Rule::limit},
    {APIErrorCode::rateLimited, Rule::rate},
    {APIErrorCode::providerTimeout, Rule::ai},
    {APIErrorCode::providerUnavailable, Rule::ai},
    {APIErrorCode::emptyCompletion, Rule::ai},
    {APIErrorCode::invalidRequest, Rule::invalid},
}};

// Points into the error's own map, so the result must not outlive the error. Null means the key is
// absent; a value of an unexpected kind still comes back and is left to the caller to convert.
const JSONValue* detail(const APIError::Server& error, const std::string& key) {
    auto it = error.details.find(key);
    return it == error.details.end() ? nullptr : &it->second;
}

// "resets_at" as an RFC 3339 text; any other kind or an unreadable text gives no date.
std::optional<Date> resetDate(const APIError::Server& error) {
    const auto* value = detail(error, "resets_at");
    if (!value) return std::nullopt;
    auto text = value->stringValue();
    if (!text) return std::nullopt;
    return parseRFC3339Date(*text);
}

// "INVALID_REQUEST": which field broke which limit, from the details.
GenerationError invalidRequest(const APIError::Server& error) {
    std::optional<std::int64_t> limit;
    // A limit that cannot be read as an integer stays empty and is then treated as if it had not
    // been sent.
    if (const auto* value = detail(error, "max_characters")) limit = value->intValue();
    std::optional<std::string> field;
    if (const auto* value = detail(error, "field")) field = value->stringValue();

    if (!field) return GenerationError::server();
    // Tests presence, not size, so a limit of 0 still counts. With field "instruction", a maximum
    // of 500 gives instructionTooLong(500), while no maximum gives instructionMissing.
    if (limit) {
        if (*field == "source_text") return GenerationError::sourceTooLong(*limit);
        if (*field == "instruction") return GenerationError::instructionTooLong(*limit);
        return GenerationError::server();
    }
    if (*field == "instruction") return GenerationError::instructionMissing();
    return GenerationError::server();
}

// Scans the table for an exact match; each case returns, so the first matching row decides. A code
// without a row falls through to server().
GenerationError fromServer(const APIError::Server& error) {
    for (const auto& [code, rule] : codeRules) {
        if (error.code != code) continue;
        switch (rule) {
        case Rule::consent:
            return GenerationError::consentRequired();
        case Rule::disabled:
            return GenerationError::accountDisabled();
        case Rule::deviceLimit:
            return GenerationError::proDeviceLimit();
        case Rule::deviceIdentity:
            return GenerationError::proDeviceIdentity();
        case Rule::deviceRevoked:
            return GenerationError::proDeviceRevoked();
        case Rule::signedOut:
            return GenerationError::signedOut();
        case Rule::limit:
            // A missing or unreadable date only empties the payload; the error remains
            // limitReached.
            return GenerationError::limitReached(resetDate(error));
        case Rule::rate:
            return GenerationError::rateLimited(error.retryAfter);
        case Rule::ai:
            return GenerationError::aiUnavailable();
        case Rule::invalid:
            return invalidRequest(error);
        }
    }
    return GenerationError::server();
}

}  // namespace

GenerationError GenerationError::fromAPIError(const APIError& error) {
    switch (error.kind()) {
    case APIError::Kind::invalidResponse:
        return server();
    case APIError::Kind::offline:
    case APIError::Kind::cancelled:
        return offline();
    case APIError::Kind::signedOut:
        return signedOut();
    case APIError::Kind::server:
        // The dereference relies on serverError() being set for this kind, so it belongs in this
        // case alone.
        return fromServer(*error.serverError());
    }
    return server();
}

std::optional<std::int64_t> GenerationError::limit() const {
    // get_if gives null when another payload is held, so asking an offline error for its limit
    // yields nothing instead of throwing.
    if (const auto* p = std::get_if<Limit>(&payload_)) return p->value;
    return std::nullopt;
}

std::optional<Date> GenerationError::resetsAt() const {
    if (const auto* p = std::get_if<ResetsAt>(&payload_)) return p->value;
    return std::nullopt;
}

std::optional<double> GenerationError::retryAfter() const {
    // The stored value is itself optional: an empty result means either another case or a
    // rateLimited without a known delay.
    if (const auto* p = std::get_if<RetryAfter>(&payload_)) return p->value;
    return std::nullopt;
}

// The payload is a variant, so at most one of the three suffixes is added: sourceTooLong(4000)
// prints as "sourceTooLong(4000)", and a rateLimited without a delay as plain "rateLimited".
std::string GenerationError::description() const {
    std::string out(caseName(kind_));
    if (auto l = limit()) out += "(" + std::to_string(*l) + ")";
    if (auto r = resetsAt()) out += "(" + formatRFC3339Date(*r) + ")";
    if (auto r = retryAfter()) {
        char buffer[32];
        // Writes the shortest text that reads back as the same double, whatever the locale, and no
        // terminator, hence the explicit end. A delay of 2.5 prints as "(2.5)".
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *r);
        out += "(" + std::string(buffer, ec == std::errc{} ? end : buffer) + ")";
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const GenerationError& error) { return out << error.description(); }

std::string_view GenerationError::caseName(Kind kind) {
    using K = GenerationError::Kind;
    switch (kind) {
    case K::sourceTooLong:
        return "sourceTooLong";
    case K::instructionTooLong:
        return "instructionTooLong";
    case K::limitReached:
        return "limitReached";
    case K::rateLimited:
        return "rateLimited";
    case K::signedOut:
        return "signedOut";
    case K::consentRequired:
        return "consentRequired";
    case K::accountDisabled:
        return "accountDisabled";
    case K::proDeviceLimit:
        return "proDeviceLimit";
    case K::proDeviceIdentity:
        return "proDeviceIdentity";
    case K::proDeviceRevoked:
        return "proDeviceRevoked";
    case K::instructionMissing:
        return "instructionMissing";
    case K::aiUnavailable:
        return "aiUnavailable";
    case K::offline:
        return "offline";
    case K::server:
        return "server";
    }
    return "server";
}

}  // namespace penwise
