// The paste against a real X server, window manager, keymaps and text fields of other clients.
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include "AppDriver/TempDir.h"
#include "Core/Async/Executor.h"
#include "System/ActiveWindowTracker.h"
#include "System/LivePasteSystem.h"
#include "System/PasteService.h"
#include "System/SystemPasteboard.h"
#include "System/X11.h"
#include "tests/System/LiveDesktop.h"

namespace penwise {
namespace {

using testing::HelperProcess;
using testing::pumpUntil;
using testing::TestKeyboard;

// Stored key codes of the keys the tests press.
constexpr std::uint32_t keyPeriod = 47, leftShift = 56;

// A bound on waiting for something to arrive: generous, as a busy machine may take its time.
constexpr std::chrono::minutes arrival{1};

template <typename T>
std::unique_ptr<T, decltype(&std::free)> owned(T* p) {
    return {p, &std::free};
}

bool capsLockIsOn() {
    xcb_connection_t* c = x11::connection();
    if (!x11::ensureXkb(c)) return false;
    auto state = owned(xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD), nullptr));
    return state && (state->lockedMods & XCB_MOD_MASK_LOCK);
}

class LivePasteTest : public ::testing::Test {
protected:
    void SetUp() override {
        PENWISE_REQUIRE_DESKTOP();
        std::string error;
        session = testing::liveDesktop(error);
        ASSERT_TRUE(session->lockKeyboardGroup(0));
        executor = std::make_unique<QtExecutor>();
        pasteboard = std::make_unique<SystemPasteboard>(*executor);
        system = std::make_unique<LivePasteSystem>();
        service = std::make_unique<PasteService>(*system, *executor);
        pasteboard->writeString(reply);
    }

    // Puts the test desktop's keymap back (us,ru, no options, the first group) when it goes.
    struct KeymapRestore {
        testing::DesktopSession* session;
        ~KeymapRestore() {
            session->lockKeyboardGroup(0);
            session->run({"setxkbmap", "-layout", "us,ru", "-option", ""});
        }
    };

    // A target window that has become the active window.
    std::pair<std::unique_ptr<HelperProcess>, AppWindow> startTarget(const QStringList& arguments = {}) {
        auto target = std::make_unique<HelperProcess>("penwise_paste_target", arguments);
        const auto ready = target->waitForLine("ready ");
        EXPECT_TRUE(ready);
        const std::uint32_t window = ready ? ready->toUInt() : 0;
        std::optional<AppWindow> active;
        EXPECT_TRUE(pumpUntil([&] {
            active = ActiveWindowTracker::activeWindow();
            return active && active->window == window;
        }));
        return {std::move(target), active.value_or(AppWindow{})};
    }

    void activate(const AppWindow& app) {
        ASSERT_EQ(session->run({"xdotool", "windowactivate", "--sync", std::to_string(app.window)}), 0);
        ASSERT_TRUE(pumpUntil([&] {
            const auto active = ActiveWindowTracker::activeWindow();
            return active && active->window == app.window;
        }));
    }

    static QString textOf(HelperProcess& target) {
        const auto hex = target.lastLine("text ");
        return hex ? QString::fromUtf8(QByteArray::fromHex(hex->toLatin1())) : QString();
    }

    // Types a period into whatever has the focus and waits until the target shows `expected`;
    // anything typed before the period has arrived by then.
    bool typeMarkerAndWait(HelperProcess& target, const QString& expected) {
        TestKeyboard keyboard;
        keyboard.tap(TestKeyboard::keycode(keyPeriod));
        keyboard.sync();
        return pumpUntil([&] { return textOf(target) == expected; });
    }

    std::optional<bool> pasteInto(const std::optional<AppWindow>& app) {
        std::optional<bool> result;
        service->paste(app, [&](bool posted) { result = posted; });
        pumpUntil([&] { return result.has_value(); });
        return result;
    }

    const std::string reply = "Доставка завтра, с 10 до 18.";
    testing::DesktopSession* session = nullptr;
    std::unique_ptr<QtExecutor> executor;
    std::unique_ptr<SystemPasteboard> pasteboard;
    std::unique_ptr<LivePasteSystem> system;
    std::unique_ptr<PasteService> service;
};

TEST_F(LivePasteTest, TheReplyLandsInTheTargetExactlyOnce) {
    auto [target, app] = startTarget();
    EXPECT_EQ(service->availability(), PasteService::Availability::available);
    EXPECT_EQ(pasteInto(app), true);
    ASSERT_TRUE(typeMarkerAndWait(*target, QString::fromStdString(reply) + "."));
}

