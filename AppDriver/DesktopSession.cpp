#include "AppDriver/DesktopSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "AppDriver/Subprocess.h"

namespace penwise::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

xcb_connection_t* conn(void* c) { return static_cast<xcb_connection_t*>(c); }

// Starts a program in a process group of its own (so that stopping it reaches its children too),
// ended with the test process at the latest (startProgram()). None of these programs starts
// others, so the group needs no guard. Its output goes to `log` (or nowhere); `out`, when given,
// becomes its standard output; `keepFd` stays open in it. -1 when it could not start.
pid_t launch(const std::vector<std::string>& argv, const fs::path& log, int keepFd = -1, int out = -1) {
    const int logged = log.empty() ? -1 : ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int error = 0;
    const pid_t pid = startProgram(
        {.argv = argv, .output = out >= 0 ? out : logged, .errors = logged, .keep = keepFd, .ownGroup = true}, error);
    if (logged >= 0) ::close(logged);
    return pid;
}

void terminate(pid_t pid) {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    ::kill(pid, SIGTERM);
    // Give it a moment to go on its own, then make sure it does.
    const auto limit = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < limit) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        if (r == pid || r < 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

bool exited(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

// Millimetres of `pixels` at 96 dots per inch, as xrandr wants a monitor's size.
int millimetres(int pixels) { return pixels * 254 / 960; }

}  // namespace

DesktopSession::Options DesktopSession::twoMonitors() {
    Options options;
    options.screens = {"2304x800x24"};
    options.monitors = {{0, 0, 1280, 800}, {1280, 0, 1024, 768}};
    return options;
}

std::unique_ptr<DesktopSession> DesktopSession::start(const Options& options, std::string& error) {
    std::unique_ptr<DesktopSession> session(new DesktopSession());
    if (!session->begin(options, error)) return nullptr;  // the destructor stops what started
    return session;
}

DesktopSession* DesktopSession::shared(const Options& options, std::string& error) {
    // Kept for the life of the process: its programs end with the process.
    static DesktopSession* session = nullptr;
    static std::string failure;
    if (session == nullptr && failure.empty()) {
        session = start(options, failure).release();
        if (session == nullptr && failure.empty()) failure = "the desktop session did not start";
        // Its folder goes at the process's exit (its programs go by themselves, with their parent).
        if (session != nullptr)
            std::atexit([] {
                std::error_code ec;
                fs::remove_all(session->directory_, ec);
            });
    }
    error = failure;
    return session;
}

bool DesktopSession::begin(const Options& options, std::string& error) {
    const auto deadline = Clock::now() + options.startLimit;
    const auto left = [&] {
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    };

    char pattern[] = "/tmp/penwise-desktop-XXXXXX";
    if (!::mkdtemp(pattern)) {
        error = "cannot create the session folder";
        return false;
    }
    directory_ = pattern;
    fs::create_directories(directory_ / "cache");
    fs::create_directories(directory_ / "config");

    // Xvfb picks a free display and writes its number to the pipe once it accepts clients.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        error = "cannot create a pipe";
        return false;
    }
    std::vector<std::string> xvfb{"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-nolisten", "tcp", "-noreset"};
    for (std::size_t i = 0; i < options.screens.size(); ++i) {
        xvfb.insert(xvfb.end(), {"-screen", std::to_string(i), options.screens[i]});
    }
    if (options.xinerama) xvfb.push_back("+xinerama");
    const pid_t server = launch(xvfb, directory_ / "xvfb.log", pipeFds[1]);
    ::close(pipeFds[1]);
    if (server < 0) {
        ::close(pipeFds[0]);
        error = "cannot start Xvfb";
        return false;
    }
    processes_.push_back(server);

    std::string number;
    while (number.empty() || number.back() != '\n') {
        pollfd p{pipeFds[0], POLLIN, 0};
        if (left().count() <= 0 || ::poll(&p, 1, int(left().count())) <= 0) break;
        char buffer[32];
        const auto n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, std::size_t(n));
    }
    ::close(pipeFds[0]);
    if (number.empty() || number.back() != '\n') {
        error = "Xvfb did not start (is the xvfb package installed?)";
        return false;
    }
    number.pop_back();
    display_ = ":" + number;
    if (const char* old = std::getenv("DISPLAY")) {
        hadDisplay_ = true;
        previousDisplay_ = old;
    }
    ::setenv("DISPLAY", display_.c_str(), 1);

    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    connection_ = c;
    if (xcb_connection_has_error(c)) {
        error = "cannot connect to " + display_;
        return false;
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    // The first monitor takes Xvfb's one output, the others none.
    for (std::size_t i = 0; i < options.monitors.size(); ++i) {
        const Monitor& m = options.monitors[i];
        const std::string geometry = std::to_string(m.width) + "/" + std::to_string(millimetres(m.width)) + "x" +
                                     std::to_string(m.height) + "/" + std::to_string(millimetres(m.height)) + "+" +
                                     std::to_string(m.x) + "+" + std::to_string(m.y);
        if (run({"xrandr", "--setmonitor", "monitor" + std::to_string(i), geometry, i == 0 ? "screen" : "none"}) != 0) {
            error = "xrandr did not split the screen into monitors";
            return false;
        }
    }

    if (!options.keyboardLayout.empty() && run({"setxkbmap", "-layout", options.keyboardLayout, "-option", ""}) != 0) {
        error = "setxkbmap failed (is x11-xkb-utils installed?)";
        return false;
    }

    if (options.windowManager) {
        const pid_t wm = launch({"env", "XDG_CACHE_HOME=" + (directory_ / "cache").string(),
                                 "XDG_CONFIG_HOME=" + (directory_ / "config").string(), "openbox", "--sm-disable"},
                                directory_ / "openbox.log");
        if (wm > 0) processes_.push_back(wm);
        windowManager_ = wm;
        // openbox sets _NET_SUPPORTING_WM_CHECK before its start-up pass, and a window mapped
        // during that pass is never managed: it stays unmapped for good. _NET_CLIENT_LIST (empty
        // here) comes once that pass is done.
        if (wm <= 0 || !waitFor(
                           [&] {
                               return !exited(wm) && !rootProperty("_NET_SUPPORTING_WM_CHECK").empty() &&
                                      hasRootProperty("_NET_CLIENT_LIST");
                           },
                           left())) {
            error =
                "openbox did not take over the screen and set _NET_CLIENT_LIST (is the openbox package "
                "installed?)";
            return false;
        }
    }

    if (options.tray) {
        const pid_t tray = launch({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                                   "--height", "32", "--SetDockType", "true", "--expand", "true"},
                                  directory_ / "trayer.log");
        if (tray > 0) processes_.push_back(tray);
        if (tray <= 0 || !waitFor([&] { return !exited(tray) && selectionOwned("_NET_SYSTEM_TRAY_S0"); }, left())) {
            error = "trayer did not provide a tray (is the trayer package installed?)";
            return false;
        }
    }

    if (options.compositor && !setCompositor(true)) {
        error = "xcompmgr did not take the compositing selection (is the xcompmgr package installed?)";
        return false;
    }
    return true;
}

