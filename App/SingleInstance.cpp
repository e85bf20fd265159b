/*
 * Keeps one instance per session by owning a bus name. A launch first calls claim; when another
 * process owns the name, askOwnerToShowPanel sends it a ShowPanel call, which arrives in that
 * process's slot and runs its callback.
 */
#include "App/SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace penwise {

SingleInstance::SingleInstance(QDBusConnection bus, QString name, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), name_(std::move(name)) {}

SingleInstance::~SingleInstance() {
    if (exported_) bus_.unregisterObject(objectPath(name_));
}

QString SingleInstance::objectPath(const QString& name) {
    // "kz.penwise.desktop" becomes "/kz/penwise/desktop"; the copy is needed because replace
    // changes the string in place.
    return QLatin1Char('/') + QString(name).replace(QLatin1Char('.'), QLatin1Char('/'));
}

SingleInstance::Claim SingleInstance::claim() {
    if (!bus_.isConnected() || bus_.interface() == nullptr) return Claim::noBus;
    // The method is in place before the name is owned, so that a launch that finds the name
    // always finds the method.
    exported_ = bus_.registerObject(objectPath(name_), name_, this, QDBusConnection::ExportScriptableSlots);
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus_.interface()->registerService(
        name_, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) return Claim::owner;
    // Without the name this process must not go on answering ShowPanel, and clearing the flag
    // keeps the destructor from unregistering twice.
    if (exported_) bus_.unregisterObject(objectPath(name_));
    exported_ = false;
    return reply.isValid() ? Claim::another : Claim::noBus;
}

bool SingleInstance::askOwnerToShowPanel() {
    const QDBusMessage call =
        QDBusMessage::createMethodCall(name_, objectPath(name_), name_, QStringLiteral("ShowPanel"));
    // Blocks the calling thread until the answer or the 60000 ms limit.
    const QDBusMessage answer = bus_.call(call, QDBus::Block, 60000);
    return answer.type() == QDBusMessage::ReplyMessage;
}

void SingleInstance::ShowPanel() {
    if (onShowPanel) onShowPanel();
}

}  // namespace penwise
