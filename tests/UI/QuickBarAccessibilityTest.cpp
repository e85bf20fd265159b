// What a screen reader can do on the quick bar: its press action on a control does what a click
// does, and nothing while the control is disabled (during a request, while consent is saved).
#include <gtest/gtest.h>

#include <QAccessible>

#include <functional>

#include "tests/UI/QuickBarViewHarness.h"

using namespace penwise;
using namespace penwise::testing;

namespace {

// Presses the visible item of that name as assistive technology does; false when it offers no
// press action.
bool press(QuickBarViewHarness& h, const char* name) {
    QQuickItem* item = h.find(QString::fromLatin1(name));
    if (!item) return false;
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
    if (!accessible || !accessible->actionInterface()) return false;
    if (!accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()))
        return false;
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    return true;
}

TEST(QuickBarAccessibility, PressesDoNothingWhileTheControlIsDisabled) {
    QuickBarViewHarness h;
    h.signedInAndLoaded();
    int accountOpened = 0;
    h.bar.model->setOpenAccountSettings([&] { ++accountOpened; });
    h.openWithCopy("Can we meet on Thursday?");

    // A request runs: the bar's controls are disabled, and a press changes nothing.
    h.bar.answerReply(StubResponse::json(200, replyAnswer("Thursday works.")));
    h.bar.model->replyTo(QStringLiteral("friend"));
    h.layout();
    ASSERT_EQ(h.bar.model->phase(), QuickBarModel::Phase::generating);
    struct Case {
        const char* name;
        std::function<bool()> unchanged;
    };
    const std::vector<Case> cases = {
        {"micButton", [&] { return h.bar.voice.phase().kind == quickbar::VoicePhase::Kind::idle; }},
        {"contextChip", [&] { return !h.bar.model->advancedExpanded(); }},
        {"accountButton", [&] { return accountOpened == 0; }},
        {"chip_business", [&] { return h.bar.replies().size() <= 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QQuickItem* item = h.find(QString::fromLatin1(c.name));
        ASSERT_NE(item, nullptr);
        EXPECT_FALSE(item->isEnabled());
        ASSERT_TRUE(press(h, c.name));
        h.layout();
        EXPECT_TRUE(c.unchanged());
    }
    h.settle();
    EXPECT_EQ(h.bar.replies().size(), 1u);

    // Once it has ended the same presses act.
    ASSERT_NE(h.bar.model->phase(), QuickBarModel::Phase::generating);
    ASSERT_TRUE(press(h, "accountButton"));
    EXPECT_EQ(accountOpened, 1);
    ASSERT_TRUE(press(h, "contextChip"));
    EXPECT_TRUE(h.bar.model->advancedExpanded());
}

TEST(QuickBarAccessibility, ConsentIsPostedOnceWhilePressedTwice) {
    QuickBarViewHarness h;
    h.bar.loadConfig(true);
    h.bar.loadAccount(accountAnswer("user-1", false));
    h.layout();
    ASSERT_TRUE(h.shown("consentCard"));
    h.bar.api.server.on("POST", "/api/v1/me/consents", StubResponse::json(200, "{}"));
    ASSERT_TRUE(press(h, "acceptConsent"));
    h.layout();
    ASSERT_FALSE(h.find("acceptConsent")->isEnabled());
    ASSERT_TRUE(press(h, "acceptConsent"));
    h.settle();
    EXPECT_EQ(h.bar.api.server.count("POST", "/api/v1/me/consents"), 1);
}

}  // namespace
