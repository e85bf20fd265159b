/*
 * Pins two calculations on an account record: the balance summary made from the plan and counters,
 * and the decision whether a purchase has reached the account. The builders below make
 * subscriptions, usage counters and whole records, with either part left out when a case needs
 * that. The tests pass these to the functions directly and compare the results, so no service or
 * clock takes part and times come from fixed text.
 */
#include <gtest/gtest.h>

#include "Core/Account/AccountBalance.h"
#include "Core/Foundation/Dates.h"

using namespace penwise;

namespace {

// The text must be a valid RFC 3339 date, because the parse result is dereferenced without a
// check.
Date at(const char* text) { return *parseRFC3339Date(text); }

// Two names in different languages, so that a test can tell which one the language argument
// picked.
SubscriptionDTO subscription(std::string code) {
    SubscriptionDTO s;
    s.status = "active";
    s.plan.code = std::move(code);
    s.plan.name = {{"en", "Pro"}, {"kk", "Про"}};
    return s;
}

UsageDTO usage(std::int64_t credits, bool unlimited = false) {
    UsageDTO u;
    u.credits = credits;
    u.unlimited = unlimited;
    return u;
}

// The user is the same in all records; a missing usage or subscription stands for an answer
// without that part.
MeResponse account(std::optional<UsageDTO> u, std::optional<SubscriptionDTO> s = std::nullopt) {
    return MeResponse{UserDTO{"u1", "a@b.kz", std::nullopt, std::nullopt}, std::move(s), std::move(u), std::nullopt};
}

}  // namespace

// The counters differ from each other so that a mixed-up field shows. They also add up: 15 left
// today, 4 welcome and 7 credits make the total of 26.
TEST(BalanceSummary, ReadsPlanAndCountersFromTheRecord) {
    UsageDTO u;
    u.dailyLimit = 20;
    u.unlimited = false;
    u.usedToday = 5;  // not shown
    u.remainingToday = 15;
    u.credits = 7;
    u.welcome = UsageDTO::Welcome{10, 4};
    u.pass = UsageDTO::Pass{std::nullopt, 99};  // not shown
    u.remainingTotal = 26;
    u.resetsAt = at("2024-05-02T00:00:00Z");

    auto withPlan = balanceSummary(account(u, subscription("pro")), "kk");
    ASSERT_TRUE(withPlan);
    EXPECT_EQ(*withPlan, (BalanceSummary{"pro", "Про", false, 26, 15, 20, 4, 10, 7, at("2024-05-02T00:00:00Z")}));

    // Without the welcome part a sum would be 22, yet 26 is still expected: the total is taken
    // from the record, not added up here. A record without a subscription gets the plan code
    // "free" and an empty name.
    u.welcome.reset();
    auto free = balanceSummary(account(u), "kk");
    ASSERT_TRUE(free);
    EXPECT_EQ(free->planCode, "free");
    EXPECT_EQ(free->planName, "");
    EXPECT_EQ(free->welcomeRemaining, std::nullopt);
    EXPECT_EQ(free->welcomeTotal, std::nullopt);
    EXPECT_EQ(free->remainingTotal, 26);

    // A plan alone is not enough for a summary; without usage there is nothing to sum up.
    EXPECT_EQ(balanceSummary(account(std::nullopt, subscription("pro")), "en"), std::nullopt);
}

// Zero or less is exhausted, unless the account is unlimited, where the total does not matter.
TEST(BalanceSummary, Exhaustion) {
    struct Case {
        bool unlimited;
        std::int64_t remainingTotal;
        bool exhausted;
    } cases[] = {{true, 0, false}, {false, 0, true}, {false, -1, true}, {false, 1, false}};
    for (const auto& c : cases) {
        BalanceSummary b;
        b.isUnlimited = c.unlimited;
        b.remainingTotal = c.remainingTotal;
        EXPECT_EQ(b.isExhausted(), c.exhausted) << c.unlimited << " " << c.remainingTotal;
    }
}

TEST(BalanceSummary, EqualityComparesEveryField) {
    const BalanceSummary base{"pro", "Pro", false, 1, 2, 3, 4, 5, 6, at("2024-05-02T00:00:00Z")};
    EXPECT_EQ(base, base);
    auto changed = base;
    changed.welcomeTotal.reset();
    EXPECT_NE(base, changed);
    changed = base;
    // One microsecond later must already count as different, so the comparison may not round to
    // seconds or milliseconds.
    changed.resetsAt = at("2024-05-02T00:00:00.000001Z");
    EXPECT_NE(base, changed);
}

// The baseline is the state to compare with later. It has no deadline yet, and a record without
// usage is noted as 0 credits and not unlimited.
TEST(PaymentReturn, BaselineFromTheRecordInHand) {
    auto baseline = PaymentReturn::baseline("u1", account(usage(5, true), subscription("pro")));
    EXPECT_EQ(baseline.userID, "u1");
    EXPECT_EQ(baseline.credits, 5);
    EXPECT_TRUE(baseline.unlimited);
    EXPECT_EQ(baseline.subscription, subscription("pro"));
    EXPECT_EQ(baseline.deadline, std::nullopt);

    auto bare = PaymentReturn::baseline("u1", account(std::nullopt, subscription("pro")));
    EXPECT_EQ(bare.credits, 0);
    EXPECT_FALSE(bare.unlimited);
    EXPECT_EQ(bare.subscription, subscription("pro"));
}

// A purchase shows as more credits than before, as unlimited turning on, or as any difference in
// the subscription, even its end. Fewer credits do not count: 4 after 5 is not a purchase. A
// missing record is compared like an empty account with 0 credits and no plan, so against a
// baseline with a plan it differs and counts as applied.
TEST(PaymentReturn, PurchaseShowsInTheAccount) {
    const auto none = std::optional<SubscriptionDTO>();
    struct Case {
        const char* name;
        std::optional<MeResponse> now;
        std::int64_t credits;
        bool unlimited;
        std::optional<SubscriptionDTO> subscription;
        bool applied;
    } cases[] = {
        {"more credits", account(usage(6)), 5, false, none, true},
        {"same credits", account(usage(5)), 5, false, none, false},
        {"fewer credits", account(usage(4)), 5, false, none, false},
        {"became unlimited", account(usage(5, true)), 5, false, none, true},
        {"was and is unlimited", account(usage(5, true)), 5, true, none, false},
        {"subscription appeared", account(usage(5), subscription("pro")), 5, false, none, true},
        {"subscription changed", account(usage(5), subscription("max")), 5, false, subscription("pro"), true},
        {"same subscription", account(usage(5), subscription("pro")), 5, false, subscription("pro"), false},
        {"subscription gone", account(usage(5)), 5, false, subscription("pro"), true},
        {"no usage counts as zero", account(std::nullopt), 0, false, none, false},
        {"no record at all", std::nullopt, 0, false, none, false},
        {"no record, baseline had a plan", std::nullopt, 0, false, subscription("pro"), true},
    };
    for (const auto& c : cases) {
        PaymentReturn baseline{"u1", c.credits, c.unlimited, c.subscription, std::nullopt};
        EXPECT_EQ(isPaymentApplied(c.now, baseline), c.applied) << c.name;
    }
}
