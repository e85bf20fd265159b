#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Core/Foundation/Clock.h"
#include "Core/Service/AccountRecords.h"

namespace penwise {

// What the quick bar, the status menu and the settings window show of the account's allowance.
struct BalanceSummary {
    std::string planCode;  // "free" when the account has no subscription
    std::string planName;  // in the interface language; empty when there is no subscription
    bool isUnlimited = false;
    std::int64_t remainingTotal = 0;
    std::int64_t remainingToday = 0;
    std::int64_t dailyLimit = 0;
    std::optional<std::int64_t> welcomeRemaining;  // absent when there is no welcome allowance
    std::optional<std::int64_t> welcomeTotal;      // absent together with welcomeRemaining
    std::int64_t credits = 0;
    std::optional<Date> resetsAt;  // when the daily allowance starts again

    bool operator==(const BalanceSummary&) const = default;

    // Nothing is left to spend on a limited account.
    bool isExhausted() const { return !isUnlimited && remainingTotal <= 0; }
};

// The balance of an account record, with the plan's name in `language`; none when the record
// carries no usage.
std::optional<BalanceSummary> balanceSummary(const MeResponse& me, std::string_view language);

// The account as it was when the user was handed over to the web payment page: the baseline
// against which the wait for the purchase compares later account records.
struct PaymentReturn {
    std::string userID;  // the user the payment link was made for
    std::int64_t credits = 0;
    bool unlimited = false;
    std::optional<SubscriptionDTO> subscription;
    std::optional<Date> deadline;  // end of the wait; set when the user comes back

    // The baseline for `userID` from the account record in hand (no usage counts as 0 credits,
    // limited; no record as no subscription either).
    static PaymentReturn baseline(std::string userID, const std::optional<MeResponse>& me);
};

// Whether the account record in hand shows the purchase: more credits than the baseline,
// usage that became unlimited, or another subscription (two absent ones are the same).
bool isPaymentApplied(const std::optional<MeResponse>& me, const PaymentReturn& baseline);

}  // namespace penwise
