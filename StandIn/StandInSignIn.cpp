// Sign-in by e-mail code, token refresh and sign-out. Called under the state's lock.
#include <algorithm>
#include <cctype>

#include "StandIn/StandInState.h"

namespace penwise::standin {
namespace {

// The address as the account's key: trimmed and in lower case; none when it is not a plain
// address (one "@" between non-empty parts, no spaces or control characters, at most 254 bytes).
std::optional<std::string> normalisedEmail(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string email = *text;
    const auto first = email.find_first_not_of(" \t\r\n");
    const auto last = email.find_last_not_of(" \t\r\n");
    email = first == std::string::npos ? "" : email.substr(first, last - first + 1);
    std::transform(email.begin(), email.end(), email.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const auto at = email.find('@');
    if (email.empty() || email.size() > 254 || at == 0 || at == std::string::npos || at + 1 == email.size() ||
        email.find('@', at + 1) != std::string::npos)
        return std::nullopt;
    // Read as unsigned, bytes from 0x80 up are let through; as signed values they would be
    // negative and fall under the first test.
    for (unsigned char c : email)
        if (c <= 0x20 || c == 0x7F) return std::nullopt;
    return email;
}

// "u***@example.com".
std::string masked(const std::string& email) {
    // The address must hold an "@", or the second substr throws. The caller passes one that
    // normalisedEmail has accepted.
    const auto at = email.find('@');
    return email.substr(0, 1) + "***" + email.substr(at);
}

// Anything but an exact "kk" or "en", a missing locale included, becomes "ru". An empty optional
// equals neither, so it is not dereferenced.
std::string languageOf(const std::optional<std::string>& locale) {
    return locale == "kk" || locale == "en" ? *locale : "ru";
}

// An empty result means that no usable identifier was sent: openSession then makes one, and
// refresh keeps the one the session has.
std::string deviceIDOf(const Json& body) {
    const auto device = body.find("device");
    if (device == body.end() || !device->is_object()) return {};
    auto id = stringMember(*device, "device_id").value_or("");
    // Kept only when it is a plain identifier; the service makes its own otherwise.
    const bool plain = !id.empty() && id.size() <= 64 &&
                       std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; });
    return plain ? id : std::string();
}

}  // namespace

// The line with the code goes back through the second parameter, so the caller can announce it
// after the lock is released. It stays unset when the request is refused.
StubResponse Service::State::requestCode(const RecordedRequest& request, std::optional<std::string>& announcement) {
    const auto body = objectBody(request);
    if (!body) return failure(400, "INVALID_REQUEST", "The body is not a JSON object.");
    const auto email = normalisedEmail(stringMember(*body, "email"));
    if (!email) return failure(400, "INVALID_EMAIL", "This is not an e-mail address.");

    SignInCode code{
        .digits = randomDigits(codeLength),
        .locale = languageOf(stringMember(*body, "locale")),
        .expires = Steady::now() + std::chrono::seconds(codeLifetime),
    };
    // Built before the code is moved into the map on the next line.
    announcement = "sign-in code for " + *email + ": " + code.digits;
    // A new request replaces the whole entry: the earlier code stops working, and the count of
    // failures and the used mark start afresh.
    codes[*email] = std::move(code);
    return answer(200, Json{{"masked_email", masked(*email)},
                            {"expires_in", codeLifetime},
                            {"resend_after", 30},
                            {"code_length", codeLength}});
}

