#pragma once

// A stand-in for the desktop's settings portal on a private bus: it owns the portal's name,
// answers Read for the settings it holds, and announces a change with SettingChanged as the real
// portal does. Served on the thread that makes it.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <map>
#include <string>
#include <utility>

namespace penwise::testing {

class FakeSettingsPortal final : public QDBusVirtualObject {
public:
    // Connects to the bus at `address` under `connectionName` and takes the portal's name there.
    FakeSettingsPortal(const std::string& address, QString connectionName)
        : name_(std::move(connectionName)),
          bus_(QDBusConnection::connectToBus(QString::fromStdString(address), name_)) {
        ready_ = bus_.isConnected() && bus_.registerVirtualObject(path(), this) &&
                 bus_.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    ~FakeSettingsPortal() override {
        bus_.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        bus_.unregisterObject(path());
        QDBusConnection::disconnectFromBus(name_);
    }
    bool ready() const { return ready_; }

    // Holds a value for Read from now on, without a word.
    void hold(const QString& group, const QString& key, const QVariant& value) { settings_[{group, key}] = value; }
    // Holds a value and announces it.
    void change(const QString& group, const QString& key, const QVariant& value) {
        hold(group, key, value);
        QDBusMessage signal = QDBusMessage::createSignal(path(), QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        bus_.send(signal);
    }
    int reads = 0;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String("org.freedesktop.portal.Settings") ||
            message.member() != QLatin1String("Read") || message.arguments().size() != 2)
            return false;
        ++reads;
        const auto found = settings_.find({message.arguments()[0].toString(), message.arguments()[1].toString()});
        if (found == settings_.end()) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                     QStringLiteral("Requested setting not found")));
            return true;
        }
        // As the portal's first versions answer: the value wrapped twice.
        connection.send(message.createReply(
            QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(found->second))))));
        return true;
    }

private:
    static QString path() { return QStringLiteral("/org/freedesktop/portal/desktop"); }

    QString name_;
    QDBusConnection bus_;
    bool ready_ = false;
    std::map<std::pair<QString, QString>, QVariant> settings_;
};

}  // namespace penwise::testing
