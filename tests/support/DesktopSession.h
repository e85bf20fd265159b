#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace penwise::testing {

// A private X desktop for one test process: Xvfb on a free display (-displayfd), openbox
// (waited for through _NET_SUPPORTING_WM_CHECK), optionally a tray host (trayer, waited
// for through the _NET_SYSTEM_TRAY_S0 owner) and a keyboard map. DISPLAY points at it while
// it lives; everything it started is stopped when it goes.
class DesktopSession {
public:
    struct Options {
        std::vector<std::string> screens{"1280x800x24"};  // one "WxHxD" per screen
        bool xinerama = false;
        bool windowManager = true;
        bool tray = false;
        std::string keyboardLayout;  // e.g. "us,ru" (setxkbmap); empty keeps the server's
        std::chrono::milliseconds startLimit{20000};
    };

    // Starts the session; on failure `error` says why and nothing is left running.
    static std::unique_ptr<DesktopSession> start(const Options& options, std::string& error);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    const std::string& display() const { return display_; }
    const std::filesystem::path& directory() const { return directory_; }

    // Runs a program with the session's DISPLAY and waits for it; its exit status.
    int run(const std::vector<std::string>& argv) const;
    // Locks the keyboard group (0 first layout, 1 second, ...) and waits until the server did.
    bool lockKeyboardGroup(unsigned group) const;

    // Whether a test that cannot start its session must fail (CI=true) instead of skipping.
    static bool mustSucceed();

private:
    DesktopSession() = default;
    void stop();

    std::string display_;
    std::string previousDisplay_;
    bool hadDisplay_ = false;
    std::filesystem::path directory_;
    std::vector<pid_t> processes_;  // started in this order, stopped in reverse
};

}  // namespace penwise::testing
