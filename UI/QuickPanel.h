#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QColor>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QRegion>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;

namespace penwise {

namespace panelx11 {
class CompositorWatch;
class FocusWatch;
class PlaceWatch;
}

struct QuickPanelOptions {
    // Left empty: asks the window system (a compositing manager on X11; elsewhere, yes) and
    // follows it as compositors come and go. Set: the panel keeps that for good.
    std::optional<bool> translucent;
    // The engine that builds the placeholder content; the panel makes its own when null.
    QQmlEngine* engine = nullptr;
};

// The quick bar's window: frameless, above other windows, on every desktop, outside the taskbar
// and the pager. It is created hidden and lives as long as the process; it is only shown and
// hidden. Its content is one QML item as wide as the panel (716) with an 18-point margin around
// the card.
//
// Transparency needs a compositing manager. Without one the window is opaque and cut to its cards
// and open popups (an X shape), so that a menu may still reach into the margin; the window always
// covers the whole frame, margin included. The window gets an alpha channel only when a compositor
// runs as it is made; while it lives it follows the compositors that start and stop: opaque and
// cut while none runs, see-through again when one comes back if it has the alpha channel.
class QuickPanel : public QQuickWindow {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The quick panel is built by its controller.")
    Q_PROPERTY(bool translucent READ translucent NOTIFY translucentChanged)

public:
    using Options = QuickPanelOptions;

    explicit QuickPanel(Options options = Options());
    ~QuickPanel() override;

    // Called for Escape that nothing in the content took.
    std::function<void()> onEscape;

    bool translucent() const { return translucent_; }
    // What an opaque window is filled with under its cards (it shows where the cut, in whole
    // pixels, leaves a little of a rounded corner). White unless set.
    void setOpaqueFill(const QColor& color);

    // The frame in Qt's screen coordinates, the margin included: the window's geometry.
    QRectF panelFrame() const;
    void setPanelFrame(const QRectF& frame);
    // The window geometry setPanelFrame asks for: whole pixels, at least one each way.
    static QRect windowGeometry(const QRectF& frame);

    // The content item; the panel owns it. Replaces (and deletes) the previous one.
    void setContent(QQuickItem* item);
    QQuickItem* content() const { return content_; }
    QQmlEngine* engine() const { return engine_; }

    // Shows the panel above other windows and gives it the keyboard focus. `userTime` is the X
    // time of the key press or click that asked for it (0 when unknown).
    void present(std::uint32_t userTime);
    // Hides the panel. When it had the keyboard focus, the window that had it before the panel
    // was presented gets it back.
    void dismiss();

    // True while the user moves the panel: from a press on the card's own background that then
    // travels beyond the platform's drag distance until the move ends (the button's release, or
    // the window manager handing the pointer back), or the panel is shown or hidden. Moves seen
    // meanwhile are the user's.
    bool userMoving() const { return userMoving_; }
    // True while a key grab (ours, for the global shortcut) holds the keyboard.
    bool keyboardGrabbed() const { return keyboardGrabbed_; }
    // True once the panel has had the keyboard focus since it was last presented. The toolkit
    // reports a focus change late, and not at all when the focus comes back to the same window
    // in the meantime; X's own focus events tell it at once.
    bool focusedSincePresented() const { return focusedSincePresented_; }
    // True while the keyboard focus is in one of our windows, as the X server has it now (the
    // toolkit's own report may be behind). Without X, false: the toolkit's report stands.
    bool focusIsOurs() const;

signals:
    void translucentChanged();
    void userMoveStarted();
    // The user's move ended (emitted once per move, with the panel still where the user left it).
    void userMoveEnded();
    // A key grab gave the keyboard back (a move the window manager ran has ended, or the global
    // shortcut was let go).
    void keyboardGrabEnded();
    // What the window system tells of the window while it is up, in panelFrame's coordinates. On
    // X: once the window manager has taken the window in, every word of its place (it confirms our
    // own requests late and in order, and tells of moves it made by itself or for another client)
    // and of its size alone (`placed` false: the window sits in the window manager's frame, whose
    // place the window manager tells apart). The toolkit's own idea of the geometry is no guide: it
    // may read a place the window only passed through. Without X, the user's moves as they are made.
    void geometryReported(QRect frame, bool placed);
    // Where the window manager put the window as it took it in at a showing, in panelFrame's
    // coordinates: its answer to the place asked for, which it may have changed (kept inside the
    // screen, or shifted as i3 does). Reported before any word of its place. Only on X.
    void takenIn(QRect frame);

protected:
    bool event(QEvent* event) override;

private:
    void layoutContent();
    QQuickItem* makePlaceholder();
    // Whether a press at `scenePoint` is on a card's own background: inside an item named
    // "cardBackground" and on nothing that takes presses, text or the keyboard focus.
    bool onCardBackground(QPointF scenePoint) const;
    void beginUserMove(QPointF globalPoint);
    // A move the window manager does not run: the taken point goes under the pointer.
    void followPointer(QPointF globalPoint);
    void endUserMove();
    void updateShape();
    void setTranslucent(bool translucent);

    bool alphaChannel_ = true;  // the window was made with one
    bool translucent_ = true;
    QColor opaqueFill_ = Qt::white;
    std::unique_ptr<panelx11::CompositorWatch> compositorWatcher_;
    QQmlEngine* engine_ = nullptr;
    std::unique_ptr<QQmlEngine> ownEngine_;
    QPointer<QQuickItem> content_;
    std::unique_ptr<panelx11::FocusWatch> grabWatcher_;
    std::unique_ptr<panelx11::PlaceWatch> placeWatcher_;
    std::uint32_t previousActive_ = 0;
    bool userMoving_ = false;
    bool manualMove_ = false;
    bool pressArmed_ = false;  // a press on the background, not yet a move
    QPointF pressAt_;          // where that press was, in screen coordinates
    QPointF grip_;             // and in the window's: the point the user took
    QRegion shape_;
    bool keyboardGrabbed_ = false;
    bool focusedSincePresented_ = false;
};

}  // namespace penwise
