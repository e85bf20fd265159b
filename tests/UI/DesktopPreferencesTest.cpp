// The desktop's reduced-motion wish and its colour scheme, read from a stand-in settings portal
// on a private bus.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <optional>

#include "AppDriver/PrivateBus.h"
#include "AppDriver/Subprocess.h"
#include "UI/DesktopPreferences.h"
#include "tests/UI/ShellTestApp.h"
#include "tests/support/FakeSettingsPortal.h"

namespace penwise {
namespace {

// The portal's Settings interface as far as the question goes. Served from a thread of its own,
// since the question is a blocking call from the main thread.
class FakePortal final : public QDBusVirtualObject {
public:
    enum class Answer { value, doublyWrapped, notFound, silent };

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String("org.freedesktop.portal.Settings") ||
            message.member() != QLatin1String("Read"))
            return false;
        asked = message.arguments() ==
                QVariantList{QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations")};
        switch (answer) {
        case Answer::value:
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
            break;
        case Answer::doublyWrapped:
            connection.send(
                message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(value))))));
            break;
        case Answer::notFound:
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                     QStringLiteral("Requested setting not found")));
            break;
        case Answer::silent:
            message.setDelayedReply(true);  // and never answers
            break;
        }
        return true;
    }

    Answer answer = Answer::value;
    QVariant value;
    std::atomic<bool> asked = false;
};

class DesktopPreferences : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ensureOffscreenApp();
        if (!bus.started()) PENWISE_SESSION_MISSING(bus.failure());
        client = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("prefs-client"));
        ASSERT_TRUE(client.isConnected());
    }
    void TearDown() override {
        if (thread.isRunning()) {
            thread.quit();
            thread.wait();
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("prefs-client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("prefs-portal"));
    }
    void servePortal() {
        QDBusConnection service =
            QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("prefs-portal"));
        ASSERT_TRUE(service.isConnected());
        portal.moveToThread(&thread);
        thread.start();
        ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal));
        ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }

    testing::PrivateBus bus;
    QDBusConnection client{QString()};
    FakePortal portal;
    QThread thread;
};

TEST_F(DesktopPreferences, FollowsThePortalsAnimationSetting) {
    ASSERT_NO_FATAL_FAILURE(servePortal());
    struct Case {
        FakePortal::Answer answer;
        QVariant value;
        bool reduced;
    };
    const Case cases[] = {
        {FakePortal::Answer::value, false, true},
        {FakePortal::Answer::value, true, false},
        {FakePortal::Answer::doublyWrapped, false, true},
        {FakePortal::Answer::doublyWrapped, true, false},
        {FakePortal::Answer::value, QStringLiteral("false"), false},  // not a Boolean: no wish
        {FakePortal::Answer::value, 0, false},
        {FakePortal::Answer::notFound, {}, false},
    };
    for (const Case& c : cases) {
        portal.answer = c.answer;
        portal.value = c.value;
        portal.asked = false;
        EXPECT_EQ(desktopPrefersReducedMotion(client), c.reduced) << c.value.toString().toStdString();
        EXPECT_TRUE(portal.asked);
    }
}

TEST_F(DesktopPreferences, NoPortalMeansNoWish) {
    EXPECT_FALSE(desktopPrefersReducedMotion(client));
    EXPECT_FALSE(desktopPrefersReducedMotion(QDBusConnection(QStringLiteral("not-connected"))));
}

// The call gives up after its short wait whether or not the question has reached the portal's
// thread yet (on a busy machine it may not have): the question is waited for afterwards.
TEST_F(DesktopPreferences, APortalThatDoesNotAnswerMeansNoWish) {
    ASSERT_NO_FATAL_FAILURE(servePortal());
    portal.answer = FakePortal::Answer::silent;
    EXPECT_FALSE(desktopPrefersReducedMotion(client, std::chrono::milliseconds(50)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return portal.asked.load(); }, 60000)) << "the question never reached the portal";
}

