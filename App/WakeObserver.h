#pragma once

#include <QDBusConnection>
#include <QObject>

#include <functional>
#include <memory>

namespace penwise {

// The computer waking up: logind's PrepareForSleep(false) on the system bus, listened to only
// from logind's own name. Without a system bus there is no observer (`observe` gives null).
class WakeObserver final : public QObject {
    Q_OBJECT

public:
    WakeObserver(QDBusConnection systemBus, std::function<void()> onWake, QObject* parent = nullptr);
    ~WakeObserver() override;

    // On this login's system bus; null when there is none.
    static std::unique_ptr<WakeObserver> observe(std::function<void()> onWake);

private slots:
    void prepareForSleep(bool starting);

private:
    QDBusConnection bus_;
    std::function<void()> onWake_;
};

}  // namespace penwise
