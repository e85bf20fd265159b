// Reads the input as the service's answers: as a failed answer's body (the error envelope, with
// the first line as its "Retry-After" header) and, when it is JSON, as every answer record. The
// values that are written back (free-form JSON details, the stored session, dates) must read
// back as they were written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Core/Account/ServerConfig.h"
#include "Core/Foundation/Dates.h"
#include "Core/Foundation/JSONValue.h"
#include "Core/Foundation/Json.h"
#include "Core/Generation/GenerationAnswer.h"
#include "Core/Generation/GenerationError.h"
#include "Core/Service/APIError.h"
#include "Core/Service/AccountRecords.h"
#include "Core/Service/SessionStore.h"

namespace {

using namespace penwise;

void check(bool condition) {
    if (!condition) std::abort();
}

template <class T>
void decode(const json::Json& j) {
    (void)T::fromJson(j);
}

void envelope(std::string_view body, std::string_view firstLine) {
    const int status = 400 + static_cast<int>(body.size() % 200);
    for (const auto header : {std::optional<std::string_view>{}, std::optional<std::string_view>(firstLine)}) {
        const APIError error = apiErrorFromResponse(status, body, header);
        check(error.status() == status);
        check(error.kind() == APIError::Kind::server || error.kind() == APIError::Kind::invalidResponse);
        check(error.code().has_value() == (error.kind() == APIError::Kind::server));
        (void)error.detail("retry_after_seconds");
        (void)error.retryAfterDuration();
        (void)error.description();
        (void)GenerationError::fromAPIError(error);
    }
}

// Free-form JSON reads back as it was written.
void jsonValue(const json::Json& j) {
    const auto value = JSONValue::fromJson(j);
    if (!value) return;
    const auto again = json::parse(json::dump(value->toJson()));
    check(again.has_value());
    const auto back = JSONValue::fromJson(*again);
    check(back.has_value() && *back == *value);
    (void)value->intValue();
    (void)value->stringValue();
}

// The stored session made from a session answer reads back as it was written.
void session(const json::Json& j) {
    const auto payload = SessionPayload::fromJson(j);
    if (!payload) return;
    (void)payload->me();
    const Date now = Date(std::chrono::seconds(1'700'000'000));
    const SessionTokens tokens = makeSessionTokens(*payload, now, std::string("someone@example.com"));
    check(tokens.accessExpiresAt >= now);
    const std::string stored = json::dump(tokens.toJson());
    const auto parsed = json::parse(stored);
    check(parsed.has_value());
    const auto back = SessionTokens::fromJson(*parsed);
    check(back.has_value());
    check(back->accessToken == tokens.accessToken && back->refreshToken == tokens.refreshToken &&
          back->deviceID == tokens.deviceID && back->userID == tokens.userID && back->email == tokens.email);
    // A date is kept as its text: whole seconds, years 1 to 9999.
    const auto asWritten = [](Date d) { return parseRFC3339Date(formatRFC3339Date(d)); };
    check(asWritten(tokens.accessExpiresAt) == back->accessExpiresAt);
    check(back->refreshExpiresAt.has_value() == tokens.refreshExpiresAt.has_value());
    if (tokens.refreshExpiresAt) check(asWritten(*tokens.refreshExpiresAt) == back->refreshExpiresAt);
    // Once written, it writes back the same.
    const std::string again = json::dump(back->toJson());
    const auto reread = SessionTokens::fromJson(json::parse(again).value());
    check(reread.has_value() && *reread == *back && json::dump(reread->toJson()) == again);
}

void date(std::string_view text) {
    const auto parsed = parseRFC3339Date(text);
    if (!parsed) return;
    const std::string written = formatRFC3339Date(*parsed);
    const auto again = parseRFC3339Date(written);
    check(again.has_value());
    check(formatRFC3339Date(*again) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string_view firstLine = input.substr(0, input.find('\n'));
    envelope(input, firstLine);
    (void)parseRetryAfterHeader(firstLine);
    date(firstLine);

    const auto parsed = json::parse(input);
    if (!parsed) return 0;
    const json::Json& j = *parsed;
    jsonValue(j);
    session(j);
    decode<UserDTO>(j);
    decode<PlanDTO>(j);
    if (const auto plan = PlanDTO::fromJson(j)) (void)plan->localizedName("kk");
    decode<SubscriptionDTO>(j);
    decode<UsageDTO>(j);
    decode<UsageDTO::Welcome>(j);
    decode<UsageDTO::Pass>(j);
    decode<LegalConsentDTO>(j);
    decode<MeResponse>(j);
    decode<OTPChallenge>(j);
    if (const auto config = ServerConfig::fromJson(j)) (void)config->voiceTranscription();
    decode<ServerConfig::Legal>(j);
    (void)decodeReplyAnswer(j);
    (void)decodeComposeAnswer(j);
    return 0;
}
