#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace penwise {

// A top-level window of a running application: the window the user works in.
struct AppWindow {
    std::uint32_t window = 0;    // X window id
    std::int32_t processID = 0;  // _NET_WM_PID, 0 when the window does not say
    std::string instanceName;    // WM_CLASS instance
    std::string className;       // WM_CLASS class

    bool operator==(const AppWindow&) const = default;
};

// Remembers the window that was active when the quick panel opened, never one of ours.
class ActiveWindowTracker {
public:
    using FrontmostSource = std::function<std::optional<AppWindow>()>;

    // The live tracker: the active window of the X server (_NET_ACTIVE_WINDOW), this process.
    ActiveWindowTracker();
    ActiveWindowTracker(FrontmostSource frontmostApplication, std::int32_t ownProcessID,
                        std::optional<std::string> ownClassName);

    // Called each time the panel is about to be shown.
    void rememberFrontmostApp();
    const std::optional<AppWindow>& previousApp() const { return previousApp_; }

    // The active window of the X server, read afresh over Qt's connection.
    static std::optional<AppWindow> activeWindow();

private:
    std::optional<AppWindow> previousApp_;
    FrontmostSource frontmostApplication_;
    std::int32_t ownProcessID_;
    std::optional<std::string> ownClassName_;
};

}  // namespace penwise
