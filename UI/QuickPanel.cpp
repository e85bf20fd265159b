#include "UI/QuickPanel.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSurfaceFormat>

#include "System/PanelWindowSystem.h"
#include "UI/QuickPanelGeometry.h"

namespace penwise {

namespace {

// Until the quick bar's views move in: the card alone.
constexpr char kPlaceholder[] = R"(
import QtQuick
Item {
    id: root
    property bool translucent: true
    SystemPalette { id: colors; colorGroup: SystemPalette.Active }
    Rectangle {
        anchors.fill: parent
        anchors.margins: 18
        radius: root.translucent ? 16 : 0
        color: colors.window
        border.width: 1
        border.color: Qt.rgba(colors.windowText.r, colors.windowText.g, colors.windowText.b, 0.08)
    }
}
)";

bool isOurWindow(std::uint32_t id) {
    const auto windows = QGuiApplication::allWindows();
    return std::any_of(windows.begin(), windows.end(),
                       [id](QWindow* w) { return w->handle() != nullptr && w->winId() == id; });
}

}  // namespace

QuickPanel::QuickPanel(Options options) {
    translucent_ = options.translucent.value_or(panelx11::available() ? panelx11::compositing() : true);
    engine_ = options.engine;
    if (engine_ == nullptr) {
        ownEngine_ = std::make_unique<QQmlEngine>();
        engine_ = ownEngine_.get();
    }
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setTitle(QStringLiteral("Pen Wise"));
    if (translucent_) {
        QSurfaceFormat surface = format();
        surface.setAlphaBufferSize(8);
        setFormat(surface);
        setColor(Qt::transparent);
    }
    setPanelFrame(QRectF(0, 0, panelgeometry::kWidth, panelgeometry::kInitialHeight));
    create();
    if (panelx11::available()) {
        // The global shortcut's key press must not count as the panel losing the focus.
        grabWatcher_ = std::make_unique<panelx11::FocusWatch>(panelx11::FocusWatch::Handlers{
            .window = [this] { return handle() ? static_cast<std::uint32_t>(winId()) : 0u; },
            .keyboardGrab = [this](bool grabbed) { keyboardGrabbed_ = grabbed; },
            .focusIn = [this] { focusedSincePresented_ = true; },
        });
    }
    connect(this, &QWindow::activeChanged, this, [this] {
        if (isActive()) focusedSincePresented_ = true;
    });
    setContent(makePlaceholder());
}

QuickPanel::~QuickPanel() { delete content_.data(); }

double QuickPanel::margin() const { return translucent_ ? 0 : panelgeometry::kMargin; }

QRectF QuickPanel::panelFrame() const {
    const double inset = margin();
    return QRectF(geometry()).adjusted(-inset, -inset, inset, inset);
}

void QuickPanel::setPanelFrame(const QRectF& frame) {
    const double inset = margin();
    const QRectF inner = frame.adjusted(inset, inset, -inset, -inset);
    QRect rect(qRound(inner.x()), qRound(inner.y()), qRound(inner.width()), qRound(inner.height()));
    rect.setWidth(std::max(rect.width(), 1));
    rect.setHeight(std::max(rect.height(), 1));
    setGeometry(rect);
    layoutContent();
}

void QuickPanel::setContent(QQuickItem* item) {
    if (item == content_) return;
    delete content_.data();
    content_ = item;
    if (item != nullptr) {
        item->setParentItem(contentItem());
        layoutContent();
    }
}

void QuickPanel::layoutContent() {
    if (!content_) return;
    const QRectF frame = panelFrame();
    content_->setPosition(QPointF(-margin(), -margin()));
    content_->setSize(frame.size());
}

QQuickItem* QuickPanel::makePlaceholder() {
    QQmlComponent component(engine_);
    component.setData(QByteArray(kPlaceholder), QUrl(QStringLiteral("qrc:/penwise/PanelPlaceholder.qml")));
    QObject* object = component.createWithInitialProperties({{QStringLiteral("translucent"), translucent_}});
    auto* item = qobject_cast<QQuickItem*>(object);
    if (item == nullptr) {
        delete object;
        qWarning("quick panel: the placeholder content did not load: %s", qPrintable(component.errorString()));
        return nullptr;
    }
    item->setObjectName(QStringLiteral("panelPlaceholder"));
    return item;
}

bool QuickPanel::focusIsOurs() const {
    if (!panelx11::available()) return false;
    const std::uint32_t focus = panelx11::focusedWindow();
    return focus != 0 && isOurWindow(focus);
}

void QuickPanel::present(std::uint32_t userTime) {
    focusedSincePresented_ = false;
    userMoving_ = false;
    manualMove_ = false;
    if (panelx11::available()) {
        const std::uint32_t active = panelx11::activeWindow();
        if (!isOurWindow(active)) previousActive_ = active;
        if (!isVisible()) panelx11::setPanelStates(static_cast<std::uint32_t>(winId()));
    }
    show();
    raise();
    // One activation request only: a second one, answered late, would take the focus back from
    // the window the user turned to in the meantime.
    if (userTime != 0 && panelx11::available()) {
        panelx11::activate(static_cast<std::uint32_t>(winId()), userTime, panelx11::Source::application);
    } else {
        requestActivate();
    }
}

void QuickPanel::dismiss() {
    const bool hadFocus = isActive();
    userMoving_ = false;
    manualMove_ = false;
    hide();
    if (hadFocus && previousActive_ != 0) panelx11::activate(previousActive_, 0, panelx11::Source::user);
    previousActive_ = 0;
}

bool QuickPanel::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) break;
        key->ignore();
        QQuickWindow::event(event);
        if (!key->isAccepted()) {
            key->accept();
            if (onEscape) onEscape();
        }
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        userMoving_ = false;
        manualMove_ = false;
        mouse->ignore();
        const bool handled = QQuickWindow::event(event);
        if (mouse->isAccepted() || mouse->button() != Qt::LeftButton) return handled;
        // A press on the background: the user moves the panel.
        userMoving_ = true;
        emit userMoveStarted();
        if (startSystemMove()) {
            panelx11::flush();
        } else {
            manualMove_ = true;
            moveOffset_ = mouse->globalPosition() - QPointF(position());
        }
        mouse->accept();
        return true;
    }
    case QEvent::MouseMove:
        if (manualMove_) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            setPosition((mouse->globalPosition() - moveOffset_).toPoint());
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (manualMove_) {
            manualMove_ = false;
            return true;
        }
        break;
    default:
        break;
    }
    return QQuickWindow::event(event);
}

}  // namespace penwise
