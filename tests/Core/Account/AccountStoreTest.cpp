// The account store against the stand-in service, through the real client and transport, in
// virtual time.
#include <gtest/gtest.h>

#include <atomic>

#include "tests/Core/Account/AccountStoreHarness.h"

using namespace penwise;
using namespace penwise::testing;
using namespace std::chrono_literals;

// MARK: State and derived values

TEST(AccountStore, DerivedValuesFollowTheRecord) {
    // The balance comes from the record's usage and plan, the consent from its legal part. Each is
    // nullopt until its source is known, so callers can tell "not known yet" from zero credits or
    // a refused consent. The configuration is not part of the record and starts as the fallback.
    StoreHarness h;
    auto& store = *h.store;
    EXPECT_EQ(store.balance(), std::nullopt);
    EXPECT_EQ(store.hasConsent(), std::nullopt);
    EXPECT_EQ(store.config(), ServerConfig::fallback());

    // This record has a consent but no usage: the consent becomes known while the balance stays
    // nullopt.
    store.apply(Account().withConsent().withoutUsage().record());
    EXPECT_EQ(store.balance(), std::nullopt);
    EXPECT_EQ(store.hasConsent(), true);

    // A record replaces the one before it as a whole. This one was built without a consent, so the
    // earlier true becomes false instead of being carried over.
    store.apply(Account().withCredits(3).withPlan("pro").record());
    ASSERT_TRUE(store.balance());
    EXPECT_EQ(store.balance()->planCode, "pro");
    EXPECT_EQ(store.balance()->planName, "Pro");
    EXPECT_EQ(store.balance()->credits, 3);
    EXPECT_EQ(store.hasConsent(), false);

    store.clear();
    EXPECT_EQ(store.me(), std::nullopt);
    EXPECT_EQ(store.balance(), std::nullopt);
}

TEST(AccountStore, EqualValuesNotifyNobody) {
    StoreHarness h;
    auto& store = *h.store;
    auto changes = countEmissions(store, &AccountStore::meChanged);
    const auto record = Account().record();
    store.apply(record);
    store.apply(record);
    EXPECT_EQ(*changes, 1);
    // The dereference relies on the builder giving a record its usage by default.
    store.apply(*record.usage);  // the same usage
    EXPECT_EQ(*changes, 1);
    store.clear();
    // The first clear removes the record and is the second change; the next one finds nothing to
    // remove and is silent.
    store.clear();
    EXPECT_EQ(*changes, 2);
}

TEST(AccountStore, UsageReplacesOnlyTheUsage) {
    StoreHarness h;
    auto& store = *h.store;
    UsageDTO usage;
    usage.credits = 9;
    store.apply(usage);  // no record: nothing
    EXPECT_EQ(store.me(), std::nullopt);

    const auto record = Account().withPlan("pro").withConsent().record();
    store.apply(record);
    store.apply(usage);
    ASSERT_TRUE(store.me());
    EXPECT_EQ(store.me()->usage, usage);
    EXPECT_EQ(store.me()->user, record.user);
    EXPECT_EQ(store.me()->subscription, record.subscription);
    EXPECT_EQ(store.me()->legalConsent, record.legalConsent);
}

// MARK: Loading with a maximum age