// The colour scheme as the portal holds it when the watcher is made: read once, without waiting;
// what the portal cannot tell is no preference.
TEST_F(DesktopPreferences, TheColourSchemeIsReadAtTheStart) {
    testing::FakeSettingsPortal portal(bus.address(), QStringLiteral("scheme-portal"));
    ASSERT_TRUE(portal.ready());
    const QString group = QStringLiteral("org.freedesktop.appearance");
    const QString key = QStringLiteral("color-scheme");
    struct Case {
        std::optional<QVariant> held;
        DesktopColorScheme scheme;
    };
    const Case cases[] = {
        {QVariant(uint(1)), DesktopColorScheme::dark},
        {QVariant(uint(2)), DesktopColorScheme::light},
        {QVariant(uint(0)), DesktopColorScheme::noPreference},
        {QVariant(uint(7)), DesktopColorScheme::noPreference},
        {QVariant(QStringLiteral("1")), DesktopColorScheme::noPreference},
        {std::nullopt, DesktopColorScheme::noPreference},
    };
    int reads = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held ? c.held->toString().toStdString() : "none");
        portal.hold(group, key, c.held.value_or(QVariant()));
        if (!c.held) portal.hold(QStringLiteral("elsewhere"), key, uint(1));
        DesktopColorSchemeWatcher watcher(client);
        EXPECT_EQ(watcher.scheme(), DesktopColorScheme::noPreference) << "nothing is waited for";
        ASSERT_TRUE(QTest::qWaitFor([&] { return portal.reads == reads + 1; }, 60000));
        ++reads;
        ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.scheme() == c.scheme; }, 60000));
    }
}

// Every change the portal announces of the colour scheme is followed, once; other settings'
// changes are not. Without a portal the scheme is no preference.
TEST_F(DesktopPreferences, TheColourSchemeFollowsThePortalsChanges) {
    {
        DesktopColorSchemeWatcher watcher(client);
        DesktopColorSchemeWatcher unconnected(QDBusConnection(QStringLiteral("not-connected")));
        EXPECT_EQ(watcher.scheme(), DesktopColorScheme::noPreference);
        EXPECT_EQ(unconnected.scheme(), DesktopColorScheme::noPreference);
    }
    testing::FakeSettingsPortal portal(bus.address(), QStringLiteral("scheme-portal"));
    ASSERT_TRUE(portal.ready());
    const QString group = QStringLiteral("org.freedesktop.appearance");
    const QString key = QStringLiteral("color-scheme");
    DesktopColorSchemeWatcher watcher(client);
    QSignalSpy changes(&watcher, &DesktopColorSchemeWatcher::changed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return portal.reads == 1; }, 60000));
    struct Step {
        QString group, key;
        QVariant value;
        DesktopColorScheme scheme;
        int changes;
    };
    const Step steps[] = {
        {group, key, uint(1), DesktopColorScheme::dark, 1},
        {QStringLiteral("org.gnome.desktop.interface"), key, uint(2), DesktopColorScheme::dark, 1},
        {group, QStringLiteral("accent-color"), uint(2), DesktopColorScheme::dark, 1},
        {group, key, uint(2), DesktopColorScheme::light, 2},
        {group, key, uint(2), DesktopColorScheme::light, 2},
        {group, key, uint(0), DesktopColorScheme::noPreference, 3},
        {group, key, uint(1), DesktopColorScheme::dark, 4},
    };
    for (const Step& step : steps) {
        // A change that must be ignored is caught by the count of the next step that counts.
        portal.change(step.group, step.key, step.value);
        ASSERT_TRUE(QTest::qWaitFor([&] { return changes.count() == step.changes; }, 60000));
        EXPECT_EQ(watcher.scheme(), step.scheme);
    }
}

// A portal that starts after the watcher (both started at login) is asked when its name gets an
// owner, and again each time it comes back.
TEST_F(DesktopPreferences, TheColourSchemeIsReadWhenThePortalStartsLater) {
    DesktopColorSchemeWatcher watcher(client);
    // A call after the watcher's own, on its connection: once answered, the bus has already told
    // the watcher that no portal is there.
    ASSERT_FALSE(client.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop")).value());
    EXPECT_EQ(watcher.scheme(), DesktopColorScheme::noPreference);
    const struct {
        uint held;
        DesktopColorScheme scheme;
    } starts[] = {{1, DesktopColorScheme::dark}, {2, DesktopColorScheme::light}};
    for (const auto& start : starts) {
        SCOPED_TRACE(start.held);
        testing::FakeSettingsPortal portal(bus.address(), QStringLiteral("scheme-portal"));
        ASSERT_TRUE(portal.ready());
        portal.hold(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), start.held);
        ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.scheme() == start.scheme; }, 60000))
            << "the scheme of the portal that started";
        EXPECT_EQ(portal.reads, 1);
    }
}

}  // namespace
}  // namespace penwise
