#pragma once

#include <chrono>

class QDBusConnection;

namespace penwise {

// True when the desktop asks applications to keep animations off: the desktop portal's
// "org.gnome.desktop.interface" "enable-animations" setting reads false. False when there is no
// portal, it does not answer within `timeout`, or it has no such setting. Asks once; call it on the
// main thread at start-up.
bool desktopPrefersReducedMotion();
bool desktopPrefersReducedMotion(const QDBusConnection& bus,
                                 std::chrono::milliseconds timeout = std::chrono::milliseconds(250));

}  // namespace penwise