TEST(AccountStore, AccountRecordAgeDecidesWhetherToSend) {
    StoreHarness h;
    // The service answers with 7 credits, which tells a loaded record from the one applied locally
    // on the next line.
    h.api.server.on("GET", "/api/v1/me", Account().withCredits(7).answer());
    // Applying a whole record starts its age, just as loading one does, so the ages below count
    // from here.
    h.store->apply(Account().record());

    h.ex.advance(5s);
    // The record is 5 s old with 10 s allowed: the caller gets success at once and nothing is
    // sent.
    EXPECT_EQ(h.refreshMe(10), Result(std::expected<void, APIError>{}));
    EXPECT_EQ(h.meRequests(), 0u);

    h.ex.advance(5s);  // exactly 10 s old
    // The maximum age is exclusive. At exactly 10 s the record no longer counts as fresh, so the
    // request goes out.
    EXPECT_TRUE(h.refreshMe(10).value());
    EXPECT_EQ(h.meRequests(), 1u);
    EXPECT_EQ(h.store->me()->usage->credits, 7);

    // Just loaded; 0 sends whatever the age.
    EXPECT_TRUE(h.refreshMe(0).value());
    EXPECT_EQ(h.meRequests(), 2u);

    // A usage update does not make the record fresh.
    h.ex.advance(30s);
    h.store->apply(UsageDTO{});
    EXPECT_TRUE(h.refreshMe(10).value());
    EXPECT_EQ(h.meRequests(), 3u);
    // The request carries the session's token and no body.
    const auto sent = h.api.server.requests("GET", "/api/v1/me").back();
    EXPECT_TRUE(sent.header("Authorization") == "Bearer access-1");  // no token in the output
    EXPECT_EQ(sent.body, "");
}

TEST(AccountStore, ConfigurationAgeAndFailedLoads) {
    StoreHarness h;
    auto changes = countEmissions(*h.store, &AccountStore::configChanged);
    // The answers are used in this order, one for each request. The fourth request, further down,
    // gets the last one again.
    h.api.server.on("GET", "/api/v1/config",
                    {StubResponse::error(500, "INTERNAL_ERROR"), StubResponse::text(200, "not json"),
                     StubResponse::json(200, R"({"max_source_characters": 900})")});
    // The callback carries no result, so a failed load shows only in the configuration staying as
    // it was.
    auto refresh = [&](double maxAge) {
        bool done = false;
        h.store->refreshConfig(maxAge, [&] { done = true; });
        h.settle();
        EXPECT_TRUE(done);
    };

    refresh(300);  // error answer: kept the fallback
    // Virtual time has not moved since the failed load. If a failure started the age, the
    // configuration would be 0 s old here and nothing would be sent.
    refresh(300);  // undecodable: still the fallback, and tried again
    EXPECT_EQ(h.store->config(), ServerConfig::fallback());
    EXPECT_EQ(*changes, 0);
    refresh(300);
    EXPECT_EQ(h.store->config().maxSourceCharacters, 900);
    EXPECT_EQ(*changes, 1);
    EXPECT_EQ(h.api.server.count("GET", "/api/v1/config"), 3u);
    // The harness has a session, yet the configuration is asked for without its token.
    EXPECT_FALSE(h.api.server.requests("GET", "/api/v1/config").back().hasHeader("Authorization"));

    h.ex.advance(10s);
    refresh(300);
    EXPECT_EQ(h.api.server.count("GET", "/api/v1/config"), 3u);
    refresh(10);  // exactly 10 s old
    EXPECT_EQ(h.api.server.count("GET", "/api/v1/config"), 4u);
    EXPECT_EQ(*changes, 1);  // the same configuration again

    // The configuration outlives the account.
    h.store->clear();
    EXPECT_EQ(h.store->config().maxSourceCharacters, 900);
}

// MARK: Stale and foreign answers