TEST_F(LivePasteTest, AWindowThatIsNotActiveIsActivatedAndPastedInto) {
    auto [first, firstApp] = startTarget();
    auto [second, secondApp] = startTarget();  // now active
    EXPECT_EQ(pasteInto(firstApp), true);
    ASSERT_TRUE(typeMarkerAndWait(*first, QString::fromStdString(reply) + "."));
    EXPECT_EQ(textOf(*second), QString());
}

TEST_F(LivePasteTest, TwoPastesAskedTogetherPasteOnce) {
    auto [first, firstApp] = startTarget();
    auto [second, secondApp] = startTarget();  // now active: the paste activates the first again
    // The window manager may activate the first window before the service looks, so a held Shift
    // keeps the first paste waiting whatever the timing.
    TestKeyboard keyboard;
    keyboard.press(TestKeyboard::keycode(leftShift));
    keyboard.sync();
    std::vector<bool> results;
    service->paste(firstApp, [&](bool posted) { results.push_back(posted); });
    service->paste(firstApp, [&](bool posted) { results.push_back(posted); });
    EXPECT_EQ(results, std::vector<bool>{false});
    keyboard.release(TestKeyboard::keycode(leftShift));
    keyboard.sync();
    ASSERT_TRUE(pumpUntil([&] { return results.size() == 2; }));
    EXPECT_EQ(results[1], true);
    ASSERT_TRUE(typeMarkerAndWait(*first, QString::fromStdString(reply) + "."));
    EXPECT_EQ(textOf(*second), QString());
}

TEST_F(LivePasteTest, NothingIsTypedWhenTheTargetClosed) {
    auto [bystander, bystanderApp] = startTarget();
    auto [target, app] = startTarget();
    target->kill();
    activate(bystanderApp);
    EXPECT_EQ(pasteInto(app), false);
    // The window that has the focus now received nothing but the period typed after.
    ASSERT_TRUE(typeMarkerAndWait(*bystander, "."));
    EXPECT_EQ(bystander->lastLine("key Ctrl"), std::nullopt);
    EXPECT_EQ(bystander->lastLine("text "), QString(QByteArray(".").toHex()));
}

TEST_F(LivePasteTest, NothingIsTypedWhileAnotherClientHoldsTheKeyboard) {
    auto [target, app] = startTarget();
    auto holder = std::make_unique<HelperProcess>("penwise_key_holder", QStringList{"keyboard"});
    ASSERT_TRUE(holder->waitForLine("ready"));
    EXPECT_EQ(service->availability(), PasteService::Availability::secureInputActive);
    EXPECT_EQ(pasteInto(app), false);
    holder->closeInput();
    ASSERT_TRUE(holder->waitForExit());
    ASSERT_TRUE(typeMarkerAndWait(*target, "."));
}

TEST_F(LivePasteTest, NothingIsTypedWhileShiftIsHeld) {
    auto [target, app] = startTarget();
    TestKeyboard keyboard;
    keyboard.press(TestKeyboard::keycode(leftShift));
    keyboard.sync();
    EXPECT_EQ(pasteInto(app), false);
    keyboard.release(TestKeyboard::keycode(leftShift));
    keyboard.sync();
    ASSERT_TRUE(typeMarkerAndWait(*target, "."));
}

TEST_F(LivePasteTest, PastesWhileTheRussianGroupIsActive) {
    auto [target, app] = startTarget();
    ASSERT_TRUE(session->lockKeyboardGroup(1));
    EXPECT_EQ(pasteInto(app), true);
    ASSERT_TRUE(pumpUntil([&] { return textOf(*target) == QString::fromStdString(reply); }));
    ASSERT_TRUE(session->lockKeyboardGroup(0));
    ASSERT_TRUE(typeMarkerAndWait(*target, QString::fromStdString(reply) + "."));
}

