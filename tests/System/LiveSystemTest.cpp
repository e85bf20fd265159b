// The system parts against a real X server, window manager and X clients.
#include <gtest/gtest.h>

#include <QByteArray>

#include "Core/Async/Executor.h"
#include "System/ActiveWindowTracker.h"
#include "System/ClipboardMonitor.h"
#include "System/HotKeyCenter.h"
#include "System/KeyboardLayout.h"
#include "System/SystemPasteboard.h"
#include "System/X11.h"
#include "System/X11HotKeyGrabber.h"
#include "tests/System/LiveDesktop.h"

namespace penwise {
namespace {

using testing::HelperProcess;
using testing::pumpUntil;
using testing::TestKeyboard;

// Stored key codes of the keys the tests press.
constexpr std::uint32_t keyK = 40, keyJ = 38, keyPeriod = 47, leftAlt = 58, leftSuper = 59, leftShift = 56,
                        capsLock = 57, numLock = 71;

// ---- Copied text ----------------------------------------------------------------------------

class LiveClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        PENWISE_REQUIRE_DESKTOP();
        executor = std::make_unique<QtExecutor>();
        // The owners here answer, and a read ends with their answers: its bound is a failure
        // guard, since a read that ran out on a busy machine gives nothing too.
        pasteboard = std::make_unique<SystemPasteboard>(*executor, testing::kWaitLimit);
        monitor = std::make_unique<ClipboardMonitor>(*pasteboard, wall, monotonic);
    }

    // Another client takes the clipboard; returns once this process has noticed.
    std::unique_ptr<HelperProcess> copyElsewhere(const QStringList& arguments) {
        const auto before = pasteboard->changeCount();
        auto owner = std::make_unique<HelperProcess>("penwise_clipboard_owner", arguments);
        EXPECT_TRUE(owner->waitForLine("ready"));
        EXPECT_TRUE(pumpUntil([&] { return pasteboard->changeCount() != before; }));
        return owner;
    }

    SystemClock wall;
    SteadyMonotonicClock monotonic;
    std::unique_ptr<QtExecutor> executor;
    std::unique_ptr<SystemPasteboard> pasteboard;
    std::unique_ptr<ClipboardMonitor> monitor;
};

TEST_F(LiveClipboardTest, TextCopiedAfterStartIsOfferedAndTextFromBeforeIsNot) {
    auto before = copyElsewhere({"--text", "copied before start"});
    monitor->start();
    EXPECT_EQ(testing::takeWhenRead(*monitor, *pasteboard), CopiedTextResult::none());

    auto after = copyElsewhere({"--text", "Когда будет доставка?"});
    const auto result = testing::takeWhenRead(*monitor, *pasteboard);
    ASSERT_TRUE(result.copiedText());
    EXPECT_EQ(result.copiedText()->text, "Когда будет доставка?");
    EXPECT_EQ(result.copiedText()->changeCount, pasteboard->changeCount());
}

TEST_F(LiveClipboardTest, SecretAndFileCopiesAreNotOffered) {
    monitor->start();
    auto secret = copyElsewhere({"--text", "hunter2", "--type", "x-kde-passwordManagerHint=secret"});
    EXPECT_EQ(testing::takeWhenRead(*monitor, *pasteboard), CopiedTextResult::concealed());
    EXPECT_EQ(testing::takeWhenRead(*monitor, *pasteboard), CopiedTextResult::none());

    auto file = copyElsewhere({"--text", "/tmp/report.pdf", "--type", "text/uri-list=file:///tmp/report.pdf"});
    EXPECT_EQ(testing::takeWhenRead(*monitor, *pasteboard), CopiedTextResult::none());

    auto nautilus =
        copyElsewhere({"--text", "report.pdf", "--type", "x-special/gnome-copied-files=copy\nfile:///tmp/report.pdf"});
    EXPECT_EQ(testing::takeWhenRead(*monitor, *pasteboard), CopiedTextResult::none());
}

