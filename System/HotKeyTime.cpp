#include "System/HotKeyTime.h"

#include <QCoreApplication>

#include <xcb/xcb.h>

#include "System/X11HotKeyGrabber.h"

namespace penwise {

HotKeyTime::HotKeyTime(const X11HotKeyGrabber* grabber) : grabber_(grabber) {
    if (auto* app = QCoreApplication::instance()) app->installNativeEventFilter(this);
}

HotKeyTime::~HotKeyTime() {
    if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

std::uint32_t HotKeyTime::latest() const {
    const std::uint32_t grabbed = grabber_ ? grabber_->latestPressTime() : 0;
    if (grabbed == 0) return latest_;
    if (latest_ == 0) return grabbed;
    // X times wrap around after 49 days: the later is the one less than half the range ahead.
    return static_cast<std::int32_t>(grabbed - latest_) > 0 ? grabbed : latest_;
}

bool HotKeyTime::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || message == nullptr) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) == XCB_KEY_PRESS)
        latest_ = static_cast<const xcb_key_press_event_t*>(message)->time;
    return false;
}

}  // namespace penwise
