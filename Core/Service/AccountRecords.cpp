/*
 * Decodes the JSON answers of the account endpoints into records and turns a session answer into
 * the tokens to store. Each fromJson reads its keys through an ObjectReader, which collects
 * failures, and the larger records decode the smaller ones through the same reader calls. UsageDTO
 * also works out totals the service left out, so it checks for errors between its reads instead of
 * only at the end. makeSessionTokens runs after decoding and does no checks of its own on the
 * strings.
 */
#include "Core/Service/AccountRecords.h"

#include <algorithm>

namespace penwise {
namespace {

using json::DecodeError;
using json::ObjectReader;

// a + b, or nothing when the sum leaves the 64-bit range.
std::optional<std::int64_t> checkedAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // The builtin returns true when the exact sum does not fit, so the signed overflow, undefined
    // with a plain +, never happens.
    if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
    return sum;
}

DecodeError overflow(std::string_view key) {
    return DecodeError{std::string(key) + ": the worked-out value is out of range"};
}

}  // namespace

json::Result<UserDTO> UserDTO::fromJson(const json::Json& j) {
    using K = CodingKeys;
    ObjectReader r(j);
    // The values are matched to members by position and read from left to right. Swapping two
    // neighbours of the same type, such as email and locale, would still compile and fill the
    // wrong fields.
    UserDTO user{
        r.required<std::string>(K::id),
        r.optional<std::string>(K::email),
        r.optional<std::string>(K::locale),
        r.optional<std::string>(K::preferredLanguage),
    };
    return r.finish(std::move(user));
}

json::Result<PlanDTO> PlanDTO::fromJson(const json::Json& j) {
    using K = CodingKeys;
    ObjectReader r(j);
    // Only the code is required. The defaults given here, not the member initializers in the
    // struct, decide what an absent key yields, so the two must be changed together.
    PlanDTO plan{
        r.required<std::string>(K::code),
        r.get<std::map<std::string, std::string>>(K::name, {}),
        r.get<std::string>(K::entitlementKind, "daily"),
        r.get<std::int64_t>(K::dailyMessageLimit, 0),
        r.get<bool>(K::isFree, false),
    };
    return r.finish(std::move(plan));
}

std::string PlanDTO::localizedName(std::string_view language) const {
    // With {"ru": "", "en": "Pro"} and language "de", the first key is missing, the second is
    // empty and the result is "Pro". Asking for "ru" merely tries that key twice.
    for (std::string_view key : {language, std::string_view("ru"), std::string_view("en")}) {
        auto it = name.find(std::string(key));
        if (it != name.end() && !it->second.empty()) return it->second;
    }
    return code;
}

json::Result<SubscriptionDTO> SubscriptionDTO::fromJson(const json::Json& j) {
    using K = CodingKeys;
    ObjectReader r(j);
    SubscriptionDTO subscription{
        r.required<std::string>(K::status),
        r.required<PlanDTO>(K::plan),
        r.optional<Date>(K::expiresAt),
        r.optional<bool>(K::autoRenews),
    };
    return r.finish(std::move(subscription));
}

json::Result<UsageDTO::Welcome> UsageDTO::Welcome::fromJson(const json::Json& j) {
    ObjectReader r(j);
    Welcome welcome{r.required<std::int64_t>(CodingKeys::total), r.required<std::int64_t>(CodingKeys::remaining)};
    return r.finish(welcome);
}

json::Result<UsageDTO::Pass> UsageDTO::Pass::fromJson(const json::Json& j) {
    ObjectReader r(j);
    // The expiry may be absent, but the remaining count may not, since it goes into the derived
    // total.
    Pass pass{r.optional<Date>(CodingKeys::expiresAt), r.required<std::int64_t>(CodingKeys::remaining)};
    return r.finish(pass);
}