TEST_F(LiveClipboardTest, OurOwnReplyIsNotOfferedAlsoAfterAClipboardManagerTookItOver) {
    monitor->start();
    monitor->copy("Доставка завтра.");
    EXPECT_EQ(testing::takeWhenRead(*monitor, *pasteboard), CopiedTextResult::none());
    auto manager = copyElsewhere({"--text", "Доставка завтра."});
    EXPECT_EQ(testing::takeWhenRead(*monitor, *pasteboard), CopiedTextResult::none());
    auto user = copyElsewhere({"--text", "And the price?"});
    ASSERT_TRUE(testing::takeWhenRead(*monitor, *pasteboard).copiedText());
}

// ---- Keyboard layout ----------------------------------------------------------------------------

TEST(LiveKeyboardTest, LanguageAndKeyNamesFollowTheActiveGroup) {
    PENWISE_REQUIRE_DESKTOP();
    std::string error;
    auto* session = testing::liveDesktop(error);
    ASSERT_TRUE(session->lockKeyboardGroup(0));
    EXPECT_EQ(currentKeyboardLanguage(), "en");
    ASSERT_TRUE(session->lockKeyboardGroup(1));
    EXPECT_EQ(currentKeyboardLanguage(), "ru");
    EXPECT_EQ((KeyCombo{0, KeyCombo::command}.displayString()), "Ctrl+A");  // Latin while Russian is active
    ASSERT_TRUE(session->lockKeyboardGroup(0));
}

// ---- Global hot key ----------------------------------------------------------------------------

class LiveHotKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        PENWISE_REQUIRE_DESKTOP();
        grabber = std::make_unique<X11HotKeyGrabber>();
        center = std::make_unique<HotKeyCenter>(*grabber);
        center->onPress = [this] { ++presses; };
    }
    void TearDown() override {
        center.reset();
        grabber.reset();
    }

    void pressCombo(TestKeyboard& keyboard, bool release = true, std::uint32_t key = keyK) {
        keyboard.press(TestKeyboard::keycode(leftSuper));
        keyboard.press(TestKeyboard::keycode(leftAlt));
        keyboard.press(TestKeyboard::keycode(key));
        if (release) releaseCombo(keyboard, key);
    }
    void releaseCombo(TestKeyboard& keyboard, std::uint32_t key = keyK) {
        keyboard.release(TestKeyboard::keycode(key));
        keyboard.release(TestKeyboard::keycode(leftAlt));
        keyboard.release(TestKeyboard::keycode(leftSuper));
        keyboard.sync();
    }

    const KeyCombo superAltK{keyK, KeyCombo::control | KeyCombo::option};
    std::unique_ptr<X11HotKeyGrabber> grabber;
    std::unique_ptr<HotKeyCenter> center;
    int presses = 0;
};

TEST_F(LiveHotKeyTest, FiresWithNumLockAndCapsLockOn) {
    ASSERT_TRUE(center->register_(superAltK));
    TestKeyboard keyboard;
    pressCombo(keyboard);
    ASSERT_TRUE(pumpUntil([&] { return presses == 1; }));

    keyboard.tap(TestKeyboard::keycode(numLock));
    keyboard.tap(TestKeyboard::keycode(capsLock));
    pressCombo(keyboard);
    ASSERT_TRUE(pumpUntil([&] { return presses == 2; }));
    keyboard.tap(TestKeyboard::keycode(numLock));
    keyboard.tap(TestKeyboard::keycode(capsLock));
    keyboard.sync();
}

TEST_F(LiveHotKeyTest, AHeldKeyTogglesOnce) {
    std::string error;
    auto* session = testing::liveDesktop(error);
    ASSERT_EQ(session->run({"xset", "r", "rate", "200", "50"}), 0);  // the server repeats sooner
    ASSERT_TRUE(center->register_(superAltK));
    TestKeyboard keyboard;
    pressCombo(keyboard, false);
    // Held until the server has auto-repeated the key a few times.
    ASSERT_TRUE(pumpUntil([&] { return grabber->ignoredRepeats() >= 3; }));
    releaseCombo(keyboard);
    // A second, separate press: once it arrives every event before it has been handled.
    pressCombo(keyboard);
    ASSERT_TRUE(pumpUntil([&] { return presses >= 2; }));
    EXPECT_EQ(presses, 2);
}

