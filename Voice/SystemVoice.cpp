/*
 * Supplies dictation with time, a repeating tick and a warning when the machine sleeps or the
 * screen locks. The clock hands out tickers that repost themselves on the executor, sharing their
 * state with the queued callback so that a tick may cancel or destroy its own ticker. The
 * observers subscribe to D-Bus signals in the constructor, and to the login session's signals
 * later, once logind has answered with its path. Each accepted signal ends in the same handler,
 * and the destructor undoes the subscriptions that were made.
 */
#include "Voice/SystemVoice.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <unistd.h>

#include <chrono>
#include <cmath>

namespace penwise {

namespace {

// A repeating task on the executor: each wait begins once the previous tick has run, so ticks
// never catch up after a delay.
class ExecutorTicker final : public VoiceTicker {
public:
    // Kept apart from the ticker and shared, because a tick may destroy the ticker while the
    // callback is still using the interval, the function and the flag.
    struct State {
        Executor& executor;
        Executor::Duration interval;
        std::function<void()> tick;
        Executor::Handle pending;
        bool cancelled = false;
    };

    explicit ExecutorTicker(std::shared_ptr<State> state) : state_(std::move(state)) { schedule(state_); }
    ~ExecutorTicker() override { cancel(); }

    // Needs both steps: the handle stops a tick that is still waiting, and the flag stops a
    // running tick from scheduling the next one. Neither is synchronised, so this belongs on the
    // thread that runs the ticks. It may run twice, since the destructor calls it again after an
    // explicit cancel.
    void cancel() override {
        state_->cancelled = true;
        state_->pending.cancel();
    }

private:
    static void schedule(const std::shared_ptr<State>& state) {
        // A weak reference, so that a callback still in the queue does not keep the state and the
        // tick's captures alive after the ticker is gone.
        std::weak_ptr<State> weak = state;
        state->pending = state->executor.postAfter(state->interval, [weak] {
            auto held = weak.lock();  // the tick may drop the ticker itself
            if (!held || held->cancelled) return;
            held->tick();
            // Checked again because the tick itself may have cancelled. Scheduling after the tick
            // means that one taking 30 ms at a 100 ms interval starts about every 130 ms.
            if (!held->cancelled) schedule(held);
        });
    }

    std::shared_ptr<State> state_;
};

const QString login1Service = QStringLiteral("org.freedesktop.login1");
const QString login1Path = QStringLiteral("/org/freedesktop/login1");
const QString login1Manager = QStringLiteral("org.freedesktop.login1.Manager");
const QString login1Session = QStringLiteral("org.freedesktop.login1.Session");

}  // namespace

SystemVoiceClock::SystemVoiceClock(Executor& executor, Now now) : executor_(executor), now_(std::move(now)) {}

double SystemVoiceClock::now() {
    if (now_) return now_();
    // The starting point of steady_clock is arbitrary, so only differences between two readings
    // mean anything.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::unique_ptr<VoiceTicker> SystemVoiceClock::every(double interval, std::function<void()> tick) {
    // NaN, infinite, zero and negative intervals become 0, since converting a non-finite double to
    // an integer is undefined. For example, 0.1 s gives 100 and 0.0004 s rounds to 0, which
    // reposts after each tick with no wait.
    const double ms = std::isfinite(interval) && interval > 0 ? std::round(interval * 1000.0) : 0.0;
    auto state = std::make_shared<ExecutorTicker::State>(
        ExecutorTicker::State{executor_, Executor::Duration(static_cast<long long>(ms)), std::move(tick), {}, false});
    return std::make_unique<ExecutorTicker>(std::move(state));
}

NotificationObservers::NotificationObservers(QDBusConnection systemBus, QDBusConnection sessionBus,
                                             std::function<void()> handler, QObject* parent)
    : QObject(parent), system_(std::move(systemBus)), session_(std::move(sessionBus)), handler_(std::move(handler)) {
    if (system_.isConnected()) {
        // Connections by SLOT text are matched at run time, so renaming a slot or changing its
        // parameters means changing the text here and in the destructor; the compiler does not
        // notice a mismatch.
        system_.connect(login1Service, login1Path, login1Manager, QStringLiteral("PrepareForSleep"), this,
                        SLOT(prepareForSleep(bool)));
        // Our own session, so that other users' sessions locking leave us alone.
        auto byPid =
            QDBusMessage::createMethodCall(login1Service, login1Path, login1Manager, QStringLiteral("GetSessionByPID"));
        byPid << static_cast<uint>(::getpid());
        // Asked asynchronously so that construction does not wait for logind. Until the reply
        // arrives sessionPath_ is empty and the session's lock signals are not subscribed. With
        // this as parent and context, a reply after destruction reaches nobody.
        auto* watcher = new QDBusPendingCallWatcher(system_.asyncCall(byPid), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
            // Deferred because the watcher is still emitting the signal being handled here.
            call->deleteLater();
            QDBusPendingReply<QDBusObjectPath> reply = *call;
            if (reply.isValid()) return watchSession(reply.value().path());
            // The lookup by process id fails when the process runs outside a login session, for
            // example as a user service, so the second attempt asks logind for the session it
            // calls "auto".
            auto automatic =
                QDBusMessage::createMethodCall(login1Service, login1Path, login1Manager, QStringLiteral("GetSession"));
            automatic << QStringLiteral("auto");
            auto* second = new QDBusPendingCallWatcher(system_.asyncCall(automatic), this);
            connect(second, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                QDBusPendingReply<QDBusObjectPath> reply = *call;
                if (reply.isValid()) return watchSession(reply.value().path());
                log_.notice("no login session found: screen locks reported by it are not observed");
            });
        });
    } else {
        log_.notice("no system bus: sleep and session locks are not observed");
    }
    if (session_.isConnected()) {
        // Desktops differ in which of the two names they offer, so both are subscribed. The empty
        // path accepts the signal from any object of that service.
        for (const auto& name :
             {QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("org.gnome.ScreenSaver")})
            session_.connect(name, QString(), name, QStringLiteral("ActiveChanged"), this,
                             SLOT(screenSaverActiveChanged(bool)));
    } else {
        log_.notice("no session bus: screen savers are not observed");
    }
}