// Control (and Caps Lock, Alt) moved to other keys by the keymap's options, with either group
// active: the target gets exactly the reply, and Caps Lock is left as it was.
TEST_F(LivePasteTest, TheReplyLandsExactlyWhereControlSitsElsewhere) {
    struct Case {
        const char* option;
        unsigned group;
    };
    const Case cases[] = {{"ctrl:swapcaps", 0}, {"ctrl:swap_lalt_lctl", 0}, {"ctrl:swapcaps", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " group " + std::to_string(c.group));
        ASSERT_EQ(session->run({"setxkbmap", "-layout", "us,ru", "-option", "", "-option", c.option}), 0);
        const KeymapRestore restore{session};
        auto [target, app] = startTarget();
        ASSERT_TRUE(session->lockKeyboardGroup(c.group));
        EXPECT_EQ(pasteInto(app), true);
        EXPECT_FALSE(capsLockIsOn());
        ASSERT_TRUE(session->lockKeyboardGroup(0));
        ASSERT_TRUE(typeMarkerAndWait(*target, QString::fromStdString(reply) + "."));
    }
}

// The keys are looked up ahead, while the copied flag shows; a keymap or group that changes
// after that is still followed: the target gets exactly the reply and Caps Lock stays off.
TEST_F(LivePasteTest, KeysLookedUpAheadFollowAKeymapChangedAfterwards) {
    struct Case {
        const char* option;  // set after the lookup; empty: none
        unsigned group;      // active at the paste
    };
    const Case cases[] = {{"ctrl:swapcaps", 0}, {"ctrl:swap_lalt_lctl", 0}, {"", 1}, {"ctrl:swapcaps", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " group " + std::to_string(c.group));
        const KeymapRestore restore{session};
        auto [target, app] = startTarget();
        system->prepare();
        if (*c.option) {
            ASSERT_EQ(session->run({"setxkbmap", "-layout", "us,ru", "-option", "", "-option", c.option}), 0);
        }
        ASSERT_TRUE(session->lockKeyboardGroup(c.group));
        EXPECT_EQ(pasteInto(app), true);
        EXPECT_FALSE(capsLockIsOn());
        ASSERT_TRUE(session->lockKeyboardGroup(0));
        ASSERT_TRUE(typeMarkerAndWait(*target, QString::fromStdString(reply) + "."));
    }
}

// The server's whole core keymap, as clients read it.
std::vector<xcb_keysym_t> coreKeymap(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    auto mapping = owned(xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, std::uint8_t(setup->max_keycode - setup->min_keycode + 1)),
        nullptr));
    if (!mapping) return {};
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    return std::vector<xcb_keysym_t>(syms, syms + xcb_get_keyboard_mapping_keysyms_length(mapping.get()));
}

// A keymap without a "v" at the first level of any group: the Russian layout alone, or with a
// "v" only on a key's Shift level. A spare keycode is bound to "v" for the paste: the target
// gets exactly the reply, and the keymap is as it was once the paste system has gone.
TEST_F(LivePasteTest, PastesWithAKeymapWithoutAPlainV) {
    struct Case {
        const char* name;
        const char* option;   // of the keymap; empty: none
        QStringList xmodmap;  // applied after the layout; empty: none
        bool terminal = false;
    };
    const Case cases[] = {{"ru alone", "", {}},
                          {"ru alone, Control on Caps Lock", "ctrl:swapcaps", {}},
                          {"ru alone, a terminal", "", {}, true},
                          {"v only with Shift", "", {"-e", "keycode 10 = 1 v"}}};
    std::unique_ptr<xcb_connection_t, decltype(&x11::disconnect)> own(xcb_connect(nullptr, nullptr), &x11::disconnect);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KeymapRestore restore{session};
        ASSERT_EQ(session->run({"setxkbmap", "-layout", "ru", "-option", "", "-option", c.option}), 0);
        if (!c.xmodmap.isEmpty()) {
            std::vector<std::string> command{"xmodmap"};
            for (const QString& argument : c.xmodmap) command.push_back(argument.toStdString());
            ASSERT_EQ(session->run(command), 0);
        }
        const auto keymap = coreKeymap(own.get());
        ASSERT_FALSE(keymap.empty());
        EXPECT_EQ(std::count(keymap.begin(), keymap.end(), xcb_keysym_t(XKB_KEY_v)) > 0, !c.xmodmap.isEmpty());

        auto [target, app] = startTarget(c.terminal ? QStringList{"-name", "konsole"} : QStringList{});
        EXPECT_EQ(pasteInto(app), true);
        const auto pasted = [&] {
            return c.terminal ? target->lastLine("key ") == "Ctrl+Shift+V"
                              : textOf(*target) == QString::fromStdString(reply);
        };
        ASSERT_TRUE(pumpUntil(pasted, arrival));
        // Given back when the paste system goes.
        service.reset();
        system.reset();
        EXPECT_TRUE(pumpUntil([&] { return coreKeymap(own.get()) == keymap; }, arrival));
        if (!c.terminal) {
            EXPECT_EQ(textOf(*target), QString::fromStdString(reply));
        }
        target->kill();
        system = std::make_unique<LivePasteSystem>();
        service = std::make_unique<PasteService>(*system, *executor);
    }
}