// The handler runs once the grabber has handled what it read, never inside its reading: it may
// change the shortcut (a grab and a round trip on the grabber's connection); the old combination
// is released and the new one's next press arrives.
TEST_F(LiveHotKeyTest, TheHandlerMayChangeTheShortcutDuringAPress) {
    const KeyCombo superAltJ{keyJ, KeyCombo::control | KeyCombo::option};
    ASSERT_TRUE(center->register_(superAltK));
    center->onPress = [&] {
        ++presses;
        EXPECT_TRUE(center->register_(presses % 2 == 1 ? superAltJ : superAltK));
    };
    TestKeyboard keyboard;
    pressCombo(keyboard);
    ASSERT_TRUE(pumpUntil([&] { return presses == 1; }));
    EXPECT_EQ(center->registered(), superAltJ);

    // K is no longer ours; J is, and its handler takes K back.
    pressCombo(keyboard);
    pressCombo(keyboard, true, keyJ);
    ASSERT_TRUE(pumpUntil([&] { return presses >= 2; }));
    EXPECT_EQ(presses, 2);
    EXPECT_EQ(center->registered(), superAltK);
    pressCombo(keyboard);
    ASSERT_TRUE(pumpUntil([&] { return presses == 3; }));
}

// A handler may even destroy the grabber: the grabber stops reading there.
TEST_F(LiveHotKeyTest, TheHandlerMayDestroyTheGrabber) {
    center.reset();
    ASSERT_TRUE(grabber->grab(superAltK, 7));
    std::uint32_t pressedID = 0;
    grabber->pressed = [&](std::uint32_t id) {
        pressedID = id;
        grabber.reset();
    };
    TestKeyboard keyboard;
    pressCombo(keyboard);
    ASSERT_TRUE(pumpUntil([&] { return pressedID != 0; }));
    EXPECT_EQ(pressedID, 7u);
    EXPECT_FALSE(grabber);
}

// The check for another program's grab takes the combination on Qt's connection and gives it
// back; the registration then takes it on the grabber's own connection, and gives it back on
// that one. Each step must be done at the server before the other connection asks, or a free
// combination is reported taken and the shortcut falls back to another one for good.
TEST_F(LiveHotKeyTest, AFreeCombinationIsHadRightAfterItWasProbedOrReleased) {
    for (int round = 0; round < 300; ++round) {
        ASSERT_FALSE(superAltK.isUsedBySystem()) << "round " << round;
        ASSERT_TRUE(center->register_(superAltK)) << "round " << round;
        center->unregister();
    }
}

TEST_F(LiveHotKeyTest, ACombinationHeldByAnotherClientIsAlreadyTaken) {
    auto* c = x11::connection();
    const auto masks = x11::modifierMasks(c);
    const KeyCombo superAltJ{keyJ, KeyCombo::control | KeyCombo::option};
    HelperProcess holder("penwise_key_holder", {"key", QString::number(TestKeyboard::keycode(keyJ)),
                                                QString::number(masks.super | masks.alt)});
    ASSERT_TRUE(holder.waitForLine("ready"));
    EXPECT_TRUE(superAltJ.isUsedBySystem());

    ASSERT_TRUE(center->register_(superAltK));
    EXPECT_EQ(center->register_(superAltJ).error(), HotKeyCenter::RegistrationError::alreadyTaken());
    EXPECT_EQ(center->registered(), superAltK);  // the previous shortcut still works
    EXPECT_FALSE(superAltK.isUsedBySystem());    // ours, not another client's

    // The window manager binds Alt+Space itself.
    EXPECT_EQ(center->register_(KeyCombo::optionSpace).error(), HotKeyCenter::RegistrationError::alreadyTaken());

    TestKeyboard keyboard;
    pressCombo(keyboard);
    ASSERT_TRUE(pumpUntil([&] { return presses == 1; }));
}

}  // namespace
}  // namespace penwise
