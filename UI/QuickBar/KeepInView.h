#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>

namespace penwise {

// Keeps a text field where the user sees it inside the scroll areas around it (the profile form
// scrolls inside the context editor on a low screen).
//
// When `field` takes the keyboard, by Tab, Shift+Tab, a click or the code, every Flickable that
// holds `item` (the field's box) scrolls, the innermost first, just far enough to show the whole
// box with `margin` around it, as far as its content reaches. While the field has the keyboard,
// each move of its caret (typing, a line break that grows the box, the arrow keys) shows the
// caret's line the same way; the box scrolls its own text itself. Nothing scrolls while a mouse
// button is held, so that the text under a press stays under the pointer: a click that gives the
// field the keyboard shows it once the button is released.
//
// The scrolling waits for the current event to end, so that a box that grows with the text typed
// into it has its new height.
class KeepInView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* item READ item WRITE setItem NOTIFY itemChanged)
    Q_PROPERTY(QQuickItem* field READ field WRITE setField NOTIFY fieldChanged)
    Q_PROPERTY(qreal margin READ margin WRITE setMargin NOTIFY marginChanged)

public:
    explicit KeepInView(QObject* parent = nullptr);
    ~KeepInView() override;

    QQuickItem* item() const { return item_; }
    void setItem(QQuickItem* item);
    QQuickItem* field() const { return field_; }
    void setField(QQuickItem* field);
    qreal margin() const { return margin_; }
    void setMargin(qreal margin);

    // Scrolls every Flickable that holds `item`, the innermost first, so that `rect` (in the
    // coordinates of `from`, `item` or an item inside it) shows with `margin` around it: no
    // further than needed, never past the content's ends. A rectangle larger than the area shows
    // from its start; what an inner area still hides is not asked of the outer ones.
    static void reveal(QQuickItem* item, QQuickItem* from, QRectF rect, qreal margin);

signals:
    void itemChanged();
    void fieldChanged();
    void marginChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void caretMoved();

private:
    enum class Show { nothing, caret, box };  // in order: showing the box shows its caret too

    void focusChanged(bool hasFocus);
    void schedule(Show what);
    void apply();
    void waitForRelease();

    QPointer<QQuickItem> item_;
    QPointer<QQuickItem> field_;
    QPointer<QQuickWindow> pressedIn_;  // the window watched for the button's release
    qreal margin_ = 8;
    Show pending_ = Show::nothing;
    bool queued_ = false;
};

}  // namespace penwise
