#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQuickWindow;

namespace penwise {

// The control that records the global shortcut: a click starts listening, and the next key
// press with a combination allowed as a global shortcut is handed out through `recorded`.
// Escape, another click, or losing the keyboard focus (another control, the window going
// inactive or hidden) ends listening without recording. A combination that is not allowed is
// answered with the desktop's beep, and listening goes on. Keys are read by their position
// (the X key code), so the same key records the same combination under every layout.
//
// The item draws nothing itself; its QML children show `title` and `recording`. It stores
// nothing either: `keyCode` and `modifiers` are the combination in force, set by the view.
class ShortcutRecorder : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // The stored combination shown while idle; a negative key code shows an em dash.
    Q_PROPERTY(int keyCode READ keyCode WRITE setKeyCode NOTIFY comboChanged)
    Q_PROPERTY(int modifiers READ modifiers WRITE setModifiers NOTIFY comboChanged)
    Q_PROPERTY(bool recording READ isRecording NOTIFY recordingChanged)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)

public:
    explicit ShortcutRecorder(QQuickItem* parent = nullptr);

    int keyCode() const { return keyCode_; }
    void setKeyCode(int value);
    int modifiers() const { return modifiers_; }
    void setModifiers(int value);
    bool isRecording() const { return recording_; }
    QString title() const;

    // A click: starts or ends listening; starting takes the keyboard focus.
    Q_INVOKABLE void toggleRecording();

signals:
    void comboChanged();
    // Emitted on every start and end of listening, before `recorded`.
    void recordingChanged();
    void titleChanged();
    // An allowed combination was pressed; listening has already ended.
    void recorded(uint keyCode, uint modifiers);
    // A key press was refused with the beep.
    void refused();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void setRecording(bool recording);
    void watchWindow(QQuickWindow* window);

    int keyCode_ = -1;
    int modifiers_ = 0;
    bool recording_ = false;
    QPointer<QQuickWindow> window_;
    QMetaObject::Connection windowActive_;
    QMetaObject::Connection windowVisible_;
};

}  // namespace penwise