TEST_F(LivePasteTest, TerminalsGetControlShiftVAndOtherWindowsControlV) {
    struct Case {
        QStringList arguments;
        QString expected;
    };
    const Case cases[] = {
        {{"-name", "gnome-terminal-server"}, "Ctrl+Shift+V"}, {{"-name", "konsole"}, "Ctrl+Shift+V"}, {{}, "Ctrl+V"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        auto [target, app] = startTarget(c.arguments);
        EXPECT_EQ(pasteInto(app), true);
        ASSERT_TRUE(pumpUntil([&] { return target->lastLine("key ") == c.expected; }));
        target->kill();
    }
}

// The bytes a file holds; empty when it does not exist.
std::string contentsOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Terminals with no Control+Shift+V (xterm, uxterm, rxvt-unicode, run from their Debian
// packages) get the reply through PRIMARY with Shift+Insert: the program in them receives the
// reply exactly once and no control byte. When the clipboard no longer holds the reply, no key is
// pressed at all and the paste says it posted nothing.
TEST_F(LivePasteTest, TerminalsWithoutControlShiftVGetTheReplyOrNoKeyAtAll) {
    struct Case {
        std::vector<std::string> command;
        std::string className;
        bool clipboardTaken = false;
    };
    const Case cases[] = {
        {{"xterm", "-u8"}, "XTerm"}, {{"uxterm"}, "UXTerm"}, {{"urxvt"}, "URxvt"}, {{"xterm", "-u8"}, "XTerm", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.front() + (c.clipboardTaken ? ", the clipboard taken" : ""));
        pasteboard->writeString(reply);
        const testing::TempDir dir;
        // Every byte the terminal sends, raw (no line editing: a Control+V would otherwise be
        // taken as "next character literally" and hidden), into a file.
        std::vector<std::string> argv = c.command;
        argv.insert(argv.end(), {"-e", "sh", "-c", "stty raw -echo && : > ready && exec cat > received"});
        testing::Subprocess terminal(argv,
                                     {.environment = {{"LC_ALL", "C.UTF-8"}}, .workingDirectory = dir.path().string()});
        ASSERT_TRUE(terminal.started());
        std::optional<AppWindow> app;
        ASSERT_TRUE(pumpUntil(
            [&] {
                app = ActiveWindowTracker::activeWindow();
                return std::filesystem::exists(dir.path() / "ready") && app && app->className == c.className;
            },
            arrival))
            << "the terminal's window active and its program ready";

        std::unique_ptr<HelperProcess> owner;
        if (c.clipboardTaken) {
            owner = std::make_unique<HelperProcess>("penwise_clipboard_owner", QStringList{"--text", "other"});
            ASSERT_TRUE(owner->waitForLine("ready"));
            ASSERT_TRUE(pumpUntil([] { return !QGuiApplication::clipboard()->ownsClipboard(); }, arrival));
        }
        EXPECT_EQ(pasteInto(app), !c.clipboardTaken);
        const auto received = [&] { return contentsOf(dir.path() / "received"); };
        // The terminal asks for the selection and types what comes back, after keys typed meanwhile:
        // the period goes once the reply is in.
        if (!c.clipboardTaken) {
            EXPECT_TRUE(pumpUntil([&] { return received() == reply; }, arrival))
                << "received " << QByteArray::fromStdString(received()).toHex().toStdString();
        }
        TestKeyboard keyboard;
        keyboard.tap(TestKeyboard::keycode(keyPeriod));
        keyboard.sync();
        const std::string expected = (c.clipboardTaken ? std::string() : reply) + ".";
        EXPECT_TRUE(pumpUntil([&] { return received() == expected; }, arrival))
            << "received " << QByteArray::fromStdString(received()).toHex().toStdString();
        terminal.terminate();
    }
}

// On a keymap without a plain "v", a target that handles its events late (stopped for longer
// than a paste takes, then continued) still finds "v" on the bound keycode and gets the reply.
TEST_F(LivePasteTest, ATargetThatReadsItsEventsLateStillGetsTheReply) {
    const KeymapRestore restore{session};
    ASSERT_EQ(session->run({"setxkbmap", "-layout", "ru", "-option", ""}), 0);
    auto [target, app] = startTarget();
    const auto pid = pid_t(target->process().processId());
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    EXPECT_EQ(pasteInto(app), true);
    // Stopped for four seconds, as a busy program may be.
    const auto resume = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    pumpUntil([&] { return std::chrono::steady_clock::now() >= resume; }, std::chrono::seconds(5));
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    ASSERT_TRUE(pumpUntil([&] { return textOf(*target) == QString::fromStdString(reply); }, arrival));
    // Exactly once: a period typed after it follows it.
    ASSERT_EQ(session->run({"setxkbmap", "-layout", "us,ru", "-option", ""}), 0);
    ASSERT_TRUE(session->lockKeyboardGroup(0));
    ASSERT_TRUE(typeMarkerAndWait(*target, QString::fromStdString(reply) + "."));
}

// The keycode of the last difference between two core keymaps of `c`; 0 when they are equal.
xcb_keycode_t changedKeycode(xcb_connection_t* c, const std::vector<xcb_keysym_t>& before,
                             const std::vector<xcb_keysym_t>& after) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const std::size_t perKey = before.size() / std::size_t(setup->max_keycode - setup->min_keycode + 1);
    for (std::size_t i = std::min(before.size(), after.size()); i-- > 0;)
        if (before[i] != after[i]) return xcb_keycode_t(setup->min_keycode + i / perKey);
    return 0;
}

// The "v" bound to a spare keycode lives as long as the process that bound it: another start
// leaves it while that process runs, and the next start after it was killed clears it, but only
// while the keycode still has exactly that "v"; a "v" bound by another client is left alone.
TEST_F(LivePasteTest, AVBindingLeftByAKilledProcessIsClearedAtTheNextStartIfStillOurs) {
    enum class Left { byAKilledProcess, byAKilledProcessThenRebound, byAnotherClient };
    struct Case {
        const char* name;
        Left left;
    };
    const Case cases[] = {{"left by a killed process", Left::byAKilledProcess},
                          {"left by a killed process, rebound since", Left::byAKilledProcessThenRebound},
                          {"bound by another client", Left::byAnotherClient}};
    std::unique_ptr<xcb_connection_t, decltype(&x11::disconnect)> own(xcb_connect(nullptr, nullptr), &x11::disconnect);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KeymapRestore restore{session};
        ASSERT_EQ(session->run({"setxkbmap", "-layout", "ru", "-option", ""}), 0);
        const auto keymap = coreKeymap(own.get());
        ASSERT_FALSE(keymap.empty());
        std::vector<xcb_keysym_t> left;
        if (c.left == Left::byAnotherClient) {
            // The keycode the paste would take: the highest with no symbol (and no modifier).
            const xcb_setup_t* setup = xcb_get_setup(own.get());
            const std::size_t perKey = keymap.size() / std::size_t(setup->max_keycode - setup->min_keycode + 1);
            int spare = setup->max_keycode;
            while (spare > setup->min_keycode &&
                   std::any_of(keymap.begin() + std::ptrdiff_t((spare - setup->min_keycode) * perKey),
                               keymap.begin() + std::ptrdiff_t((spare - setup->min_keycode + 1) * perKey),
                               [](xcb_keysym_t s) { return s != XCB_NO_SYMBOL; }))
                --spare;
            ASSERT_EQ(session->run({"xmodmap", "-e", "keycode " + std::to_string(spare) + " = v V"}), 0);
            left = coreKeymap(own.get());
            ASSERT_NE(left, keymap);
        } else {
            auto [target, app] = startTarget();
            HelperProcess child("penwise_paste_child", {QString::fromStdString(reply)});
            ASSERT_EQ(child.waitForLine("pasted "), "1");
            ASSERT_TRUE(pumpUntil([&] { return textOf(*target) == QString::fromStdString(reply); }, arrival));
            left = coreKeymap(own.get());
            ASSERT_NE(left, keymap) << "the process that pasted holds a binding";
            {
                LivePasteSystem another;  // a start while the process that bound it runs leaves it
            }
            EXPECT_EQ(coreKeymap(own.get()), left);
            // The binding is recorded on the root window with a window of the process's connection.
            const auto record = x11::property32(own.get(), x11::rootWindow(own.get()),
                                                x11::atom(own.get(), "_PENWISE_SPARE_V"), XCB_ATOM_INTEGER);
            ASSERT_EQ(record.size(), 2u);
            child.kill();
            ASSERT_TRUE(pumpUntil([&] { return !x11::windowExists(own.get(), record[1]); }, arrival))
                << "the server closing the killed process's connection";
            EXPECT_EQ(coreKeymap(own.get()), left) << "nothing gave the binding back";
            if (c.left == Left::byAKilledProcessThenRebound) {
                const xcb_keycode_t bound = changedKeycode(own.get(), keymap, left);
                ASSERT_NE(bound, 0);
                ASSERT_EQ(session->run({"xmodmap", "-e", "keycode " + std::to_string(bound) + " = x X"}), 0);
                left = coreKeymap(own.get());
            }
            target->kill();
        }
        {
            LivePasteSystem next;  // the next start
        }
        const auto expected = c.left == Left::byAKilledProcess ? keymap : left;
        EXPECT_TRUE(pumpUntil([&] { return coreKeymap(own.get()) == expected; }, arrival));
    }
}

