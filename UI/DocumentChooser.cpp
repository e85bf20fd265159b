/*
 * Lets the user pick one file, through the desktop portal's file chooser or through a Qt dialog
 * where the portal is missing or its call fails. open() dismisses what is still open, stores the
 * request and takes one of the two ways. The portal answers later with a signal on a request
 * object: requestPath_ holds the path listened to, and serial_ tells a late call reply from the
 * present request. Both ways end in finish(), which passes the result to answer_; a set answer_ is
 * what counts as open.
 */
#include "UI/DocumentChooser.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QUrl>

#include "System/PanelWindowSystem.h"

namespace penwise {

namespace {

const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

// Qt D-Bus can send these types inside a variant only once they are registered, so openPortal()
// calls this before it fills the options. The static makes later calls do nothing.
void registerPortalTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalFilterRule>();
        qDBusRegisterMetaType<QList<PortalFilterRule>>();
        qDBusRegisterMetaType<PortalFilter>();
        qDBusRegisterMetaType<QList<PortalFilter>>();
        return true;
    }();
    (void)registered;
}

}  // namespace

QDBusArgument& operator<<(QDBusArgument& argument, const PortalFilterRule& rule) {
    argument.beginStructure();
    argument << rule.kind << rule.pattern;
    argument.endStructure();
    return argument;
}

// Reads the fields in the order the writing operator puts them; the two must stay in step.
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalFilterRule& rule) {
    argument.beginStructure();
    argument >> rule.kind >> rule.pattern;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const PortalFilter& filter) {
    argument.beginStructure();
    argument << filter.name << filter.rules;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalFilter& filter) {
    argument.beginStructure();
    argument >> filter.name >> filter.rules;
    argument.endStructure();
    return argument;
}

QString anyCaseGlob(const QString& extension) {
    QString glob = QStringLiteral("*.");
    for (const QChar c : extension) {
        // Digits and other characters without case stay as they are: "mp3" gives "*.[mM][pP]3".
        if (c.toLower() == c.toUpper())
            glob += c;
        else
            glob += u'[' + QString(c.toLower()) + QString(c.toUpper()) + u']';
    }
    return glob;
}

QString portalParentWindow(const QWindow* window) {
    if (!window || QGuiApplication::platformName() != u"xcb") return {};
    // Base 16 without a "0x": window id 44040199 gives "x11:2a00007".
    return QStringLiteral("x11:") + QString::number(window->winId(), 16);
}

DocumentChooser::DocumentChooser(QObject* parent) : QObject(parent) {}

QDBusConnection& DocumentChooser::bus() {
    // The session bus is reached at first use, so a bus given through setBus() before that takes
    // its place.
    if (!bus_) bus_ = QDBusConnection::sessionBus();
    return *bus_;
}

DocumentChooser::~DocumentChooser() { dismiss(); }

bool DocumentChooser::returningFocus() const { return focusReturn_ && focusReturn_->watching(); }

void DocumentChooser::setBus(const QDBusConnection& bus) {
    bus_ = bus;
    // The watcher is tied to the former bus; with the pointer null, watchPortal() makes one on the
    // new bus.
    delete portalWatcher_;
    portalWatcher_ = nullptr;
}

QString DocumentChooser::startFolder() const {
    // The folder may have been removed since the last pick, hence the check.
    if (!lastFolder_.isEmpty() && QFileInfo(lastFolder_).isDir()) return lastFolder_;
    return QDir::homePath();
}

void DocumentChooser::open(const QStringList& extensions, const QString& filterName, QWindow* parent,
                           Answer answer) {
    // Must come before the new request is stored, because dismiss() clears answer_. It also raises
    // serial_, which outdates replies to an earlier call.
    dismiss();
    answer_ = std::move(answer);
    extensions_ = extensions;
    filterName_ = filterName;
    parent_ = parent;
    if (portalMayAnswer())
        openPortal();
    else
        openDialog();
}

bool DocumentChooser::portalMayAnswer() {
    if (!bus().isConnected() || !bus().interface()) return false;
    if (bus().interface()->isServiceRegistered(portalService)) return true;
    // A portal that is not running still counts if the bus can start it; the call in openPortal()
    // then does so.
    const QDBusReply<QStringList> activatable = bus().interface()->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(portalService);
}

