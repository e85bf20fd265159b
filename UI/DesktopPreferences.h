#pragma once

#include <QDBusConnection>
#include <QObject>

#include <chrono>

class QDBusMessage;

namespace penwise {

// True when the desktop asks applications to keep animations off: the desktop portal's
// "org.gnome.desktop.interface" "enable-animations" setting reads false. False when there is no
// portal, it does not answer within `timeout`, or it has no such setting. Asks once; call it on the
// main thread at start-up.
bool desktopPrefersReducedMotion();
bool desktopPrefersReducedMotion(const QDBusConnection& bus,
                                 std::chrono::milliseconds timeout = std::chrono::milliseconds(250));

// What the desktop wishes applications to look like: the settings portal's
// "org.freedesktop.appearance" "color-scheme" (0 no preference, 1 dark, 2 light).
enum class DesktopColorScheme { noPreference, dark, light };

// Follows the desktop's colour scheme while the application runs: asks the settings portal when
// made, without waiting for the answer, asks again whenever the portal's name gets an owner, and
// listens to its SettingChanged signal from then on. Without a portal, or with a value it cannot read, the scheme is noPreference. Main thread.
class DesktopColorSchemeWatcher final : public QObject {
    Q_OBJECT

public:
    explicit DesktopColorSchemeWatcher(const QDBusConnection& bus, QObject* parent = nullptr);
    ~DesktopColorSchemeWatcher() override;

    DesktopColorScheme scheme() const { return scheme_; }

signals:
    // scheme() changed.
    void changed();

private slots:
    void settingChanged(const QDBusMessage& message);

private:
    void read();
    void set(DesktopColorScheme scheme);

    QDBusConnection bus_;
    DesktopColorScheme scheme_ = DesktopColorScheme::noPreference;
    // Changes announced so far: an answer asked for before the latest change is stale.
    unsigned changesHeard_ = 0;
};

}  // namespace penwise
