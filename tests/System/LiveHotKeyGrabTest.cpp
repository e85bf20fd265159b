// The global grab beside Qt's own windows on a real X server: how Qt sees keys and focus while
// the grab is held, and what a keymap change does to it.
#include <gtest/gtest.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>

#include <xcb/xcb.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "System/HotKeyCenter.h"
#include "System/HotKeyTime.h"
#include "System/ManagedWindows.h"
#include "System/X11.h"
#include "System/X11HotKeyGrabber.h"
#include "tests/System/LiveDesktop.h"

namespace penwise {
namespace {

using testing::HelperProcess;
using testing::pumpUntil;
using testing::TestKeyboard;

// Stored key codes of the keys the tests press.
constexpr std::uint32_t keyK = 40, keyJ = 38, keyL = 37, leftAlt = 58, leftSuper = 59;

// A window of this process that counts the keys it gets.
class KeyWindow final : public QWindow {
public:
    int presses = 0;
    int repeatedPresses = 0;
    int releases = 0;
    bool firstWasRepeated = false;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (presses++ == 0) firstWasRepeated = event->isAutoRepeat();
        if (event->isAutoRepeat()) ++repeatedPresses;
    }
    void keyReleaseEvent(QKeyEvent* event) override {
        if (!event->isAutoRepeat()) ++releases;
    }
};

// Counts the focus events with mode Grab and Ungrab that reach Qt for one window. Installed
// before the grabber, it is asked after it: it sees only what the grabber lets through.
class GrabFocusCounter final : public QAbstractNativeEventFilter {
public:
    GrabFocusCounter() { QCoreApplication::instance()->installNativeEventFilter(this); }
    ~GrabFocusCounter() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    xcb_window_t window = XCB_WINDOW_NONE;
    int grabbed = 0;
    int ungrabbed = 0;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const std::uint8_t kind = event->response_type & 0x7F;
        if (kind != XCB_FOCUS_IN && kind != XCB_FOCUS_OUT) return false;
        const auto* focus = static_cast<const xcb_focus_in_event_t*>(message);
        // Qt does not take those sent only because the pointer is in the window for focus changes.
        if (focus->event != window || focus->detail == XCB_NOTIFY_DETAIL_POINTER) return false;
        if (focus->mode == XCB_NOTIFY_MODE_GRAB) ++grabbed;
        if (focus->mode == XCB_NOTIFY_MODE_UNGRAB) ++ungrabbed;
        return false;
    }
};

bool viewable(xcb_connection_t* c, xcb_window_t window) {
    auto* r = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    const bool result = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(r);
    return result;
}

// Sends the server one key's symbols as they are. The server then tells every client that the
// keymap changed, as it does each time the keys come from another keyboard than the last ones did.
void sendKeySymbolsAgain(xcb_connection_t* c, xcb_keycode_t keycode) {
    auto* mapping = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, keycode, 1), nullptr);
    ASSERT_NE(mapping, nullptr);
    xcb_change_keyboard_mapping(c, 1, keycode, mapping->keysyms_per_keycode, xcb_get_keyboard_mapping_keysyms(mapping));
    std::free(mapping);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

class LiveHotKeyGrabTest : public ::testing::Test {
protected:
    void SetUp() override {
        PENWISE_REQUIRE_DESKTOP();
        std::string error;
        session = testing::liveDesktop(error);
        counter = std::make_unique<GrabFocusCounter>();
        grabber = std::make_unique<X11HotKeyGrabber>();
        center = std::make_unique<HotKeyCenter>(*grabber);
        center->onPress = [this] { ++presses; };
    }
    void TearDown() override {
        center.reset();
        grabber.reset();
        counter.reset();
    }

    // A window of ours that holds the keyboard focus.
    std::unique_ptr<KeyWindow> focusedWindow() {
        auto window = std::make_unique<KeyWindow>();
        window->setFlag(Qt::FramelessWindowHint);  // nothing for the window manager to draw
        window->resize(200, 120);
        window->show();
        // The server is asked over a connection of the test's own, never while Qt reads its own.
        std::unique_ptr<xcb_connection_t, decltype(&x11::disconnect)> own(xcb_connect(nullptr, nullptr),
                                                                          &x11::disconnect);
        auto* c = own.get();
        const auto id = xcb_window_t(window->winId());
        // Once the window manager has mapped it, activated as the user's click would. A window
        // manager that has just started can miss a window's first map request; asking again is
        // harmless.
        bool activated = false;
        bool mapped = false;
        EXPECT_TRUE(pumpUntil(
            [&] {
                if (!mapped) {
                    mapped = viewable(c, id);
                    if (!mapped) {
                        xcb_map_window(c, id);
                        xcb_flush(c);
                    }
                }
                if (!activated && mapped)
                    activated = session->run({"xdotool", "windowactivate", std::to_string(id)}) == 0;
                return window->isActive() && x11::isInside(c, x11::inputFocus(c), id);
            },
            std::chrono::seconds(90)));  // a window manager fresh on a loaded machine can be slow to map
        counter->window = id;
        return window;
    }

