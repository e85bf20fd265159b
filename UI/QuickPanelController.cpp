#include "UI/QuickPanelController.h"

#include <cmath>

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace penwise {

using namespace panelgeometry;

namespace {

Rect visibleFrame(const QScreen& screen) { return fromQt(QRectF(screen.availableGeometry())); }

}  // namespace

QuickPanelController::QuickPanelController(Preferences preferences, QuickPanelOptions options)
    : preferences_(std::move(preferences)),
      panel_(std::make_unique<QuickPanel>(std::move(options))),
      frame_(fromQt(panel_->panelFrame())) {
    QPointer<QuickPanelController> self(this);
    panel_->onEscape = [self] {
        if (self && self->onEscape) self->onEscape();
    };
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &QuickPanelController::focusWindowChanged);
    connect(panel_.get(), &QWindow::xChanged, this, &QuickPanelController::moved);
    connect(panel_.get(), &QWindow::yChanged, this, &QuickPanelController::moved);
    connect(panel_.get(), &QuickPanel::userMoveStarted, this, [this] { userMoved_ = true; });
    connect(panel_.get(), &QuickPanel::userMoveEnded, this, &QuickPanelController::storePosition);
}

QuickPanelController::~QuickPanelController() = default;

QScreen* QuickPanelController::screenUnderMouse() const {
    const QPoint pointer = QCursor::pos();
    const auto screens = QGuiApplication::screens();
    for (QScreen* screen : screens) {
        if (screen->geometry().contains(pointer)) return screen;
    }
    if (QScreen* primary = QGuiApplication::primaryScreen()) return primary;
    return screens.isEmpty() ? nullptr : screens.front();
}

void QuickPanelController::show(std::uint32_t userTime) {
    // Without any screen there is nowhere to compute a place: the panel comes up where it was.
    if (QScreen* screen = screenUnderMouse()) {
        const Rect visible = visibleFrame(*screen);
        const Placement placement = preferences_.placement ? preferences_.placement() : Placement::top;
        const auto remembered =
            preferences_.rememberedPosition ? preferences_.rememberedPosition() : std::optional<Fractions>{};
        const Placed placed = place(placement, remembered, visible, contentHeight_);
        anchoredToBottom_ = placed.anchoredToBottom;
        if (willShow) willShow(anchoredToBottom_);
        setFrame(placed.frame);
    } else if (willShow) {
        willShow(anchoredToBottom_);
    }
    panel_->present(userTime);
    userMoved_ = false;
    positionPending_ = false;
    storedFrame_.reset();
}

void QuickPanelController::hide() {
    if (!panel_->isVisible()) return;
    panel_->dismiss();
    if (didHide) didHide();
}

void QuickPanelController::updateContentHeight(double height) {
    if (!(height > 0) || std::abs(height - contentHeight_) <= 0.5) return;
    contentHeight_ = height;
    if (!panel_->isVisible() && std::abs(frame_.height - height) < 0.5) return;
    QScreen* screen = panel_->screen();
    if (screen == nullptr) screen = screenUnderMouse();
    if (screen == nullptr) return;
    setFrame(resized(frame_, anchoredToBottom_, height, visibleFrame(*screen)));
}

void QuickPanelController::setFrame(const Rect& frame) {
    frame_ = frame;
    isPlacing_ = true;
    panel_->setPanelFrame(toQt(frame));
    isPlacing_ = false;
}

void QuickPanelController::focusWindowChanged(QWindow* focus) {
    // Focus that moves to another window of ours (a file dialog) stays with us, and a key grab
    // (the global shortcut being pressed) only borrows the keyboard.
    if (focus != nullptr || !panel_->isVisible() || panel_->keyboardGrabbed()) return;
    // The toolkit reports a loss of focus late, so the report may be stale: a panel that has not
    // had the focus since it was shown cannot lose it (the report is about an earlier showing),
    // and neither has a panel that the X server says still holds it.
    if (!panel_->focusedSincePresented() || panel_->focusIsOurs()) return;
    if (holdsOpen && holdsOpen()) return;
    hide();
}

void QuickPanelController::moved() {
    // Only the user's drag is remembered: the window manager confirms our own placing later,
    // after isPlacing has been cleared, and may move the window by itself.
    if (isPlacing_ || !panel_->isVisible() || !userMoved_) return;
    frame_ = fromQt(panel_->panelFrame());
    positionPending_ = true;
    // The position is stored once, when the drag ends; a move reported after that is stored at once.
    if (!panel_->userMoving()) storePosition();
}

void QuickPanelController::storePosition() {
    if (!positionPending_ || !panel_->isVisible()) return;
    positionPending_ = false;
    // The window system may confirm the last moves of the drag after its end: the place already
    // stored is not stored again.
    const QRectF frame = panel_->panelFrame();
    if (storedFrame_ == frame) return;
    QScreen* screen = panel_->screen();
    if (screen == nullptr) return;
    const auto position = fractions(fromQt(frame), visibleFrame(*screen), anchoredToBottom_);
    if (!position) return;
    storedFrame_ = frame;
    if (preferences_.remember) preferences_.remember(*position);
}

}  // namespace penwise
