#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Core/Foundation/Clock.h"
#include "Core/Foundation/Json.h"
#include "Core/Service/SessionStore.h"

// The records that the sign-in and account endpoints answer with. Every record is read by
// the same rules: an absent key and a key holding null give the field's default (or leave an
// optional field absent), a required key must be there with its type, a value of the wrong
// type fails the whole record (and every record holding it), unknown keys are ignored.
// Integers are whole JSON numbers in the signed 64-bit range; dates are RFC 3339 strings.
namespace penwise {

// The signed-in user.
struct UserDTO {
    struct CodingKeys {
        static constexpr std::string_view id = "id";
        static constexpr std::string_view email = "email";
        static constexpr std::string_view locale = "locale";
        static constexpr std::string_view preferredLanguage = "preferred_language";
    };

    std::string id;
    std::optional<std::string> email;
    std::optional<std::string> locale;
    std::optional<std::string> preferredLanguage;

    bool operator==(const UserDTO&) const = default;
    static json::Result<UserDTO> fromJson(const json::Json& j);
};

// A plan of the service.
struct PlanDTO {
    struct CodingKeys {
        static constexpr std::string_view code = "code";
        static constexpr std::string_view name = "name";
        static constexpr std::string_view entitlementKind = "entitlement_kind";
        static constexpr std::string_view dailyMessageLimit = "daily_message_limit";
        static constexpr std::string_view isFree = "is_free";
    };

    std::string code;
    std::map<std::string, std::string> name;  // display names by language code
    std::string entitlementKind = "daily";
    std::int64_t dailyMessageLimit = 0;
    bool isFree = false;

    bool operator==(const PlanDTO&) const = default;
    static json::Result<PlanDTO> fromJson(const json::Json& j);

    // The display name in `language` (taken as given), else in Russian, else in English,
    // else the plan's code. An empty name counts as missing.
    std::string localizedName(std::string_view language) const;
};

// The user's subscription.
struct SubscriptionDTO {
    struct CodingKeys {
        static constexpr std::string_view status = "status";
        static constexpr std::string_view plan = "plan";
        static constexpr std::string_view expiresAt = "expires_at";
        static constexpr std::string_view autoRenews = "auto_renews";
    };

    std::string status;
    PlanDTO plan;
    std::optional<Date> expiresAt;
    std::optional<bool> autoRenews;

    bool operator==(const SubscriptionDTO&) const = default;
    static json::Result<SubscriptionDTO> fromJson(const json::Json& j);
};

// The user's allowance and consumption.
struct UsageDTO {
    struct CodingKeys {
        static constexpr std::string_view dailyLimit = "daily_limit";
        static constexpr std::string_view unlimited = "unlimited";
        static constexpr std::string_view usedToday = "used_today";
        static constexpr std::string_view remainingToday = "remaining_today";
        static constexpr std::string_view credits = "credits";
        static constexpr std::string_view purchasedCredits = "purchased_credits";
        static constexpr std::string_view adminCredits = "admin_credits";
        static constexpr std::string_view welcome = "welcome";
        static constexpr std::string_view pass = "pass";
        static constexpr std::string_view remainingTotal = "remaining_total";
        static constexpr std::string_view resetsAt = "resets_at";
    };

    // The welcome allowance.
    struct Welcome {
        struct CodingKeys {
            static constexpr std::string_view total = "total";
            static constexpr std::string_view remaining = "remaining";
        };
        std::int64_t total = 0;
        std::int64_t remaining = 0;

        bool operator==(const Welcome&) const = default;
        static json::Result<Welcome> fromJson(const json::Json& j);
    };

    // A pass that lasts until a date.
    struct Pass {
        struct CodingKeys {
            static constexpr std::string_view expiresAt = "expires_at";
            static constexpr std::string_view remaining = "remaining";
        };
        std::optional<Date> expiresAt;
        std::int64_t remaining = 0;

        bool operator==(const Pass&) const = default;
        static json::Result<Pass> fromJson(const json::Json& j);
    };

