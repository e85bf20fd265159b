#pragma once

// The stand-in's state and the pieces its endpoints share. Private to the stand-in.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "StandIn/StandInService.h"

namespace penwise::standin {

using Json = nlohmann::json;
using testing::RecordedRequest;
using testing::StubResponse;
using Steady = std::chrono::steady_clock;
using System = std::chrono::system_clock;

// Random text from the system's generator: `bytes` bytes as lower-case hex, or `count` decimal digits.
std::string randomHex(std::size_t bytes);
std::string randomDigits(int count);
// "2026-01-31T12:00:00Z".
std::string rfc3339(System::time_point time);

// The service's answers: JSON, and the error envelope {"error": {"code", "message", "details"?}}.
StubResponse answer(int status, const Json& body);
StubResponse failure(int status, std::string_view code, std::string_view message, const Json& details = nullptr);
// The request's body as a JSON object; none when it is not one.
std::optional<Json> objectBody(const RecordedRequest& request);
// A string member of `body`; none when it is missing or not a string.
std::optional<std::string> stringMember(const Json& body, std::string_view key);

struct Account {
    std::string id;
    std::string email;
    std::string locale;
    std::int64_t usedToday = 0;
    std::int64_t day = 0;  // the UTC day `usedToday` counts
    std::int64_t credits = 0;
    bool consented = false;  // the current legal documents are accepted
    // Answers already given, by "path key" of the request's idempotency key, oldest first.
    std::map<std::string, StubResponse> replayed;
    std::deque<std::string> replayOrder;
};

struct Session {
    std::string email;  // whose
    std::string accessToken;
    std::string refreshToken;
    std::string deviceID;
    Steady::time_point accessExpires;
    System::time_point refreshExpires;
    bool accessRevoked = false;  // refused as expired from now on
};

struct SignInCode {
    std::string digits;
    std::string locale;
    Steady::time_point expires;
    int failures = 0;
    bool used = false;
};

struct Served {
    std::string method;
    std::string path;
    int status = 0;
};

struct Service::State {
    static constexpr std::int64_t accessLifetime = 900;          // seconds
    static constexpr std::int64_t refreshLifetime = 30 * 86400;  // seconds
    static constexpr std::int64_t codeLifetime = 600;            // seconds
    static constexpr int codeLength = 6;
    static constexpr int codeAttempts = 5;
    static constexpr std::size_t servedKept = 1000;
    static constexpr std::size_t replaysKept = 200;

    State(Settings s, Output o) : settings(std::move(s)), output(std::move(o)) {}

    Settings settings;
    Output output;

    std::mutex mutex;  // guards what follows; never held while writing output
    bool down = false;
    std::map<std::string, Account> accounts;  // by e-mail
    std::vector<Session> sessions;
    std::map<std::string, SignInCode> codes;    // by e-mail
    std::optional<std::string> pendingPayment;  // the e-mail of the last hand-off not yet completed
    std::deque<Served> served;

    // The caller of an authenticated endpoint: its session and account, or the 401 to answer.
    struct Caller {
        Session* session;
        Account* account;
    };
    std::expected<Caller, StubResponse> authenticate(const RecordedRequest& request);

    // Records of the wire, made under the lock.
    Json user(const Account& account) const;
    Json subscription() const;
    Json usage(Account& account) const;
    Json me(Account& account) const;
    Json sessionPayload(const Session& session, Account& account, bool isNewUser) const;
    // Starts a new UTC day's count when the day changed.
    void rollDay(Account& account) const;
    std::int64_t remainingToday(Account& account) const;
    Session& openSession(const std::string& email, std::string deviceID);

    // Endpoints (sign-in: StandInSignIn.cpp; generation and dictation: StandInAI.cpp).
    StubResponse requestCode(const RecordedRequest& request, std::optional<std::string>& announcement);
    StubResponse verifyCode(const RecordedRequest& request);
    StubResponse refresh(const RecordedRequest& request);
    StubResponse logout(const RecordedRequest& request);
    StubResponse generate(const RecordedRequest& request, bool compose);
    StubResponse transcribe(const RecordedRequest& request);
};

}  // namespace penwise::standin
