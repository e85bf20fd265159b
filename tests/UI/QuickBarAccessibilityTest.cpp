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

// Every control a pointer can press can be pressed by assistive technology too: the segments of
// the mode, purpose and reply-length pickers, the template menu's button and dictation's stop
// button; while a request runs (or dictation waits for the microphone) the same press changes nothing.
TEST(QuickBarAccessibility, EveryPressableControlHasAPressActionThatRespectsEnabled) {
    struct Case {
        const char* name;
        std::function<bool(QuickBarViewHarness&)> acted;
    };
    const auto templateMenuOpen = [](QuickBarViewHarness& h) {
        QQuickItem* entry = visibleItemNamed(h.window->contentItem(), QStringLiteral("templateEntry_0"));
        return entry != nullptr;
    };
    const std::vector<Case> cases = {
        {"modePicker_1", [](QuickBarViewHarness& h) { return h.bar.model->modeKind() == QuickBarModel::Mode::manualReply; }},
        {"templateMenu", templateMenuOpen},
        {"outputPicker_1",
         [](QuickBarViewHarness& h) { return h.bar.model->editor().outputLength() == OutputLength::extended; }},
        {"rolePicker_1",
         [](QuickBarViewHarness& h) { return h.bar.model->editor().editingField(QStringLiteral("role")) == "business"; }},
        {"profilePicker",
         [](QuickBarViewHarness& h) {
             auto* popup = h.find("profilePicker")->property("popup").value<QObject*>();
             return popup && popup->property("visible").toBool();
         }},
    };
    for (const bool enabled : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (enabled ? " enabled" : " disabled"));
            QuickBarViewHarness h;
            h.signedInAndLoaded();
            h.bar.model->setAdvancedExpanded(true);
            h.layout();
            h.click("editProfileButton");
            ASSERT_TRUE(h.shown("profileForm"));
            if (!enabled) {
                h.bar.answerCompose(StubResponse::json(200, composeAnswer("Done")));
                h.bar.model->setDraft(QStringLiteral("write a note"));
                h.bar.model->submit();
                h.layout();
                ASSERT_EQ(h.bar.model->phase(), QuickBarModel::Phase::generating);
            }
            QQuickItem* item = h.find(c.name);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->isEnabled(), enabled);
            ASSERT_TRUE(press(h, c.name)) << "no press action";
            h.layout();
            EXPECT_EQ(c.acted(h), enabled);
            h.settle();
        }
    }
}

TEST(QuickBarAccessibility, TheStopButtonIsPressedOnlyWhileRecording) {
    QuickBarViewHarness h;
    h.signedInAndLoaded();
    h.bar.voice.set(quickbar::VoicePhase::of(quickbar::VoicePhase::Kind::requestingPermission));
    h.layout();
    ASSERT_TRUE(h.shown("stopVoice"));
    EXPECT_FALSE(h.find("stopVoice")->isEnabled());
    ASSERT_TRUE(press(h, "stopVoice"));
    h.settle();
    EXPECT_EQ(h.bar.voice.stops, 0);
    h.bar.voice.set(quickbar::VoicePhase::of(quickbar::VoicePhase::Kind::recording));
    h.layout();
    ASSERT_TRUE(h.find("stopVoice")->isEnabled());
    ASSERT_TRUE(press(h, "stopVoice"));
    h.settle();
    EXPECT_EQ(h.bar.voice.stops, 1);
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
