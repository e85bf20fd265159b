// The payment hand-off, the wait for the purchase and the legal consent, against the
// stand-in service in virtual time.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "tests/Core/Account/AccountStoreHarness.h"

using namespace penwise;
using namespace penwise::testing;
using namespace std::chrono_literals;

namespace {

const char* handoffPath = "/api/v1/web/payment-handoff";

StubResponse link(const std::string& url) { return StubResponse::json(200, json::dump(json::Json{{"url", url}})); }

// A link on the stand-in's own host ("127.0.0.1").
const std::string serviceLink = "https://127.0.0.1/payment?session=abc";

// The outer optional tells whether the callback ran, the inner one whether it brought a link. The
// two are merged on return, so a callback that never came fails the check here and then reads as
// no link.
std::optional<Url> handoff(StoreHarness& h, std::string locale = "en") {
    std::optional<std::optional<Url>> result;
    h.store->paymentHandoffURL(std::move(locale), [&](std::optional<Url> url) { result = std::move(url); });
    h.settle();
    EXPECT_TRUE(result.has_value());
    return result.value_or(std::nullopt);
}

// The callback must have run by the time the store stops loading, also when the refresh failed or
// was not needed. A poll's pause may still be pending afterwards; runPoll takes it from there.
void foreground(StoreHarness& h, double maxAge) {
    bool done = false;
    h.store->refreshForForeground(maxAge, [&] { done = true; });
    h.settle();
    EXPECT_TRUE(done);
}

// Answers the account requests from a list (the last repeats) and notes the virtual time of each.
struct AccountScript {
    // The time is noted before the answer is picked, so the count is at least 1: with four answers
    // the first request takes index 0 and the tenth min(10, 4) - 1 = 3, the last. The list must
    // not be empty. The handler refers to this object and the harness, so both must live as long
    // as requests can come.
    explicit AccountScript(StoreHarness& h, std::vector<Account> answers) {
        h.api.server.on("GET", "/api/v1/me", [this, &h, answers](const RecordedRequest&) {
            std::lock_guard lock(mutex);
            times.push_back(h.ex.now());
            return answers[std::min(times.size(), answers.size()) - 1].answer();
        });
    }
    // Returns a copy made under the lock, so the caller can walk through it while the server may
    // still add to the original.
    std::vector<Date> requestTimes() {
        std::lock_guard lock(mutex);
        return times;
    }
    std::mutex mutex;
    std::vector<Date> times;
};

// A store holding the account of "user-1" with 5 credits, handed over to the payment page.
void handOver(StoreHarness& h) {
    // The record has to be there before the hand-off, which is refused without an account. Its 5
    // credits and missing plan become the baseline that later answers are compared with.
    h.store->apply(Account().record());
    h.api.server.on("POST", handoffPath, link(serviceLink));
    ASSERT_TRUE(handoff(h));
    ASSERT_TRUE(h.store->isAwaitingPayment());
}

// Lets the poll run to its end, one pause after another.
void runPoll(StoreHarness& h) {
    // The bound of 100 rounds lies well above the 40 refreshes a poll may make; it turns a poll
    // that never ends into a failed check instead of a hang.
    for (int round = 0; h.store->isPaymentPolling() && round < 100; ++round) {
        h.ex.runAll();  // the next pause
        h.settle();     // the refresh it started
    }
    EXPECT_FALSE(h.store->isPaymentPolling());
}

}  // namespace

// MARK: Hand-off

TEST(AccountPayment, HandoffNeedsTheSessionsAccount) {
    // With no record, or one with an empty user id, the hand-off ends before anything is sent, as
    // the request count of 0 shows.
    StoreHarness h;
    h.api.server.on("POST", handoffPath, link(serviceLink));
    EXPECT_EQ(handoff(h), std::nullopt);
    h.store->apply(Account().of("").record());
    EXPECT_EQ(handoff(h), std::nullopt);
    EXPECT_EQ(h.api.server.count("POST", handoffPath), 0u);

    // A record of another user than the session's: asked, but no link and no pending payment.
    h.store->apply(Account().of("user-2").record());
    EXPECT_EQ(handoff(h), std::nullopt);
    EXPECT_EQ(h.api.server.count("POST", handoffPath), 1u);
    EXPECT_FALSE(h.store->isAwaitingPayment());
}

