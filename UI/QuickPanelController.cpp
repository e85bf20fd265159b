#include "UI/QuickPanelController.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace penwise {

using namespace panelgeometry;

namespace {

Rect visibleFrame(const QScreen& screen) { return fromQt(QRectF(screen.availableGeometry())); }

// Within a pixel: the window system counts in device pixels, which need not be whole points.
bool near(int a, int b) { return std::abs(a - b) <= 1; }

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
    connect(panel_.get(), &QuickPanel::geometryReported, this, &QuickPanelController::reported);
    connect(panel_.get(), &QuickPanel::takenIn, this, &QuickPanelController::takenIn);
    connect(panel_.get(), &QuickPanel::userMoveEnded, this, &QuickPanelController::storePosition);
    connect(panel_.get(), &QuickPanel::keyboardGrabEnded, this, &QuickPanelController::storePosition);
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
        shownAt_ = QuickPanel::windowGeometry(toQt(placed.frame));
    } else if (willShow) {
        willShow(anchoredToBottom_);
    }
    panel_->present(userTime);
    positionPending_ = false;
    storedFrame_.reset();
}

void QuickPanelController::hide() {
    if (!panel_->isVisible()) return;
    // A move the window manager told of while it held the keyboard is stored before the panel goes.
    storePosition();
    panel_->dismiss();
    // Answers to what was asked meanwhile come to a hidden window: they are not waited for.
    requested_.clear();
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
    // Nothing is asked for a window that has this geometry already.
    const QRect asked = QuickPanel::windowGeometry(toQt(frame));
    if (panel_->isVisible() && asked != panel_->geometry()) requested_.push_back(asked);
    panel_->setPanelFrame(toQt(frame));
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

void QuickPanelController::reported(const QRect& frame, bool placed) {
    if (!panel_->isVisible()) return;
    // The window manager answers our requests in order, late, perhaps after we asked again. A
    // place answers the request for it and ends the wait for every one before; a size alone (the
    // window manager may tell the place next) ends the wait for every one before the request.
    const auto answered = std::find_if(requested_.begin(), requested_.end(), [&](const QRect& asked) {
        return placed ? near(asked.x(), frame.x()) && near(asked.y(), frame.y())
                      : near(asked.width(), frame.width()) && near(asked.height(), frame.height());
    });
    if (answered != requested_.end()) {
        requested_.erase(requested_.begin(), placed ? answered + 1 : answered);
        return;
    }
    if (!placed || standsAt(frame)) return;
    // A move the user runs: our own drag, or one the window manager runs holding the keyboard.
    const bool usersMove = panel_->userMoving() || panel_->keyboardGrabbed();
    if (!usersMove) {
        // The window manager may answer a request of ours that reaches past the screen's edge
        // with another place than the one asked for, moved back onto the screen at the size asked
        // for: the panel is where it put it, and nobody moved it. (A request it took as it was may
        // still wait for its place, openbox tells only the size of a window that grew; a move by
        // another client at that size goes further.)
        const auto adjusted = std::find_if(requested_.begin(), requested_.end(), [&](const QRect& asked) {
            return near(asked.width(), frame.width()) && near(asked.height(), frame.height()) &&
                   keptOnScreen(asked, frame.topLeft());
        });
        if (adjusted != requested_.end()) {
            requested_.erase(requested_.begin(), adjusted + 1);
            frame_ = movedTo(frame_, fromQt(QRectF(frame)), anchoredToBottom_);
            return;
        }
    }
    // The window manager moved the panel, by itself (a move it ran for the user) or for another
    // client: a move like the user's drag. The panel grows from there and the place is remembered,
    // once a move still going on ends (the user's drag, or one the window manager runs holding
    // the keyboard, which may tell of every step).
    frame_ = movedTo(frame_, fromQt(QRectF(frame)), anchoredToBottom_);
    positionPending_ = true;
    if (!usersMove) storePosition();
}

void QuickPanelController::takenIn(const QRect& frame) {
    if (!panel_->isVisible()) return;
    // Requests asked after the showing's may have reached the window manager before it mapped the
    // panel.
    const auto answered = std::find_if(requested_.begin(), requested_.end(), [&](const QRect& asked) {
        return near(asked.x(), frame.x()) && near(asked.y(), frame.y());
    });
    if (answered != requested_.end()) {
        requested_.erase(requested_.begin(), answered + 1);
        return;
    }
    // Wherever else the window manager put the panel, it did so for the showing's place.
    if (requested_.empty() && !shownAt_.isEmpty() && onScreen(shownAt_)) {
        const bool asked = near(frame.x(), shownAt_.x()) && near(frame.y(), shownAt_.y());
        takeInShift_ = asked ? QPoint() : frame.topLeft() - shownAt_.topLeft();
    }
    requested_.clear();
    if (!standsAt(frame)) frame_ = movedTo(frame_, fromQt(QRectF(frame)), anchoredToBottom_);
}

bool QuickPanelController::onScreen(const QRect& frame) {
    const QScreen* screen = QGuiApplication::screenAt(frame.center());
    return screen != nullptr && screen->availableGeometry().contains(frame);
}

bool QuickPanelController::keptOnScreen(const QRect& asked, const QPoint& at) {
    const QScreen* screen = QGuiApplication::screenAt(asked.center());
    if (screen == nullptr || onScreen(asked)) return false;
    // How far the window reaches past each edge: the most it may be moved back, toward the screen.
    const QRect v = screen->availableGeometry();
    const int left = std::max(0, v.left() - asked.left()), right = std::max(0, asked.right() - v.right());
    const int top = std::max(0, v.top() - asked.top()), bottom = std::max(0, asked.bottom() - v.bottom());
    const QPoint by = at - asked.topLeft();
    return by.x() >= -right - 1 && by.x() <= left + 1 && by.y() >= -bottom - 1 && by.y() <= top + 1;
}

bool QuickPanelController::standsAt(const QRect& frame) const {
    // The anchored edge is what a place stands for: our own growth leaves it where it is,
    // whichever height the window has when the place is told.
    const QRect here = QuickPanel::windowGeometry(toQt(frame_));
    const bool edge =
        anchoredToBottom_ ? near(here.y() + here.height(), frame.y() + frame.height()) : near(here.y(), frame.y());
    return edge && near(here.x(), frame.x());
}

void QuickPanelController::storePosition() {
    if (!positionPending_ || !panel_->isVisible()) return;
    positionPending_ = false;
    // The window system may tell of the last moves of a drag after its end: the place already
    // stored is not stored again.
    const QRectF frame = toQt(frame_);
    if (storedFrame_ == frame) return;
    // The screen the panel is on now: the toolkit may hear of the move only after us.
    QScreen* screen = QGuiApplication::screenAt(frame.center().toPoint());
    if (screen == nullptr) screen = panel_->screen();
    if (screen == nullptr) return;
    // The place a showing asks for to have the window manager put the panel here.
    const auto position = fractions(fromQt(frame.translated(-takeInShift_)), visibleFrame(*screen));
    if (!position) return;
    storedFrame_ = frame;
    if (preferences_.remember) preferences_.remember(*position);
}

}  // namespace penwise