void DocumentChooser::openPortal() {
    // The portal answers on a request object whose path it derives from our bus name and the
    // token; listening before the call catches an answer that comes at once.
    const QString token = QStringLiteral("penwise%1").arg(++serial_);
    registerPortalTypes();
    // The bus name ":1.42" becomes "1_42". On the first pick dismiss() has made serial_ 1 and the
    // token makes it 2, so the path ends in "/request/1_42/penwise2".
    QString sender = bus().baseService().mid(1);
    sender.replace(u'.', u'_');
    watchPortal();
    listenTo(QStringLiteral("%1/request/%2/%3").arg(portalPath, sender, token));
    // Its dialog may go before its answer comes, or after: followed from now on.
    if (parent_ && panelx11::available()) {
        // The lambda holds a QPointer, not a bare pointer, so it gives false once the parent
        // window is destroyed.
        focusReturn_ = std::make_unique<panelx11::DialogFocusReturn>(
            static_cast<std::uint32_t>(parent_->winId()), [parent = parent_] { return parent && parent->isVisible(); });
    }

    QList<PortalFilterRule> rules;
    for (const QString& extension : extensions_) rules.append({0, anyCaseGlob(extension)});
    const PortalFilter filter{filterName_, rules};
    QVariantMap options{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("modal"), true},
                        {QStringLiteral("multiple"), false},
                        {QStringLiteral("directory"), false},
                        {QStringLiteral("filters"), QVariant::fromValue(QList<PortalFilter>{filter})},
                        {QStringLiteral("current_filter"), QVariant::fromValue(filter)}};
    // A path need not be valid text, so it goes as bytes with a closing zero. Before the first
    // successful pick the option is left out and the portal chooses the folder.
    if (!lastFolder_.isEmpty()) options.insert(QStringLiteral("current_folder"), QFile::encodeName(lastFolder_) + '\0');

    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath,
                                                       QStringLiteral("org.freedesktop.portal.FileChooser"),
                                                       QStringLiteral("OpenFile"));
    call << portalParentWindow(parent_) << qtTrId("bar.context.attach") << options;
    auto* watcher = new QDBusPendingCallWatcher(bus().asyncCall(call), this);
    const quint64 serial = serial_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, serial](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // isOpen() is also false when the Response signal came before this reply and finish() has
        // already run.
        if (serial != serial_ || !isOpen() || dialog_) return;  // dismissed or replaced meanwhile
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {
            // A portal without a file chooser, or one that failed to start: our own dialog.
            stopListening();
            focusReturn_.reset();
            openDialog();
            return;
        }
        // Older portals choose the request path themselves.
        const QString handle = reply.value().path();
        // listenTo() drops the expected path before it takes the new one, so one request is
        // followed at a time.
        if (handle != requestPath_) listenTo(handle);
    });
}

void DocumentChooser::watchPortal() {
    if (portalWatcher_) return;
    portalWatcher_ = new QDBusServiceWatcher(portalService, bus(), QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(portalWatcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString& oldOwner, const QString&) { portalOwnerChanged(oldOwner); });
}

// A portal started for our call only gains the name (no old owner); one that had it and lost it
// takes our request with it.
void DocumentChooser::portalOwnerChanged(const QString& oldOwner) {
    // From "" to ":1.9" the portal has just started and the pick goes on; from ":1.9" to "" or to
    // another owner it ends as cancelled.
    if (oldOwner.isEmpty() || requestPath_.isEmpty() || !isOpen() || dialog_) return;
    stopListening();
    finish(std::nullopt, true);
}

void DocumentChooser::listenTo(const QString& requestPath) {
    stopListening();
    requestPath_ = requestPath;
    bus().connect(portalService, requestPath_, requestInterface, QStringLiteral("Response"), this,
                 SLOT(portalResponse(uint, QVariantMap)));
}

void DocumentChooser::stopListening() {
    // An empty path means that nothing is subscribed, so a repeated call does nothing.
    if (requestPath_.isEmpty()) return;
    bus().disconnect(portalService, requestPath_, requestInterface, QStringLiteral("Response"), this,
                    SLOT(portalResponse(uint, QVariantMap)));
    requestPath_.clear();
}

