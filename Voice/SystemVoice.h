#pragma once

#include <QDBusConnection>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "Core/Async/Executor.h"
#include "Core/Foundation/Log.h"
#include "Voice/Types/VoiceTypes.h"

namespace penwise {

// Linux asks nobody for the microphone: access is always granted.
class SystemMicrophonePermission final : public MicrophonePermission {
public:
    MicrophoneStatus status() override { return MicrophoneStatus::authorized; }
    void request(std::function<void(bool)> done) override {
        if (done) done(true);
    }
};

// Time and ticks over an executor. The live clock is the monotonic system clock over the Qt
// event loop; tests give the manual executor and its virtual time.
class SystemVoiceClock final : public VoiceClock {
public:
    using Now = std::function<double()>;
    // `now` gives monotonic seconds; without one, std::chrono::steady_clock is used.
    explicit SystemVoiceClock(Executor& executor, Now now = {});
    double now() override;
    std::unique_ptr<VoiceTicker> every(double interval, std::function<void()> tick) override;

private:
    Executor& executor_;
    Now now_;
};

// The system's sleep and screen-lock announcements over D-Bus; `handler` runs on the thread of the
// object (the main thread) for each of them:
// - the system bus: logind's PrepareForSleep(true); our session's Lock signal and LockedHint
//   turning true;
// - the session bus: ActiveChanged(true) of org.freedesktop.ScreenSaver and org.gnome.ScreenSaver.
// Without a bus it logs once and carries on without those announcements. Destroying it ends the
// subscriptions.
class NotificationObservers final : public QObject {
    Q_OBJECT
public:
    NotificationObservers(QDBusConnection systemBus, QDBusConnection sessionBus, std::function<void()> handler,
                          QObject* parent = nullptr);
    // The system and session buses of this login.
    static std::unique_ptr<NotificationObservers> sleepAndLock(std::function<void()> handler);
    ~NotificationObservers() override;

    // The logind session whose lock is watched, once found (empty before).
    QString sessionPath() const { return sessionPath_; }

private slots:
    void prepareForSleep(bool starting);
    void sessionLocked();
    void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);
    void screenSaverActiveChanged(bool active);

private:
    void watchSession(const QString& path);
    void notify();

    QDBusConnection system_;
    QDBusConnection session_;
    std::function<void()> handler_;
    QString sessionPath_;
    Logger log_{"voice"};
};

}  // namespace penwise
