#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "Core/Account/AccountBalance.h"
#include "Core/Account/AuthError.h"
#include "Core/Foundation/Clock.h"
#include "UI/QuickBar/QuickBarModel.h"

// What the quick bar's views show, worked out from the model's values: the texts, symbols and
// actions of issues, the sign-in error line, the recording clock, the quoted line of a copied
// message, the sign-in code filter and the keyboard shortcuts. All texts come from the string
// table in the current language.
namespace penwise::quickbar {

// What the issue card's button does.
enum class IssueAction { ok, retry, support, plans };

struct IssuePresentation {
    QString symbol;       // icon name
    bool accent = false;  // drawn in the accent colour rather than orange
    QString message;      // localised
    IssueAction action = IssueAction::ok;
    QString actionTitle;  // localised
    bool prominent = false;
};

// `balance` and `supportURL` are read from the account store when the card is built.
IssuePresentation presentIssue(const QuickBarIssue& issue, const std::optional<BalanceSummary>& balance,
                               bool hasSupportURL);

// The reset time of a daily limit as a time of day in the current locale's short style.
QString timeOfDay(Date date);

// The sign-in row's text for a failure.
QString signInErrorMessage(const AuthError& error);

// "m:ss" of whole seconds, rounded down; negative gives "0:00".
QString formatClock(double seconds);

// The first non-empty line of `text`, trimmed of spaces and tabs, between guillemets.
QString copiedPreview(const QString& text);

// The sign-in code field's cleaning: numbers only, with decimal digits of every script turned into
// 0-9 and other numeric characters dropped, at most `codeLength` of them.
QString filterCode(const QString& value, std::int64_t codeLength);

// The seconds until `availableAt`, rounded up and kept within 64 bits.
std::int64_t secondsUntil(Date availableAt, Date now);

// The shortcuts the quick bar owns. They are matched by the physical key (X11 key code), so that
// they work whatever keyboard layout is active; without a key code, by the key itself.
enum class Shortcut { none, reply1, reply2, reply3, reply4, dictation, regenerate, copy, stop };
Shortcut shortcutFor(int key, quint32 nativeScanCode, Qt::KeyboardModifiers modifiers);

}  // namespace penwise::quickbar
