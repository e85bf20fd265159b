/*
 * Asks the desktop's settings portal over D-Bus whether animations should be off and which colour
 * scheme is wished for. The first question is one blocking call with a time limit; the second
 * belongs to a watcher that subscribes to the change signal, then asks without waiting. Both build
 * their call with readSetting() and take the answer out of its variants with unwrapped(). Answers
 * and signals of the watcher meet in set(), which announces real changes.
 */
#include "UI/DesktopPreferences.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace penwise {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

QDBusMessage readSetting(const QString& group, const QString& key) {
    QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    read.setArguments({group, key});
    // Never start a portal just for this question: a desktop without one has nothing to say.
    read.setAutoStartService(false);
    return read;
}

// The value inside its variants: older portals wrap a setting in a second one.
QVariant unwrapped(QVariant value) {
    // Two layers, variant(variant(uint 1)), take two rounds and give uint 1. The bound of four
    // ends the loop on deeper nesting; what is then still a variant fails the callers' type
    // checks.
    for (int depth = 0;
         depth < 4 && value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>();
         ++depth)
        value = value.value<QDBusVariant>().variant();
    return value;
}

DesktopColorScheme colorSchemeOf(const QVariant& wrapped) {
    const QVariant value = unwrapped(wrapped);
    // Checked before toInt(), which would also convert a string such as "1".
    if (value.metaType() != QMetaType::fromType<uint>() && value.metaType() != QMetaType::fromType<int>())
        return DesktopColorScheme::noPreference;
    switch (value.toInt()) {
    case 1:
        return DesktopColorScheme::dark;
    case 2:
        return DesktopColorScheme::light;
    default:
        return DesktopColorScheme::noPreference;
    }
}

}  // namespace

bool desktopPrefersReducedMotion() { return desktopPrefersReducedMotion(QDBusConnection::sessionBus()); }

bool desktopPrefersReducedMotion(const QDBusConnection& bus, std::chrono::milliseconds timeout) {
    if (!bus.isConnected()) return false;
    // Holds the calling thread until the reply or the timeout, 250 ms by default. A timeout comes
    // back as an error message, so the type check below turns it into false.
    const QDBusMessage reply = bus.call(readSetting(QStringLiteral("org.gnome.desktop.interface"),
                                                    QStringLiteral("enable-animations")),
                                        QDBus::Block, static_cast<int>(timeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return false;
    const QVariant value = unwrapped(reply.arguments().front());
    if (value.metaType() != QMetaType::fromType<bool>()) return false;
    // The setting says that animations are on, the function that they should be off: false gives
    // true.
    return !value.toBool();
}

DesktopColorSchemeWatcher::DesktopColorSchemeWatcher(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus) {
    if (!bus_.isConnected()) return;
    // Listening first: a change made while the question is on its way is not missed.
    bus_.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(settingChanged(QDBusMessage)));
    // A portal that starts after us (both started at login) is asked when its name gets an owner.
    auto* portal = new QDBusServiceWatcher(portalService, bus_, QDBusServiceWatcher::WatchForRegistration, this);
    connect(portal, &QDBusServiceWatcher::serviceRegistered, this, &DesktopColorSchemeWatcher::read);
    read();
}

void DesktopColorSchemeWatcher::read() {
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(readSetting(appearanceGroup, colorSchemeKey)), this);
    // The count is copied when the question is sent. Sent at 0, with a change signal raising it to
    // 1 before the reply, the reply is dropped, since it may hold the older value. An error reply
    // also leaves the scheme as it was.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, changesBefore = changesHeard_](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusMessage reply = call->reply();
                if (changesHeard_ != changesBefore || reply.type() != QDBusMessage::ReplyMessage ||
                    reply.arguments().size() != 1)
                    return;
                set(colorSchemeOf(reply.arguments().front()));
            });
}

DesktopColorSchemeWatcher::~DesktopColorSchemeWatcher() {
    if (!bus_.isConnected()) return;
    bus_.disconnect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                    SLOT(settingChanged(QDBusMessage)));
}

// SettingChanged (s group, s key, v value).
void DesktopColorSchemeWatcher::settingChanged(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    // The signal also reports other settings of the portal; those must not count as a change here.
    if (arguments.size() != 3 || arguments[0].toString() != appearanceGroup || arguments[1].toString() != colorSchemeKey)
        return;
    // Counted even when the scheme turns out equal, so a reply still on its way is outdated either
    // way.
    ++changesHeard_;
    set(colorSchemeOf(arguments[2]));
}

void DesktopColorSchemeWatcher::set(DesktopColorScheme scheme) {
    // scheme_ is stored before the signal, so a slot that calls scheme() reads the new value.
    if (scheme == scheme_) return;
    scheme_ = scheme;
    emit changed();
}

}  // namespace penwise