std::unique_ptr<NotificationObservers> NotificationObservers::sleepAndLock(std::function<void()> handler) {
    return std::make_unique<NotificationObservers>(QDBusConnection::systemBus(), QDBusConnection::sessionBus(),
                                                   std::move(handler));
}

// The arguments must mirror those of the connect calls, or the subscription is not found. An empty
// sessionPath_ means no session was ever watched, so there is nothing to undo for it.
NotificationObservers::~NotificationObservers() {
    if (system_.isConnected()) {
        system_.disconnect(login1Service, login1Path, login1Manager, QStringLiteral("PrepareForSleep"), this,
                           SLOT(prepareForSleep(bool)));
        if (!sessionPath_.isEmpty()) {
            system_.disconnect(login1Service, sessionPath_, login1Session, QStringLiteral("Lock"), this,
                               SLOT(sessionLocked()));
            system_.disconnect(login1Service, sessionPath_, QStringLiteral("org.freedesktop.DBus.Properties"),
                               QStringLiteral("PropertiesChanged"), this,
                               SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
        }
    }
    if (session_.isConnected()) {
        for (const auto& name :
             {QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("org.gnome.ScreenSaver")})
            session_.disconnect(name, QString(), name, QStringLiteral("ActiveChanged"), this,
                                SLOT(screenSaverActiveChanged(bool)));
    }
}

void NotificationObservers::watchSession(const QString& path) {
    // The first session found stays for the life of the object; a second one would overwrite the
    // path that the destructor needs to unsubscribe.
    if (path.isEmpty() || !sessionPath_.isEmpty()) return;
    sessionPath_ = path;
    system_.connect(login1Service, path, login1Session, QStringLiteral("Lock"), this, SLOT(sessionLocked()));
    system_.connect(login1Service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                    QStringLiteral("PropertiesChanged"), this,
                    SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
}

void NotificationObservers::prepareForSleep(bool starting) {
    // The signal also arrives with false on waking, which is ignored.
    if (starting) notify();
}

void NotificationObservers::sessionLocked() { notify(); }

void NotificationObservers::sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                     const QStringList&) {
    // The subscription covers the whole session object, so changes of its other interfaces arrive
    // here too. A LockedHint listed only as invalidated carries no value and does not notify.
    if (interface != login1Session) return;
    auto hint = changed.find(QStringLiteral("LockedHint"));
    if (hint != changed.end() && hint->toBool()) notify();
}

void NotificationObservers::screenSaverActiveChanged(bool active) {
    if (active) notify();
}

// Signals are not merged: one screen lock can arrive as Lock, as LockedHint and from a screen
// saver, so the handler has to tolerate repeated calls.
void NotificationObservers::notify() {
    if (handler_) handler_();
}

}  // namespace penwise
