#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AppDriver/DisplayLock.h"
#include "AppDriver/Subprocess.h"

namespace penwise::testing {

// A private X desktop for one test process: Xvfb on a display number locked for the machine
// (DisplayLock), a window manager (openbox by default, waited for through _NET_CLIENT_LIST, which
// it sets once it manages new windows; i3 or metacity as users have them), and as asked a tray host
// (trayer, or i3's own bar under i3, waited for through the _NET_SYSTEM_TRAY_S0 owner), a
// compositing manager (xcompmgr, waited for through _NET_WM_CM_S0) and a keyboard map. DISPLAY points at it while it lives; everything it started
// stops when it goes, and with the test process in any case.
class DesktopSession {
public:
    // A RandR monitor on the first screen, in pixels. Qt takes each monitor for a screen of its
    // own (the heads of "+xinerama" it sees as one screen).
    struct Monitor {
        int x = 0, y = 0, width = 0, height = 0;
    };
    enum class WindowManager {
        none,
        openbox,
        // Debian's default configuration, its first-start wizard and its other programs left out;
        // its bar holds the tray.
        i3,
        metacity,  // with its own compositor, as it starts by default
    };
    struct Options {
        std::vector<std::string> screens{"1280x800x24"};  // one "WxHxD" per X screen
        bool xinerama = false;
        std::vector<Monitor> monitors;  // empty: the first screen is one monitor
        WindowManager windowManager = WindowManager::openbox;
        bool tray = false;
        bool compositor = false;
        std::string keyboardLayout;  // e.g. "us,ru" (setxkbmap); empty keeps the server's
        std::chrono::milliseconds startLimit = kWaitLimit;
    };
    // Two monitors side by side on one screen: 1280x800 and, to its right, 1024x768.
    static Options twoMonitors();

    // Starts a session; on failure `error` says why and nothing is left running.
    static std::unique_ptr<DesktopSession> start(const Options& options, std::string& error);
    // The session of this process, started on first use and kept until the process ends (its Qt
    // application stays connected to it); null with `error` set when it could not start. Later
    // calls return the same session whatever their options.
    static DesktopSession* shared(const Options& options, std::string& error);

    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    const std::string& display() const { return display_; }
    const std::filesystem::path& directory() const { return directory_; }

    // What a program run to its end on the session's display did.
    struct Outcome {
        int status = -1;      // its exit status; -1 when it could not start, a signal ended it or it was stopped
        std::string output;   // what it wrote to standard output
        std::string errors;   // and to standard error
        std::string failure;  // empty when it exited with 0; else its command, how it ended and its errors
        int startError = 0;   // errno of a start that failed
    };
    // Runs a program on the session's display and waits for it, up to `limit`. One that does not
    // end in time is stopped (-1), and standard error says so.
    Outcome runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds limit = kWaitLimit) const;
    // The same: its exit status and, when asked, what it wrote to standard output.
    int run(const std::vector<std::string>& argv, std::string* output = nullptr,
            std::chrono::milliseconds limit = kWaitLimit) const;
    // Starts a program on the session's display and leaves it running until the session ends;
    // 0 when it could not start.
    pid_t spawn(const std::vector<std::string>& argv);

    // Starts or stops the compositing manager and waits until the screen's compositing selection
    // says so.
    bool setCompositor(bool on);

    // Root-window property of 32-bit values (window ids, atoms, cardinals).
    std::vector<std::uint32_t> rootProperty(const std::string& name) const;
    std::vector<std::uint32_t> windowProperty(std::uint32_t window, const std::string& name) const;
    std::uint32_t atom(const std::string& name) const;
    // The server's current time, as a key press now would carry it; 0 when it cannot be read.
    std::uint32_t serverTime() const;

    // Waits on the server's events (root-window property changes, selection owners) and at
    // least every 50 ms until `ready` holds. After `limit` it says on standard error that `what`
    // did not come, and returns false.
    bool waitUntil(const std::function<bool()>& ready, const std::string& what,
                   std::chrono::milliseconds limit = kWaitLimit) const;
    // A window of the class `windowClass` shown on the screen (xdotool's --onlyvisible), waited
    // for as waitUntil() does; 0 when none showed.
    std::uint32_t waitForVisibleWindow(const std::string& windowClass,
                                       std::chrono::milliseconds limit = kWaitLimit) const;
    // The window manager's process, 0 without one. A test may stop it for a while
    // (SIGSTOP) to see what a slow window manager does; it must let it go on (SIGCONT).
    pid_t windowManager() const { return windowManager_; }

    // Locks the keyboard group (0 first layout, 1 second, ...) and waits until the server did.
    bool lockKeyboardGroup(unsigned group) const;

private:
    DesktopSession() = default;
    bool begin(const Options& options, std::string& error);
    bool startWindowManager(WindowManager which, std::chrono::milliseconds limit, const std::string& within,
                            std::string& error);
    // Starts a program of the session (Xvfb, the window manager, ...) with its standard error in
    // `log`; -1 when it could not start, with `startError` set.
    pid_t launchPart(const std::vector<std::string>& argv, const std::filesystem::path& log, int& startError,
                     int keepFd = -1);
    // Whether a program the session started has ended; how it ended is kept for notReady().
    bool ended(pid_t pid);
    // Why a program of the session is not ready: what did not come, its command, whether it still
    // runs or how it ended (or which package may be missing), and what it wrote to `log`.
    std::string notReady(const std::string& what, pid_t pid, int startError, const std::vector<std::string>& argv,
                         const std::filesystem::path& log, const std::string& package);
    // The same without the first part: its command, its state and its log.
    std::string describe(pid_t pid, int startError, const std::vector<std::string>& argv,
                         const std::filesystem::path& log, const std::string& package);
    void stop();
    // Waits on the server's events until `ready` holds or the session's start limit passes.
    bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit) const;
    bool selectionOwned(const std::string& selection) const;
    bool hasRootProperty(const std::string& name) const;

    std::unique_ptr<DisplayLock> displayLock_;  // given back once the server has gone
    std::string display_;
    std::string previousDisplay_;
    bool hadDisplay_ = false;
    std::filesystem::path directory_;
    void* connection_ = nullptr;  // our own connection, for waiting and reading properties
    std::uint32_t root_ = 0;
    std::vector<pid_t> processes_;  // started in this order, stopped in reverse
    std::map<pid_t, int> endings_;  // wait statuses of those that ended (and were reaped)
    pid_t compositor_ = 0;
    int compositorStartError_ = 0;
    pid_t windowManager_ = 0;
};

}  // namespace penwise::testing