// The keys are read in a fixed order, so that the first failure reported does not depend on
// the answer's key order and the derived values are known when they are needed.
json::Result<UsageDTO> UsageDTO::fromJson(const json::Json& j) {
    using K = CodingKeys;
    ObjectReader r(j);
    UsageDTO usage;
    usage.dailyLimit = r.get<std::int64_t>(K::dailyLimit, 0);
    usage.unlimited = r.get<bool>(K::unlimited, false);
    usage.usedToday = r.get<std::int64_t>(K::usedToday, 0);
    usage.remainingToday = r.get<std::int64_t>(K::remainingToday, 0);
    const auto purchased = r.get<std::int64_t>(K::purchasedCredits, 0);
    const auto granted = r.get<std::int64_t>(K::adminCredits, 0);
    const auto credits = r.optional<std::int64_t>(K::credits);
    // Stops before the sums, so that defaults standing in for values that failed to read are not
    // added up and the read failure is what gets reported.
    if (r.error()) return std::unexpected(*r.error());
    // A sent value is taken even if it differs from the parts. Without it, 20 purchased and 5
    // granted credits give 25.
    if (credits) {
        usage.credits = *credits;
    } else if (auto sum = checkedAdd(purchased, granted)) {
        usage.credits = *sum;
    } else {
        return std::unexpected(overflow(K::credits));
    }

    usage.welcome = r.optional<Welcome>(K::welcome);
    usage.pass = r.optional<Pass>(K::pass);
    usage.resetsAt = r.optional<Date>(K::resetsAt);
    const auto remainingTotal = r.optional<std::int64_t>(K::remainingTotal);
    if (r.error()) return std::unexpected(*r.error());

    if (remainingTotal) {
        usage.remainingTotal = *remainingTotal;
    } else {
        // Starts from today's remainder and adds the pass, the welcome allowance and the credits:
        // 3 + 10 + 2 + 25 gives 40. An absent pass or welcome counts as 0, and the unlimited flag
        // plays no part.
        std::optional<std::int64_t> total = usage.remainingToday;
        for (std::int64_t part :
             {usage.pass ? usage.pass->remaining : 0, usage.welcome ? usage.welcome->remaining : 0, usage.credits}) {
            // Once a step overflows, total stays empty and the later parts are skipped, so a
            // negative part further on cannot bring the sum back into range.
            if (total) total = checkedAdd(*total, part);
        }
        if (!total) return std::unexpected(overflow(K::remainingTotal));
        usage.remainingTotal = *total;
    }
    // No finish call is needed, as nothing has been read since the last error check.
    return usage;
}

json::Result<LegalConsentDTO> LegalConsentDTO::fromJson(const json::Json& j) {
    ObjectReader r(j);
    LegalConsentDTO consent{r.required<std::string>(CodingKeys::termsVersion),
                            r.required<std::string>(CodingKeys::privacyVersion)};
    return r.finish(std::move(consent));
}

json::Result<MeResponse> MeResponse::fromJson(const json::Json& j) {
    using K = CodingKeys;
    ObjectReader r(j);
    // The user is required, while the other three may be absent; an absent usage stays empty and
    // is not a record of zeros.
    MeResponse me{
        r.required<UserDTO>(K::user),
        r.optional<SubscriptionDTO>(K::subscription),
        r.optional<UsageDTO>(K::usage),
        r.optional<LegalConsentDTO>(K::legalConsent),
    };
    return r.finish(std::move(me));
}

json::Result<SessionPayload> SessionPayload::fromJson(const json::Json& j) {
    using K = CodingKeys;
    ObjectReader r(j);
    // Both tokens and the user are required, so an answer without any of them yields no session.
    // An absent lifetime is read as 900 seconds.
    SessionPayload payload{
        r.required<std::string>(K::accessToken),
        r.required<std::string>(K::refreshToken),
        r.get<std::int64_t>(K::expiresIn, 900),
        r.optional<Date>(K::refreshExpiresAt),
        r.get<std::string>(K::deviceID, ""),
        r.get<bool>(K::isNewUser, false),
        r.required<UserDTO>(K::user),
        r.optional<SubscriptionDTO>(K::subscription),
        r.optional<UsageDTO>(K::usage),
        r.optional<LegalConsentDTO>(K::legalConsent),
    };
    return r.finish(std::move(payload));
}

json::Result<OTPChallenge> OTPChallenge::fromJson(const json::Json& j) {
    using K = CodingKeys;
    ObjectReader r(j);
    // Every key has a default, so an empty object is a valid challenge: 300 seconds to live, 30
    // before a resend and a code of 4.
    OTPChallenge challenge{
        r.get<std::string>(K::maskedEmail, ""),
        r.get<std::int64_t>(K::expiresIn, 300),
        r.get<std::int64_t>(K::resendAfter, 30),
        r.get<std::int64_t>(K::codeLength, 4),
    };
    return r.finish(std::move(challenge));
}

SessionTokens makeSessionTokens(const SessionPayload& payload, Date now, std::optional<std::string> fallbackEmail) {
    // The floor keeps a zero, negative or tiny lifetime from storing a token that has already
    // expired: 0 becomes 60, while 900 stays 900.
    const std::int64_t lifetime = std::max<std::int64_t>(payload.expiresIn, 60);
    // The fallback is used only when the answer has no e-mail at all; an empty text still counts
    // as present. The initializers follow the member order of SessionTokens.
    return SessionTokens{
        payload.accessToken,
        payload.refreshToken,
        addSeconds(now, static_cast<double>(lifetime)),
        payload.refreshExpiresAt,
        payload.deviceID,
        payload.user.id,
        payload.user.email ? payload.user.email : std::move(fallbackEmail),
    };
}

}  // namespace penwise
