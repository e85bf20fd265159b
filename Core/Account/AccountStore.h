#pragma once

#include <QObject>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>

#include "Core/Account/AccountBalance.h"
#include "Core/Account/ServerConfig.h"
#include "Core/Async/BackgroundTask.h"
#include "Core/Async/Executor.h"
#include "Core/Async/Lifetime.h"
#include "Core/Foundation/Clock.h"
#include "Core/Foundation/Url.h"
#include "Core/Foundation/Uuid.h"
#include "Core/Platform/AppConfiguration.h"
#include "Core/Service/APIClient.h"
#include "Core/Service/APIError.h"
#include "Core/Service/AccountRecords.h"

namespace penwise {

// What the interface knows about the signed-in user's account: the latest account record, the
// latest server configuration and what is derived from them (balance, consent on record). It
// also hands the user over to the web payment page, waits for the purchase to show, and records
// the acceptance of the legal documents.
//
// Lives on the main thread and is only touched there. Requests run on worker threads through
// the shared client; their results come back through the executor, and every decision after a
// request is taken on the state as it is then: an account answer that was overtaken by newer
// account data or by a newer request is dropped, and an answer for another user than the
// session's is refused.
//
// Asynchronous operations take a completion, called once on the main thread (before the call
// returns when no request is needed), and an optional stop token: a stop request cancels the
// request in flight and makes the operation apply nothing more. Destroying the store cancels
// everything it started; completions still due are then dropped.
class AccountStore final : public QObject {
    Q_OBJECT

public:
    using LanguageSource = std::function<std::string()>;
    using Completion = std::function<void(std::expected<void, APIError>)>;
    using Done = std::function<void()>;
    using LinkCompletion = std::function<void(std::optional<Url>)>;

    // `client` must outlive the store and its requests (BackgroundTask::joinAll() comes before the
    // client goes). `clock` gives every age and deadline; the payment wait's
    // pauses are timers of `executor`. `language` gives the interface language ("kk", "ru",
    // "en"; the application passes APIClient::preferredLanguage), used for plan names and the
    // consent record.
    AccountStore(APIClient& client, AppConfiguration configuration, Executor& executor, const Clock& clock,
                 LanguageSource language, QObject* parent = nullptr);
    ~AccountStore() override;

    // The account record last accepted; none when signed out or not yet loaded.
    const std::optional<MeResponse>& me() const { return me_; }
    // The server configuration last loaded; ServerConfig::fallback() until the first load.
    const ServerConfig& config() const { return config_; }
    // True while acceptConsent() runs.
    bool isConsentSaving() const { return isConsentSaving_; }

    // Derived from me() on every read: none without a record or without usage.
    std::optional<BalanceSummary> balance() const;
    // None without a record; otherwise whether a consent is on record (versions not compared).
    std::optional<bool> hasConsent() const;

    // Takes an account record that arrived by sign-in, by a silent token refresh or by
    // refreshMe(). A record of another user (or the first after none) ends a payment wait.
    void apply(const MeResponse& record);
    // Takes the usage returned by a generation; ignored without a record. Does not count as a
    // fresh load.
    void apply(const UsageDTO& usage);
    // Forgets the account (sign-out, end of session); the configuration stays.
    void clear();

    // Loads GET "/api/v1/config" unless the configuration in hand is younger than `maxAge`
    // seconds. Never fails; a failed load keeps what is in hand.
    void refreshConfig(double maxAge, Done done = {}, std::stop_token stop = {});
    // Loads GET "/api/v1/me" unless `maxAge` > 0 and the record in hand is younger than that.
    // Fails with the request's error, or invalidResponse(200) for an answer about another user
    // than the session's. An answer overtaken meanwhile ends without error and changes nothing.
    void refreshMe(double maxAge, Completion done = {}, std::stop_token stop = {});

    // Asks the service for a link to the web payment page for the signed-in user, made with
    // `locale`. Gives only an https link on the service's own host, or none on any problem.
    // A link given starts a pending payment with the account as it is now as its baseline.
    void paymentHandoffURL(std::string locale, LinkCompletion done, std::stop_token stop = {});
    // Refreshes the account when the user comes back to the application. While a payment is
    // pending, the account is refreshed regardless of age, and then polled (about every 3 s,
    // at most 40 times, for at most 120 s) until the purchase shows. Never fails.
    void refreshForForeground(double maxAge, Done done = {}, std::stop_token stop = {});
    // Records the acceptance of the legal document versions the configuration names, then
    // reloads the account. Fails with invalidResponse(0) when the configuration names none.
    void acceptConsent(Completion done = {}, std::stop_token stop = {});
    // Ends any payment wait at once.
    void cancelWebsitePaymentRefresh();

