/*
 * Turns logind's sleep signal into a callback that runs on resume. The constructor subscribes on
 * the given bus connection, and the destructor removes that subscription with the same arguments.
 */
#include "App/WakeObserver.h"

namespace penwise {

namespace {
const QString service = QStringLiteral("org.freedesktop.login1");
const QString path = QStringLiteral("/org/freedesktop/login1");
const QString manager = QStringLiteral("org.freedesktop.login1.Manager");
const QString signal = QStringLiteral("PrepareForSleep");
}  // namespace

WakeObserver::WakeObserver(QDBusConnection systemBus, std::function<void()> onWake, QObject* parent)
    : QObject(parent), bus_(std::move(systemBus)), onWake_(std::move(onWake)) {
    if (bus_.isConnected()) bus_.connect(service, path, manager, signal, this, SLOT(prepareForSleep(bool)));
}

WakeObserver::~WakeObserver() {
    if (bus_.isConnected()) bus_.disconnect(service, path, manager, signal, this, SLOT(prepareForSleep(bool)));
}

std::unique_ptr<WakeObserver> WakeObserver::observe(std::function<void()> onWake) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return nullptr;
    return std::make_unique<WakeObserver>(bus, std::move(onWake));
}

void WakeObserver::prepareForSleep(bool starting) {
    // logind sends true before the computer sleeps and false after it resumes, so only the second
    // runs the callback.
    if (!starting && onWake_) onWake_();
}

}  // namespace penwise
