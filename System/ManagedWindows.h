#pragma once

// The windows the window manager manages, as far as its key bindings go. Window managers of one
// family (metacity, mutter) bind their window keys (Alt+Space for the window menu) on each window
// they manage, on its frame or, without one, on the window itself, and not on the root window:
// whether they hold a combination can be asked only on such a window. Main thread, over Qt's
// X connection.

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace penwise::managedwindows {

// Hands `ask` the top-level windows (the frames, or the windows themselves without one) of the
// windows the window manager manages (_NET_CLIENT_LIST), in its order, until it answers; docks and
// desktop windows are left out, since those window managers bind nothing on them. The answer, or
// none when no window gave one (none managed, or off X11).
std::optional<bool> askTopLevels(const std::function<std::optional<bool>(std::uint32_t window)>& ask);

// Calls `changed` on the main thread, on a turn of the event loop of its own, after the window
// manager's list of the windows it manages changed (several changes read together call it once),
// until the object goes. The handler may end it with deleteLater(). Null off X11.
std::unique_ptr<QObject> observe(std::function<void()> changed);

}  // namespace penwise::managedwindows
