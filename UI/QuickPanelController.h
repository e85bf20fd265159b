#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QRectF>

#include "UI/QuickPanel.h"
#include "UI/QuickPanelGeometry.h"

class QScreen;

namespace penwise {

// Places, shows and hides the quick panel: near the top, near the bottom or where the user last
// dragged it, on the screen under the pointer; follows the content's height while keeping the
// anchored edge; remembers where a drag ended, or where the window manager moved the panel (by
// itself or for another client); hides when the panel loses the keyboard focus. Where the window
// manager puts the panel in answer to our own placing is its answer, not a move: the panel stays
// there and nothing is remembered.
class QuickPanelController : public QObject {
    Q_OBJECT

public:
    // The placement preference and the remembered position, read at each showing; `remember`
    // stores a moved panel's position and sets the placement to remembered.
    struct Preferences {
        std::function<panelgeometry::Placement()> placement;
        std::function<std::optional<panelgeometry::Fractions>()> rememberedPosition;
        std::function<void(panelgeometry::Fractions)> remember;
    };

    explicit QuickPanelController(Preferences preferences, QuickPanelOptions options = QuickPanelOptions());
    ~QuickPanelController() override;

    QuickPanel& panel() { return *panel_; }
    double contentHeight() const { return contentHeight_; }
    bool anchoredToBottom() const { return anchoredToBottom_; }
    bool isVisible() const { return panel_->isVisible(); }

    // Asked before hiding on loss of focus; true keeps the panel up.
    std::function<bool()> holdsOpen = [] { return false; };
    // Told whether the panel grows upward, just before each showing.
    std::function<void(bool)> willShow = [](bool) {};
    // Called after every hiding.
    std::function<void()> didHide = [] {};
    // Escape in the panel.
    std::function<void()> onEscape = [] {};

    // Places the panel and brings it up with the keyboard focus. `userTime`: the X time of the
    // key press or click that asked for it, 0 when unknown.
    void show(std::uint32_t userTime = 0);
    // Hides a visible panel, then calls didHide; does nothing when it is hidden.
    void hide();
    // The content's new height in points.
    void updateContentHeight(double height);

    // The first screen whose frame holds the pointer, else the primary one, else the first.
    QScreen* screenUnderMouse() const;

private:
    void focusWindowChanged(QWindow* focus);
    void reported(const QRect& frame, bool placed);
    void takenIn(const QRect& frame);
    bool standsAt(const QRect& frame) const;
    // Whether `frame` lies wholly within the visible frame of the screen under its centre: where
    // a window manager has no reason to put the window elsewhere.
    static bool onScreen(const QRect& frame);
    // Whether `at` is where a window manager may put a window asked for at `asked`, which reaches
    // past the screen's edge, to keep it on the screen.
    static bool keptOnScreen(const QRect& asked, const QPoint& at);
    void storePosition();
    void setFrame(const panelgeometry::Rect& frame);

    Preferences preferences_;
    std::unique_ptr<QuickPanel> panel_;
    double contentHeight_ = panelgeometry::kInitialHeight;
    bool anchoredToBottom_ = false;
    bool positionPending_ = false;       // a move not stored yet
    std::optional<QRectF> storedFrame_;  // where the panel was when its position was last stored
    // Where the panel is meant to be: where it was last placed, or where the user or the window
    // manager moved it. The window's own geometry is no guide: on X it may briefly read another
    // place while the window manager takes the window in, or one of our earlier requests.
    panelgeometry::Rect frame_;
    // The geometries asked of the window system while the panel was up and not yet answered,
    // oldest first. The window manager answers late, perhaps after we asked again.
    std::vector<QRect> requested_;
    // The geometry the latest showing asked for, and how far the window manager moved the panel
    // from such a place as it took it in, learnt where it had no reason to keep the panel inside
    // the screen (i3 shifts a floating window by its frame's size). A place the user moves the
    // panel to is remembered less that shift, so that the next showing brings it back there.
    QRect shownAt_;
    QPoint takeInShift_;
};

}  // namespace penwise
