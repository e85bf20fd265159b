/*
 * Builds one QML window for the settings and ties its visibility and selected tab to the
 * presentation's refreshes. A pane counts as in view only while the window is visible: showing or
 * hiding the window reports the current tab, and switching tabs in a visible window reports the
 * old one and then the new one. The root item's implicit height drives the fixed window size, and
 * the size in turn is used for centring. If the QML fails to load, the root stays null and the
 * methods that need it skip that work.
 */
#include "UI/Settings/SettingsWindowController.h"

#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QQuickView>
#include <QKeyEvent>
#include <QScreen>

#include <cmath>

#include "Core/Foundation/Log.h"
#include "System/PanelWindowSystem.h"
#include "UI/QmlModules.h"
#include "UI/Settings/SettingsHost.h"
#include "UI/Settings/SettingsPresentation.h"
#include "UI/Shared/Icons.h"
#include "UI/StatusIcon.h"

// The icons sit in a static library; this reference keeps them in every program.
static void initSettingsResources() { Q_INIT_RESOURCE(penwise_settings); }

namespace penwise {

namespace {

const Logger& logger() {
    static const Logger log("settings");
    return log;
}

constexpr int paneWidth = 520;

// The settings window's pictures, as image://penwise-settings/<symbol>/<colour>: the tabs' own
// symbols, then the quick bar's; "application" is the application's icon (or, without one, its
// glyph in the colour given).
class SettingsIconProvider final : public QQuickImageProvider {
public:
    SettingsIconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

    // Looks for the symbol among the settings window's own resources first. If there is no such
    // file, the quick bar's provider gets the id unchanged, so a symbol present in both places
    // takes the settings version.
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override {
        const auto request = IconRequest::parse(id, requestedSize);
        if (size) *size = request.pixels;
        if (request.symbol == u"application") return applicationIcon(request.pixels, request.color);

        const QString own = QStringLiteral(":/penwise/settings/icons/%1.svg").arg(request.symbol);
        if (!QFile::exists(own)) return quickBarIcons_.requestImage(id, size, requestedSize);
        return tintedSymbol(own, request.pixels, request.color);
    }

private:
    static QImage applicationIcon(QSize pixels, const QColor& color) {
        const QIcon icon = QGuiApplication::windowIcon();
        if (!icon.isNull()) return icon.pixmap(pixels).toImage();
        return statusIconImage(pixels, 1.0, color);
    }

    QuickBarIconProvider quickBarIcons_;
};

// The window's view. Escape and Ctrl+W close it as its close button does, unless the pane used
// the key (the shortcut recorder keeps Escape while it records). Its ground follows the
// application's palette, as the panes do.
class SettingsView final : public QQuickView {
protected:
    bool event(QEvent* event) override {
        // The colour set at construction is a fixed value, so it has to be set again whenever the
        // palette changes.
        if (event->type() == QEvent::ApplicationPaletteChange)
            setColor(QGuiApplication::palette().color(QPalette::Window));
        return QQuickView::event(event);
    }

