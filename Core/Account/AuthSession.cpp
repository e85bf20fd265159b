/*
 * Drives sign-in as a small state machine: asking for a code leads to awaiting it, a verified code
 * to signed in, and an ended session back to signed out. Blocking service calls go through `run`,
 * whose first closure works on a worker thread with only what it captured, while the second
 * applies the outcome to the members on the executor's thread. A failed call changes the error and
 * leaves the state as it was.
 */
#include "Core/Account/AuthSession.h"

#include <algorithm>

#include "Core/Foundation/Text.h"
#include "Core/Service/APIClient.h"

namespace penwise {
namespace {

constexpr std::size_t maxEmailLength = 254;

// The ASCII digits of `code`, in order. Bytes of multi-byte UTF-8 sequences are never
// ASCII digits, so digits of other scripts drop out too.
std::string asciiDigits(std::string_view code) {
    std::string digits;
    for (char c : code)
        if (c >= '0' && c <= '9') digits.push_back(c);
    return digits;
}

}  // namespace

// The first state is set without a signal or callback. Executor and clock are held by reference,
// so both must outlive the session.
AuthSession::AuthSession(std::shared_ptr<APIClient> client, Executor& executor, const Clock& clock,
                         std::optional<std::string> restoredEmail, bool isSignedIn, QObject* parent)
    : QObject(parent),
      client_(std::move(client)),
      executor_(executor),
      clock_(clock),
      state_(isSignedIn ? State(SignedIn{std::move(restoredEmail)}) : State(SignedOut{})) {}

// Destroying the tasks cancels them and drops their outcomes before this object goes away.
AuthSession::~AuthSession() = default;

void AuthSession::setOnSignedIn(SignedInCallback callback) {
    onSignedIn_ = std::move(callback);
    emit callbacksChanged();
}

void AuthSession::setOnSignedOut(SignedOutCallback callback) {
    onSignedOut_ = std::move(callback);
    emit callbacksChanged();
}

void AuthSession::requestCode(std::string_view email) {
    std::string trimmed(text::trimWhiteSpace(email));
    // Stored before the check, so `lastEmail` also keeps an address that is refused.
    setLastEmail(trimmed);
    // The length is counted in graphemes, not bytes: an accented letter counts once, 254 pass and
    // 255 do not.
    if (trimmed.find('@') == std::string::npos || text::graphemeCount(trimmed) > maxEmailLength) {
        setLastError(AuthError::of(AuthError::Case::invalidEmail));
        return;
    }
    sendCodeRequest(std::move(trimmed));
}

void AuthSession::resendCode() {
    const auto* awaiting = std::get_if<AwaitingCode>(&state_);
    if (!awaiting) return;
    sendCodeRequest(awaiting->challenge.email);
}

void AuthSession::sendCodeRequest(std::string email) {
    setWorking(true);
    json::OrderedJson body = {{"email", email}, {"locale", client_->languageCode()}};
    auto request = APIRequest::json("POST", "/api/v1/auth/email/otp/request", body, /*authenticated=*/false);
    run([client = client_, request](std::stop_token stop) { return client->send<OTPChallenge>(request, stop); },
        [this, email = std::move(email)](std::expected<OTPChallenge, APIError> answer) {
            if (!answer) {
                // The state is left alone, so after a failed resend the earlier challenge is still
                // the one that `verify` uses.
                setLastError(authError(answer.error()));
                setWorking(false);
                return;
            }
            setLastError(std::nullopt);
            // The wait counts from when the answer is applied: 60 seconds applied at 10:00:00
            // allow a resend from 10:01:00.
            const Date now = clock_.now();
            setState(AwaitingCode{Challenge{email, answer->maskedEmail, answer->codeLength,
                                            addSeconds(now, static_cast<double>(answer->resendAfter))}});
            setWorking(false);
        });
}

// On a refusal `done` runs before this returns; it is not called if the session is destroyed while
// the service call runs.
void AuthSession::verify(std::string_view code, std::function<void(bool)> done) {
    auto finish = [done](bool signedIn) {
        if (done) done(signedIn);
    };
    const auto* awaiting = std::get_if<AwaitingCode>(&state_);
    if (!awaiting) return finish(false);
    // A copy, because the setters below emit signals whose handlers may replace the state that
    // `awaiting` points into.
    const Challenge challenge = awaiting->challenge;
    std::string digits = asciiDigits(code);
    // A code of no digits is never sent, whatever length the challenge named (0 or less too).
    if (digits.empty() || static_cast<std::int64_t>(digits.size()) != challenge.codeLength) {
        setLastError(AuthError::of(AuthError::Case::invalidCode));
        return finish(false);
    }
    setWorking(true);

    // The outcome of the worker: the account of the session answer (the tokens stay on the
    // worker and in the client), or the error to show.
    using Outcome = std::expected<MeResponse, AuthError>;
    run(
        [client = client_, email = challenge.email, digits = std::move(digits)](std::stop_token stop) -> Outcome {
            auto device = client->deviceDescriptor();
            if (!device) return std::unexpected(AuthError::of(AuthError::Case::server));
            json::OrderedJson body = {{"email", email}, {"code", digits}, {"device", device->toJson()}};
            auto request = APIRequest::json("POST", "/api/v1/auth/email/otp/verify", body, /*authenticated=*/false);
            auto payload = client->send<SessionPayload>(request, stop);
            if (!payload) return std::unexpected(authError(payload.error()));
            // Done on the worker, so it has finished before `onSignedIn_` runs; if it fails, the
            // sign-in fails although the service accepted the code.
            if (auto installed = client->install(*payload); !installed)
                return std::unexpected(AuthError::of(AuthError::Case::server));
            return payload->me();
        },
        [this, email = challenge.email, finish](Outcome outcome) {
            if (!outcome) {
                setLastError(outcome.error());
                setWorking(false);
                return finish(false);
            }
            setLastError(std::nullopt);
            // The account's own address wins; the one the code was mailed to is the fallback. The
            // state is set before the callback, so `onSignedIn_` already sees a signed-in session,
            // and `finish` comes last, after the working flag is cleared.
            setState(SignedIn{outcome->user.email ? outcome->user.email : std::optional<std::string>(email)});
            if (onSignedIn_) onSignedIn_(*outcome);
            setWorking(false);
            finish(true);
        });
}

void AuthSession::useAnotherEmail() {
    setLastError(std::nullopt);
    setState(SignedOut{});
}

void AuthSession::clearError() { setLastError(std::nullopt); }

void AuthSession::signOut(std::function<void()> done) {
    run(
        [client = client_](std::stop_token stop) {
            client->signOut(stop);
            // `run` hands a result to its second closure, so the work cannot return void; the
            // value itself is ignored.
            return true;
        },
        [this, done = std::move(done)](bool) {
            // Skips `onSignedOut_` if the session has already ended meanwhile; `done` runs either
            // way.
            sessionEnded();
            if (done) done();
        });
}

void AuthSession::sessionEnded() {
    if (std::holds_alternative<SignedOut>(state_)) return;
    setState(SignedOut{});
    if (onSignedOut_) onSignedOut_();
}

void AuthSession::sessionRestored(std::optional<std::string> email) {
    // A stored session that is read late must not overwrite a pending challenge or a newer
    // sign-in.
    if (!std::holds_alternative<SignedOut>(state_)) return;
    setState(SignedIn{std::move(email)});
}

template <class Work, class Done>
void AuthSession::run(Work work, Done done) {
    const std::uint64_t id = nextTask_++;
    auto task =
        BackgroundTask::start(executor_, std::move(work), [this, id, done = std::move(done)](auto result) mutable {
            // Keep the closure alive while it runs: it is ours, not the task's.
            auto apply = std::move(done);
            // Destroying the task also requests a stop, which no longer matters: the work has
            // returned.
            tasks_.erase(id);
            apply(std::move(result));
        });
    // The outcome is queued on this same thread, so it cannot look for its entry before it is
    // stored here.
    tasks_.emplace(id, std::move(task));
}

void AuthSession::setState(State state) {
    if (state_ == state) return;
    state_ = std::move(state);
    emit stateChanged();
}

void AuthSession::setWorking(bool working) {
    if (isWorking_ == working) return;
    isWorking_ = working;
    emit isWorkingChanged();
}

void AuthSession::setLastError(std::optional<AuthError> error) {
    if (lastError_ == error) return;
    lastError_ = error;
    emit lastErrorChanged();
}

void AuthSession::setLastEmail(std::string email) {
    if (lastEmail_ == email) return;
    lastEmail_ = std::move(email);
    emit lastEmailChanged();
}

}  // namespace penwise