bool DesktopSession::setCompositor(bool on) {
    const std::chrono::milliseconds limit = kWaitLimit;
    if (!on) {
        if (compositor_ > 0) {
            terminate(compositor_);
            std::erase(processes_, compositor_);
            compositor_ = 0;
        }
        return waitFor([&] { return !selectionOwned("_NET_WM_CM_S0"); }, limit);
    }
    if (compositor_ == 0) {
        compositor_ = launch({"xcompmgr"}, directory_ / "xcompmgr.log");
        if (compositor_ <= 0) {
            compositor_ = 0;
            return false;
        }
        processes_.push_back(compositor_);
    }
    const pid_t pid = compositor_;
    return waitFor([&] { return !exited(pid) && selectionOwned("_NET_WM_CM_S0"); }, limit);
}

bool DesktopSession::waitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    xcb_connection_t* c = conn(connection_);
    while (!ready()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || xcb_connection_has_error(c)) return false;
        // Property changes and selection announcements on the root wake us.
        pollfd wait{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&wait, 1, static_cast<int>(std::min<long>(left.count(), 50)));
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) std::free(event);
    }
    return true;
}

bool DesktopSession::waitUntil(const std::function<bool()>& ready, const std::string& what,
                               std::chrono::milliseconds limit) const {
    if (waitFor(ready, limit)) return true;
    std::fprintf(stderr, "waited %llds on %s for %s\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limit).count()),
                 display_.c_str(), what.c_str());
    return false;
}