    // True while a request of the store is in flight.
    bool isLoading() const { return !tasks_.empty(); }
    // The pending payment, for the interface and diagnostics.
    bool isAwaitingPayment() const { return paymentReturn_.has_value(); }
    std::optional<Date> paymentDeadline() const { return paymentReturn_ ? paymentReturn_->deadline : std::nullopt; }
    bool isPaymentPolling() const { return paymentRefreshTask_ != nullptr; }

signals:
    void meChanged();
    void configChanged();
    void isConsentSavingChanged();
    // Emitted on every change of the pending payment, even to an equal value.
    void paymentChanged();

private:
    // One run of the payment poll. Cancelling it stops its request and its pending pause.
    struct PaymentPoll {
        Uuid run;
        PaymentReturn baseline;
        Date deadline;
        int refreshes = 0;
        std::stop_source stop;
        Executor::Handle pause;

        void cancel() {
            stop.request_stop();
            pause.cancel();
        }
    };

    void setMe(std::optional<MeResponse> value);
    void setConfig(ServerConfig value);
    void setConsentSaving(bool value);
    void setPaymentReturn(std::optional<PaymentReturn> value);

    // The user of the client's current session, or none when signed out.
    std::optional<std::string> sessionUserID() const;
    bool holdsAccountOf(const std::string& userID) const { return me_ && me_->user.id == userID; }

    // Sends on a worker thread; `done` receives the result on the main thread. T = std::string
    // gives the answer's bytes undecoded.
    template <class T>
    void send(APIRequest request, std::stop_token stop, std::function<void(std::expected<T, APIError>)> done);

    void resumeWebsitePaymentRefresh();
    void runWebsitePaymentRefresh(const std::shared_ptr<PaymentPoll>& poll);
    void refreshForPayment(const std::shared_ptr<PaymentPoll>& poll);
    void finishWebsitePaymentRefresh(const Uuid& run);

    APIClient& client_;
    const AppConfiguration configuration_;
    Executor& executor_;
    const Clock& clock_;
    const LanguageSource language_;

    std::optional<MeResponse> me_;
    ServerConfig config_ = ServerConfig::fallback();
    bool isConsentSaving_ = false;
    std::optional<Date> meLoadedAt_;
    std::optional<Date> configLoadedAt_;
    std::uint64_t stateRevision_ = 0;      // changes of me_ by apply and clear
    std::uint64_t meRequestRevision_ = 0;  // account requests that passed the age test
    std::optional<PaymentReturn> paymentReturn_;
    Uuid paymentRunID_ = Uuid::random();  // whoever holds the current value owns the wait
    std::shared_ptr<PaymentPoll> paymentRefreshTask_;

    Lifetime lifetime_;  // guards the poll's pauses
    std::uint64_t nextTaskID_ = 0;
    std::map<std::uint64_t, BackgroundTask> tasks_;  // cancelled on destruction; their results dropped
};

template <class T>
void AccountStore::send(APIRequest request, std::stop_token stop,
                        std::function<void(std::expected<T, APIError>)> done) {
    const std::uint64_t id = ++nextTaskID_;
    auto work = [&client = client_, request = std::move(request), stop](std::stop_token own) {
        // Either the caller or the store (on destruction) may stop the request.
        std::stop_source either;
        std::stop_callback byCaller(stop, [&] { either.request_stop(); });
        std::stop_callback byStore(own, [&] { either.request_stop(); });
        if constexpr (std::is_same_v<T, std::string>)
            return client.send(request, either.get_token());  // the answer's bytes, unread
        else
            return client.template send<T>(request, either.get_token());
    };
    auto finished = [this, id, done = std::move(done)](std::expected<T, APIError> result) {
        tasks_.erase(id);
        done(std::move(result));
    };
    tasks_.emplace(id, BackgroundTask::start(executor_, std::move(work), std::move(finished)));
}

}  // namespace penwise
