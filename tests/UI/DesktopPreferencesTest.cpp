// The desktop's reduced-motion wish, read from a stand-in settings portal on a private bus.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>

#include <atomic>
#include <optional>

#include "AppDriver/Subprocess.h"
#include "UI/DesktopPreferences.h"
#include "tests/UI/ShellTestApp.h"
#include "tests/support/PrivateBus.h"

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
        if (!bus.started()) PENWISE_SESSION_MISSING("a private D-Bus daemon could not be started");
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

TEST_F(DesktopPreferences, APortalThatDoesNotAnswerMeansNoWish) {
    ASSERT_NO_FATAL_FAILURE(servePortal());
    portal.answer = FakePortal::Answer::silent;
    EXPECT_FALSE(desktopPrefersReducedMotion(client, std::chrono::milliseconds(50)));
    EXPECT_TRUE(portal.asked);
}

}  // namespace
}  // namespace penwise