// The paste posts once the desktop has confirmed the window as active: a focus change made at
// the server before the confirmation (a window manager handing the focus on) is announced first,
// so the paste sees it and waits.
TEST_F(LivePasteTest, AFocusChangeMadeBeforeTheConfirmationIsAnnouncedFirst) {
    auto [first, firstApp] = startTarget();
    auto [second, secondApp] = startTarget();  // now active
    auto target = system->target(secondApp);
    ASSERT_TRUE(target);
    ASSERT_TRUE(target->isActive());  // a round trip: the watch is in place at the server
    bool lost = false, lostBeforeConfirmed = false, confirmed = false;
    target->onChange([&] { lost = lost || !target->isActive(); });

    // Another client moves the focus, and the server has done it when the confirmation is asked.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    xcb_set_input_focus(other, XCB_INPUT_FOCUS_PARENT, firstApp.window, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
    target->confirm([&] {
        lostBeforeConfirmed = lost;
        confirmed = true;
    });
    // Another round trip reads the answer and the notices before it at once, whatever the timing.
    ASSERT_FALSE(target->isGone());
    EXPECT_TRUE(pumpUntil([&] { return confirmed; }));
    EXPECT_TRUE(lostBeforeConfirmed);
    xcb_disconnect(other);
}

// A keyboard grab of this process's own, as an open popup menu holds it on Qt's connection: the
// probe for other clients' grabs sees it and leaves it in place.
TEST(LivePasteSystemTest, TheKeyboardProbeLeavesOurOwnGrabInPlace) {
    PENWISE_REQUIRE_DESKTOP();
    xcb_connection_t* qt = x11::connection();
    const xcb_window_t root = x11::rootWindow(qt);
    auto grabbed = owned(xcb_grab_keyboard_reply(
        qt, xcb_grab_keyboard(qt, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr));
    ASSERT_TRUE(grabbed && grabbed->status == XCB_GRAB_STATUS_SUCCESS);

    LivePasteSystem system;
    EXPECT_TRUE(system.isKeyboardGrabbed());

    // Another client still cannot take the keyboard: the grab is still ours.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    auto theirs = owned(xcb_grab_keyboard_reply(
        other, xcb_grab_keyboard(other, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr));
    ASSERT_TRUE(theirs);
    EXPECT_EQ(theirs->status, XCB_GRAB_STATUS_ALREADY_GRABBED);
    xcb_ungrab_keyboard(other, XCB_CURRENT_TIME);
    xcb_disconnect(other);

    xcb_ungrab_keyboard(qt, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(qt, xcb_get_input_focus(qt), nullptr));
    EXPECT_FALSE(system.isKeyboardGrabbed());
}

// A closed paste connection is forgotten as set up for XKB: a connection allocated later at the
// same address must set XKB up again, or its keyboard requests fail.
TEST(LivePasteSystemTest, AClosedConnectionIsNoLongerKnownAsSetUpForXkb) {
    PENWISE_REQUIRE_DESKTOP();
    const std::size_t before = x11::xkbReadyConnections();
    {
        LivePasteSystem system;
        system.prepare();  // opens the connection and looks the keys up over XKB
        ASSERT_GT(x11::xkbReadyConnections(), before);
    }
    EXPECT_EQ(x11::xkbReadyConnections(), before);
}

}  // namespace
}  // namespace penwise
