// What the quick bar's views show for the model's values: issues, the balance line, sign-in
// errors, the recording clock, the quoted line, the code filter and the shortcut keys.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>

#include <chrono>
#include <limits>
#include <memory>

#include "UI/QuickBar/QuickBarTexts.h"
#include "UI/Shared/BalanceCaption.h"
#include "UI/StringTable.h"
#include "tests/UI/ShellTestApp.h"

using namespace penwise;
using namespace penwise::quickbar;

namespace {

// The English table for the whole test.
class QuickBarTexts : public ::testing::Test {
protected:
    // The application has to exist before a translator can be installed on it. Should the table
    // fail to load, the fatal check leaves before anything is installed.
    void SetUp() override {
        penwise::testing::ensureOffscreenApp();
        translator = loadStringTable("en");
        ASSERT_NE(translator, nullptr);
        QCoreApplication::installTranslator(translator.get());
    }
    // Installing does not pass ownership to the application, so the translator is taken out here,
    // while the fixture still holds it.
    void TearDown() override { QCoreApplication::removeTranslator(translator.get()); }
    std::unique_ptr<QTranslator> translator;
};

// qtTrId gives the id itself when the table has no text for it: a shown text never looks like one.
bool looksLikeAnId(const QString& text) {
    // Lower-case words joined by dots, such as "issue.limit.empty". The pattern is tied to the
    // start only, so an id followed by more text matches too, while a sentence that begins with a
    // capital does not.
    static const QRegularExpression id(QStringLiteral("^[a-z_]+(\\.[a-z_0-9]+)+"));
    return id.match(text).hasMatch();
}

BalanceSummary limited(std::int64_t remaining, std::int64_t daily) {
    // Only the two numbers are set; the other fields, the unlimited flag among them, keep their
    // defaults.
    BalanceSummary b;
    b.remainingTotal = remaining;
    b.dailyLimit = daily;
    return b;
}

TEST_F(QuickBarTexts, EveryIssueHasItsSymbolColourMessageAndAction) {
    using G = GenerationError;
    using V = VoiceError::Kind;
    // Day 20000 since the epoch at 17:30 UTC. The expected text is built with timeOfDay from the
    // same value, so the table does not spell out a clock time that could depend on the machine's
    // settings.
    const Date reset = Date(std::chrono::hours(24 * 20000) + std::chrono::minutes(17 * 60 + 30));
    // The issue, the balance and the support flag are what presentIssue is given; the fields after
    // them are what it must return.
    struct Case {
        std::string name;
        QuickBarIssue issue;
        std::optional<BalanceSummary> balance;
        bool support;
        QString symbol;
        bool accent;
        QString message;
        // Retry is expected for generation errors that may pass by themselves: rate limit, AI
        // unavailable, offline and server. The voice issues share some of these messages, such as
        // offline, but their card only offers ok.
        IssueAction action;
        // In this table the button is prominent exactly where the action is retry or plans, and
        // plain for ok and support.
        bool prominent;
    };
    const QString circle = QStringLiteral("exclamationmark.circle");
    const QString wifi = QStringLiteral("wifi.slash");
    const QString mic = QStringLiteral("mic.slash");
    // The limit message names a time only when there is both a reset date and a daily limit above
    // 0. With a reset but a limit of 0, with no balance at all, or with a balance of 0 of 20 but
    // no reset, it is the plain "empty" text. Support is offered for the device limit only when
    // the flag says it can be reached; otherwise the same message comes with ok. The accent colour
    // belongs to the generation limit alone: the voice limit keeps the circle without it.
    const std::vector<Case> cases = {
        {"source too long",
         QuickBarIssue::generation(G::sourceTooLong(400)),
         {},
         false,
         circle,
         false,
         qtTrId("issue.source_too_long", 400),
         IssueAction::ok,
         false},
        {"instruction too long",
         QuickBarIssue::generation(G::instructionTooLong(300)),
         {},
         false,
         circle,
         false,
         qtTrId("issue.instruction_too_long", 300),
         IssueAction::ok,
         false},
        {"limit with reset and daily limit", QuickBarIssue::generation(G::limitReached(reset)), limited(0, 20), false,
         QStringLiteral("hourglass"), true, qtTrId("issue.limit.daily").arg(timeOfDay(reset)), IssueAction::plans,
         true},
        {"limit with a daily limit of 0", QuickBarIssue::generation(G::limitReached(reset)), limited(0, 0), false,
         QStringLiteral("hourglass"), true, qtTrId("issue.limit.empty"), IssueAction::plans, true},
        {"limit without balance",
         QuickBarIssue::generation(G::limitReached(reset)),
         {},
         false,
         QStringLiteral("hourglass"),
         true,
         qtTrId("issue.limit.empty"),
         IssueAction::plans,
         true},
        {"limit without reset", QuickBarIssue::generation(G::limitReached()), limited(0, 20), false,
         QStringLiteral("hourglass"), true, qtTrId("issue.limit.empty"), IssueAction::plans, true},
        {"rate limited",
         QuickBarIssue::generation(G::rateLimited(12)),
         {},
         false,
         circle,
         false,
         qtTrId("issue.rate_limited"),
         IssueAction::retry,
         true},
        {"signed out",
         QuickBarIssue::generation(G::signedOut()),
         {},
         false,
         circle,
         false,
         qtTrId("issue.signed_out"),
         IssueAction::ok,
         false},
        {"consent",
         QuickBarIssue::generation(G::consentRequired()),
         {},
         false,
         circle,
         false,
         qtTrId("issue.consent"),
         IssueAction::ok,
         false},
        {"disabled",
         QuickBarIssue::generation(G::accountDisabled()),
         {},
         false,
         circle,
         false,
         qtTrId("issue.account_disabled"),
         IssueAction::ok,
         false},
        {"device limit with support",
         QuickBarIssue::generation(G::proDeviceLimit()),
         {},
         true,
         circle,
         false,
         qtTrId("issue.pro_device_limit"),
         IssueAction::support,
         false},
        {"device limit without support",
         QuickBarIssue::generation(G::proDeviceLimit()),
         {},
         false,
         circle,
         false,
         qtTrId("issue.pro_device_limit"),
         IssueAction::ok,
         false},
        {"device identity",
         QuickBarIssue::generation(G::proDeviceIdentity()),
         {},
         true,
         circle,
         false,
         qtTrId("issue.pro_device_identity"),
         IssueAction::support,
         false},
        {"device revoked",
         QuickBarIssue::generation(G::proDeviceRevoked()),
         {},
         false,
         circle,
         false,
         qtTrId("issue.pro_device_revoked"),
         IssueAction::ok,
         false},
        {"instruction missing",
         QuickBarIssue::generation(G::instructionMissing()),
         {},
         false,
         circle,
         false,
         qtTrId("issue.instruction_missing"),
         IssueAction::ok,
         false},
        {"ai unavailable",
         QuickBarIssue::generation(G::aiUnavailable()),
         {},
         false,
         circle,
         false,
         qtTrId("issue.ai_unavailable"),
         IssueAction::retry,
         true},
        {"offline",
         QuickBarIssue::generation(G::offline()),
         {},
         false,
         wifi,
         false,
         qtTrId("issue.offline"),
         IssueAction::retry,
         true},
        {"server",
         QuickBarIssue::generation(G::server()),
         {},
         false,
         circle,
         false,
         qtTrId("issue.server"),
         IssueAction::retry,
         true},
        // There is no privacy page to open on this desktop: the card only acknowledges.
        {"voice permission denied",
         QuickBarIssue::voice({V::permissionDenied, std::nullopt}),
         {},
         false,
         mic,
         false,
         qtTrId("voice.issue.permission"),
         IssueAction::ok,
         false},
        {"voice permission restricted",
         QuickBarIssue::voice({V::permissionRestricted, std::nullopt}),
         {},
         false,
         mic,
         false,
         qtTrId("voice.issue.permission"),
         IssueAction::ok,
         false},
        {"no microphone",
         QuickBarIssue::voice({V::noInputDevice, std::nullopt}),
         {},
         false,
         circle,
         false,
         qtTrId("voice.issue.no_device"),
         IssueAction::ok,
         false},
        {"recording failed",
         QuickBarIssue::voice({V::recordingFailed, std::nullopt}),
         {},
         false,
         circle,
         false,
         qtTrId("voice.issue.recording_failed"),
         IssueAction::ok,
         false},
        {"too short",
         QuickBarIssue::voice({V::tooShort, std::nullopt}),
         {},
         false,
         circle,
         false,
         qtTrId("voice.issue.too_short"),
         IssueAction::ok,
         false},
        {"voice unavailable",
         QuickBarIssue::voice({V::unavailable, std::nullopt}),
         {},
         false,
         circle,
         false,
         qtTrId("voice.issue.unavailable"),
         IssueAction::ok,
         false},
        {"voice limit",
         QuickBarIssue::voice({V::limitReached, std::nullopt}),
         {},
         false,
         circle,
         false,
         qtTrId("voice.issue.limit"),
         IssueAction::ok,
         false},
        {"voice rate limited",
         QuickBarIssue::voice({V::rateLimited, std::nullopt}),
         {},
         false,
         circle,
         false,
         qtTrId("issue.rate_limited"),
         IssueAction::ok,
         false},
        {"voice offline",
         QuickBarIssue::voice({V::offline, std::nullopt}),
         {},
         false,
         wifi,
         false,
         qtTrId("issue.offline"),
         IssueAction::ok,
         false},
        {"voice server",
         QuickBarIssue::voice({V::server, std::string("E42")}),
         {},
         false,
         circle,
         false,
         qtTrId("voice.issue.server"),
         IssueAction::ok,
         false},
        {"nothing heard",
         QuickBarIssue::nothingHeard(),
         {},
         false,
         circle,
         false,
         qtTrId("voice.issue.nothing_heard"),
         IssueAction::ok,
         false},
        {"consent failed",
         QuickBarIssue::consentFailed(),
         {},
         false,
         circle,
         false,
         qtTrId("issue.server"),
         IssueAction::ok,
         false},
    };
    // Titles are looked up by action, so a card whose button says one thing and does another fails
    // the comparison below.
    const std::map<IssueAction, QString> titles = {{IssueAction::ok, qtTrId("issue.action.ok")},
                                                   {IssueAction::retry, qtTrId("issue.action.retry")},
                                                   {IssueAction::support, qtTrId("issue.action.support")},
                                                   {IssueAction::plans, qtTrId("issue.action.plans")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const IssuePresentation p = presentIssue(c.issue, c.balance, c.support);
        EXPECT_EQ(p.symbol, c.symbol);
        EXPECT_EQ(p.accent, c.accent);
        EXPECT_EQ(p.message, c.message);
        // The expected messages come from qtTrId as well, so a text missing from the table would
        // be the same bare id on both sides and compare equal. This check is what catches it.
        EXPECT_FALSE(looksLikeAnId(p.message)) << p.message.toStdString();
        EXPECT_FALSE(looksLikeAnId(p.actionTitle)) << p.actionTitle.toStdString();
        // An entry that is present but blank would also compare equal, so emptiness is checked on
        // its own.
        EXPECT_FALSE(p.message.isEmpty());
        EXPECT_EQ(p.action, c.action);
        EXPECT_EQ(p.actionTitle, titles.at(c.action));
        EXPECT_EQ(p.prominent, c.prominent);
    }
}

TEST_F(QuickBarTexts, TheDailyLimitShowsOnlyTheTimeOfDay) {
    const Date reset = Date(std::chrono::hours(24 * 20000) + std::chrono::minutes(17 * 60 + 30));
    const QString message =
        presentIssue(QuickBarIssue::generation(GenerationError::limitReached(reset)), limited(0, 20), false).message;
    const QString time = timeOfDay(reset);
    EXPECT_TRUE(message.contains(time));
    // Every string contains the empty one, so without this line an empty time would let the check
    // above pass.
    EXPECT_FALSE(time.isEmpty());
    // Day 20000 falls in October 2024, so a text that carried the date with its full year would
    // hold "2024". A clock time cannot, as its hours and minutes are separated.
    EXPECT_FALSE(time.contains(QStringLiteral("2024"))) << time.toStdString();
}

TEST_F(QuickBarTexts, TheBalanceCaption) {
    // Unlimited with 0 remaining: the flag must be looked at before the number, or this plan would
    // be shown as used up.
    BalanceSummary unlimited;
    unlimited.isUnlimited = true;
    unlimited.planName = "Pro";
    unlimited.remainingTotal = 0;
    struct Case {
        std::string name;
        std::optional<BalanceSummary> balance;
        QString shown;
    };
    // No balance gives an empty caption, not the "empty" text. From 1 upwards the number is passed
    // on to choose the plural form, and a daily limit of 0 does not matter there. Zero and
    // anything below it, such as -3, read as nothing left.
    const std::vector<Case> cases = {
        {"none", std::nullopt, QString()},
        {"unlimited with nothing left counts as unlimited", unlimited, qtTrId("balance.unlimited").arg("Pro")},
        {"one left", limited(1, 0), qtTrId("balance.remaining", 1)},
        {"twelve left", limited(12, 0), qtTrId("balance.remaining", 12)},
        {"none left", limited(0, 20), qtTrId("balance.empty")},
        {"below zero", limited(-3, 20), qtTrId("balance.empty")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(balanceCaption(c.balance), c.shown);
    }
    // The expected captions are made by the same lookup, so this confirms separately that the
    // number really gets into the text.
    EXPECT_TRUE(balanceCaption(limited(12, 0)).contains(QStringLiteral("12")));
}

TEST_F(QuickBarTexts, SignInErrors) {
    using C = AuthError::Case;
    // The cooldown is the one error that carries a number into its text. Rate limit, disabled
    // account, offline and server reuse the texts of the bar's issues, so a change to one of those
    // shows in both places.
    const std::vector<std::pair<AuthError, QString>> cases = {
        {AuthError::cooldown(42), qtTrId("signin.error.cooldown", 42)},
        {AuthError::of(C::invalidEmail), qtTrId("signin.error.email")},
        {AuthError::of(C::invalidCode), qtTrId("signin.error.code")},
        {AuthError::of(C::codeExpired), qtTrId("signin.error.expired")},
        {AuthError::of(C::codeAlreadyUsed), qtTrId("signin.error.used")},
        {AuthError::of(C::tooManyAttempts), qtTrId("signin.error.attempts")},
        {AuthError::of(C::rateLimited), qtTrId("issue.rate_limited")},
        {AuthError::of(C::emailDelivery), qtTrId("signin.error.delivery")},
        {AuthError::of(C::accountDisabled), qtTrId("issue.account_disabled")},
        {AuthError::of(C::offline), qtTrId("issue.offline")},
        {AuthError::of(C::server), qtTrId("issue.server")},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(signInErrorMessage(error), text);
        EXPECT_FALSE(text.isEmpty());
    }
    // The table cannot tell whether the wait is filled in, since both sides would lack it alike;
    // looking for "42" can.
    EXPECT_TRUE(signInErrorMessage(AuthError::cooldown(42)).contains(QStringLiteral("42")));
}

TEST(QuickBarFormats, TheRecordingClock) {
    // Seconds are cut, not rounded, so 7.9 shows as 0:07, and 75 is one minute and 15. Minutes do
    // not roll over into hours: 3600 gives 60:00. Negative values and NaN show 0:00; NaN needs
    // care of its own, as turning it into an integer is undefined in C++.
    const std::vector<std::pair<double, QString>> cases = {
        {7.9, "0:07"},
        {40, "0:40"},
        {75, "1:15"},
        {-3, "0:00"},
        {0, "0:00"},
        {3600, "60:00"},
        {std::numeric_limits<double>::quiet_NaN(), "0:00"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(formatClock(seconds), text) << seconds;
}

TEST(QuickBarFormats, TheQuotedLine) {
    // Empty lines at the start are skipped, then the first line is taken and trimmed. A line of
    // blanks is not an empty line: "   " followed by "second" gives a pair of quotes with nothing
    // inside, not the second line. The Unicode separators U+2028, U+2029 and U+0085 end a line
    // just as a line feed does, and a carriage return leaves no trace in the text.
    const std::vector<std::pair<QString, QString>> cases = {
        {"\n\n   Hello there  \t\nsecond line", QStringLiteral("\u00ABHello there\u00BB")},
        {"   \nsecond", QStringLiteral("\u00AB\u00BB")},
        {"one\r\ntwo", QStringLiteral("\u00ABone\u00BB")},
        {QStringLiteral("a\u2028b"), QStringLiteral("\u00ABa\u00BB")},
        {QStringLiteral("\u2029\u0085x"), QStringLiteral("\u00ABx\u00BB")},
        {"", QStringLiteral("\u00AB\u00BB")},
    };
    for (const auto& [text, quoted] : cases) EXPECT_EQ(copiedPreview(text), quoted) << text.toStdString();
}

TEST(QuickBarFormats, TheResendWaitRoundsUpAndStaysInRange) {
    const Date now = Date(std::chrono::hours(24 * 20000));
    // 29.2 seconds become 30: a started second counts as whole, so the wait is never shown as
    // shorter than it is.
    EXPECT_EQ(secondsUntil(now + std::chrono::milliseconds(29200), now), 30);
    EXPECT_EQ(secondsUntil(now, now), 0);
    // A moment already past must give less than 1; whether it is 0 or negative is left open here.
    EXPECT_LT(secondsUntil(now - std::chrono::seconds(5), now), 1);
    // With a signed integer tick count the span between the two extremes does not fit, and a plain
    // subtraction would overflow. The result must still come out large and positive.
    EXPECT_GT(secondsUntil(Date::max(), Date::min()), 1000000000000LL);  // far off, still a count
}

TEST(QuickBarFormats, ShortcutsMatchKeyPositionsAndFallBackToKeys) {
    struct Case {
        int key;
        quint32 code;
        Qt::KeyboardModifiers modifiers;
        Shortcut shortcut;
    };
    // The modifiers must match as a whole: Ctrl with D is dictation, but adding Shift, or leaving
    // out Ctrl, gives none. The keypad flag is the exception, since the keypad's Enter arrives
    // with it set and still copies. Return stands for two shortcuts, copy with Ctrl and stop
    // without modifiers, and for none with Shift. A digit with no reply behind it, such as 5,
    // gives none too.
    const std::vector<Case> cases = {
        {0x0412, 40, Qt::ControlModifier, Shortcut::dictation},    // Cyrillic В where D lies
        {Qt::Key_D, 0, Qt::ControlModifier, Shortcut::dictation},  // no key code: by the key
        {0x041A, 27, Qt::ControlModifier, Shortcut::regenerate},   // Cyrillic К where R lies
        {0x04D8, 11, Qt::ControlModifier, Shortcut::reply2},       // a Kazakh letter on the digit row
        {Qt::Key_Return, 36, Qt::ControlModifier, Shortcut::copy},
        {Qt::Key_Enter, 104, Qt::ControlModifier | Qt::KeypadModifier, Shortcut::copy},
        {Qt::Key_Return, 36, Qt::NoModifier, Shortcut::stop},
        {Qt::Key_Return, 36, Qt::ShiftModifier, Shortcut::none},
        {Qt::Key_D, 40, Qt::ControlModifier | Qt::ShiftModifier, Shortcut::none},
        {Qt::Key_D, 40, Qt::NoModifier, Shortcut::none},
        {Qt::Key_5, 14, Qt::ControlModifier, Shortcut::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shortcutFor(c.key, c.code, c.modifiers), c.shortcut) << c.key << " " << c.code;
}

TEST(QuickBarFormats, TheCodeFilter) {
    // The limit counts the digits kept, not the characters read: this input has eight characters
    // and still yields all six digits.
    EXPECT_EQ(filterCode("12 34 56", 6), "123456");
    // Decimal digits of any script are kept, but turned into ASCII, so a code typed on another
    // keyboard layout comes out in the same form.
    EXPECT_EQ(filterCode(QStringLiteral("\u0661\u0662\u0663\u0664"), 6), "1234");  // Arabic-Indic
    EXPECT_EQ(filterCode(QStringLiteral("\u0967\u0968\u0969"), 6), "123");         // Devanagari
    EXPECT_EQ(filterCode(QStringLiteral("\uFF11\uFF12"), 6), "12");                // full-width
    EXPECT_EQ(filterCode(QStringLiteral("\u00BD\u2163 7"), 6), "7");               // numbers that are no digit
    // Digits beyond the limit are dropped from the end; the first six stay.
    EXPECT_EQ(filterCode("1234567", 6), "123456");
    EXPECT_EQ(filterCode("123", 0), "");
    // A negative limit means nothing is kept. It must not reach a call such as QString::left,
    // which returns the whole string for a negative length.
    EXPECT_EQ(filterCode("123", -1), "");
}

}  // namespace
