/*
 * Checks the system side of dictation: the clock and its tickers, the microphone permission, and
 * the observers that report sleep and screen lock. Ticker tests run on a ManualExecutor, so time
 * passes when the test advances it. The observer tests start two private D-Bus daemons, one as
 * system bus and one as session bus, and use separate connections for the observers and for the
 * services that send signals. A signal crosses the bus and the Qt event loop before it is counted,
 * so the fixture follows it with round trips and event processing before a test looks at the
 * counter.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QEventLoop>

#include <unistd.h>

#include "AppDriver/PrivateBus.h"
#include "Voice/SystemVoice.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualExecutor.h"
#include "tests/support/PumpUntil.h"

namespace penwise {
namespace {

using testing::ManualExecutor;
using namespace std::chrono_literals;

TEST(SystemVoiceClock, TicksAnIntervalAfterEachTickUntilCancelled) {
    ManualExecutor executor;
    // The clock's own reading stands still at 0, so the ticks have to be timed by the executor.
    SystemVoiceClock clock(executor, [] { return 0.0; });
    std::vector<Date> ticks;
    auto ticker = clock.every(0.1, [&] { ticks.push_back(executor.now()); });
    // 350 ms at 100 ms a tick give ticks at 100, 200 and 300; the remaining 50 ms are not enough
    // for a fourth.
    executor.advance(350ms);
    ASSERT_EQ(ticks.size(), 3u);
    EXPECT_EQ(ticks[0], ManualExecutor::defaultStart() + 100ms);
    EXPECT_EQ(ticks[2], ManualExecutor::defaultStart() + 300ms);
    ticker->cancel();
    executor.advance(1s);
    EXPECT_EQ(ticks.size(), 3u);

    // Cancelled at once: never runs. Released without cancel: stops as well.
    auto cancelled = clock.every(0.1, [&] { ADD_FAILURE() << "ticked after cancel"; });
    cancelled->cancel();
    // The returned ticker is a temporary and is destroyed at the end of this statement.
    clock.every(0.1, [&] { ADD_FAILURE() << "ticked after release"; });
    executor.advance(1s);

    // A tick that drops its own ticker ends the ticking.
    std::unique_ptr<VoiceTicker> self;
    int runs = 0;
    // The lambda holds self by reference, as the ticker is assigned after the lambda is made.
    // Resetting it destroys the ticker during its own callback, which the clock has to survive
    // without scheduling another tick.
    self = clock.every(0.1, [&] {
        ++runs;
        self.reset();
    });
    executor.advance(1s);
    EXPECT_EQ(runs, 1);
}

TEST(SystemVoiceClock, IsMonotonicAndPermissionIsGranted) {
    ManualExecutor executor;
    SystemVoiceClock clock(executor);
    // The steady clock's seconds: read between two readings of it, whatever the wall clock does.
    auto steady = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    const double before = steady();
    const double now = clock.now();
    const double after = steady();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
    // A second reading must not lie before the first.
    EXPECT_GE(clock.now(), now);
    SystemMicrophonePermission permission;
    EXPECT_EQ(permission.status(), MicrophoneStatus::authorized);
    bool granted = false;
    // The answer is given before request() returns, so it can be checked without running a loop.
    permission.request([&](bool g) { granted = g; });
    EXPECT_TRUE(granted);
}

// logind as far as the observers use it: it names our session and sends the signals.
class FakeLogind final : public QDBusVirtualObject {
public:
    // An empty description is enough, because calls reach handleMessage() whether or not they are
    // described.
    QString introspect(const QString&) const override { return {}; }
    // Returning true tells Qt that the call has been answered; false leaves it unhandled. The path
    // is wrapped as QDBusObjectPath so that it travels as an object path and not as a string.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == QLatin1String("GetSessionByPID")) {
            ++sessionQueries;
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(sessionPath))));
            return true;
        }
        return false;
    }
    QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/_37");
    int sessionQueries = 0;
};

// The observers listen on system and session; login1 and saver play the services on the same two
// daemons. As separate connections they are separate peers, so their signals really travel over a
// bus.
class NotificationObserversTest : public ::testing::Test {
protected:
    // The order matters: the service names and the fake logind have to be in place before the
    // observers are created, because they ask for the session path. That answer arrives through
    // the event loop, so it is awaited before the closing sync().
    void SetUp() override {
        if (!systemBus.started()) PENWISE_SESSION_MISSING(systemBus.failure());
        if (!sessionBus.started()) PENWISE_SESSION_MISSING(sessionBus.failure());
        system = QDBusConnection::connectToBus(QString::fromStdString(systemBus.address()), QStringLiteral("system"));
        session =
            QDBusConnection::connectToBus(QString::fromStdString(sessionBus.address()), QStringLiteral("session"));
        login1 = QDBusConnection::connectToBus(QString::fromStdString(systemBus.address()), QStringLiteral("login1"));
        saver = QDBusConnection::connectToBus(QString::fromStdString(sessionBus.address()), QStringLiteral("saver"));
        ASSERT_TRUE(system.isConnected() && session.isConnected() && login1.isConnected() && saver.isConnected());
        ASSERT_TRUE(login1.registerService(QStringLiteral("org.freedesktop.login1")));
        ASSERT_TRUE(login1.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), &logind));
        ASSERT_TRUE(saver.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
        ASSERT_TRUE(saver.registerService(QStringLiteral("org.gnome.ScreenSaver")));
        observers = std::make_unique<NotificationObservers>(system, session, [this] { ++calls; });
        ASSERT_TRUE(pumpUntil([&] { return !observers->sessionPath().isEmpty(); }));
        sync();
    }
    // The observers go first, while their connections are still open. The connection names are
    // global to the process and have to be released so that the next test can use them again.
    void TearDown() override {
        observers.reset();
        for (const char* name : {"system", "session", "login1", "saver"})
            QDBusConnection::disconnectFromBus(QString::fromLatin1(name));
    }
    // Inside the class this name hides the free function, so the call has to be qualified.
    bool pumpUntil(const std::function<bool()>& done) { return testing::pumpUntil(done); }
    // One round trip on each bus, so that the match rules are in place before anything is sent.
    void sync() {
        // A daemon handles one connection's messages in order, so its reply to GetId shows that
        // the match requests sent earlier have been taken in.
        for (auto* bus : {&system, &session})
            bus->call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                     QStringLiteral("/org/freedesktop/DBus"),
                                                     QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
    }
    // Sends a signal and waits until it has surely been delivered (a round trip after it).
    void emitSignal(QDBusConnection& from, const QString& path, const QString& interface, const QString& name,
                    const QVariantList& arguments) {
        auto message = QDBusMessage::createSignal(path, interface, name);
        message.setArguments(arguments);
        ASSERT_TRUE(from.send(message));
        // This reply shows that the daemon has read the signal. The sync() that follows does the
        // same on the receiving connections, where the signal arrives ahead of the reply; the
        // event processing then lets it reach the handler.
        from.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                 QStringLiteral("/org/freedesktop/DBus"),
                                                 QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
        sync();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // Declared before app, which keeps a reference to it.
    int argc = 0;
    QCoreApplication app{argc, nullptr};
    testing::PrivateBus systemBus;
    testing::PrivateBus sessionBus;
    // QDBusConnection has no default constructor, so these four start as unconnected placeholders
    // until SetUp() assigns them.
    QDBusConnection system{QStringLiteral("none")};
    QDBusConnection session{QStringLiteral("none")};
    QDBusConnection login1{QStringLiteral("none")};
    QDBusConnection saver{QStringLiteral("none")};
    FakeLogind logind;
    std::unique_ptr<NotificationObservers> observers;
    int calls = 0;
};

TEST_F(NotificationObserversTest, SleepLockAndScreenSaversReachTheHandler) {
    EXPECT_EQ(observers->sessionPath(), logind.sessionPath);
    const QString manager = QStringLiteral("org.freedesktop.login1.Manager");
    const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
    // One signal, the connection that sends it, and how many handler calls it must cause.
    struct Case {
        QDBusConnection* from;
        QString path, interface, name;
        QVariantList arguments;
        int expected;
    };
    const QVariantMap lockedHint{{QStringLiteral("LockedHint"), true}};
    const QVariantMap unlockedHint{{QStringLiteral("LockedHint"), false}};
    // Going to sleep, locking and a screen saver starting count once each; waking, unlocking and a
    // saver stopping do not. A Lock for another session's path is ignored.
    const std::vector<Case> cases{
        {&login1, QStringLiteral("/org/freedesktop/login1"), manager, QStringLiteral("PrepareForSleep"), {true}, 1},
        {&login1, QStringLiteral("/org/freedesktop/login1"), manager, QStringLiteral("PrepareForSleep"), {false}, 0},
        {&login1, logind.sessionPath, sessionInterface, QStringLiteral("Lock"), {}, 1},
        {&login1,
         QStringLiteral("/org/freedesktop/login1/session/_99"),
         sessionInterface,
         QStringLiteral("Lock"),
         {},
         0},
        {&login1,
         logind.sessionPath,
         QStringLiteral("org.freedesktop.DBus.Properties"),
         QStringLiteral("PropertiesChanged"),
         {sessionInterface, lockedHint, QStringList{}},
         1},
        {&login1,
         logind.sessionPath,
         QStringLiteral("org.freedesktop.DBus.Properties"),
         QStringLiteral("PropertiesChanged"),
         {sessionInterface, unlockedHint, QStringList{}},
         0},
        {&saver,
         QStringLiteral("/org/freedesktop/ScreenSaver"),
         QStringLiteral("org.freedesktop.ScreenSaver"),
         QStringLiteral("ActiveChanged"),
         {true},
         1},
        {&saver,
         QStringLiteral("/ScreenSaver"),
         QStringLiteral("org.freedesktop.ScreenSaver"),
         QStringLiteral("ActiveChanged"),
         {false},
         0},
        {&saver,
         QStringLiteral("/org/gnome/ScreenSaver"),
         QStringLiteral("org.gnome.ScreenSaver"),
         QStringLiteral("ActiveChanged"),
         {true},
         1},
        // Someone else on the bus pretending to be logind is not listened to.
        {&saver, QStringLiteral("/org/freedesktop/login1"), manager, QStringLiteral("PrepareForSleep"), {true}, 0},
    };
    for (const auto& c : cases) {
        // Compared by difference, so a wrong count in one case does not spread to the next.
        const int before = calls;
        emitSignal(*c.from, c.path, c.interface, c.name, c.arguments);
        EXPECT_EQ(calls - before, c.expected) << c.path.toStdString() << " " << c.name.toStdString();
    }

    // The first signal of the table is sent again below: it counted once then and must not count
    // now.
    observers.reset();  // no longer subscribed
    const int before = calls;
    emitSignal(login1, QStringLiteral("/org/freedesktop/login1"), manager, QStringLiteral("PrepareForSleep"), {true});
    EXPECT_EQ(calls, before);
}

TEST(NotificationObserversWithoutBuses, LogOnceAndCarryOn) {
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    // Installed before the observers are built, as they write their log line during construction.
    testing::LogCapture log;
    int calls = 0;
    // No connection of this name exists, so both buses count as not connected, and construction
    // has to get by without them.
    NotificationObservers observers(QDBusConnection(QStringLiteral("nothing")),
                                    QDBusConnection(QStringLiteral("nothing")), [&] { ++calls; });
    int systemLines = 0;
    for (const auto& line : log.lines())
        if (line.message.find("no system bus") != std::string::npos) ++systemLines;
    // One line in total, however many signals were to be watched on that bus.
    EXPECT_EQ(systemLines, 1);
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace penwise