    void pressCombo(TestKeyboard& keyboard) {
        keyboard.press(TestKeyboard::keycode(leftSuper));
        keyboard.press(TestKeyboard::keycode(leftAlt));
        keyboard.tap(TestKeyboard::keycode(keyK));
        keyboard.release(TestKeyboard::keycode(leftAlt));
        keyboard.release(TestKeyboard::keycode(leftSuper));
        keyboard.sync();
    }

    const KeyCombo superAltK{keyK, KeyCombo::control | KeyCombo::option};
    testing::DesktopSession* session = nullptr;
    std::unique_ptr<GrabFocusCounter> counter;
    std::unique_ptr<X11HotKeyGrabber> grabber;
    std::unique_ptr<HotKeyCenter> center;
    int presses = 0;
};

TEST_F(LiveHotKeyGrabTest, QtStillSeesAHeldKeyAsRepeated) {
    ASSERT_EQ(session->run({"xset", "r", "rate", "200", "50"}), 0);  // the server repeats sooner
    ASSERT_TRUE(center->register_(superAltK));
    auto window = focusedWindow();
    TestKeyboard keyboard;
    keyboard.press(TestKeyboard::keycode(keyL));
    keyboard.sync();
    // The first press is the user's, the later ones the server's repeats. (Qt tells a repeat by
    // the press that follows a release at the same time; one that it reads before that press has
    // arrived counts as the user's, so a loaded machine may miss some: the key stays held until
    // Qt has seen one.)
    const bool repeated = pumpUntil([&] { return window->presses >= 4 && window->repeatedPresses >= 1; });
    keyboard.release(TestKeyboard::keycode(keyL));
    keyboard.sync();
    ASSERT_TRUE(repeated);
    ASSERT_TRUE(pumpUntil([&] { return window->releases >= 1; }));
    EXPECT_FALSE(window->firstWasRepeated);
}

TEST_F(LiveHotKeyGrabTest, OnlyOurOwnGrabsFocusEventsAreHiddenFromQt) {
    ASSERT_TRUE(center->register_(superAltK));
    auto window = focusedWindow();
    HelperProcess holder("penwise_key_holder", {"key", QString::number(TestKeyboard::keycode(keyJ)), "0"});
    ASSERT_TRUE(holder.waitForLine("ready"));

    TestKeyboard keyboard;
    pressCombo(keyboard);
    ASSERT_TRUE(pumpUntil([&] { return presses == 1; }));
    HotKeyTime time(grabber.get());
    EXPECT_NE(grabber->latestPressTime(), 0u);
    EXPECT_EQ(time.latest(), grabber->latestPressTime());

    // Another client's grab takes the keyboard from our window and gives it back: Qt hears of
    // both. Once it has, everything our own grab caused before has been handled too.
    keyboard.tap(TestKeyboard::keycode(keyJ));
    keyboard.sync();
    ASSERT_TRUE(pumpUntil([&] { return counter->ungrabbed >= 1; }));
    EXPECT_EQ(counter->grabbed, 1);
    EXPECT_EQ(counter->ungrabbed, 1);
    EXPECT_EQ(presses, 1);
}

TEST_F(LiveHotKeyGrabTest, AShortcutLostToAKeymapChangeIsNoLongerRegistered) {
    auto* c = x11::connection();
    const auto masks = x11::modifierMasks(c);
    ASSERT_EQ(masks.alt, XCB_MOD_MASK_1);
    std::optional<KeyCombo> lost;
    center->onLost = [&](const KeyCombo& combo) { lost = combo; };
    ASSERT_TRUE(center->register_(superAltK));
    // Another program holds Super+K with the modifier that Alt is about to move to.
    HelperProcess holder("penwise_key_holder", {"key", QString::number(TestKeyboard::keycode(keyK)),
                                                QString::number(masks.super | XCB_MOD_MASK_3)});
    ASSERT_TRUE(holder.waitForLine("ready"));

    struct RestoreAlt {
        testing::DesktopSession* session;
        ~RestoreAlt() { session->run({"xmodmap", "-e", "clear mod3", "-e", "add mod1 = Alt_L Alt_R Meta_L"}); }
    } restore{session};
    ASSERT_EQ(session->run({"xmodmap", "-e", "clear mod1", "-e", "add mod3 = Alt_L Alt_R"}), 0);

    ASSERT_TRUE(pumpUntil([&] { return lost.has_value(); }));
    EXPECT_EQ(lost, superAltK);
    EXPECT_EQ(center->registered(), std::nullopt);
}

