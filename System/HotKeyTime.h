#pragma once

#include <QAbstractNativeEventFilter>

#include <cstdint>

namespace penwise {

class X11HotKeyGrabber;

// The X server time of the latest key press that reached the application: on Qt's connection,
// or a press of the global shortcut on the grabber's own. The panel is activated with it, so
// that a window manager's focus-stealing prevention sees the user's own action. It never
// consumes an event.
class HotKeyTime final : public QAbstractNativeEventFilter {
public:
    explicit HotKeyTime(const X11HotKeyGrabber* grabber = nullptr);
    ~HotKeyTime() override;
    HotKeyTime(const HotKeyTime&) = delete;
    HotKeyTime& operator=(const HotKeyTime&) = delete;

    // 0 until a key was pressed.
    std::uint32_t latest() const;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    const X11HotKeyGrabber* grabber_;
    std::uint32_t latest_ = 0;
};

}  // namespace penwise
