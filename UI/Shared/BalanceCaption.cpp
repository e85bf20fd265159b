#include "UI/Shared/BalanceCaption.h"

#include "UI/StringTable.h"

#include <cstdint>

namespace penwise::quickbar {

namespace {

QString tr(const char* id) { return qtTrId(id); }
QString tr(const char* id, std::int64_t n) { return countedText(id, n); }

}  // namespace

QString balanceCaption(const std::optional<BalanceSummary>& balance) {
    if (!balance) return {};
    if (balance->isUnlimited) return tr("balance.unlimited").arg(QString::fromStdString(balance->planName));
    if (balance->remainingTotal >= 1) return tr("balance.remaining", balance->remainingTotal);
    return tr("balance.empty");
}

}  // namespace penwise::quickbar