// A modifier that moves takes the shortcut along: grabbed at its new place, the old place given
// back to other programs.
TEST_F(LiveHotKeyGrabTest, AShortcutWhoseModifierMovedFollowsIt) {
    const auto masks = x11::modifierMasks(x11::connection());
    ASSERT_EQ(masks.alt, XCB_MOD_MASK_1);
    ASSERT_TRUE(center->register_(superAltK));
    struct RestoreAlt {
        testing::DesktopSession* session;
        ~RestoreAlt() { session->run({"xmodmap", "-e", "clear mod3", "-e", "add mod1 = Alt_L Alt_R Meta_L"}); }
    } restore{session};
    ASSERT_EQ(session->run({"xmodmap", "-e", "clear mod1", "-e", "add mod3 = Alt_L Alt_R"}), 0);

    // Another program can have Super+Mod1+K once the grabber has moved.
    const QStringList oldPlace{"key", QString::number(TestKeyboard::keycode(keyK)),
                               QString::number(masks.super | XCB_MOD_MASK_1)};
    std::unique_ptr<HelperProcess> holder;
    ASSERT_TRUE(pumpUntil([&] {
        holder = std::make_unique<HelperProcess>("penwise_key_holder", oldPlace);
        return holder->waitForLine("ready").has_value();
    }));
    TestKeyboard keyboard;
    pressCombo(keyboard);
    EXPECT_TRUE(pumpUntil([&] { return presses == 1; }));
    EXPECT_EQ(center->registered(), superAltK);
}

// A keymap notice that changes nothing for the shortcut must leave its grab in place. Another
// thread presses it without pause, a few presses ahead of the handler, and sends such a notice
// every 30 presses: the grabber takes each in while presses are on their way, and every press
// reaches the handler.
TEST_F(LiveHotKeyGrabTest, NoPressIsLostWhileAKeymapNoticeThatChangesNothingIsTakenIn) {
    ASSERT_TRUE(center->register_(superAltK));
    const std::uint32_t super = TestKeyboard::keycode(leftSuper), alt = TestKeyboard::keycode(leftAlt),
                        k = TestKeyboard::keycode(keyK);
    const auto f12 = x11::keycodeTyping(x11::connection(), 0xffc9);  // F12, which nothing here uses
    ASSERT_TRUE(f12.has_value());
    constexpr int taps = 1500, ahead = 10;
    std::mutex mutex;
    std::condition_variable handledMore;
    int handled = 0;  // `presses`, as the other thread reads it
    center->onPress = [&] {
        ++presses;
        std::lock_guard lock(mutex);
        handled = presses;
        handledMore.notify_one();
    };
    std::atomic<int> sent{0};
    std::atomic<bool> done{false};
    std::thread presser([&] {
        TestKeyboard keyboard;
        std::unique_ptr<xcb_connection_t, decltype(&x11::disconnect)> own(xcb_connect(nullptr, nullptr),
                                                                          &x11::disconnect);
        keyboard.press(super);
        keyboard.press(alt);
        for (int i = 0; i < taps; ++i) {
            {
                // A lost press is never handled: the wait then runs out and the presses end.
                std::unique_lock lock(mutex);
                if (!handledMore.wait_for(lock, testing::kWaitLimit, [&] { return handled >= i - ahead; })) break;
            }
            if (i % 30 == 0) sendKeySymbolsAgain(own.get(), *f12);
            keyboard.tap(k);
            keyboard.sync();
            ++sent;
        }
        keyboard.release(alt);
        keyboard.release(super);
        keyboard.sync();
        done = true;
    });
    // Once the presses end, those sent are all handled; or they ended early on a lost one.
    const bool all =
        pumpUntil([&] { return done && (presses >= sent || sent < taps); }, 2 * testing::kWaitLimit);
    presser.join();
    EXPECT_TRUE(all);
    EXPECT_EQ(sent, taps);
    EXPECT_EQ(presses, taps);
}

