#include "UI/DesktopPreferences.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

namespace penwise {

bool desktopPrefersReducedMotion() { return desktopPrefersReducedMotion(QDBusConnection::sessionBus()); }

bool desktopPrefersReducedMotion(const QDBusConnection& bus, std::chrono::milliseconds timeout) {
    if (!bus.isConnected()) return false;
    QDBusMessage read = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    read.setArguments({QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations")});
    // Never start a portal just for this question: a desktop without one has nothing to say.
    read.setAutoStartService(false);
    const QDBusMessage reply = bus.call(read, QDBus::Block, static_cast<int>(timeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return false;
    // Older portals wrap the value in a second variant.
    QVariant value = reply.arguments().front();
    for (int depth = 0;
         depth < 4 && value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>();
         ++depth)
        value = value.value<QDBusVariant>().variant();
    if (value.metaType() != QMetaType::fromType<bool>()) return false;
    return !value.toBool();
}

}  // namespace penwise
