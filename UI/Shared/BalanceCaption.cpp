/*
 * Picks the caption in a fixed order: an unlimited plan is named whatever its remaining total, and
 * only then does a total below 1 read as empty.
 */
#include "UI/Shared/BalanceCaption.h"

#include "UI/StringTable.h"

#include <cstdint>

namespace penwise::quickbar {

QString balanceCaption(const std::optional<BalanceSummary>& balance) {
    if (!balance) return {};
    if (balance->isUnlimited) return qtTrId("balance.unlimited").arg(QString::fromStdString(balance->planName));
    if (balance->remainingTotal >= 1) return countedText("balance.remaining", balance->remainingTotal);
    return qtTrId("balance.empty");
}

}  // namespace penwise::quickbar
