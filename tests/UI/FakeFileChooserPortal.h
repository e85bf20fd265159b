#pragma once

// A stand-in for the desktop portal's file chooser on a private bus: it owns the portal's name,
// records every OpenFile call and answers when the test says so, on the request object the real
// portal would use.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QVariantMap>

#include <filesystem>
#include <optional>
#include <vector>

#include "UI/DocumentChooser.h"

namespace penwise::testing {

class FakeFileChooserPortal final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")

public:
    struct Call {
        QString parentWindow;
        QString title;
        QVariantMap options;
        QList<PortalFilter> filters;
        QString handle;
    };

    // Connects to the bus at `address` and takes the portal's name there.
    explicit FakeFileChooserPortal(const std::string& address);
    ~FakeFileChooserPortal() override;
    bool ready() const { return ready_; }

    // Answers the last call: the file as chosen, or a cancel when there is none.
    void answer(const std::optional<std::filesystem::path>& file);

    std::vector<Call> calls;
    int closed = 0;  // Close calls on a request object

public slots:
    QDBusObjectPath OpenFile(const QString& parentWindow, const QString& title, const QVariantMap& options,
                             const QDBusMessage& message);

private:
    QDBusConnection bus_;
    bool ready_ = false;
};

// The request object the portal serves for one call; the client may close it.
class FakePortalRequest final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")

public:
    explicit FakePortalRequest(int& closed, QObject* parent) : QObject(parent), closed_(closed) {}

public slots:
    void Close() { ++closed_; }

private:
    int& closed_;
};

}  // namespace penwise::testing
