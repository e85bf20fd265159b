#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Core/Foundation/Dates.h"
#include "Core/Generation/GenerationError.h"
#include "Core/Service/APIError.h"

using namespace penwise;

namespace {

Date date(const char* text) { return parseRFC3339Date(text).value(); }

GenerationError map(std::string code, JSONValue::Object details = {}, int status = 400,
                    std::optional<double> retryAfter = {}) {
    return GenerationError::fromAPIError(
        APIError::server(status, std::move(code), "msg", std::move(details), retryAfter));
}

}  // namespace

TEST(GenerationError, ClientSideFailuresMapByCase) {
    EXPECT_EQ(GenerationError::fromAPIError(APIError::offline()), GenerationError::offline());
    EXPECT_EQ(GenerationError::fromAPIError(APIError::cancelled()), GenerationError::offline());
    EXPECT_EQ(GenerationError::fromAPIError(APIError::signedOut()), GenerationError::signedOut());
    for (int status : {0, 200, 201, 400, 401, 429, 500, 503})
        EXPECT_EQ(GenerationError::fromAPIError(APIError::invalidResponse(status)), GenerationError::server())
            << status;
}

// Only the code decides: the same result for a client error, a 401, a 429 and a 5xx.
TEST(GenerationError, ServerErrorsMapByTheirCodeWhateverTheStatus) {
    struct Case {
        const char* code;
        GenerationError expected;
    };
    const std::vector<Case> cases = {
        {"CONSENT_REQUIRED", GenerationError::consentRequired()},
        {"ACCOUNT_DISABLED", GenerationError::accountDisabled()},
        {"PRO_DEVICE_LIMIT_REACHED", GenerationError::proDeviceLimit()},
        {"PRO_DEVICE_IDENTITY_REQUIRED", GenerationError::proDeviceIdentity()},
        {"PRO_DEVICE_REVOKED", GenerationError::proDeviceRevoked()},
        {"UNAUTHORIZED", GenerationError::signedOut()},
        {"TOKEN_EXPIRED", GenerationError::signedOut()},
        {"DAILY_LIMIT_REACHED", GenerationError::limitReached()},
        {"MONTHLY_LIMIT_REACHED", GenerationError::limitReached()},
        {"PAYMENT_REQUIRED", GenerationError::limitReached()},
        {"SUBSCRIPTION_EXPIRED", GenerationError::limitReached()},
        {"RATE_LIMITED", GenerationError::rateLimited()},
        {"AI_TIMEOUT", GenerationError::aiUnavailable()},
        {"AI_PROVIDER_UNAVAILABLE", GenerationError::aiUnavailable()},
        {"AI_EMPTY_RESPONSE", GenerationError::aiUnavailable()},
        {"INVALID_REQUEST", GenerationError::server()},
        // Unknown codes, and known ones in another letter case or with blanks.
        {"consent_required", GenerationError::server()},
        {"Consent_Required", GenerationError::server()},
        {" RATE_LIMITED", GenerationError::server()},
        {"VOICE_LIMIT_REACHED", GenerationError::server()},
        {"INTERNAL_ERROR", GenerationError::server()},
        {"", GenerationError::server()},
    };
    for (const auto& c : cases)
        for (int status : {400, 401, 403, 429, 500, 503})
            EXPECT_EQ(map(c.code, {}, status), c.expected) << c.code << " " << status;
}

TEST(GenerationError, LimitCodesReadTheResetDateOnlyFromAnRFC3339Text) {
    for (const char* code :
         {"DAILY_LIMIT_REACHED", "MONTHLY_LIMIT_REACHED", "PAYMENT_REQUIRED", "SUBSCRIPTION_EXPIRED"}) {
        EXPECT_EQ(map(code, {{"resets_at", "2025-03-01T00:00:00Z"}}),
                  GenerationError::limitReached(date("2025-03-01T00:00:00Z")))
            << code;
    }
    const auto withFraction = map("DAILY_LIMIT_REACHED", {{"resets_at", "2025-03-01T00:00:00.25Z"}});
    ASSERT_TRUE(withFraction.resetsAt());
    EXPECT_EQ(*withFraction.resetsAt(), date("2025-03-01T00:00:00Z") + std::chrono::milliseconds(250));
    EXPECT_NE(withFraction, GenerationError::limitReached(date("2025-03-01T00:00:00Z")));

    const std::vector<JSONValue::Object> noDate = {
        {},
        {{"resets_at", "tomorrow"}},
        {{"resets_at", 1740787200}},
        {{"resets_at", nullptr}},
        {{"resets_at", JSONValue::Array{JSONValue("2025-03-01T00:00:00Z")}}},
        {{"reset_at", "2025-03-01T00:00:00Z"}},
    };
    for (const auto& details : noDate)
        EXPECT_EQ(map("DAILY_LIMIT_REACHED", details), GenerationError::limitReached()) << JSONValue(details);
}

