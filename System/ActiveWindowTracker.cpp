#include "System/ActiveWindowTracker.h"

#include <unistd.h>

#include "System/X11.h"

namespace penwise {

ActiveWindowTracker::ActiveWindowTracker()
    : ActiveWindowTracker([] { return activeWindow(); }, std::int32_t(::getpid()), std::nullopt) {}

ActiveWindowTracker::ActiveWindowTracker(FrontmostSource frontmostApplication, std::int32_t ownProcessID,
                                         std::optional<std::string> ownClassName)
    : frontmostApplication_(std::move(frontmostApplication)),
      ownProcessID_(ownProcessID),
      ownClassName_(std::move(ownClassName)) {}

void ActiveWindowTracker::rememberFrontmostApp() {
    auto app = frontmostApplication_ ? frontmostApplication_() : std::nullopt;
    if (app && (app->processID == ownProcessID_ || (ownClassName_ && *ownClassName_ == app->className))) app.reset();
    previousApp_ = std::move(app);
}

std::optional<AppWindow> ActiveWindowTracker::activeWindow() {
    xcb_connection_t* c = x11::connection();
    if (!c) return std::nullopt;
    const auto window = x11::activeWindow(c);
    if (!window) return std::nullopt;
    AppWindow app;
    app.window = *window;
    app.processID =
        std::int32_t(x11::cardinalProperty(c, *window, x11::atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL).value_or(0));
    if (const auto wmClass = x11::property(c, *window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
        const std::string both(wmClass->begin(), wmClass->end());
        const auto nul = both.find('\0');
        app.instanceName = both.substr(0, nul);
        if (nul != std::string::npos) {
            const std::string rest = both.substr(nul + 1);
            app.className = rest.substr(0, rest.find('\0'));
        }
    }
    return app;
}

}  // namespace penwise
