/*
 * Holds the account state and admits a loaded account record only if it still fits when it
 * arrives. An account load notes two counters and the session's user before sending, and its
 * answer is checked against their values on return. Applying or clearing account data raises the
 * state counter, so whatever arrived meanwhile wins over a load in flight. Configuration loads
 * skip these checks.
 */
#include "Core/Account/AccountStore.h"

namespace penwise {

namespace {
std::expected<void, APIError> success() { return {}; }
}  // namespace

AccountStore::AccountStore(APIClient& client, AppConfiguration configuration, Executor& executor, const Clock& clock,
                           LanguageSource language, QObject* parent)
    : QObject(parent),
      client_(client),
      configuration_(std::move(configuration)),
      executor_(executor),
      clock_(clock),
      language_(std::move(language)) {}

AccountStore::~AccountStore() {
    // The poll's pause and the workers' results are dropped by lifetime_ and tasks_; this stops
    // the poll's request too. Nothing is emitted from here.
    if (paymentRefreshTask_) paymentRefreshTask_->cancel();
}

std::optional<BalanceSummary> AccountStore::balance() const {
    if (!me_) return std::nullopt;
    return balanceSummary(*me_, language_());
}

std::optional<bool> AccountStore::hasConsent() const {
    if (!me_) return std::nullopt;
    return me_->legalConsent.has_value();
}

// MARK: Observed state

void AccountStore::setMe(std::optional<MeResponse> value) {
    // The comparison must come before the move, which leaves value unspecified. The signal goes
    // last, so that a slot reading me() finds the new record.
    const bool changed = value != me_;
    me_ = std::move(value);
    if (changed) emit meChanged();
}

void AccountStore::setConfig(ServerConfig value) {
    const bool changed = value != config_;
    config_ = std::move(value);
    if (changed) emit configChanged();
}

void AccountStore::setConsentSaving(bool value) {
    const bool changed = value != isConsentSaving_;
    isConsentSaving_ = value;
    if (changed) emit isConsentSavingChanged();
}

void AccountStore::setPaymentReturn(std::optional<PaymentReturn> value) {
    paymentReturn_ = std::move(value);
    emit paymentChanged();
}

std::optional<std::string> AccountStore::sessionUserID() const { return client_.currentUserID(); }

// MARK: Account records

void AccountStore::apply(const MeResponse& record) {
    // Must run before setMe, because the test needs the previous user's record.
    if (!me_ || me_->user.id != record.user.id) cancelWebsitePaymentRefresh();
    // Raised even when the record equals the one held, so a load sent earlier is still dropped.
    ++stateRevision_;
    setMe(record);
    meLoadedAt_ = clock_.now();
}

void AccountStore::apply(const UsageDTO& usage) {
    if (!me_) return;
    ++stateRevision_;
    // Changed on a copy, so that setMe can compare it with the record still held and signal only a
    // real difference.
    MeResponse updated = *me_;
    updated.usage = usage;
    setMe(std::move(updated));
}

void AccountStore::clear() {
    // Also replaces the payment run id, so a link request still in flight ends without starting a
    // wait.
    cancelWebsitePaymentRefresh();
    ++stateRevision_;
    setMe(std::nullopt);
    meLoadedAt_.reset();
}

// MARK: Loading

void AccountStore::refreshConfig(double maxAge, Done done, std::stop_token stop) {
    const auto finish = [done = std::move(done)] {
        if (done) done();
    };
    // With maxAge 60, a configuration loaded 45 s ago ends the call here, while one loaded exactly
    // 60 s ago is requested again.
    if (configLoadedAt_ && maxAge > secondsBetween(*configLoadedAt_, clock_.now())) return finish();

    send<ServerConfig>(APIRequest("GET", "/api/v1/config"), std::move(stop),
                       [this, finish](std::expected<ServerConfig, APIError> answer) {
                           // Configuration loads carry no revision: each applies its answer.
                           if (answer) {
                               setConfig(std::move(*answer));
                               configLoadedAt_ = clock_.now();
                           }
                           finish();
                       });
}

void AccountStore::refreshMe(double maxAge, Completion done, std::stop_token stop) {
    const auto finish = [done = std::move(done)](std::expected<void, APIError> result) {
        if (done) done(std::move(result));
    };
    // The maxAge > 0 test makes 0 force a load even after the clock was set back, when an age of
    // -5 would otherwise pass as younger than 0.
    if (maxAge > 0 && meLoadedAt_ && maxAge > secondsBetween(*meLoadedAt_, clock_.now())) return finish(success());

    // Raised only past the age test, so a call served from the record in hand overtakes nothing.
    // Of two loads numbered 4 and 5, the answer to 4 finds 5 here and is dropped, whichever
    // arrives first.
    const std::uint64_t requestRevision = ++meRequestRevision_;
    const std::uint64_t stateRevision = stateRevision_;
    // The session is read here, on the main thread, so nothing can have moved in between.
    const std::optional<std::string> expectedUser = sessionUserID();
    if (stop.stop_requested()) return finish(success());

    const APIRequest request("GET", "/api/v1/me", APIRequest::NoBody{}, /*authenticated=*/true);
    send<MeResponse>(
        request, stop,
        [this, finish, requestRevision, stateRevision, expectedUser, stop](std::expected<MeResponse, APIError> answer) {
            // Errors are passed on before the overtaken test, so a load that was both overtaken
            // and failed still reports its error.
            if (!answer) return finish(std::unexpected(answer.error()));
            const std::optional<std::string> user = sessionUserID();
            // Overtaken by newer account data, a newer request, cancellation or a
            // change of the session's user: dropped without error.
            if (stateRevision_ != stateRevision || meRequestRevision_ != requestRevision || stop.stop_requested() ||
                !expectedUser || !user || *expectedUser != *user)
                return finish(success());
            // The session is known to be unchanged at this point, so a mismatch means the answer
            // itself is about another user.
            if (answer->user.id != *user) return finish(std::unexpected(APIError::invalidResponse(200)));
            apply(*answer);
            finish(success());
        });
}

}  // namespace penwise