// The first successful code also creates the account. The checks run in a fixed order, used,
// expired, attempts, then the digits, and the first that fails decides the answer.
StubResponse Service::State::verifyCode(const RecordedRequest& request) {
    const auto body = objectBody(request);
    if (!body) return failure(400, "INVALID_REQUEST", "The body is not a JSON object.");
    const auto email = normalisedEmail(stringMember(*body, "email"));
    if (!email) return failure(400, "INVALID_EMAIL", "This is not an e-mail address.");
    const auto given = stringMember(*body, "code").value_or("");

    const auto it = codes.find(*email);
    if (it == codes.end()) return failure(400, "INVALID_OTP", "The code is not right.");
    SignInCode& code = it->second;
    // A used code stays in the map so that a second try gets this answer and not INVALID_OTP. It
    // comes before the expiry check, so it holds after the lifetime has passed too.
    if (code.used) return failure(400, "OTP_ALREADY_USED", "This code was used already.");
    if (Steady::now() >= code.expires) {
        // The erased entry is what the reference above points to, so nothing may read it after
        // this. A further try finds no code and gets INVALID_OTP.
        codes.erase(it);
        return failure(400, "OTP_EXPIRED", "The code has expired.");
    }
    // Once the attempts are spent, even the right digits are refused until a new code is
    // requested.
    if (code.failures >= codeAttempts)
        return failure(429, "OTP_ATTEMPTS_EXCEEDED", "Too many wrong codes; ask for a new one.");
    if (given != code.digits) {
        // The failure is counted before the comparison. If codeAttempts were 3, the first two
        // wrong codes would report 2 and 1 attempts left and the third would get the 429.
        if (++code.failures >= codeAttempts)
            return failure(429, "OTP_ATTEMPTS_EXCEEDED", "Too many wrong codes; ask for a new one.");
        return failure(400, "INVALID_OTP", "The code is not right.",
                       Json{{"attempts_left", codeAttempts - code.failures}});
    }
    code.used = true;

    const bool isNew = !accounts.contains(*email);
    if (isNew) {
        Account account;
        account.id = "usr_" + randomHex(8);
        account.email = *email;
        // The locale comes from the request for the code, not from this one, and is set just on
        // creation: a later sign-in in another language leaves the account's as it was.
        account.locale = code.locale;
        account.consented = settings.consented;
        accounts.emplace(*email, std::move(account));
    }
    Account& account = accounts.at(*email);
    const Session& session = openSession(*email, deviceIDOf(*body));
    return answer(200, sessionPayload(session, account, isNew));
}

// Keeps the session and changes its tokens in place. The refresh expiry is not moved, so a session
// ends refreshLifetime after sign-in however often it is refreshed.
StubResponse Service::State::refresh(const RecordedRequest& request) {
    const auto body = objectBody(request);
    if (!body) return failure(400, "INVALID_REQUEST", "The body is not a JSON object.");
    const auto token = stringMember(*body, "refresh_token");
    // Without a token in the body the test matches no session, and the answer is the same as for
    // an unknown one.
    const auto it = std::find_if(sessions.begin(), sessions.end(),
                                 [&](const Session& s) { return token && s.refreshToken == *token; });
    if (it == sessions.end()) return failure(401, "UNAUTHORIZED", "The refresh token is not valid.");
    if (System::now() >= it->refreshExpires) {
        // The session goes with its last use: a second try with the same token gets UNAUTHORIZED.
        sessions.erase(it);
        return failure(401, "TOKEN_EXPIRED", "The session has expired; sign in again.");
    }
    // Both tokens are replaced: the old refresh token is spent.
    it->accessToken = "sat_" + randomHex(24);
    it->refreshToken = "srt_" + randomHex(32);
    it->accessExpires = Steady::now() + std::chrono::seconds(accessLifetime);
    // Undoes the mark set by the expire-tokens endpoint, which would otherwise turn down the new
    // access token too.
    it->accessRevoked = false;
    if (auto device = deviceIDOf(*body); !device.empty()) it->deviceID = device;
    return answer(200, sessionPayload(*it, accounts.at(it->email), false));
}

// Answers 204 whatever comes in. A broken body, a missing token or an unknown one removes nothing,
// so signing out twice does no harm.
StubResponse Service::State::logout(const RecordedRequest& request) {
    const auto body = objectBody(request);
    const auto token = body ? stringMember(*body, "refresh_token") : std::nullopt;
    std::erase_if(sessions, [&](const Session& s) { return token && s.refreshToken == *token; });
    StubResponse response;
    response.status = 204;
    return response;
}

}  // namespace penwise::standin