    void keyPressEvent(QKeyEvent* event) override {
        // Key events start out accepted. Clearing that before the base class delivers the event to
        // the items means that an accepted event afterwards was used by one of them.
        event->ignore();
        QQuickView::keyPressEvent(event);
        if (event->isAccepted()) return;
        // Modifiers must match exactly: Ctrl+W closes the window, Ctrl+Shift+W does not.
        const bool escape = event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier;
        const bool controlW = event->key() == Qt::Key_W && event->modifiers() == Qt::ControlModifier;
        if (!escape && !controlW) return;
        event->accept();
        close();
    }
};

// Maps the tab numbers shared with QML to panes; a number without a case of its own counts as
// General.
SettingsPresentation::Pane paneOf(int tab) {
    switch (tab) {
    case SettingsWindowController::voiceTab:
        return SettingsPresentation::Pane::voice;
    case SettingsWindowController::accountTab:
        return SettingsPresentation::Pane::account;
    case SettingsWindowController::aboutTab:
        return SettingsPresentation::Pane::about;
    default:
        return SettingsPresentation::Pane::general;
    }
}

}  // namespace

// The order matters: import setup, image provider and initial properties must be in place before
// `setSource`, because loading the QML evaluates bindings that may use them. The presentation is
// this object's child, while the view is owned by the unique pointer.
SettingsWindowController::SettingsWindowController(SettingsHost& host, QObject* parent) : QObject(parent), host_(host) {
    initSettingsResources();

    presentation_ = new SettingsPresentation(host_, this);
    view_ = std::make_unique<SettingsView>();
    useQmlModules(*view_->engine());
    // The engine takes ownership of the provider, so it is not deleted here.
    view_->engine()->addImageProvider(QStringLiteral("penwise-settings"), new SettingsIconProvider);
    view_->setInitialProperties({{QStringLiteral("settings"), QVariant::fromValue(&host_.settings())},
                                 {QStringLiteral("info"), QVariant::fromValue(presentation_)}});
    // Titled and closable only: no minimise or maximise button, and a fixed size (below).
    view_->setFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->setColor(QGuiApplication::palette().color(QPalette::Window));
    view_->setSource(QUrl(QStringLiteral("qrc:/qt/qml/PenWise/Settings/SettingsWindow.qml")));
    root_ = view_->rootObject();
    // After a failed load the window remains usable as an empty 520 by 200 frame; the cause goes
    // to the log and none of the connections below are made.
    if (!root_) {
        QStringList errors;
        for (const auto& error : view_->errors()) errors << error.toString();
        logger().error("settings window did not load: " + errors.join(u"; ").toStdString());
        view_->resize(paneWidth, 200);
        return;
    }
    // `tabChosen` is declared in QML and has no C++ member to point to, hence the connection by
    // name.
    connect(root_, SIGNAL(tabChosen(int)), this, SLOT(chooseTab(int)));
    connect(root_, &QQuickItem::implicitHeightChanged, this, &SettingsWindowController::fitToPane);
    // Closing the window only hides it, so this is where a pane's refresh is stopped on close and
    // started again on the next show.
    connect(view_.get(), &QWindow::visibleChanged, this, [this](bool visible) {
        if (visible)
            paneAppeared(currentTab_);
        else
            paneDisappeared(currentTab_);
    });
    connect(view_.get(), &QWindow::activeChanged, this, [this] {
        if (view_->isActive()) emit activated();
    });
    // The index is unchanged, so no pane is reported; the call hands the tab to QML and fetches
    // the title.
    selectTab(currentTab_);
    fitToPane();
}

SettingsWindowController::~SettingsWindowController() {
    // The window goes before the presentation its panes read.
    view_.reset();
}

void SettingsWindowController::show(unsigned long userTime) {
    // Placed before it is shown, so that the window does not appear elsewhere and then jump.
    centreOnPointerScreen();
    view_->show();
    view_->raise();
    // With a known time and the X11 helper available, activation carries the time of the user's
    // action; otherwise Qt's own request is used.
    if (userTime != 0 && panelx11::available()) {
        panelx11::activate(static_cast<std::uint32_t>(view_->winId()), static_cast<std::uint32_t>(userTime),
                           panelx11::Source::application);
    } else {
        view_->requestActivate();
    }
}

// An index outside the four tabs is ignored. Choosing the current tab again only renews title and
// size. Going from About to Account in a visible window first stops the configuration refresh,
// then starts the account's; in a hidden window neither happens until `visibleChanged` reports the
// tab.
void SettingsWindowController::selectTab(int index) {
    if (index < generalTab || index > aboutTab) return;
    const int previous = currentTab_;
    const bool changed = index != previous;
    if (changed && view_->isVisible()) paneDisappeared(previous);
    currentTab_ = index;
    if (root_) {
        root_->setProperty("currentTab", index);
        // Read after the tab is set, so a title that depends on the tab is the new one.
        view_->setTitle(root_->property("title").toString());
    }
    fitToPane();
    if (changed && view_->isVisible()) paneAppeared(index);
}

int SettingsWindowController::currentTab() const { return currentTab_; }

QWindow* SettingsWindowController::window() const { return view_.get(); }

void SettingsWindowController::fitToPane() {
    if (!root_) return;
    // Rounded up so that a fractional height loses no row: 431.2 becomes 432.
    const QSize size(paneWidth, static_cast<int>(std::ceil(root_->implicitHeight())));
    if (size.height() <= 0) return;
    // Equal minimum and maximum sizes keep the user from resizing the window, so both must move
    // with every change of pane height.
    view_->setMinimumSize(size);
    view_->setMaximumSize(size);
    view_->resize(size);
}

// Uses the window's present size, which `fitToPane` has set beforehand. If the pointer is on no
// known screen the primary one serves; without any screen the position is left alone.
void SettingsWindowController::centreOnPointerScreen() {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    view_->setScreen(screen);
    const QRect area = screen->availableGeometry();
    const QSize size = view_->size();
    const int x = area.x() + (area.width() - size.width()) / 2;
    // On an area 1040 high starting at 0, a window 400 high goes to 320. One 1200 high would get
    // -80, which the clamp turns into 0 so that its top stays on the screen.
    const int y = area.y() + std::max(0, (area.height() - size.height()) / 2);
    view_->setPosition(x, y);
}

void SettingsWindowController::paneAppeared(int tab) { presentation_->paneAppeared(paneOf(tab)); }

void SettingsWindowController::paneDisappeared(int tab) { presentation_->paneDisappeared(paneOf(tab)); }

}  // namespace penwise