void DocumentChooser::portalResponse(uint response, const QVariantMap& results) {
    if (!isOpen() || requestPath_.isEmpty()) return;
    // Done before finish(), since the answer may open another chooser, whose request path must not
    // be cleared afterwards.
    stopListening();
    // 0: chosen; 1: cancelled by the user; 2: ended some other way.
    const QStringList uris = results.value(QStringLiteral("uris")).toStringList();
    // With no "uris" in the results, value(0) is an empty string and the URL is not a local file,
    // so the pick ends as cancelled.
    const QUrl url(uris.value(0));
    if (response != 0 || !url.isLocalFile()) {
        finish(std::nullopt, true);
        return;
    }
    finish(std::filesystem::path(QFile::encodeName(url.toLocalFile()).toStdString()), true);
}

void DocumentChooser::openDialog() {
    QStringList globs;
    for (const QString& extension : extensions_) globs.append(QStringLiteral("*.") + extension);
    // Made without a parent, as parent_ is a QWindow and not a widget. Its deletion is therefore
    // up to the finished handler or dismiss().
    auto* dialog = new QFileDialog(nullptr, qtTrId("bar.context.attach"), startFolder(),
                                   QStringLiteral("%1 (%2)").arg(filterName_, globs.join(u' ')));
    dialog_ = dialog;
    dialog->setObjectName(QStringLiteral("documentChooserDialog"));
    // Qt's own dialog matches the name filters in any case; a platform dialog might not.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setWindowModality(Qt::WindowModal);
    QScreen* screen = parent_ ? parent_->screen() : QGuiApplication::primaryScreen();
    const QSize room = screen ? screen->availableGeometry().size() : QSize(1024, 768);
    // On a 1024 by 768 area 921 and 614 are cut to 860 by 580; on 800 by 600 the dialog gets 720
    // by 480.
    dialog->resize(std::min(860, room.width() * 9 / 10), std::min(580, room.height() * 8 / 10));
    // Above the panel it was opened from, which stays on top of other windows.
    dialog->winId();
    // windowHandle() is null until the native window exists, which the winId() call above brings
    // about.
    if (QWindow* own = dialog->windowHandle(); own && parent_) own->setTransientParent(parent_);
    connect(dialog, &QFileDialog::finished, this, [this, dialog](int result) {
        if (dialog != dialog_) return;
        const QString file = result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
        // Cleared before finish(), so an answer that opens another chooser finds no dialog left to
        // dismiss.
        dialog_ = nullptr;
        dialog->deleteLater();
        if (file.isEmpty()) {
            finish(std::nullopt);
            return;
        }
        finish(std::filesystem::path(QFile::encodeName(file).toStdString()));
    });
    dialog->show();
    emit fallbackOpened();
}

void DocumentChooser::finish(std::optional<std::filesystem::path> file, bool fromPortal) {
    // Taken out and nulled before the call: isOpen() is false while the answer runs, and an open()
    // from within it can store its own answer without losing it here. After a cancelled pick
    // lastFolder_ keeps its former value.
    Answer answer = std::move(answer_);
    answer_ = nullptr;
    if (file) lastFolder_ = QFileInfo(QFile::decodeName(file->parent_path().c_str())).absoluteFilePath();
    // The portal's dialog belongs to another client: the parent window takes the keyboard back
    // once that has gone. Our own dialog gives it back as it closes.
    if (fromPortal && focusReturn_)
        focusReturn_->answered();
    else if (parent_ && parent_->isVisible())
        parent_->requestActivate();
    // Comes last because the answer may call open(), which resets focusReturn_ and replaces
    // parent_.
    if (answer) answer(std::move(file));
}

void DocumentChooser::dismiss() {
    if (!requestPath_.isEmpty()) {
        // Tell the portal to close its dialog; the answer, if any, is no longer awaited.
        bus().asyncCall(QDBusMessage::createMethodCall(portalService, requestPath_, requestInterface,
                                                      QStringLiteral("Close")));
        stopListening();
    }
    focusReturn_.reset();
    if (QFileDialog* dialog = dialog_) {
        dialog_ = nullptr;
        // close() makes the dialog emit finished; cut off first, so that no handler of ours takes
        // it for a cancelled pick.
        dialog->disconnect(this);
        dialog->close();
        dialog->deleteLater();
    }
    answer_ = nullptr;
    // A reply to a portal call already sent now carries an old serial and is ignored.
    ++serial_;
}

}  // namespace penwise