TEST(AccountPayment, HandoffTakesOnlyHttpsLinksOnTheServiceHost) {
    // The host is compared as a whole, so a longer name or a user part that merely begins with the
    // service's address is refused. Another port is fine, a user part in front of the right host
    // is not, and the scheme must be lower-case https. Answers without a text under "url" and
    // failed requests give no link either.
    struct Case {
        StubResponse answer;
        bool taken;
    } cases[] = {
        {link(serviceLink), true},
        {link("https://127.0.0.1:8443/pay"), true},
        {link("http://127.0.0.1/payment"), false},
        {link("https://pay.example.com/payment"), false},
        {link("https://127.0.0.1.example.com/"), false},
        {link("https://127.0.0.1@pay.example.com/"), false},
        {link("https://pay.example.com\\@127.0.0.1/"), false},  // a browser goes to pay.example.com
        {link("https://user:pw@127.0.0.1/"), false},
        {link("HTTPS://127.0.0.1/payment"), false},
        {link("javascript:alert(1)"), false},
        {link("/payment"), false},
        {StubResponse::json(200, R"({"link": "https://127.0.0.1/"})"), false},
        {StubResponse::json(200, R"({"url": 5})"), false},
        {StubResponse::error(500, "INTERNAL_ERROR"), false},
    };
    StoreHarness h;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.body);
        // One store serves all cases, so clearing ends the wait that a taken link left behind;
        // otherwise the next refused link would still find a pending payment. Clearing also drops
        // the account, hence the new record right after it.
        h.store->clear();
        h.store->apply(Account().withCredits(5).withPlan("pro").record());
        h.api.server.on("POST", handoffPath, c.answer);
        const auto url = handoff(h);
        EXPECT_EQ(url.has_value(), c.taken);
        EXPECT_EQ(h.store->isAwaitingPayment(), c.taken);
        // Even a taken link sets no deadline: the clock starts when the user comes back, not while
        // the payment page is open.
        EXPECT_EQ(h.store->paymentDeadline(), std::nullopt);
    }
}

TEST(AccountPayment, HandoffRequestBody) {
    StoreHarness h;
    h.store->apply(Account().record());
    h.api.server.on("POST", handoffPath, link(serviceLink));
    // The locale comes from the argument, as the harness's own language is "en". The body is
    // compared as text, so the order of its fields counts too.
    EXPECT_EQ(handoff(h, "kk"), Url::parse(serviceLink));
    const auto sent = h.api.server.requests("POST", handoffPath).at(0);
    EXPECT_EQ(sent.body, R"({"expected_user_id":"user-1","locale":"kk"})");
    EXPECT_TRUE(sent.header("Authorization") == "Bearer access-1");  // no token in the output
    EXPECT_FALSE(sent.hasHeader("Idempotency-Key"));
}

