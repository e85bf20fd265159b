/*
 * Registers the HTTP endpoints on a stub server and supplies the helpers the other handlers build
 * on: random tokens, JSON answers, error bodies, and the lookup of accounts and sessions. A
 * request first meets the wrapper made by route, which tests the down flag, runs the handler, then
 * records and logs the outcome. Accounts, sessions, sign-in codes and the pending payment live in
 * one State behind one mutex. The wrapper lets go of that mutex before it calls a handler, because
 * handlers that touch the state take it themselves. The State methods below take no lock and
 * expect their caller to hold it.
 */
#include "StandIn/StandInService.h"

#include <openssl/rand.h>

#include <ctime>
#include <random>

#include "StandIn/StandInState.h"

namespace penwise::standin {

// --- Shared pieces -------------------------------------------------------------------------

namespace {

// OpenSSL's generator is asked first and reports success with 1. On any other result the bytes are
// drawn one by one from the system's random device, so callers need no error path of their own.
void randomBytes(unsigned char* out, std::size_t count) {
    if (RAND_bytes(out, static_cast<int>(count)) == 1) return;
    std::random_device device;
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(device());
}

// The number of whole days since the Unix epoch. It steps at midnight UTC, whatever the machine's
// time zone, which is what makes the daily allowance turn over then.
std::int64_t utcDay(System::time_point time) {
    return std::chrono::floor<std::chrono::days>(time).time_since_epoch().count();
}

// The host a request was sent to, without its port: the payment page is on the service's host.
std::string requestHost(const RecordedRequest& request) {
    std::string host = request.header("Host").value_or("127.0.0.1");
    // An IPv6 host stands in brackets and has colons of its own, so it is cut after the bracket:
    // "[::1]:8080" gives "[::1]". With no closing bracket, npos + 1 wraps to 0, the host comes out
    // empty and the fallback below applies.
    if (host.starts_with('[')) {
        host = host.substr(0, host.find(']') + 1);
    } else {
        // "localhost:8080" gives "localhost"; without a colon the whole host stays.
        host = host.substr(0, host.find(':'));
    }
    // The host is put into a URL, so one that is empty or has a character outside this set, such
    // as a slash or a space, gives way to the loopback address.
    const bool plain = !host.empty() && host.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789.-[]:") == std::string::npos;
    return plain ? host : "127.0.0.1";
}

// The two limits are the same constants that generate enforces, so what the client is told and
// what is refused can't drift apart.
Json configuration() {
    return Json{
        {"max_source_characters", Service::maxSourceCharacters},
        {"max_instruction_length", Service::maxInstructionLength},
        {"features", {{"voice_transcription", true}, {"mac_context_generation", true}}},
        {"legal",
         {{"terms_version", Service::termsVersion},
          {"privacy_version", Service::privacyVersion},
          {"terms_url", "https://example.com/penwise/terms"},
          {"privacy_url", "https://example.com/penwise/privacy"},
          {"support_url", "https://example.com/penwise/support"},
          {"account_deletion_url", "https://example.com/penwise/account/delete"},
          {"ai_provider", "Pen Wise stand-in"}}},
    };
}

// A request's path as a log shows it: control characters become "?", and long paths are cut.
std::string printablePath(const std::string& path) {
    // The cut is at 200 bytes, not characters.
    std::string out = path.substr(0, 200);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

// The code comes back with a leading space, so the log line can append it as it is; an answer
// below 400, or a body without a code, adds nothing.
std::string errorCodeOf(const StubResponse& response) {
    if (response.status < 400) return {};
    // With exceptions turned off, a body that is not JSON parses to a discarded value, which fails
    // is_object. An error answer without a body is thus no problem here.
    const Json body = Json::parse(response.body, nullptr, false);
    if (body.is_object() && body.contains("error") && body["error"].is_object() && body["error"].contains("code") &&
        body["error"]["code"].is_string())
        return " " + body["error"]["code"].get<std::string>();
    return {};
}

}  // namespace

// Two digits come from each byte, so randomHex(24) is 48 characters long. The argument counts
// bytes, not characters.
std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    randomBytes(raw.data(), raw.size());
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : raw) {
        // The high half goes first: 0xAF becomes "af".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Digits are kept as text, so a code may begin with 0 and still has its full length.
std::string randomDigits(int count) {
    std::string out;
    while (static_cast<int>(out.size()) < count) {
        unsigned char b = 0;
        randomBytes(&b, 1);
        // A byte from 250 to 255 is dropped and another is drawn; 137 gives "7".
        if (b < 250) out += static_cast<char>('0' + b % 10);  // 250 = 25 × 10: no digit is favoured
    }
    return out;
}

// Always UTC, with fractions of a second dropped. A four-digit year takes 20 characters, well
// within the buffer.
std::string rfc3339(System::time_point time) {
    const std::time_t seconds = System::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

StubResponse answer(int status, const Json& body) {
    // Text that came from a request may hold broken UTF-8. The replace handler puts U+FFFD in its
    // place, where the default one would throw in the middle of answering.
    return StubResponse::json(status, body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Builds the one error shape the endpoints share, {"error": {"code", "message"}}, with details
// added just when they are not null. errorCodeOf reads the code back from this shape for the log.
StubResponse failure(int status, std::string_view code, std::string_view message, const Json& details) {
    Json error{{"code", code}, {"message", message}};
    if (!details.is_null()) error["details"] = details;
    return answer(status, Json{{"error", error}});
}

// Broken JSON and valid JSON of another kind, such as a list, give the same empty result: the
// parser is told not to throw, and what it returns on failure is not an object.
std::optional<Json> objectBody(const RecordedRequest& request) {
    Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object()) return std::nullopt;
    return body;
}

// A member of another type counts as absent, so a number or null where text belongs is handled
// like a missing member by the callers.
std::optional<std::string> stringMember(const Json& body, std::string_view key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// --- Accounts and sessions -----------------------------------------------------------------

std::expected<Service::State::Caller, StubResponse> Service::State::authenticate(const RecordedRequest& request) {
    const std::string header = request.header("Authorization").value_or("");
    constexpr std::string_view scheme = "Bearer ";
    // The scheme is matched exactly, with its one space, and "Bearer " with nothing after it
    // counts as not signed in.
    if (!header.starts_with(scheme) || header.size() == scheme.size())
        return std::unexpected(failure(401, "UNAUTHORIZED", "Sign in first."));
    const std::string_view token = std::string_view(header).substr(scheme.size());
    for (auto& session : sessions) {
        if (session.accessToken != token) continue;
        // An expired or revoked token gets a code of its own, TOKEN_EXPIRED, so a client can tell
        // that a refresh may help. Expiry runs on the steady clock, which a change of the system
        // time does not move.
        if (session.accessRevoked || Steady::now() >= session.accessExpires)
            return std::unexpected(failure(401, "TOKEN_EXPIRED", "The access token has expired."));
        // The caller holds plain pointers into the state, so they are good just while the lock is
        // held and the session stays in place. The account is there because verifyCode creates it
        // before it opens a session.
        return Caller{&session, &accounts.at(session.email)};
    }
    return std::unexpected(failure(401, "UNAUTHORIZED", "The access token is not valid."));
}

// The day is turned over when the account is next looked at, with no timer: a stored day other
// than today's sets the count back to 0. Whatever reads usedToday has to come through here first.
void Service::State::rollDay(Account& account) const {
    const std::int64_t today = utcDay(System::now());
    if (account.day != today) {
        account.day = today;
        account.usedToday = 0;
    }
}

std::int64_t Service::State::remainingToday(Account& account) const {
    rollDay(account);
    // The floor at 0 keeps a negative limit in the settings from being reported as a negative
    // remainder.
    return std::max<std::int64_t>(0, settings.dailyLimit - account.usedToday);
}

Json Service::State::user(const Account& account) const {
    return Json{{"id", account.id},
                {"email", account.email},
                {"locale", account.locale},
                {"preferred_language", account.locale}};
}

// Each account is on the same fixed free plan; the one value that varies is the limit from the
// settings, the same that usage counts against.
Json Service::State::subscription() const {
    return Json{{"status", "active"},
                {"plan",
                 {{"code", "free"},
                  {"name", {{"en", "Free"}, {"ru", "Бесплатный"}, {"kk", "Тегін"}}},
                  {"entitlement_kind", "daily"},
                  {"daily_message_limit", settings.dailyLimit},
                  {"is_free", true}}},
                {"auto_renews", false}};
}

Json Service::State::usage(Account& account) const {
    // This goes first because it may turn the day over; the day and usedToday read below would
    // otherwise be yesterday's.
    const std::int64_t today = remainingToday(account);
    // The allowance returns at the start of the next UTC day: an account on day 20000 is told the
    // midnight that opens day 20001.
    const auto midnight = System::time_point(std::chrono::days(account.day + 1));
    // With a limit of 20, 18 used and 100 credits, remaining_today is 2 and remaining_total is
    // 102.
    return Json{{"daily_limit", settings.dailyLimit},
                {"unlimited", false},
                {"used_today", account.usedToday},
                {"remaining_today", today},
                {"credits", account.credits},
                {"purchased_credits", account.credits},
                {"admin_credits", 0},
                {"remaining_total", today + account.credits},
                {"resets_at", rfc3339(midnight)}};
}

Json Service::State::me(Account& account) const {
    Json record{{"user", user(account)}, {"subscription", subscription()}, {"usage", usage(account)}};
    // The member is left out until the user has consented, so its presence is itself the sign of
    // consent.
    if (account.consented)
        record["legal_consent"] = {{"terms_version", termsVersion}, {"privacy_version", privacyVersion}};
    return record;
}

// What sign-in and refresh both return: the tokens, with the members of me merged in at the top
// level. The access token's life is given in seconds from now, the refresh token's as a point in
// time.
Json Service::State::sessionPayload(const Session& session, Account& account, bool isNewUser) const {
    Json payload{{"access_token", session.accessToken}, {"refresh_token", session.refreshToken},
                 {"expires_in", accessLifetime},        {"refresh_expires_at", rfc3339(session.refreshExpires)},
                 {"device_id", session.deviceID},       {"is_new_user", isNewUser}};
    payload.update(me(account));
    return payload;
}

// Adds a session and leaves those already there alone, so one account can be signed in on several
// devices. An empty device ID gets a generated one. The reference returned points into the stored
// sessions, so use it before they change.
Session& Service::State::openSession(const std::string& email, std::string deviceID) {
    Session session{
        .email = email,
        .accessToken = "sat_" + randomHex(24),
        .refreshToken = "srt_" + randomHex(32),
        .deviceID = deviceID.empty() ? "dev_" + randomHex(8) : std::move(deviceID),
        .accessExpires = Steady::now() + std::chrono::seconds(accessLifetime),
        .refreshExpires = System::now() + std::chrono::seconds(refreshLifetime),
    };
    sessions.push_back(std::move(session));
    return sessions.back();
}

// --- Routing -------------------------------------------------------------------------------

Service::Service(Settings settings, Output output)
    : state_(std::make_unique<State>(std::move(settings), std::move(output))) {
    // The setting gives just the starting value; the control endpoints change the flag in the
    // state afterwards.
    state_->down = state_->settings.down;
}

// Defined here, where State is a complete type, because the unique_ptr in the header needs that to
// delete it.
Service::~Service() = default;

// The handlers registered here keep a reference to the state, not a copy, and outlive this call.
// Three wrappers build them: route checks and logs, while user and locked take the mutex for the
// handler inside.
void Service::serve(testing::StubServer& server) {
    State& state = *state_;
    using Handler = std::function<StubResponse(const RecordedRequest&)>;

    // Every request is logged; while the service is down, only the control endpoints answer.
    const auto route = [&server, &state](std::string method, std::string path, Handler handler) {
        const bool control = path.starts_with("/standin/");
        server.on(method, path, [&state, handler = std::move(handler), control](const RecordedRequest& request) {
            bool down = false;
            {
                // The flag is copied out and the lock released at the end of this block, since the
                // handler called next takes the same mutex.
                std::lock_guard lock(state.mutex);
                down = state.down && !control;
            }
            StubResponse response =
                down ? failure(503, "SERVICE_UNAVAILABLE", "The service is down.") : handler(request);
            {
                std::lock_guard lock(state.mutex);
                // Control requests are logged but not listed, so /standin/requests shows just what
                // the application sent. The list is bounded, and the oldest entry goes first.
                if (!control) {
                    state.served.push_back({request.method, request.path, response.status});
                    if (state.served.size() > State::servedKept) state.served.pop_front();
                }
            }
            // Logging happens after the lock is released, so a slow log does not hold up other
            // requests.
            if (state.output.log)
                state.output.log(request.method + " " + printablePath(request.path) + " -> " +
                                 std::to_string(response.status) + errorCodeOf(response));
            return response;
        });
    };
    // Endpoints of the signed-in user: the handler runs under the lock with the caller in hand.
    const auto user = [&state](std::function<StubResponse(State::Caller, const RecordedRequest&)> handler) {
        return [&state, handler = std::move(handler)](const RecordedRequest& request) {
            std::lock_guard lock(state.mutex);
            auto caller = state.authenticate(request);
            if (!caller) return caller.error();
            return handler(*caller, request);
        };
    };
    // For handlers that need the state but no signed-in user, or that call authenticate
    // themselves, as generate and transcribe do.
    const auto locked = [&state](std::function<StubResponse(const RecordedRequest&)> handler) {
        return [&state, handler = std::move(handler)](const RecordedRequest& request) {
            std::lock_guard lock(state.mutex);
            return handler(request);
        };
    };

    // Sign-in and the session.
    route("POST", "/api/v1/auth/email/otp/request", [&state](const RecordedRequest& request) {
        // This endpoint takes the lock itself instead of using locked: requestCode hands the line
        // back, and it is announced once the lock is free.
        std::optional<std::string> announcement;
        StubResponse response;
        {
            std::lock_guard lock(state.mutex);
            response = state.requestCode(request, announcement);
        }
        if (announcement && state.output.announce) state.output.announce(*announcement);
        return response;
    });
    route("POST", "/api/v1/auth/email/otp/verify", locked([&state](const auto& r) { return state.verifyCode(r); }));
    route("POST", "/api/v1/auth/refresh", locked([&state](const auto& r) { return state.refresh(r); }));
    route("POST", "/api/v1/auth/logout", locked([&state](const auto& r) { return state.logout(r); }));

    // The account.
    route("GET", "/api/v1/config", [](const RecordedRequest&) { return answer(200, configuration()); });
    route("GET", "/api/v1/me", user([&state](State::Caller caller, const RecordedRequest&) {
              return answer(200, state.me(*caller.account));
          }));
    route("POST", "/api/v1/me/consents", user([](State::Caller caller, const RecordedRequest& request) {
              const auto body = objectBody(request);
              if (!body) return failure(400, "INVALID_REQUEST", "The body is not a JSON object.");
              for (auto [key, version] :
                   {std::pair{"terms_version", termsVersion}, {"privacy_version", privacyVersion}}) {
                  // A missing version is an empty optional, which differs from any text, so it is
                  // refused too. Consent is recorded after both versions match, and the first
                  // mismatch is named with the version expected.
                  if (stringMember(*body, key) != version)
                      return failure(400, "INVALID_REQUEST", "Accept the current version.",
                                     Json{{"field", key}, {"current", version}});
              }
              caller.account->consented = true;
              return answer(
                  200, Json{{"legal_consent", {{"terms_version", termsVersion}, {"privacy_version", privacyVersion}}}});
          }));
    route("POST", "/api/v1/web/payment-handoff", user([&state](State::Caller caller, const RecordedRequest& request) {
              const auto body = objectBody(request);
              if (!body) return failure(400, "INVALID_REQUEST", "The body is not a JSON object.");
              // Leaving the ID out is a conflict as well, since an absent value never equals the
              // account's.
              if (stringMember(*body, "expected_user_id") != caller.account->id)
                  return failure(409, "CONFLICT", "The payment is for another user.");
              std::string locale = stringMember(*body, "locale").value_or("ru");
              if (locale != "kk" && locale != "en") locale = "ru";
              // One slot serves the whole service: a later hand-off, even from another account,
              // takes the place of one still waiting. The e-mail address is kept, as the key to
              // find the account again.
              state.pendingPayment = caller.account->email;
              return answer(200, Json{{"url", "https://" + requestHost(request) + "/payment?handoff=" + randomHex(12) +
                                                  "&locale=" + locale}});
          }));
    // No state is touched, so this handler takes no lock and asks for no sign-in.
    route("POST", "/api/v1/client-errors", [](const RecordedRequest& request) {
        if (!objectBody(request)) return failure(400, "INVALID_REQUEST", "The body is not a JSON object.");
        return answer(202, Json::object());
    });

    // Generation and dictation.
    route("POST", "/api/v1/ai/reply", locked([&state](const auto& r) { return state.generate(r, false); }));
    route("POST", "/api/v1/ai/compose", locked([&state](const auto& r) { return state.generate(r, true); }));
    route("POST", "/api/v1/ai/transcribe", locked([&state](const auto& r) { return state.transcribe(r); }));

    // Control.
    route("POST", "/standin/down", locked([&state](const RecordedRequest&) {
              state.down = true;
              return answer(200, Json{{"down", true}});
          }));
    route("POST", "/standin/up", locked([&state](const RecordedRequest&) {
              state.down = false;
              return answer(200, Json{{"down", false}});
          }));
    route("POST", "/standin/expire-tokens", locked([&state](const RecordedRequest&) {
              // Sessions are marked, not removed: the access tokens stop working while the refresh
              // tokens still do, which lets a client's refresh path be tried. Sessions already
              // marked are counted again.
              for (auto& session : state.sessions) session.accessRevoked = true;
              return answer(200, Json{{"expired", state.sessions.size()}});
          }));
    route("POST", "/standin/end-sessions", locked([&state](const RecordedRequest&) {
              // Counted before the clear. Accounts stay, with their usage and credits; the users
              // just have to sign in again, as neither token is known any more.
              const auto ended = state.sessions.size();
              state.sessions.clear();
              return answer(200, Json{{"ended", ended}});
          }));
    route("POST", "/standin/complete-payment", locked([&state](const RecordedRequest&) {
              if (!state.pendingPayment || !state.accounts.contains(*state.pendingPayment))
                  return failure(409, "CONFLICT", "No payment hand-off is waiting.");
              Account& account = state.accounts.at(*state.pendingPayment);
              // Clearing the slot makes each hand-off pay once: a second call finds nothing
              // waiting and gets the 409. The account was looked up first because the slot holds
              // its key.
              state.pendingPayment.reset();
              account.credits += purchasedCredits;
              return answer(200, Json{{"user_id", account.id}, {"credits", account.credits}});
          }));
    route("GET", "/standin/requests", locked([&state](const RecordedRequest&) {
              Json list = Json::array();
              for (const auto& s : state.served)
                  list.push_back({{"method", s.method}, {"path", s.path}, {"status", s.status}});
              return answer(200, Json{{"requests", list}});
          }));

    // Paths that no route matches end here. They are logged but not listed among the served
    // requests, and while the service is down they get 503 instead of 404, unknown control paths
    // included.
    server.otherwise([&state](const RecordedRequest& request) {
        bool down = false;
        {
            std::lock_guard lock(state.mutex);
            down = state.down;
        }
        StubResponse response = down ? failure(503, "SERVICE_UNAVAILABLE", "The service is down.")
                                     : failure(404, "NOT_FOUND", "There is no such endpoint.");
        if (state.output.log)
            state.output.log(request.method + " " + printablePath(request.path) + " -> " +
                             std::to_string(response.status) + errorCodeOf(response));
        return response;
    });
}

}  // namespace penwise::standin
