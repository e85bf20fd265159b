#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

namespace penwise {

// One running application per user session: the first one owns a name on the session bus and
// answers its one method, ShowPanel; a later launch calls that method and ends.
class SingleInstance final : public QObject {
    Q_OBJECT

public:
    enum class Claim {
        owner,    // this process owns the name and answers ShowPanel
        another,  // another process owns it
        noBus,    // there is no session bus: nothing to coordinate with
    };

    // `name` is the application identifier (e.g. "kz.penwise.desktop"): the bus name, the
    // interface and, with dots as slashes, the object path.
    SingleInstance(QDBusConnection bus, QString name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Exports ShowPanel, then asks for the name (never queued, never replaced).
    Claim claim();
    // Asks the owner to show its panel; false when no answer came within a minute (the owner
    // answers once its start-up is done).
    bool askOwnerToShowPanel();

    static QString objectPath(const QString& name);

    // Called for each ShowPanel that reaches the owner.
    std::function<void()> onShowPanel;

public slots:
    Q_SCRIPTABLE void ShowPanel();

private:
    QDBusConnection bus_;
    QString name_;
    bool exported_ = false;
};

}  // namespace penwise
