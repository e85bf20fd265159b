#pragma once

#include <QAbstractNativeEventFilter>

#include <cstdint>

namespace penwise {

// The X server time of the latest key press that reached the application (the global
// shortcut's grab included). The panel is activated with it, so that a window manager's
// focus-stealing prevention sees the user's own action. Installed after the hot-key grabber's
// filter, it sees each event first and never consumes one.
class HotKeyTime final : public QAbstractNativeEventFilter {
public:
    HotKeyTime();
    ~HotKeyTime() override;
    HotKeyTime(const HotKeyTime&) = delete;
    HotKeyTime& operator=(const HotKeyTime&) = delete;

    // 0 until a key was pressed.
    std::uint32_t latest() const { return latest_; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    std::uint32_t latest_ = 0;
};

}  // namespace penwise