TEST(AccountStore, OnlyTheLastOfOverlappingRequestsApplies) {
    // Both orders must end with the second request's record. With the older answer last, a store
    // that simply kept the latest arrival would end with 1 credit.
    for (bool firstAnswersFirst : {true, false}) {
        SCOPED_TRACE(firstAnswersFirst);
        StoreHarness h;
        auto first = std::make_shared<StubGate>(), second = std::make_shared<StubGate>();
        std::atomic<int> arrived{0};
        h.api.server.on("GET", "/api/v1/me", [&](const RecordedRequest&) {
            // Only the first request to arrive sees 0, so the credits and the gate follow the
            // order of arrival.
            const bool isFirst = arrived++ == 0;
            return Account().withCredits(isFirst ? 1 : 2).answer().heldBy(isFirst ? first : second);
        });

        Result firstResult, secondResult;
        h.store->refreshMe(0, [&](auto r) { firstResult = r; });
        // The first request must have arrived before the second is sent, or the handler could give
        // them each other's credits and gate.
        ASSERT_TRUE(h.api.server.waitForRequests("GET", "/api/v1/me", 1));
        h.store->refreshMe(0, [&](auto r) { secondResult = r; });
        ASSERT_TRUE(h.api.server.waitForRequests("GET", "/api/v1/me", 2));

        auto answer = [&](StubGate& gate, Result& result) {
            gate.open();
            // The callback must have run before the other gate is opened; this is what fixes the
            // order in which the store sees the answers.
            ASSERT_TRUE(h.ex.runUntil([&] { return result.has_value(); }));
        };
        if (firstAnswersFirst) {
            answer(*first, firstResult);
            answer(*second, secondResult);
        } else {
            answer(*second, secondResult);
            answer(*first, firstResult);
        }
        // The request that was overtaken reports success too. Its record is dropped, but its
        // caller gets no error.
        EXPECT_TRUE(firstResult->has_value());
        EXPECT_TRUE(secondResult->has_value());
        ASSERT_TRUE(h.store->me());
        EXPECT_EQ(h.store->me()->usage->credits, 2);
    }
}

TEST(AccountStore, NewerAccountDataDropsTheAnswerUnderWay) {
    const auto newer = Account().withCredits(40).record();
    // What happens to the store while the answer is held back, and the record it must hold
    // afterwards.
    struct Case {
        const char* name;
        std::function<void(AccountStore&)> meanwhile;
        std::optional<MeResponse> expected;
    } cases[] = {
        {"clear", [](AccountStore& s) { s.clear(); }, std::nullopt},
        {"apply", [&](AccountStore& s) { s.apply(newer); }, newer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreHarness h;
        auto gate = std::make_shared<StubGate>();
        h.api.server.on("GET", "/api/v1/me", Account().withCredits(1).answer().heldBy(gate));
        Result result;
        h.store->refreshMe(0, [&](auto r) { result = r; });
        ASSERT_TRUE(h.api.server.waitForRequests("GET", "/api/v1/me", 1));
        c.meanwhile(*h.store);
        gate->open();
        h.settle();
        // The callback comes even though the answer is dropped, so a caller waiting for it does
        // not hang.
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->has_value());
        EXPECT_EQ(h.store->me(), c.expected);
    }
}