TEST(AccountPayment, HandoffDropsALinkWhenTheAccountChangedMeanwhile) {
    struct Case {
        const char* name;
        std::function<void(AccountStore&)> meanwhile;
    } cases[] = {
        {"sign-out", [](AccountStore& s) { s.clear(); }},
        {"another user", [](AccountStore& s) { s.apply(Account().of("user-2").record()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreHarness h;
        h.store->apply(Account().record());
        // The gate keeps the answer back. Waiting for the request before the change makes sure
        // that the change falls between request and answer, which is the case under test.
        auto gate = std::make_shared<StubGate>();
        h.api.server.on("POST", handoffPath, link(serviceLink).heldBy(gate));
        std::optional<std::optional<Url>> result;
        h.store->paymentHandoffURL("en", [&](auto url) { result = url; });
        ASSERT_TRUE(h.api.server.waitForRequests("POST", handoffPath, 1));
        c.meanwhile(*h.store);
        gate->open();
        h.settle();
        // The callback still runs, without a link, so a caller is not left waiting.
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, std::nullopt);
        EXPECT_FALSE(h.store->isAwaitingPayment());
    }
}

// MARK: Coming back

TEST(AccountPayment, ForegroundWithoutPaymentIsOneAgedRefresh) {
    StoreHarness h;
    AccountScript script(h, {Account()});
    h.store->apply(Account().record());
    // The applied record counts as fresh from now on. After 5 s it is younger than the limit of 10
    // and nothing is asked; after 10 s it has exactly reached the limit, and that is old enough
    // for a request.
    h.ex.advance(5s);
    foreground(h, 10);
    EXPECT_EQ(h.meRequests(), 0u);
    h.ex.advance(5s);
    foreground(h, 10);
    EXPECT_EQ(h.meRequests(), 1u);
    EXPECT_FALSE(h.store->isPaymentPolling());
    EXPECT_EQ(h.ex.pendingCount(), 0u);
}

TEST(AccountPayment, PurchaseAlreadyShowingEndsTheWait) {
    StoreHarness h;
    handOver(h);
    AccountScript script(h, {Account().withCredits(6)});
    const Date back = h.ex.now();
    std::vector<std::optional<Date>> deadlines;
    // Connected after the hand-off, so the list holds just the changes made by coming back. The
    // deadline is read inside the handler because it is gone again once the purchase has been
    // seen.
    QObject::connect(h.store.get(), &AccountStore::paymentChanged,
                     [&] { deadlines.push_back(h.store->paymentDeadline()); });

    foreground(h, 10);  // fresh record in hand, yet refreshed
    EXPECT_EQ(h.meRequests(), 1u);
    ASSERT_FALSE(deadlines.empty());
    // The first change announces the deadline, 120 s after the return. It comes before the wait is
    // ended by the answer with 6 credits against the baseline's 5.
    EXPECT_EQ(deadlines.front(), back + 120s);
    EXPECT_FALSE(h.store->isAwaitingPayment());
    EXPECT_FALSE(h.store->isPaymentPolling());
}

TEST(AccountPayment, PollEndsWhenThePurchaseShows) {
    StoreHarness h;
    handOver(h);
    // The foreground refresh and two polls see nothing; the third poll sees the new plan.
    AccountScript script(h, {Account(), Account(), Account(), Account().withPlan("pro")});
    const Date back = h.ex.now();
    foreground(h, 0);
    EXPECT_TRUE(h.store->isPaymentPolling());
    runPoll(h);
    // One request on return and then one after each pause of 3 s. Virtual time stands still while
    // an answer is under way, so the times are exact.
    EXPECT_EQ(script.requestTimes(), (std::vector<Date>{back, back + 3s, back + 6s, back + 9s}));
    EXPECT_FALSE(h.store->isAwaitingPayment());
    EXPECT_EQ(h.store->balance()->planCode, "pro");
}

TEST(AccountPayment, PollGivesUpAfterFortyRefreshesOrTheDeadline) {
    // The deadline counts from the return, not from the first answer. On time, 120 s hold 40
    // pauses of 3 s. After 30 s, 90 s are left for 30 pauses. After 31 s, 89 s are left: 29 full
    // pauses make 87 s, and a last one of 2 s ends right at the deadline.
    struct Case {
        std::chrono::seconds lateBy;  // virtual time that passed during the foreground refresh
        std::size_t polls;
    } cases[] = {{0s, 40}, {30s, 30}, {31s, 30}};  // 31 s late: the last pause is 2 s
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lateBy.count());
        StoreHarness h;
        handOver(h);
        AccountScript script(h, {Account()});
        const Date back = h.ex.now();
        // Called directly instead of through the helper, so that time can pass between sending the
        // refresh and handling its answer.
        h.store->refreshForForeground(0);
        h.ex.advance(c.lateBy);
        h.settle();
        runPoll(h);

        const auto times = script.requestTimes();
        // The extra request is the refresh on return, which is not one of the polls.
        ASSERT_EQ(times.size(), c.polls + 1);
        // Starts at the third request: the gap between the first two also holds the late seconds,
        // for example 31 + 3 = 34, and would break the limit.
        for (std::size_t i = 2; i < times.size(); ++i) EXPECT_LE(times[i] - times[i - 1], 3s);
        EXPECT_EQ(times.back(), back + 120s);  // a refresh exactly at the deadline still happens
        EXPECT_FALSE(h.store->isAwaitingPayment());
        EXPECT_EQ(h.ex.pendingCount(), 0u);
    }
}

TEST(AccountPayment, FailedRefreshesDoNotEndTheWait) {
    StoreHarness h;
    handOver(h);
    std::atomic<int> n{0};
    h.api.server.on("GET", "/api/v1/me", [&](const RecordedRequest&) {
        // Requests 1 to 3 fail and the fourth brings 8 credits: one refresh on return and three
        // polls, so 4 in all. A failed refresh on return must still start the poll.
        return ++n < 4 ? StubResponse::error(503, "INTERNAL_ERROR") : Account().withCredits(8).answer();
    });
    foreground(h, 0);
    EXPECT_TRUE(h.store->isPaymentPolling());
    runPoll(h);
    EXPECT_EQ(h.meRequests(), 4u);
    EXPECT_EQ(h.store->me()->usage->credits, 8);
    EXPECT_FALSE(h.store->isAwaitingPayment());
}

