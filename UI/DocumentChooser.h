#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QFileDialog>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <QWindow>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace penwise {

namespace panelx11 {
class DialogFocusReturn;
}

// One rule of a file chooser filter as the desktop portal takes it: kind 0 is a glob pattern,
// kind 1 a MIME type.
struct PortalFilterRule {
    quint32 kind = 0;
    QString pattern;
    friend bool operator==(const PortalFilterRule&, const PortalFilterRule&) = default;
};

// A named filter of the portal's file chooser, D-Bus type (sa(us)).
struct PortalFilter {
    QString name;
    QList<PortalFilterRule> rules;
    friend bool operator==(const PortalFilter&, const PortalFilter&) = default;
};

QDBusArgument& operator<<(QDBusArgument& argument, const PortalFilterRule& rule);
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalFilterRule& rule);
QDBusArgument& operator<<(QDBusArgument& argument, const PortalFilter& filter);
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalFilter& filter);

// A glob that takes the extension in any case: "pdf" gives "*.[pP][dD][fF]".
QString anyCaseGlob(const QString& extension);

// How the portal names a parent window: "x11:" and the X11 window id in hexadecimal; empty
// where the window is no X11 window.
QString portalParentWindow(const QWindow* window);

// The document picker: the desktop's file chooser through the XDG desktop portal where one runs
// on the session bus, else a file dialog in a window of its own, sized for browsing and starting
// in the home folder (or the folder of the last document chosen). File names are matched in any
// case ("Scan.PDF" is offered with "pdf"). One chooser is open at a time. A portal that leaves
// the bus (or hands its name on) while our request is open never answers it: the pick then ends
// as cancelled.
class DocumentChooser final : public QObject {
    Q_OBJECT

public:
    using Answer = std::function<void(std::optional<std::filesystem::path>)>;

    explicit DocumentChooser(QObject* parent = nullptr);
    ~DocumentChooser() override;

    // The bus on which the portal is looked for (the session bus unless told, reached only
    // when the chooser first opens).
    void setBus(const QDBusConnection& bus);

    // Opens the chooser for one file with one of `extensions` (without dots), above `parent`;
    // `answer` receives the chosen file, or nothing when the user cancels. A chooser still open
    // is closed first, without an answer.
    void open(const QStringList& extensions, const QString& filterName, QWindow* parent, Answer answer);
    // Closes an open chooser; its answer never comes.
    void dismiss();

    bool isOpen() const { return static_cast<bool>(answer_); }
    // Whether the parent window still waits for the portal's dialog to go, to take the keyboard
    // back then.
    bool returningFocus() const;
    // The fallback dialog while it is open, else null.
    QFileDialog* dialog() const { return dialog_; }
    // The folder the fallback dialog starts in.
    QString startFolder() const;

    static inline const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

signals:
    // The fallback dialog was opened (the portal was missing or refused).
    void fallbackOpened();

private slots:
    void portalResponse(uint response, const QVariantMap& results);

private:
    bool portalMayAnswer();
    QDBusConnection& bus();
    void openPortal();
    void openDialog();
    void watchPortal();
    void portalOwnerChanged(const QString& oldOwner);
    void listenTo(const QString& requestPath);
    void stopListening();
    // Hands the answer on and the keyboard back to the parent window; `fromPortal`: the chooser
    // was the portal's, a window of another client.
    void finish(std::optional<std::filesystem::path> file, bool fromPortal = false);

    std::optional<QDBusConnection> bus_;
    Answer answer_;
    QStringList extensions_;
    QString filterName_;
    QPointer<QWindow> parent_;
    QPointer<QFileDialog> dialog_;
    QDBusServiceWatcher* portalWatcher_ = nullptr;
    // Follows the portal's dialog, a window of another client, from the request on.
    std::unique_ptr<panelx11::DialogFocusReturn> focusReturn_;
    QString requestPath_;
    QString lastFolder_;
    quint64 serial_ = 0;
};

}  // namespace penwise

Q_DECLARE_METATYPE(penwise::PortalFilterRule)
Q_DECLARE_METATYPE(penwise::PortalFilter)