TEST(GenerationError, RateLimitedKeepsTheRetryAfterUnchanged) {
    EXPECT_EQ(map("RATE_LIMITED", {}, 429), GenerationError::rateLimited());
    EXPECT_EQ(map("RATE_LIMITED", {}, 429, 30.0), GenerationError::rateLimited(30.0));
    EXPECT_EQ(map("RATE_LIMITED", {}, 429, 1.5).retryAfter(), 1.5);
    const double huge = std::numeric_limits<double>::infinity();
    EXPECT_EQ(map("RATE_LIMITED", {}, 429, huge).retryAfter(), huge);
}

TEST(GenerationError, InvalidRequestIsDecidedByFieldAndLimit) {
    struct Case {
        JSONValue::Object details;
        GenerationError expected;
    };
    const std::vector<Case> cases = {
        {{{"field", "instruction"}}, GenerationError::instructionMissing()},
        {{{"field", "instruction"}, {"max_characters", 1000}}, GenerationError::instructionTooLong(1000)},
        {{{"field", "source_text"}, {"max_characters", "12000"}}, GenerationError::sourceTooLong(12000)},
        {{{"field", "source_text"}, {"max_characters", 12000.0}}, GenerationError::sourceTooLong(12000)},
        // A limit that is no whole number counts as no limit.
        {{{"field", "instruction"}, {"max_characters", 12.5}}, GenerationError::instructionMissing()},
        {{{"field", "instruction"}, {"max_characters", "1e3"}}, GenerationError::instructionMissing()},
        {{{"field", "instruction"}, {"max_characters", true}}, GenerationError::instructionMissing()},
        {{{"field", "source_text"}}, GenerationError::server()},
        {{{"field", "source_text"}, {"max_characters", 12.5}}, GenerationError::server()},
        {{{"max_characters", 100}}, GenerationError::server()},
        {{{"field", 7}, {"max_characters", 100}}, GenerationError::server()},
        {{{"field", nullptr}, {"max_characters", 100}}, GenerationError::server()},
        {{{"field", "language"}, {"max_characters", 100}}, GenerationError::server()},
        {{{"field", "Instruction"}}, GenerationError::server()},
        {{}, GenerationError::server()},
    };
    for (const auto& c : cases) EXPECT_EQ(map("INVALID_REQUEST", c.details), c.expected) << JSONValue(c.details);
}

TEST(GenerationError, EqualityComparesCaseAndPayload) {
    EXPECT_EQ(GenerationError::limitReached(), GenerationError::limitReached());
    EXPECT_NE(GenerationError::limitReached(), GenerationError::limitReached(date("2025-01-01T00:00:00Z")));
    EXPECT_NE(GenerationError::limitReached(date("2025-01-01T00:00:00Z")),
              GenerationError::limitReached(date("2025-01-02T00:00:00Z")));
    EXPECT_NE(GenerationError::sourceTooLong(1000), GenerationError::instructionTooLong(1000));
    EXPECT_NE(GenerationError::sourceTooLong(1000), GenerationError::sourceTooLong(999));
    EXPECT_NE(GenerationError::rateLimited(), GenerationError::rateLimited(0.0));
    EXPECT_EQ(GenerationError::rateLimited(30), GenerationError::rateLimited(30.0));
    EXPECT_NE(GenerationError::offline(), GenerationError::server());
    EXPECT_EQ(GenerationError::instructionTooLong(5).limit(), 5);
    EXPECT_EQ(GenerationError::server().limit(), std::nullopt);
}