TEST(AccountPayment, SecondForegroundRefreshStartsNoSecondPoll) {
    StoreHarness h;
    handOver(h);
    AccountScript script(h, {Account()});
    foreground(h, 0);
    const auto deadline = h.store->paymentDeadline();
    // The record in hand is brand new, yet a second request is made: while a payment is awaited,
    // the age limit of 10 s does not hold the refresh back. The deadline stays that of the first
    // return, so coming back again does not prolong the wait.
    foreground(h, 10);
    EXPECT_EQ(h.meRequests(), 2u);
    EXPECT_EQ(h.store->paymentDeadline(), deadline);
    EXPECT_EQ(h.ex.pendingCount(), 1u);  // the one poll's pause
}

TEST(AccountPayment, NewHandoffReplacesARunningPoll) {
    StoreHarness h;
    handOver(h);
    AccountScript script(h, {Account()});
    foreground(h, 0);
    ASSERT_TRUE(h.store->isPaymentPolling());

    // A new hand-off puts the store back to the state before the return: waiting, but with no
    // deadline and no poll until the user comes back again.
    ASSERT_TRUE(handoff(h));
    EXPECT_FALSE(h.store->isPaymentPolling());
    EXPECT_TRUE(h.store->isAwaitingPayment());
    EXPECT_EQ(h.store->paymentDeadline(), std::nullopt);
    // Runs whatever pause might be left; a poll that had survived would send a second request
    // here.
    h.ex.runAll();
    h.settle();
    EXPECT_EQ(h.meRequests(), 1u);  // the old poll is gone without a trace
    EXPECT_TRUE(h.store->isAwaitingPayment());
}

