// The status item over the D-Bus tray protocol (StatusNotifierItem with its menu exported as
// com.canonical.dbusmenu): a watcher of our own on the test's private session bus reports a
// registered host, so Qt uses that path; the test then acts as the host.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QMutex>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include "AppDriver/DesktopSession.h"
#include "UI/StatusItemController.h"
#include "tests/support/QtTestApplication.h"

namespace penwise {
namespace {

constexpr int kWait = 60000;  // ms: a failure guard, not a speed expectation

// The watcher, served from a thread of its own: Qt asks it with blocking calls from the main
// thread.
class FakeWatcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const {
        QMutexLocker lock(&mutex_);
        return items_;
    }
    QString sender() const {
        QMutexLocker lock(&mutex_);
        return sender_;
    }

public slots:
    void RegisterStatusNotifierItem(const QString& service) {
        QMutexLocker lock(&mutex_);
        items_ << service;
        sender_ = message().service();
    }
    void RegisterStatusNotifierHost(const QString&) {}

private:
    mutable QMutex mutex_;
    QStringList items_;
    QString sender_;
};

void ensureApp(std::string& error) {
    if (QCoreApplication::instance() != nullptr) return;
    if (testing::DesktopSession::shared({}, error) == nullptr) return;
    testing::ensureQtApplication("xcb");
}

TEST(LiveDBusTray, MenuIsServedToTheHostAndActs) {
    std::string error;
    ensureApp(error);
    ASSERT_TRUE(error.empty()) << "no desktop session: " << error;
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "no session bus";

    FakeWatcher watcher;
    QThread thread;
    thread.start();
    struct Stop {
        QThread& thread;
        ~Stop() {
            thread.quit();
            thread.wait();
        }
    } stop{thread};
    watcher.moveToThread(&thread);
    QDBusConnection watcherBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "penwise-watcher");
    ASSERT_TRUE(watcherBus.registerObject("/StatusNotifierWatcher", &watcher,
                                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(watcherBus.registerService("org.kde.StatusNotifierWatcher"));

    std::vector<std::string> calls;
    int opened = 0;
    StatusItemController::Actions actions;
    actions.settings = [&] { calls.emplace_back("settings"); };
    StatusItemController status(
        [&] {
            ++opened;
            return StatusItemController::Snapshot{"Alt+Space", QStringLiteral("a&b@c.kz"), true, std::nullopt, false};
        },
        actions);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watcher.items().isEmpty(); }, kWait)) << "the item never registered";
    const QString item = watcher.sender();

    // The host, on a connection of its own: asks for the menu as a panel would.
    QDBusConnection host = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "penwise-host");
    auto call = [&](const QString& method, const QVariantList& args) {
        QDBusMessage m = QDBusMessage::createMethodCall(item, "/MenuBar", "com.canonical.dbusmenu", method);
        m.setArguments(args);
        QDBusPendingCall pending = host.asyncCall(m);
        EXPECT_TRUE(QTest::qWaitFor([&] { return pending.isFinished(); }, kWait)) << method.toStdString();
        EXPECT_FALSE(pending.isError()) << pending.error().message().toStdString();
        return pending.reply();
    };
    call("AboutToShow", {0});
    EXPECT_EQ(opened, 1);

    // Every exported item's label by id (ids count up from 1).
    QList<int> ids;
    for (int id = 1; id <= 200; ++id) ids << id;
    const QDBusMessage reply = call("GetGroupProperties", {QVariant::fromValue(ids), QStringList{"label"}});
    ASSERT_EQ(reply.arguments().size(), 1);
    std::map<std::string, int> labels;
    const QDBusArgument array = reply.arguments().front().value<QDBusArgument>();
    array.beginArray();
    while (!array.atEnd()) {
        int id = 0;
        QVariantMap properties;
        array.beginStructure();
        array >> id >> properties;
        array.endStructure();
        if (properties.contains("label")) labels[properties.value("label").toString().toStdString()] = id;
    }
    array.endArray();
    // The menu the host shows: the open item with its shortcut, the e-mail.
    EXPECT_TRUE(labels.contains("menu.open    Alt+Space"));
    // Qt exports the first "&" of a label as dbusmenu's mnemonic mark "_": the escaped e-mail
    // arrives as "a_&b@c.kz", which the host shows as "a&b@c.kz" (unescaped it would be "a_b@c.kz",
    // shown without its "&").
    EXPECT_TRUE(labels.contains("a_&b@c.kz"));
    ASSERT_TRUE(labels.contains("menu.settings"));

    // A click in the host acts.
    call("Event", {labels.at("menu.settings"), QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !calls.empty(); }, kWait));
    EXPECT_EQ(calls, std::vector<std::string>{"settings"});

    watcherBus.unregisterService("org.kde.StatusNotifierWatcher");
    watcherBus.unregisterObject("/StatusNotifierWatcher");
    QDBusConnection::disconnectFromBus("penwise-watcher");
    QDBusConnection::disconnectFromBus("penwise-host");
}

}  // namespace
}  // namespace penwise

#include "LiveDBusTrayTests.moc"
