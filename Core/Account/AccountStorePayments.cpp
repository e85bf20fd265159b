// The payment hand-off, the wait for the purchase to show, and the legal consent.
#include <algorithm>
#include <chrono>

#include "Core/Account/AccountStore.h"

namespace penwise {

namespace {

constexpr double paymentWaitSeconds = 120;
constexpr auto paymentPollInterval = std::chrono::seconds(3);
constexpr int paymentPollRefreshes = 40;

// The answer of the payment hand-off: {"url": "..."}; other keys are ignored.
struct HandoffAnswer {
    Url url;

    static json::Result<HandoffAnswer> fromJson(const json::Json& j) {
        auto text = json::requiredField<std::string>(j, "url");
        if (!text) return std::unexpected(text.error());
        auto url = Url::parse(*text);
        if (!url) return std::unexpected(json::DecodeError{"url: not a URL"});
        return HandoffAnswer{std::move(*url)};
    }
};

// An https link on exactly the service's host. Links whose authority carries user information
// or a backslash are refused too: a browser may read their host differently from our parser
// ("https://evil.example\@service/" goes to evil.example).
bool isServiceLink(const Url& link, const Url& service) {
    const std::string& text = link.text();
    constexpr std::string_view prefix = "https://";
    if (!text.starts_with(prefix) || link.scheme() != "https") return false;
    if (text.find('\\') != std::string::npos) return false;
    const std::string_view rest = std::string_view(text).substr(prefix.size());
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return false;
    return !link.host().empty() && link.host() == service.host();
}

}  // namespace

// MARK: Hand-off

void AccountStore::paymentHandoffURL(std::string locale, LinkCompletion completion, std::stop_token stop) {
    const auto done = [completion = std::move(completion)](std::optional<Url> url) {
        if (completion) completion(std::move(url));
    };
    if (!me_ || me_->user.id.empty()) return done(std::nullopt);
    const std::string user = me_->user.id;
    const Uuid run = paymentRunID_;

    json::OrderedJson body;
    body["expected_user_id"] = user;
    body["locale"] = std::move(locale);
    auto request = APIRequest::json("POST", "/api/v1/web/payment-handoff", body, /*authenticated=*/true);

    send<HandoffAnswer>(std::move(request), stop,
                        [this, done, user, run, stop](std::expected<HandoffAnswer, APIError> answer) {
                            if (!answer || !isServiceLink(answer->url, configuration_.backendBaseURL))
                                return done(std::nullopt);
                            // A wait started or ended meanwhile, or the account or session changed.
                            if (paymentRunID_ != run || stop.stop_requested()) return done(std::nullopt);
                            if (!holdsAccountOf(user) || sessionUserID() != user) return done(std::nullopt);
                            cancelWebsitePaymentRefresh();
                            setPaymentReturn(PaymentReturn::baseline(user, me_));
                            done(std::move(answer->url));
                        });
}

// MARK: Waiting for the purchase

void AccountStore::cancelWebsitePaymentRefresh() {
    paymentRunID_ = Uuid::random();
    if (paymentRefreshTask_) {
        paymentRefreshTask_->cancel();
        paymentRefreshTask_.reset();
    }
    setPaymentReturn(std::nullopt);
}

void AccountStore::refreshForForeground(double maxAge, Done done, std::stop_token stop) {
    if (paymentReturn_ && !paymentReturn_->deadline) {
        PaymentReturn pending = *paymentReturn_;
        pending.deadline = addSeconds(clock_.now(), paymentWaitSeconds);
        setPaymentReturn(std::move(pending));
    }
    // While a payment is pending the account is always reloaded.
    const double age = paymentReturn_ ? 0 : maxAge;
    refreshMe(
        age,
        [this, done = std::move(done)](std::expected<void, APIError>) {
            resumeWebsitePaymentRefresh();
            if (done) done();
        },
        std::move(stop));
}

void AccountStore::resumeWebsitePaymentRefresh() {
    if (!paymentReturn_) return;
    if (!holdsAccountOf(paymentReturn_->userID)) return;
    if (!paymentReturn_->deadline) return;
    if (isPaymentApplied(me_, *paymentReturn_) || clock_.now() >= *paymentReturn_->deadline)
        return cancelWebsitePaymentRefresh();
    if (paymentRefreshTask_) return;  // a poll is already running

    auto poll = std::make_shared<PaymentPoll>();
    poll->run = Uuid::random();
    poll->baseline = *paymentReturn_;
    poll->deadline = *paymentReturn_->deadline;
    paymentRunID_ = poll->run;
    paymentRefreshTask_ = poll;
    runWebsitePaymentRefresh(poll);
}

// One round of the poll: pause (3 s, or less when the deadline is nearer), then refresh.
void AccountStore::runWebsitePaymentRefresh(const std::shared_ptr<PaymentPoll>& poll) {
    const Date now = clock_.now();
    if (poll->stop.stop_requested() || paymentRunID_ != poll->run || !holdsAccountOf(poll->baseline.userID) ||
        now >= poll->deadline)
        return finishWebsitePaymentRefresh(poll->run);

    // Rounded up, so that the last pause reaches the deadline instead of stopping short of it.
    const auto pause =
        std::min<Executor::Duration>(paymentPollInterval, std::chrono::ceil<Executor::Duration>(poll->deadline - now));
    poll->pause = executor_.postAfter(pause, lifetime_.bind([this, poll] { refreshForPayment(poll); }));
}

void AccountStore::refreshForPayment(const std::shared_ptr<PaymentPoll>& poll) {
    // A refresh exactly at the deadline still happens.
    if (poll->stop.stop_requested() || paymentRunID_ != poll->run || !holdsAccountOf(poll->baseline.userID) ||
        clock_.now() > poll->deadline)
        return finishWebsitePaymentRefresh(poll->run);

    refreshMe(
        0,
        [this, poll](std::expected<void, APIError>) {
            // A failed refresh does not end the wait.
            if (poll->stop.stop_requested() || paymentRunID_ != poll->run || !holdsAccountOf(poll->baseline.userID))
                return finishWebsitePaymentRefresh(poll->run);
            if (isPaymentApplied(me_, poll->baseline)) return finishWebsitePaymentRefresh(poll->run);
            if (++poll->refreshes >= paymentPollRefreshes) return finishWebsitePaymentRefresh(poll->run);
            runWebsitePaymentRefresh(poll);
        },
        poll->stop.get_token());
}

void AccountStore::finishWebsitePaymentRefresh(const Uuid& run) {
    // A newer wait or a cancellation owns the state otherwise.
    if (paymentRunID_ != run) return;
    paymentRefreshTask_.reset();
    setPaymentReturn(std::nullopt);
}

// MARK: Consent

void AccountStore::acceptConsent(Completion done, std::stop_token stop) {
    const auto report = [done = std::move(done)](std::expected<void, APIError> result) {
        if (done) done(std::move(result));
    };
    const auto finish = [this, report](std::expected<void, APIError> result) {
        setConsentSaving(false);
        report(std::move(result));
    };
    refreshConfig(
        60,
        [this, report, finish, stop] {
            const auto& legal = config_.legal;
            // Nothing to accept: no request, and the saving flag is left alone.
            if (!legal || legal->termsVersion.empty() || legal->privacyVersion.empty())
                return report(std::unexpected(APIError::invalidResponse(0)));

            json::OrderedJson body;
            body["terms_version"] = legal->termsVersion;
            body["privacy_version"] = legal->privacyVersion;
            body["locale"] = language_();
            body["platform"] = configuration_.platform;
            body["app_version"] = configuration_.appVersion;

            setConsentSaving(true);
            send<std::string>(APIRequest::json("POST", "/api/v1/me/consents", body, /*authenticated=*/true), stop,
                              [this, finish, stop](std::expected<std::string, APIError> sent) {
                                  if (!sent) return finish(std::unexpected(sent.error()));
                                  refreshMe(0, finish, stop);
                              });
        },
        stop);
}

}  // namespace penwise
