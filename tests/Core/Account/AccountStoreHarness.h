#pragma once

// Shared by the account store tests: account answers and a store over the stand-in service.
#include <gtest/gtest.h>

#include <QObject>

#include <memory>
#include <string>

#include "Core/Account/AccountStore.h"
#include "StandIn/Server/StubServer.h"
#include "tests/support/APIClientHarness.h"
#include "tests/support/ManualExecutor.h"

namespace penwise::testing {

// An account answer of the stand-in service, built step by step:
//     Account().withCredits(6).withPlan("pro").answer()
struct Account {
    std::string user = "user-1";
    std::int64_t credits = 5;
    bool unlimited = false;
    std::string plan;  // no subscription when empty
    bool consent = false;
    bool usage = true;

    Account of(std::string id) const {
        auto a = *this;
        a.user = std::move(id);
        return a;
    }
    Account withCredits(std::int64_t n) const {
        auto a = *this;
        a.credits = n;
        return a;
    }
    Account withPlan(std::string code) const {
        auto a = *this;
        a.plan = std::move(code);
        return a;
    }
    Account withConsent() const {
        auto a = *this;
        a.consent = true;
        return a;
    }
    Account withoutUsage() const {
        auto a = *this;
        a.usage = false;
        return a;
    }

    json::Json toJson() const {
        json::Json j = {{"user", {{"id", user}, {"email", "person@example.com"}}}};
        if (usage) j["usage"] = {{"credits", credits}, {"unlimited", unlimited}, {"remaining_total", credits}};
        if (!plan.empty())
            j["subscription"] = {{"status", "active"}, {"plan", {{"code", plan}, {"name", {{"en", "Pro"}}}}}};
        if (consent) j["legal_consent"] = {{"terms_version", "t1"}, {"privacy_version", "p1"}};
        return j;
    }
    std::string text() const { return json::dump(toJson()); }
    MeResponse record() const { return *MeResponse::fromJson(toJson()); }
    StubResponse answer() const { return StubResponse::json(200, text()); }
};

using Result = std::optional<std::expected<void, APIError>>;

// A store over a client of the stand-in service, with a session of "user-1" unless told.
struct StoreHarness {
    explicit StoreHarness(bool signedIn = true) {
        if (signedIn) api.storeSession();
        store = std::make_unique<AccountStore>(api.client(), testConfiguration(api.server.baseURL()), ex, ex,
                                               [this] { return language; });
    }

    // Runs main-thread work until no request of the store is in flight.
    void settle() {
        ASSERT_TRUE(ex.runUntil([&] { return !store->isLoading(); }));
    }

    Result refreshMe(double maxAge) {
        Result result;
        store->refreshMe(maxAge, [&](auto r) { result = r; });
        settle();
        return result;
    }

    std::size_t meRequests() const { return api.server.count("GET", "/api/v1/me"); }

    APIClientHarness api;
    ManualExecutor ex;
    std::string language = "en";
    std::unique_ptr<AccountStore> store;
};

// Counts a signal's emissions.
template <class Signal>
std::shared_ptr<int> countEmissions(AccountStore& store, Signal signal) {
    auto count = std::make_shared<int>(0);
    QObject::connect(&store, signal, &store, [count] { ++*count; });
    return count;
}

}  // namespace penwise::testing