std::uint32_t DesktopSession::waitForVisibleWindow(const std::string& windowClass,
                                                   std::chrono::milliseconds limit) const {
    std::uint32_t window = 0;
    // Each look is a short xdotool run; the window manager's change to the root's client list,
    // once it manages the window, wakes the wait early.
    waitUntil(
        [&] {
            std::string out;
            run({"xdotool", "search", "--onlyvisible", "--class", windowClass}, &out);
            window = static_cast<std::uint32_t>(std::strtoul(out.c_str(), nullptr, 10));
            return window != 0;
        },
        "a visible window of class " + windowClass, limit);
    return window;
}

bool DesktopSession::hasRootProperty(const std::string& name) const {
    xcb_connection_t* c = conn(connection_);
    auto* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, root_, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr);
    const bool present = reply != nullptr && reply->type != XCB_NONE;
    std::free(reply);
    return present;
}

bool DesktopSession::selectionOwned(const std::string& selection) const {
    xcb_connection_t* c = conn(connection_);
    auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom(selection)), nullptr);
    const bool owned = reply != nullptr && reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return owned;
}

std::uint32_t DesktopSession::atom(const std::string& name) const {
    xcb_connection_t* c = conn(connection_);
    auto* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    const std::uint32_t value = reply != nullptr ? reply->atom : 0;
    std::free(reply);
    return value;
}

std::vector<std::uint32_t> DesktopSession::windowProperty(std::uint32_t window, const std::string& name) const {
    xcb_connection_t* c = conn(connection_);
    std::vector<std::uint32_t> values;
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
    if (reply != nullptr && reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

std::vector<std::uint32_t> DesktopSession::rootProperty(const std::string& name) const {
    return windowProperty(root_, name);
}

std::uint32_t DesktopSession::serverTime() const {
    // A property change on the root comes back with the server's time.
    xcb_connection_t* c = conn(connection_);
    const xcb_atom_t probe = atom("_PENWISE_TIME_PROBE");
    xcb_change_property(c, XCB_PROP_MODE_APPEND, root_, probe, XCB_ATOM_INTEGER, 32, 0, nullptr);
    xcb_flush(c);
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        std::uint32_t time = 0;
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if (notify->atom == probe) time = notify->time;
        }
        std::free(event);
        if (time != 0) return time;
    }
    return 0;
}

int DesktopSession::run(const std::vector<std::string>& argv, std::string* output,
                        std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    const auto left = [&] {
        return static_cast<int>(
            std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    };
    int fds[2] = {-1, -1};
    if (output != nullptr && ::pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = launch(argv, directory_ / "commands.log", -1, fds[1]);
    if (fds[1] >= 0) ::close(fds[1]);
    if (output != nullptr) {
        char buffer[4096];
        pollfd readable{fds[0], POLLIN, 0};
        while (::poll(&readable, 1, left()) > 0) {
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            output->append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
    }
    if (pid < 0) return -1;
    int status = 0;
    while (true) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0) return -1;
        if (left() == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::fprintf(stderr, "waited %llds on %s for `%s` to end; stopped it\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limit).count()),
                 display_.c_str(), commandLine(argv).c_str());
    terminate(pid);
    return -1;
}

pid_t DesktopSession::spawn(const std::vector<std::string>& argv) {
    const pid_t pid = launch(argv, directory_ / "commands.log");
    if (pid <= 0) return 0;
    processes_.push_back(pid);
    return pid;
}

bool DesktopSession::lockKeyboardGroup(unsigned group) const {
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    bool done = false;
    if (!xcb_connection_has_error(c)) {
        auto* use = xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr);
        if (use && use->supported) {
            xcb_xkb_latch_lock_state(c, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, std::uint8_t(group), 0, 0, 0);
            auto* state = xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD), nullptr);
            done = state && state->group == group;
            std::free(state);
        }
        std::free(use);
    }
    xcb_disconnect(c);
    return done;
}

void DesktopSession::stop() {
    if (connection_ != nullptr) {
        xcb_disconnect(conn(connection_));
        connection_ = nullptr;
    }
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) terminate(*it);
    processes_.clear();
    if (!display_.empty()) {
        if (hadDisplay_)
            ::setenv("DISPLAY", previousDisplay_.c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }
    if (!directory_.empty()) {
        std::error_code ec;
        fs::remove_all(directory_, ec);
    }
}

DesktopSession::~DesktopSession() { stop(); }

}  // namespace penwise::testing