// Window managers of one family (metacity) bind their window keys on each window they manage, not
// on the root window, so a grab of ours on the root window meets no conflict with them and would
// take the keys away. Their binding is found on a managed window's frame and counts as another
// program's, also while our own grab holds the root window; one on a dock, which those window
// managers bind nothing on, is not asked about. Each change of the managed windows is told.
TEST_F(LiveHotKeyGrabTest, AKeyHeldOnTheWindowsTheWindowManagerManagesIsTaken) {
    const QString keycode = QString::number(TestKeyboard::keycode(keyK));
    const QString modifiers = QString::number(x11::modifierMasks(x11::connection()).super | XCB_MOD_MASK_1);
    const KeyCombo superAltJ{keyJ, KeyCombo::control | KeyCombo::option};
    int changes = 0;
    const auto watch = managedwindows::observe([&] { ++changes; });
    ASSERT_NE(watch, nullptr);

    HelperProcess dock("penwise_key_holder", {"window-key", keycode, modifiers, "dock"});
    ASSERT_TRUE(dock.waitForLine("ready"));
    ASSERT_TRUE(pumpUntil([&] { return changes == 1; }));
    EXPECT_NE(X11HotKeyGrabber::isHeldOnManagedWindows(superAltK), std::optional<bool>(true));
    EXPECT_FALSE(X11HotKeyGrabber::isTakenByAnotherClient(superAltK));

    ASSERT_TRUE(center->register_(superAltK));
    HelperProcess window("penwise_key_holder", {"window-key", keycode, modifiers});
    ASSERT_TRUE(window.waitForLine("ready")) << "a grab on a window below ours on the root window";
    ASSERT_TRUE(pumpUntil([&] { return changes == 2; }));
    EXPECT_EQ(X11HotKeyGrabber::isHeldOnManagedWindows(superAltK), std::optional<bool>(true));
    EXPECT_TRUE(X11HotKeyGrabber::isTakenByAnotherClient(superAltK));
    EXPECT_EQ(X11HotKeyGrabber::isHeldOnManagedWindows(superAltJ), std::optional<bool>(false));
    EXPECT_FALSE(X11HotKeyGrabber::isTakenByAnotherClient(superAltJ));
    EXPECT_EQ(center->registered(), superAltK) << "asking releases nothing of ours";
}

// A handler told of a lost grab may end the grabber, and the grabber must then touch nothing of
// its own: two grabs are lost at once, and the first report ends it (ASan sees any use after).
TEST_F(LiveHotKeyGrabTest, ALostHandlerMayDestroyTheGrabber) {
    auto* c = x11::connection();
    const auto masks = x11::modifierMasks(c);
    ASSERT_EQ(masks.alt, XCB_MOD_MASK_1);
    center.reset();  // the grabber alone, holding two combinations
    const KeyCombo superAltJ{keyJ, KeyCombo::control | KeyCombo::option};
    ASSERT_TRUE(grabber->grab(superAltK, 1));
    ASSERT_TRUE(grabber->grab(superAltJ, 2));
    std::vector<std::uint32_t> lost;
    grabber->lost = [&](std::uint32_t id) {
        lost.push_back(id);
        grabber.reset();
    };
    // Other programs hold both with the modifier that Alt is about to move to.
    const QString modifiers = QString::number(masks.super | XCB_MOD_MASK_3);
    HelperProcess holdK("penwise_key_holder", {"key", QString::number(TestKeyboard::keycode(keyK)), modifiers});
    HelperProcess holdJ("penwise_key_holder", {"key", QString::number(TestKeyboard::keycode(keyJ)), modifiers});
    ASSERT_TRUE(holdK.waitForLine("ready"));
    ASSERT_TRUE(holdJ.waitForLine("ready"));

    struct RestoreAlt {
        testing::DesktopSession* session;
        ~RestoreAlt() { session->run({"xmodmap", "-e", "clear mod3", "-e", "add mod1 = Alt_L Alt_R Meta_L"}); }
    } restore{session};
    ASSERT_EQ(session->run({"xmodmap", "-e", "clear mod1", "-e", "add mod3 = Alt_L Alt_R"}), 0);

    ASSERT_TRUE(pumpUntil([&] { return !lost.empty(); }));
    EXPECT_EQ(grabber, nullptr);
    // The loop runs on after the report; the second loss is never told by a grabber that is gone.
    QCoreApplication::processEvents();
    EXPECT_EQ(lost.size(), 1u);
}

}  // namespace
}  // namespace penwise
