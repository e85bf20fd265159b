#pragma once

#include <QString>

#include <optional>

#include "Core/Account/AccountBalance.h"

namespace penwise::quickbar {

// The one-line balance of the quick bar's result card and of the settings window's account
// pane, from the string table in the current language; empty when there is no balance.
QString balanceCaption(const std::optional<BalanceSummary>& balance);

}  // namespace penwise::quickbar