TEST(AccountStore, ChangeOfSessionUserDropsTheAnswerUnderWay) {
    struct Case {
        const char* name;
        std::function<void(APIClient&)> meanwhile;
    } cases[] = {
        {"signed in as another user",
         [](APIClient& c) {
             SessionPayload other;
             other.accessToken = "access-2";
             other.refreshToken = "refresh-2";
             other.user.id = "user-2";
             ASSERT_TRUE(c.install(other));
         }},
        {"session ended", [](APIClient& c) { c.clearSession(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreHarness h;
        const auto mine = Account().record();
        // A record is in place beforehand, so that a dropped answer (70 credits) can be told from
        // an applied one.
        h.store->apply(mine);
        auto gate = std::make_shared<StubGate>();
        h.api.server.on("GET", "/api/v1/me", Account().withCredits(70).answer().heldBy(gate));
        Result result;
        h.store->refreshMe(0, [&](auto r) { result = r; });
        ASSERT_TRUE(h.api.server.waitForRequests("GET", "/api/v1/me", 1));
        c.meanwhile(h.api.client());
        gate->open();
        h.settle();
        // An answer made obsolete by a change of session counts as success, not as cancelled or
        // signed out.
        EXPECT_EQ(result, Result(std::expected<void, APIError>{}));
        // The change of session only invalidates the answer under way; the record held by the
        // store is left alone, even once the session has ended.
        EXPECT_EQ(h.store->me(), mine);
    }
}

TEST(AccountStore, RefusesAnotherUsersAnswer) {
    StoreHarness h;
    const auto mine = Account().record();
    h.store->apply(mine);
    h.api.server.on("GET", "/api/v1/me", Account().of("user-2").withCredits(99).answer());
    // Here the session did not change, so a record for another user is an error and not a silent
    // drop. The 200 is the HTTP status: the exchange succeeded and its content was refused.
    EXPECT_EQ(h.refreshMe(0), Result(std::unexpected(APIError::invalidResponse(200))));
    EXPECT_EQ(h.store->me(), mine);
}

TEST(AccountStore, RequestFailuresReachTheCaller) {
    {
        StoreHarness signedOut(false);
        // Without a session the call fails before anything is sent.
        EXPECT_EQ(signedOut.refreshMe(0), Result(std::unexpected(APIError::signedOut())));
        EXPECT_EQ(signedOut.meRequests(), 0u);
    }
    StoreHarness h;
    const auto mine = Account().record();
    h.store->apply(mine);
    // Valid JSON of the wrong shape, a number where the user object belongs, ends as an invalid
    // response with the status it came with.
    h.api.server.on("GET", "/api/v1/me", StubResponse::text(200, "{\"user\": 5}", "application/json"));
    EXPECT_EQ(h.refreshMe(0), Result(std::unexpected(APIError::invalidResponse(200))));
    h.api.server.on("GET", "/api/v1/me", StubResponse::error(503, "INTERNAL_ERROR"));
    auto failed = h.refreshMe(0);
    // The first operand checks that the callback came at all, the second that it brought an error;
    // reading error() from a success would be undefined.
    ASSERT_TRUE(failed && !failed->has_value());
    EXPECT_EQ(failed->error().status(), 503);
    EXPECT_EQ(h.store->me(), mine);
}

TEST(AccountStore, StopRequestCancelsAndAppliesNothing) {
    StoreHarness h;
    auto gate = std::make_shared<StubGate>();
    h.api.server.on("GET", "/api/v1/me", Account().answer().heldBy(gate));
    std::stop_source stop;
    Result result;
    h.store->refreshMe(
        0, [&](auto r) { result = r; }, stop.get_token());
    ASSERT_TRUE(h.api.server.waitForRequests("GET", "/api/v1/me", 1));
    stop.request_stop();
    // The gate is still closed while this runs, so the cancelled result comes from the stop
    // request and not from an answer.
    h.settle();
    gate->open();
    EXPECT_EQ(result, Result(std::unexpected(APIError::cancelled())));
    EXPECT_EQ(h.store->me(), std::nullopt);

    // Stopped before it starts: no request, no error.
    result.reset();
    // A stop source stays stopped, so the same token is already stopped here. The result is read
    // without running the executor: the callback has to come before refreshMe returns.
    h.store->refreshMe(
        0, [&](auto r) { result = r; }, stop.get_token());
    EXPECT_EQ(result, Result(std::expected<void, APIError>{}));
    EXPECT_EQ(h.meRequests(), 1u);
}

TEST(AccountStore, DestroyedWhileLoadingCallsNothingBack) {
    StoreHarness h;
    auto gate = std::make_shared<StubGate>();
    h.api.server.on("GET", "/api/v1/me", Account().answer().heldBy(gate));
    bool called = false;
    h.store->refreshMe(0, [&](auto) { called = true; });
    ASSERT_TRUE(h.api.server.waitForRequests("GET", "/api/v1/me", 1));
    h.store.reset();  // cancels the request without waiting for it
    gate->open();
    BackgroundTask::joinAll();  // the worker has posted whatever it was going to post
    // Running the posted work comes last. Before that, an unset flag would only mean that the
    // callback had not had its turn yet.
    h.ex.runAll();
    EXPECT_FALSE(called);
}
