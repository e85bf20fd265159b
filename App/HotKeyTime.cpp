/*
 * Watches the application's native events and keeps the time of the last key press, letting each
 * event pass on.
 */
#include "App/HotKeyTime.h"

#include <QCoreApplication>

#include <xcb/xcb.h>

namespace penwise {

HotKeyTime::HotKeyTime() {
    if (auto* app = QCoreApplication::instance()) app->installNativeEventFilter(this);
}

HotKeyTime::~HotKeyTime() {
    if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

bool HotKeyTime::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || message == nullptr) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The mask drops the top bit, which marks events sent by another client: 0x82 becomes 2, a key
    // press.
    if ((event->response_type & 0x7f) == XCB_KEY_PRESS)
        latest_ = static_cast<const xcb_key_press_event_t*>(message)->time;
    return false;
}

}  // namespace penwise