TEST(AccountPayment, SignOutOrAnotherUserEndsTheWait) {
    struct Case {
        const char* name;
        std::function<void(AccountStore&)> change;
        bool ends;
    } cases[] = {
        {"sign-out", [](AccountStore& s) { s.clear(); }, true},
        {"another user", [](AccountStore& s) { s.apply(Account().of("user-2").record()); }, true},
        {"the same user", [](AccountStore& s) { s.apply(Account().withCredits(4).record()); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreHarness h;
        handOver(h);
        // The 4 credits are below the baseline of 5, so neither this answer nor the same-user
        // record looks like a purchase and only a change of account can end the wait.
        AccountScript script(h, {Account().withCredits(4)});
        foreground(h, 0);
        ASSERT_TRUE(h.store->isPaymentPolling());
        c.change(*h.store);
        EXPECT_EQ(h.store->isAwaitingPayment(), !c.ends);
        EXPECT_EQ(h.store->isPaymentPolling(), !c.ends);
        if (c.ends) {
            // With the wait over, no timer may lead to another request: the count stays at the one
            // made on return.
            h.ex.runAll();
            h.settle();
            EXPECT_EQ(h.meRequests(), 1u);
        }
    }
}

TEST(AccountPayment, TerminationCancelsTheRefreshUnderWay) {
    StoreHarness h;
    handOver(h);
    auto gate = std::make_shared<StubGate>();
    // This first answer is not held, so the refresh on return can finish and the poll can start.
    // The held one replaces it for the poll's own request.
    h.api.server.on("GET", "/api/v1/me", Account().answer());
    foreground(h, 0);
    h.api.server.on("GET", "/api/v1/me", Account().withCredits(50).answer().heldBy(gate));
    h.ex.runAll();  // the pause ends, the poll's refresh is sent
    ASSERT_TRUE(h.api.server.waitForRequests("GET", "/api/v1/me", 2));
    h.store->cancelWebsitePaymentRefresh();
    // The gate is still closed here, so loading can end only through the cancel, not through an
    // answer. It opens afterwards to let the held answer go.
    h.settle();
    gate->open();
    EXPECT_FALSE(h.store->isAwaitingPayment());
    EXPECT_EQ(h.store->me()->usage->credits, 5);  // the cancelled answer was not applied
}

// MARK: Consent

namespace {

// These versions differ from the "t1" and "p1" of the account answers, so the body sent below
// shows that they were taken from the configuration.
const char* legalConfig = R"({"legal": {"terms_version": "t2", "privacy_version": "p3"}})";

// The result stays empty if the callback never ran, which differs from both success and an error.
Result acceptConsent(StoreHarness& h) {
    Result result;
    h.store->acceptConsent([&](auto r) { result = r; });
    h.settle();
    return result;
}

}  // namespace

TEST(AccountConsent, NothingToAcceptWithoutVersions) {
    for (const char* config :
         {"{}", R"({"legal": {"terms_version": "t2"}})", R"({"legal": {"privacy_version": "p3"}})"}) {
        SCOPED_TRACE(config);
        StoreHarness h;
        auto saving = countEmissions(*h.store, &AccountStore::isConsentSavingChanged);
        h.api.server.on("GET", "/api/v1/config", StubResponse::json(200, config));
        EXPECT_EQ(acceptConsent(h), Result(std::unexpected(APIError::invalidResponse(0))));
        EXPECT_EQ(h.api.server.count("POST", "/api/v1/me/consents"), 0u);
        // Both versions are needed. When one is missing, it ends before the saving flag is raised,
        // so not even a short flicker is announced.
        EXPECT_EQ(*saving, 0);
    }
}

TEST(AccountConsent, AcceptsThenReloadsTheAccount) {
    StoreHarness h;
    h.language = "kk";
    h.store->apply(Account().record());
    EXPECT_EQ(h.store->hasConsent(), false);
    h.api.server.on("GET", "/api/v1/config", StubResponse::json(200, legalConfig));
    // Two gates stop the run at each stage: first with the consent sent, then with the reload
    // under way, so the saving flag can be looked at in between.
    auto consentGate = std::make_shared<StubGate>(), meGate = std::make_shared<StubGate>();
    h.api.server.on("POST", "/api/v1/me/consents", StubResponse::json(201, "").heldBy(consentGate));
    h.api.server.on("GET", "/api/v1/me", Account().withConsent().answer().heldBy(meGate));

    Result result;
    h.store->acceptConsent([&](auto r) { result = r; });
    // The configuration arrives and the consent is sent.
    ASSERT_TRUE(h.ex.runUntil([&] { return h.store->isConsentSaving(); }));
    ASSERT_TRUE(h.api.server.waitForRequests("POST", "/api/v1/me/consents", 1));
    consentGate->open();
    ASSERT_TRUE(h.ex.waitForPosts());  // the consent's answer; the reload starts
    ASSERT_TRUE(h.api.server.waitForRequests("GET", "/api/v1/me", 1));
    // The consent is already accepted, but saving lasts until the reloaded account is in;
    // otherwise the old record without consent would show for a moment as the finished state.
    EXPECT_TRUE(h.store->isConsentSaving());
    meGate->open();
    h.settle();

    EXPECT_EQ(result, Result(std::expected<void, APIError>{}));
    EXPECT_FALSE(h.store->isConsentSaving());
    EXPECT_EQ(h.store->hasConsent(), true);
    const auto sent = h.api.server.requests("POST", "/api/v1/me/consents").at(0);
    EXPECT_EQ(sent.body,
              R"({"terms_version":"t2","privacy_version":"p3","locale":"kk","platform":"macos","app_version":"1.2"})");
    EXPECT_TRUE(sent.header("Authorization") == "Bearer access-1");  // no token in the output

    // The configuration just loaded is reused within 60 s.
    h.ex.advance(59s);
    acceptConsent(h);
    EXPECT_EQ(h.api.server.count("GET", "/api/v1/config"), 1u);
}

TEST(AccountConsent, SavingFlagDropsAfterEveryFailure) {
    struct Case {
        const char* name;
        StubResponse consent;
        StubResponse me;
        std::optional<int> status;
    } cases[] = {
        {"consent refused", StubResponse::error(403, "ACCOUNT_DISABLED"), Account().answer(), 403},
        {"reload failed", StubResponse::json(200, "{}"), StubResponse::error(503, "INTERNAL_ERROR"), 503},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreHarness h;
        h.store->apply(Account().record());
        h.api.server.on("GET", "/api/v1/config", StubResponse::json(200, legalConfig));
        h.api.server.on("POST", "/api/v1/me/consents", c.consent);
        h.api.server.on("GET", "/api/v1/me", c.me);
        auto saving = countEmissions(*h.store, &AccountStore::isConsentSavingChanged);
        auto result = acceptConsent(h);
        // In the second case the service took the consent and the reload failed, and the caller
        // still gets an error, the reload's 503.
        ASSERT_TRUE(result && !result->has_value());
        EXPECT_EQ(result->error().status(), c.status);
        EXPECT_FALSE(h.store->isConsentSaving());
        // Once up and once down, no matter which of the two requests failed.
        EXPECT_EQ(*saving, 2);
    }

    // Offline: the service is gone.
    StoreHarness h;
    h.api.server.on("GET", "/api/v1/config", StubResponse::json(200, legalConfig));
    // Loads the configuration while the service still runs. The acceptance reuses it, gets past
    // that step and meets the missing service when it sends the consent.
    h.store->refreshConfig(0);
    h.settle();
    h.api.server.stop();
    EXPECT_EQ(acceptConsent(h), Result(std::unexpected(APIError::offline())));
    EXPECT_FALSE(h.store->isConsentSaving());
}
