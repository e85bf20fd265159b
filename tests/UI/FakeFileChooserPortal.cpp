/*
 * Plays the desktop's file chooser on a bus given by address, so that tests decide what the user
 * picks. Each OpenFile call is recorded and gets back a request path at once; the outcome follows
 * later, when answer() sends a Response signal from the latest call's path.
 */
#include "tests/UI/FakeFileChooserPortal.h"

#include <QDBusConnectionInterface>
#include <QUrl>

namespace penwise::testing {

FakeFileChooserPortal::FakeFileChooserPortal(const std::string& address)
    : bus_(QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("fake-portal"))) {
    // The object goes up before the name, so whoever sees the name can already call it.
    ready_ = bus_.isConnected() &&
             bus_.registerObject(DocumentChooser::portalPath, this, QDBusConnection::ExportAllSlots) &&
             bus_.registerService(DocumentChooser::portalService);
}

FakeFileChooserPortal::~FakeFileChooserPortal() {
    bus_.unregisterService(DocumentChooser::portalService);
    // The request objects sit below this path, so UnregisterTree takes them off the bus too.
    bus_.unregisterObject(DocumentChooser::portalPath, QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
}

QDBusObjectPath FakeFileChooserPortal::OpenFile(const QString& parentWindow, const QString& title,
                                                const QVariantMap& options, const QDBusMessage& message) {
    // The path the portal documents: the caller's unique name without ':' and with '_' for '.'.
    QString sender = message.service().mid(1);
    // A caller ":1.42" with token "t" gets a handle ending in "/request/1_42/t".
    sender.replace(u'.', u'_');
    const QString handle = DocumentChooser::portalPath + QStringLiteral("/request/") + sender + u'/' +
                           options.value(QStringLiteral("handle_token")).toString();
    bus_.registerObject(handle, new FakePortalRequest(closed, this), QDBusConnection::ExportAllSlots);
    Call call{parentWindow, title, options, {}, handle};
    const QVariant filters = options.value(QStringLiteral("filters"));
    // A nested list arrives still marshalled; without one the recorded filters stay empty.
    if (filters.canConvert<QDBusArgument>()) call.filters = qdbus_cast<QList<PortalFilter>>(filters);
    calls.push_back(std::move(call));
    return QDBusObjectPath(handle);
}

void FakeFileChooserPortal::answer(const std::optional<std::filesystem::path>& file) {
    if (calls.empty()) return;
    QDBusMessage response = QDBusMessage::createSignal(calls.back().handle, QStringLiteral("org.freedesktop.portal.Request"),
                                                       QStringLiteral("Response"));
    QVariantMap results;
    if (file)
        results.insert(QStringLiteral("uris"),
                       QStringList{QUrl::fromLocalFile(QString::fromStdString(file->string())).toString()});
    // Code 0 carries the chosen file's URI, code 1 is a cancel with empty results.
    response << uint(file ? 0 : 1) << results;
    bus_.send(response);
}

}  // namespace penwise::testing
