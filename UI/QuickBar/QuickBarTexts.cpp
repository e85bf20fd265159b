/*
 * Works out the quick bar's wording and its small input rules: issue cards, sign-in errors, clock
 * and preview texts, code entry, countdowns and keyboard shortcuts. The functions are free and
 * keep no changing state, so a result depends on the arguments and, for texts, on the installed
 * translations, the locale and the time zone. An issue card is built in two passes, first the
 * message and action for the kind of issue, then the button's title for that action. Numeric input
 * is brought into range before it is converted, so odd values end in a defined result.
 */
#include "UI/QuickBar/QuickBarTexts.h"

#include "UI/StringTable.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <chrono>
#include <cmath>
#include <limits>

namespace penwise::quickbar {

namespace {

QString tr(const char* id) { return qtTrId(id); }
QString tr(const char* id, std::int64_t n) { return countedText(id, n); }

}  // namespace

QString timeOfDay(Date date) {
    // QDateTime counts from the epoch in milliseconds. Only the time is printed, so the same hour
    // today and tomorrow gives the same text.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    return QLocale().toString(local.time(), QLocale::ShortFormat);
}

// An issue of kind voice must carry voiceError and one of kind generation must carry
// generationError, because each is dereferenced without a test.
IssuePresentation presentIssue(const QuickBarIssue& issue, const std::optional<BalanceSummary>& balance,
                               bool hasSupportURL) {
    IssuePresentation p;
    // The symbol most cards keep; a case below replaces it where it has its own. Fields a case
    // does not set stay at the struct's defaults.
    p.symbol = QStringLiteral("exclamationmark.circle");
    switch (issue.kind) {
    case QuickBarIssue::Kind::nothingHeard:
        p.message = tr("voice.issue.nothing_heard");
        break;
    case QuickBarIssue::Kind::consentFailed:
        p.message = tr("issue.server");
        break;
    // The braces give each block its own K. Several names, such as limitReached and offline, occur
    // in both enums but lead to different cards: no voice case sets an action, so a voice card
    // offers neither a retry nor the plans.
    case QuickBarIssue::Kind::voice: {
        using K = VoiceError::Kind;
        switch (issue.voiceError->kind) {
        case K::permissionDenied:
        case K::permissionRestricted:
            // There is no system page to send the user to: the card only acknowledges.
            p.symbol = QStringLiteral("mic.slash");
            p.message = tr("voice.issue.permission");
            break;
        case K::noInputDevice:
            p.message = tr("voice.issue.no_device");
            break;
        case K::recordingFailed:
            p.message = tr("voice.issue.recording_failed");
            break;
        case K::tooShort:
            p.message = tr("voice.issue.too_short");
            break;
        case K::unavailable:
            p.message = tr("voice.issue.unavailable");
            break;
        case K::limitReached:
            p.message = tr("voice.issue.limit");
            break;
        case K::rateLimited:
            p.message = tr("issue.rate_limited");
            break;
        case K::offline:
            p.symbol = QStringLiteral("wifi.slash");
            p.message = tr("issue.offline");
            break;
        case K::server:
            p.message = tr("voice.issue.server");
            break;
        }
        break;
    }
    case QuickBarIssue::Kind::generation: {
        using K = GenerationError::Kind;
        const GenerationError& e = *issue.generationError;
        switch (e.kind()) {
        case K::sourceTooLong:
            // An error that carries no limit puts 0 into the text.
            p.message = tr("issue.source_too_long", e.limit().value_or(0));
            break;
        case K::instructionTooLong:
            p.message = tr("issue.instruction_too_long", e.limit().value_or(0));
            break;
        case K::limitReached:
            p.symbol = QStringLiteral("hourglass");
            p.accent = true;
            // The daily text promises a time, so it needs a reset time as well as a balance with a
            // daily limit. With a reset time but a dailyLimit of 0, the general text is used.
            if (e.resetsAt() && balance && balance->dailyLimit > 0)
                p.message = tr("issue.limit.daily").arg(timeOfDay(*e.resetsAt()));
            else
                p.message = tr("issue.limit.empty");
            p.action = IssueAction::plans;
            // Set here because the second switch makes only the retry button prominent.
            p.prominent = true;
            break;
        case K::rateLimited:
            p.message = tr("issue.rate_limited");
            p.action = IssueAction::retry;
            break;
        case K::signedOut:
            p.message = tr("issue.signed_out");
            break;
        case K::consentRequired:
            p.message = tr("issue.consent");
            break;
        case K::accountDisabled:
            p.message = tr("issue.account_disabled");
            break;
        case K::proDeviceLimit:
            p.message = tr("issue.pro_device_limit");
            // Without an address the default action stays, since performIssueAction() does nothing
            // for support when there is no link.
            if (hasSupportURL) p.action = IssueAction::support;
            break;
        case K::proDeviceIdentity:
            p.message = tr("issue.pro_device_identity");
            if (hasSupportURL) p.action = IssueAction::support;
            break;
        case K::proDeviceRevoked:
            p.message = tr("issue.pro_device_revoked");
            if (hasSupportURL) p.action = IssueAction::support;
            break;
        case K::instructionMissing:
            p.message = tr("issue.instruction_missing");
            break;
        case K::aiUnavailable:
            p.message = tr("issue.ai_unavailable");
            p.action = IssueAction::retry;
            break;
        case K::offline:
            p.symbol = QStringLiteral("wifi.slash");
            p.message = tr("issue.offline");
            p.action = IssueAction::retry;
            break;
        case K::server:
            p.message = tr("issue.server");
            p.action = IssueAction::retry;
            break;
        }
        break;
    }
    }
    // The title is chosen last, from the action finally settled on, so the button's words match
    // what it does even where support was withheld.
    switch (p.action) {
    case IssueAction::ok:
        p.actionTitle = tr("issue.action.ok");
        break;
    case IssueAction::retry:
        p.actionTitle = tr("issue.action.retry");
        // Covers all the retry cases above in one place.
        p.prominent = true;
        break;
    case IssueAction::support:
        p.actionTitle = tr("issue.action.support");
        break;
    case IssueAction::plans:
        p.actionTitle = tr("issue.action.plans");
        break;
    }
    return p;
}

// Rate limit, disabled account, offline and server errors use the same text ids as the issue
// cards, so rewording one changes both places.
QString signInErrorMessage(const AuthError& error) {
    using C = AuthError::Case;
    switch (error.kind()) {
    case C::cooldown:
        return tr("signin.error.cooldown", error.seconds());
    case C::invalidEmail:
        return tr("signin.error.email");
    case C::invalidCode:
        return tr("signin.error.code");
    case C::codeExpired:
        return tr("signin.error.expired");
    case C::codeAlreadyUsed:
        return tr("signin.error.used");
    case C::tooManyAttempts:
        return tr("signin.error.attempts");
    case C::rateLimited:
        return tr("issue.rate_limited");
    case C::emailDelivery:
        return tr("signin.error.delivery");
    case C::accountDisabled:
        return tr("issue.account_disabled");
    case C::offline:
        return tr("issue.offline");
    case C::server:
        return tr("issue.server");
    }
    // For a value outside the cases above, so that the user still gets a message.
    return tr("issue.server");
}

QString formatClock(double seconds) {
    const double whole = std::floor(seconds);
    // NaN, infinite, zero and negative times all become 0, and the cap keeps the conversion to an
    // integer defined.
    const std::int64_t s = (whole > 0 && std::isfinite(whole)) ? static_cast<std::int64_t>(std::min(whole, 1e15)) : 0;
    // Minutes are not split into hours: 65.9 seconds gives "1:05" and 3600 gives "60:00".
    return QString::asprintf("%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
}

QString copiedPreview(const QString& text) {
    // Static, so the pattern is built on the first call and reused.
    static const QRegularExpression newlines(
        QStringLiteral("\\r\\n|[\\n\\x{000B}\\x{000C}\\r\\x{0085}\\x{2028}\\x{2029}]"));
    // Empty pieces are skipped, so a copy that begins with line breaks is previewed by its first
    // line that has characters.
    const QStringList pieces = text.split(newlines, Qt::SkipEmptyParts);
    QString line = pieces.isEmpty() ? text : pieces.first();
    qsizetype begin = 0, end = line.size();
    // The category takes in the no-break and other Unicode spaces; the tab is a control character
    // and has to be named separately.
    auto blank = [](QChar c) { return c.category() == QChar::Separator_Space || c == u'\t'; };
    while (begin < end && blank(line[begin])) ++begin;
    while (end > begin && blank(line[end - 1])) --end;
    // For "  Hello " begin is 2 and end is 7, which leaves «Hello». A line of blanks only ends
    // with begin equal to end and nothing between the marks.
    return QStringLiteral("\u00AB") + line.mid(begin, end - begin) + QStringLiteral("\u00BB");
}

QString filterCode(const QString& value, std::int64_t codeLength) {
    QString out;
    // A negative length counts as 0 and gives an empty code.
    const std::int64_t limit = std::max<std::int64_t>(codeLength, 0);
    // Goes by code points, since some decimal digits lie outside the 16-bit range and would
    // otherwise arrive as two surrogates.
    for (const char32_t c : value.toUcs4()) {
        // The limit counts digits kept, not characters read: "12-34 56" with a length of 6 gives
        // "123456", and with 4 gives "1234".
        if (static_cast<std::int64_t>(out.size()) >= limit) break;
        // The service takes ASCII digits only: digits of other scripts are written as 0-9, and
        // numbers that are no digit (fractions, numerals) cannot be part of a code.
        if (QChar::category(c) != QChar::Number_DecimalDigit) continue;
        const int digit = QChar::digitValue(c);
        if (digit < 0 || digit > 9) continue;
        out.append(QChar(u'0' + digit));
    }
    return out;
}

std::int64_t secondsUntil(Date availableAt, Date now) {
    // Rounded up, so a countdown with 0.2 seconds left still says 1 and reaches 0 only when the
    // moment has come. A moment well past gives a negative number.
    const double s = std::ceil(secondsBetween(now, availableAt));
    // NaN fails both comparisons below, so it has to be caught before the conversion.
    if (std::isnan(s)) return 0;
    // Converting a double beyond the integer's range is undefined. The bounds sit just inside that
    // range, and infinities end here too.
    if (s >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (s <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(s);
}

// Goes by the key's position when a native code is given and by Qt's key otherwise. On a French
// layout the first key of the digit row types "&", yet with Ctrl it still picks the first reply.
Shortcut shortcutFor(int key, quint32 nativeScanCode, Qt::KeyboardModifiers modifiers) {
    // Qt marks keypad keys with a modifier of their own; left in, it would make the keypad's Enter
    // fail the exact comparisons below.
    const Qt::KeyboardModifiers mods = modifiers & ~Qt::KeypadModifier;
    // X11 key codes of the US-position keys (evdev code + 8).
    enum : quint32 {
        code1 = 10,
        code2 = 11,
        code3 = 12,
        code4 = 13,
        codeR = 27,
        codeReturn = 36,
        codeD = 40,
        codeKeypadEnter = 104
    };
    const bool isReturn = nativeScanCode != 0 ? (nativeScanCode == codeReturn || nativeScanCode == codeKeypadEnter)
                                              : (key == Qt::Key_Return || key == Qt::Key_Enter);
    if (mods == Qt::NoModifier) return isReturn ? Shortcut::stop : Shortcut::none;
    // Ctrl must be the only modifier: Ctrl+Shift+1 is no shortcut.
    if (mods != Qt::ControlModifier) return Shortcut::none;
    // Tested before the switches, which have no case for Return.
    if (isReturn) return Shortcut::copy;
    if (nativeScanCode != 0) {
        switch (nativeScanCode) {
        case code1:
            return Shortcut::reply1;
        case code2:
            return Shortcut::reply2;
        case code3:
            return Shortcut::reply3;
        case code4:
            return Shortcut::reply4;
        case codeD:
            return Shortcut::dictation;
        case codeR:
            return Shortcut::regenerate;
        default:
            // A known position never falls back to the letter: on a Dvorak layout the key that
            // types R sits elsewhere, and Ctrl with it does nothing here.
            return Shortcut::none;
        }
    }
    // Reached only when the event carried no native code, so the layout's own letters and digits
    // decide.
    switch (key) {
    case Qt::Key_1:
        return Shortcut::reply1;
    case Qt::Key_2:
        return Shortcut::reply2;
    case Qt::Key_3:
        return Shortcut::reply3;
    case Qt::Key_4:
        return Shortcut::reply4;
    case Qt::Key_D:
        return Shortcut::dictation;
    case Qt::Key_R:
        return Shortcut::regenerate;
    default:
        return Shortcut::none;
    }
}

}  // namespace penwise::quickbar