    std::int64_t dailyLimit = 0;
    bool unlimited = false;
    std::int64_t usedToday = 0;
    std::int64_t remainingToday = 0;
    // When the service leaves it out: purchased plus granted credits.
    std::int64_t credits = 0;
    std::optional<Welcome> welcome;
    std::optional<Pass> pass;
    // When the service leaves it out: today's, the pass's, the welcome's and the credits.
    std::int64_t remainingTotal = 0;
    std::optional<Date> resetsAt;

    bool operator==(const UsageDTO&) const = default;
    // A derived sum outside the 64-bit range fails the record.
    static json::Result<UsageDTO> fromJson(const json::Json& j);
};

// The legal document versions the user has accepted.
struct LegalConsentDTO {
    struct CodingKeys {
        static constexpr std::string_view termsVersion = "terms_version";
        static constexpr std::string_view privacyVersion = "privacy_version";
    };

    std::string termsVersion;
    std::string privacyVersion;

    bool operator==(const LegalConsentDTO&) const = default;
    static json::Result<LegalConsentDTO> fromJson(const json::Json& j);
};

// The answer of GET "/api/v1/me".
struct MeResponse {
    struct CodingKeys {
        static constexpr std::string_view user = "user";
        static constexpr std::string_view subscription = "subscription";
        static constexpr std::string_view usage = "usage";
        static constexpr std::string_view legalConsent = "legal_consent";
    };

    UserDTO user;
    std::optional<SubscriptionDTO> subscription;
    std::optional<UsageDTO> usage;
    std::optional<LegalConsentDTO> legalConsent;  // absent when no consent is on record

    bool operator==(const MeResponse&) const = default;
    static json::Result<MeResponse> fromJson(const json::Json& j);
};

// The answer of code verification and of token refresh.
struct SessionPayload {
    struct CodingKeys {
        static constexpr std::string_view accessToken = "access_token";
        static constexpr std::string_view refreshToken = "refresh_token";
        static constexpr std::string_view expiresIn = "expires_in";
        static constexpr std::string_view refreshExpiresAt = "refresh_expires_at";
        static constexpr std::string_view deviceID = "device_id";
        static constexpr std::string_view isNewUser = "is_new_user";
        static constexpr std::string_view user = "user";
        static constexpr std::string_view subscription = "subscription";
        static constexpr std::string_view usage = "usage";
        static constexpr std::string_view legalConsent = "legal_consent";
    };

    std::string accessToken;
    std::string refreshToken;
    std::int64_t expiresIn = 900;  // seconds until the access token expires
    std::optional<Date> refreshExpiresAt;
    std::string deviceID;
    bool isNewUser = false;
    UserDTO user;
    std::optional<SubscriptionDTO> subscription;
    std::optional<UsageDTO> usage;
    std::optional<LegalConsentDTO> legalConsent;

    bool operator==(const SessionPayload&) const = default;
    static json::Result<SessionPayload> fromJson(const json::Json& j);

    // The account answer carried inside this session answer.
    MeResponse me() const { return MeResponse{user, subscription, usage, legalConsent}; }
};

// The answer to a request for a sign-in code.
struct OTPChallenge {
    struct CodingKeys {
        static constexpr std::string_view maskedEmail = "masked_email";
        static constexpr std::string_view expiresIn = "expires_in";
        static constexpr std::string_view resendAfter = "resend_after";
        static constexpr std::string_view codeLength = "code_length";
    };

    std::string maskedEmail;
    std::int64_t expiresIn = 300;   // seconds the code stays valid
    std::int64_t resendAfter = 30;  // seconds before another code may be asked for
    std::int64_t codeLength = 4;

    bool operator==(const OTPChallenge&) const = default;
    static json::Result<OTPChallenge> fromJson(const json::Json& j);
};

// The session to store from a session answer received at `now`. The access token is taken to
// last at least 60 s; the e-mail is the user's, else `fallbackEmail`.
SessionTokens makeSessionTokens(const SessionPayload& payload, Date now,
                                std::optional<std::string> fallbackEmail = std::nullopt);

}  // namespace penwise
