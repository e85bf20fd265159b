/*
 * Turns account records into the figures shown to the user and decides whether a web purchase has
 * arrived. A snapshot taken before the payment is the yardstick: later records are compared with
 * it field by field, and nothing is stored here.
 */
#include "Core/Account/AccountBalance.h"

namespace penwise {

std::optional<BalanceSummary> balanceSummary(const MeResponse& me, std::string_view language) {
    if (!me.usage) return std::nullopt;
    const UsageDTO& usage = *me.usage;
    BalanceSummary summary;
    if (me.subscription) {
        summary.planCode = me.subscription->plan.code;
        summary.planName = me.subscription->plan.localizedName(language);
    } else {
        summary.planCode = "free";
    }
    summary.isUnlimited = usage.unlimited;
    summary.remainingTotal = usage.remainingTotal;
    summary.remainingToday = usage.remainingToday;
    summary.dailyLimit = usage.dailyLimit;
    if (usage.welcome) {
        summary.welcomeRemaining = usage.welcome->remaining;
        summary.welcomeTotal = usage.welcome->total;
    }
    summary.credits = usage.credits;
    summary.resetsAt = usage.resetsAt;
    return summary;
}

PaymentReturn PaymentReturn::baseline(std::string userID, const std::optional<MeResponse>& me) {
    PaymentReturn result;
    result.userID = std::move(userID);
    if (me && me->usage) {
        result.credits = me->usage->credits;
        result.unlimited = me->usage->unlimited;
    }
    // Copied outside the usage test, so a record that has a subscription but no usage still passes
    // it on to the baseline.
    if (me) result.subscription = me->subscription;
    return result;
}

bool isPaymentApplied(const std::optional<MeResponse>& me, const PaymentReturn& baseline) {
    const UsageDTO* usage = me && me->usage ? &*me->usage : nullptr;
    const std::int64_t credits = usage ? usage->credits : 0;
    // Only a rise counts: against a baseline of 5, 6 credits pass, while 4, after some spending,
    // fall through to the tests below.
    if (credits > baseline.credits) return true;
    if (!baseline.unlimited && usage && usage->unlimited) return true;
    const std::optional<SubscriptionDTO> subscription = me ? me->subscription : std::nullopt;
    return subscription != baseline.subscription;
}

}  // namespace penwise
