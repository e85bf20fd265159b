/*
 * Switches between idle and listening, and turns key presses into either a recorded combination or
 * a refusal. Every change of state goes through `setRecording`, whether it comes from a click, a
 * key, lost focus, a hidden item or the window. While listening, the item claims every key press,
 * so neither window shortcuts nor the window's closing keys act on it.
 */
#include "UI/Settings/ShortcutRecorder.h"

#include <QApplication>
#include <QKeyEvent>
#include <QQuickWindow>

#include "System/KeyCombo.h"

namespace penwise {

namespace {

// X key code of the Escape key's position.
constexpr quint32 escapeXKeycode = 9;

// Keys that only change others. X11 reports them as key presses of their own (where other
// desktops report a change of flags), so they are neither recorded nor refused.
bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_Mode_switch:
        return true;
    default:
        return false;
    }
}

// Matches by meaning and by position, so Escape cancels even when the layout gives that position
// another symbol, or moves Escape to another key. Neither can therefore be recorded, even with
// modifiers.
bool isEscape(const QKeyEvent& event) {
    return event.key() == Qt::Key_Escape || event.nativeScanCode() == escapeXKeycode;
}

}  // namespace

ShortcutRecorder::ShortcutRecorder(QQuickItem* parent) : QQuickItem(parent) {
    // A QQuickItem accepts no mouse buttons by default, so without this no press would arrive.
    setAcceptedMouseButtons(Qt::LeftButton);
    setActiveFocusOnTab(true);
}

void ShortcutRecorder::setKeyCode(int value) {
    if (value == keyCode_) return;
    keyCode_ = value;
    emit comboChanged();
    emit titleChanged();
}

void ShortcutRecorder::setModifiers(int value) {
    if (value == modifiers_) return;
    modifiers_ = value;
    emit comboChanged();
    emit titleChanged();
}

QString ShortcutRecorder::title() const {
    if (recording_) return qtTrId("settings.shortcut.recording");
    // Tested before the casts below, which would turn -1 into 4294967295.
    if (keyCode_ < 0) return QStringLiteral("\u2014");
    const KeyCombo combo{static_cast<std::uint32_t>(keyCode_), static_cast<std::uint32_t>(modifiers_)};
    return QString::fromStdString(combo.displayString());
}

void ShortcutRecorder::setRecording(bool recording) {
    // Several causes can end listening together, such as a hidden window that also loses focus;
    // this test lets only the first one emit.
    if (recording == recording_) return;
    recording_ = recording;
    emit recordingChanged();
    emit titleChanged();
}

void ShortcutRecorder::toggleRecording() {
    setRecording(!recording_);
    // Keys reach only the item with focus, and losing it later ends listening.
    if (recording_) forceActiveFocus(Qt::MouseFocusReason);
}

bool ShortcutRecorder::event(QEvent* event) {
    // While listening every combination is ours, including those that would otherwise trigger
    // a shortcut of the window.
    if (event->type() == QEvent::ShortcutOverride && recording_) {
        // Accepting the override makes Qt deliver the combination as an ordinary key press instead
        // of triggering the shortcut.
        event->accept();
        return true;
    }
    return QQuickItem::event(event);
}

void ShortcutRecorder::keyPressEvent(QKeyEvent* event) {
    if (!recording_) {
        // Like a button: Space or Return starts listening; every other key is left to the window.
        const bool activates =
            event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (activates && event->modifiers() == Qt::NoModifier && !event->isAutoRepeat()) {
            event->accept();
            toggleRecording();
            return;
        }
        // Ignored keys travel on, so Escape can close the window while the recorder is idle.
        event->ignore();
        return;
    }
    event->accept();
    // Skipping repeats keeps a Space held down to start listening from being taken as the
    // combination.
    if (event->isAutoRepeat() || isModifierKey(event->key())) return;
    if (isEscape(*event)) {
        setRecording(false);
        return;
    }
    const auto combo = KeyCombo::fromEvent(*event);
    if (combo && combo->isAllowedAsGlobalShortcut()) {
        // Ended first, so that handlers of `recorded` find the item idle.
        setRecording(false);
        emit recorded(combo->keyCode, combo->modifiers);
        return;
    }
    QApplication::beep();
    emit refused();
}

void ShortcutRecorder::focusOutEvent(QFocusEvent* event) {
    setRecording(false);
    QQuickItem::focusOutEvent(event);
}

// Without an accepted press, Qt would not send this item the release that `mouseReleaseEvent` acts
// on.
void ShortcutRecorder::mousePressEvent(QMouseEvent* event) { event->accept(); }

void ShortcutRecorder::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // Releasing outside the item abandons the click.
    if (contains(event->position())) toggleRecording();
}

void ShortcutRecorder::itemChange(ItemChange change, const ItemChangeData& value) {
    if (change == ItemSceneChange) watchWindow(value.window);
    if (change == ItemVisibleHasChanged && !value.boolValue) setRecording(false);
    QQuickItem::itemChange(change, value);
}

// Drops the connections to the former window, so that its going inactive or hidden no longer ends
// listening here. A null window means that the item has left its scene.
void ShortcutRecorder::watchWindow(QQuickWindow* window) {
    disconnect(windowActive_);
    disconnect(windowVisible_);
    window_ = window;
    if (!window) return;
    windowActive_ = connect(window, &QWindow::activeChanged, this, [this] {
        if (window_ && !window_->isActive()) setRecording(false);
    });
    windowVisible_ = connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible) setRecording(false);
    });
}

}  // namespace penwise
