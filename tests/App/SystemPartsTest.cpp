/*
 * Checks four small parts that tie the application to the desktop: the system's name from
 * os-release text, the copied text passed on to the bar, the time of the latest X11 key press, and
 * logind's wake signal. The first three are tested by handing a value or a temporary folder to the
 * function and comparing what comes back. The wake test needs a real message bus, so it starts a
 * private one with three connections: the listener, one that owns logind's name and one that does
 * not. It counts wakes after round trips on that bus, since a signal is not there the moment it is
 * sent.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>

#include <xcb/xcb.h>

#include "App/OsRelease.h"
#include "App/ServicePorts.h"
#include "App/WakeObserver.h"
#include "AppDriver/PrivateBus.h"
#include "AppDriver/Subprocess.h"
#include "System/HotKeyTime.h"
#include "tests/App/CoordinatorHarness.h"
#include "tests/support/PumpUntil.h"

namespace penwise::testing {
namespace {

// PRETTY_NAME wins when it has text; an empty one counts as absent. Then NAME is used, joined with
// VERSION if there is one, and empty input gives "Linux". Quotes of either kind are removed and
// backslash escapes undone.
TEST(OsRelease, TheNameForPeople) {
    struct Case {
        const char* text;
        const char* name;
    };
    const std::vector<Case> cases{
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"NAME=Fedora\nVERSION='39 (Workstation Edition)'\n", "Fedora 39 (Workstation Edition)"},
        {"# comment\nNAME=\"Arch Linux\"\n", "Arch Linux"},
        {"PRETTY_NAME=\"A \\\"quoted\\\" \\$name\"\n", "A \"quoted\" $name"},
        {"PRETTY_NAME=\"\"\nNAME=Void\n", "Void"},
        {"", "Linux"},
    };
    for (const Case& c : cases) EXPECT_EQ(operatingSystemName(c.text), c.name) << c.text;
}

// The steps build on each other: no file gives empty text, then usr/lib is read, and once etc
// exists it wins although the usr/lib file is still there. Each stream is a temporary that closes
// at the end of its statement, so the text is on disk before it is read.
TEST(OsRelease, ReadsTheFileTheFormatNames) {
    TempDir root;
    EXPECT_EQ(readOsRelease(root.path()), "");
    std::filesystem::create_directories(root.path() / "usr/lib");
    std::ofstream(root.path() / "usr/lib/os-release") << "NAME=Lib\n";
    EXPECT_EQ(operatingSystemName(readOsRelease(root.path())), "Lib");
    std::filesystem::create_directories(root.path() / "etc");
    std::ofstream(root.path() / "etc/os-release") << "PRETTY_NAME=Etc\n";
    EXPECT_EQ(operatingSystemName(readOsRelease(root.path())), "Etc");
}

// Concealed and absent copies look the same to the bar: both give no offer. A text keeps its
// number and time unchanged.
TEST(ClipboardPort, OffersOnlyText) {
    const CopiedText copied{"hi", 4, ManualExecutor::defaultStart()};
    EXPECT_EQ(offeredCopy(CopiedTextResult::text(copied)),
              (quickbar::CopiedText{"hi", 4, ManualExecutor::defaultStart()}));
    EXPECT_EQ(offeredCopy(CopiedTextResult::concealed()), std::nullopt);
    EXPECT_EQ(offeredCopy(CopiedTextResult::none()), std::nullopt);
}

TEST(HotKeyTime, KeepsTheTimeOfTheLatestKeyPress) {
    ensureOffscreenApplication();
    HotKeyTime time;
    EXPECT_EQ(time.latest(), 0u);
    xcb_key_press_event_t press{};
    press.response_type = XCB_KEY_PRESS | 0x80;  // sent by another client: still a press
    press.time = 4711;
    EXPECT_FALSE(time.nativeEventFilter("xcb_generic_event_t", &press, nullptr)) << "never consumes an event";
    EXPECT_EQ(time.latest(), 4711u);
    // The release carries a later time than the press, 4800 against 4711, so counting it by
    // mistake would show in the final check.
    xcb_key_release_event_t release{};
    release.response_type = XCB_KEY_RELEASE;
    release.time = 4800;
    EXPECT_FALSE(time.nativeEventFilter("xcb_generic_event_t", &release, nullptr));
    EXPECT_FALSE(time.nativeEventFilter("windows_generic_MSG", &press, nullptr));
    EXPECT_EQ(time.latest(), 4711u);
}

// logind's wake announcement on a system bus of the test's own, sent from logind's name.
TEST(WakeObserver, OnlyTheEndOfSleepFromLogindCounts) {
    ensureOffscreenApplication();
    PrivateBus systemBus;
    if (!systemBus.started()) PENWISE_SESSION_MISSING(systemBus.failure());
    const QString address = QString::fromStdString(systemBus.address());
    QDBusConnection observed = QDBusConnection::connectToBus(address, QStringLiteral("wake-observed"));
    QDBusConnection logind = QDBusConnection::connectToBus(address, QStringLiteral("wake-logind"));
    QDBusConnection stranger = QDBusConnection::connectToBus(address, QStringLiteral("wake-stranger"));
    ASSERT_TRUE(observed.isConnected() && logind.isConnected() && stranger.isConnected());
    // Owning this name is what sets the connection apart from the stranger, which sends the very
    // same signal without it.
    ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));
    int wakes = 0;
    {
        // The inner block ends the observer before its connection is closed below.
        WakeObserver observer(observed, [&] { ++wakes; });
        // A blocking call: the bus handles one connection's messages in order, so the answer
        // proves that everything sent earlier on that connection has been handled.
        const auto roundTrip = [](QDBusConnection& c) {
            c.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                  QStringLiteral("/org/freedesktop/DBus"),
                                                  QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
        };
        roundTrip(observed);
        const auto send = [&](QDBusConnection& from, bool starting) {
            auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PrepareForSleep"));
            signal << starting;
            ASSERT_TRUE(from.send(signal));
            // First the bus has taken the signal, then the listener's own answer arrives behind
            // any copy of it. After that, processing events is enough to run the handler, so a
            // count of 0 means ignored, not late.
            roundTrip(from);
            roundTrip(observed);
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        };
        // True announces that sleep begins, false that it has ended.
        send(logind, true);
        EXPECT_EQ(wakes, 0);
        send(stranger, false);
        EXPECT_EQ(wakes, 0) << "only logind speaks for the system";
        send(logind, false);
        pumpUntil([&] { return wakes > 0; });
        EXPECT_EQ(wakes, 1);
    }
    for (const char* name : {"wake-observed", "wake-logind", "wake-stranger"})
        QDBusConnection::disconnectFromBus(QString::fromLatin1(name));
}

}  // namespace
}  // namespace penwise::testing
