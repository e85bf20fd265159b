/*
 * Brings up a private X desktop for tests and runs programs on it. begin() starts Xvfb on a locked
 * display number, points DISPLAY at it, opens one xcb connection, and then adds monitors, keyboard
 * map, window manager, tray and compositor in that order. Each long-running part is started
 * through launchPart(), which records its pid, and counts as ready when waitFor() sees its
 * property or selection on the X server. ended() reaps parts and keeps their status, which the
 * failure texts and stop() rely on. stop() undoes all this in reverse and also cleans up after a
 * start that failed halfway.
 */
#include "AppDriver/DesktopSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/pidfd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

// The xkb header has struct fields named `explicit`, a keyword in C++, so the word is renamed
// while the header is read.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "AppDriver/DisplayLock.h"
#include "AppDriver/Subprocess.h"

namespace penwise::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

xcb_connection_t* conn(void* c) { return static_cast<xcb_connection_t*>(c); }

// Starts a program in a process group of its own (so that stopping it reaches its children too),
// ended with the test process at the latest (startProgram()). Only i3 starts others: its bar,
// which leaves the group for a session of its own and ends with the X server. Its output goes to
// `log` (or nowhere); `keepFd` stays open in it. -1 when it could not start, with `error` (an errno value).
pid_t launch(const std::vector<std::string>& argv, const fs::path& log, int& error, int keepFd = -1) {
    // Appending matters because one log can serve several programs: each Xvfb attempt adds to
    // xvfb.log, and each spawn() to commands.log.
    const int logged = log.empty() ? -1 : ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const pid_t pid =
        startProgram({.argv = argv, .output = logged, .errors = logged, .keep = keepFd, .ownGroup = true}, error);
    if (logged >= 0) ::close(logged);
    return pid;
}

void terminate(pid_t pid) {
    // Zero and negative numbers have special meanings to kill(): 0 would signal the test process's
    // own group.
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    ::kill(pid, SIGTERM);
    // Give it a moment to go on its own, then make sure it does.
    const auto limit = Clock::now() + std::chrono::seconds(3);
    // The pid is polled rather than waited for, so that a program ignoring SIGTERM costs three
    // seconds at most before SIGKILL. A negative result means there is no such child left to reap,
    // which is just as final as having reaped it.
    while (Clock::now() < limit) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        if (r == pid || r < 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Everything that can be read from `fd` now, without waiting.
void drain(int fd, std::string& into) {
    // `fd` must be non-blocking, as runCommand() makes its pipes; otherwise the last read would
    // wait for a writer that may never close its end.
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) into.append(buffer, std::size_t(n));
}

// Millimetres of `pixels` at 96 dots per inch, as xrandr wants a monitor's size.
int millimetres(int pixels) { return pixels * 254 / 960; }

}  // namespace

DesktopSession::Options DesktopSession::twoMonitors() {
    Options options;
    // The screen is as wide as both monitors together (1280 + 1024 = 2304) and as high as the
    // taller one. The second monitor is 768 high, so the 32 rows below it belong to no monitor.
    options.screens = {"2304x800x24"};
    options.monitors = {{0, 0, 1280, 800}, {1280, 0, 1024, 768}};
    return options;
}

std::unique_ptr<DesktopSession> DesktopSession::start(const Options& options, std::string& error) {
    std::unique_ptr<DesktopSession> session(new DesktopSession());
    if (!session->begin(options, error)) return nullptr;  // the destructor stops what started
    return session;
}

// The options count on the first call alone; later calls get the same session whatever they pass.
// A failed start is remembered too, so later calls return null with the same text instead of
// spending the start limit again. On success `error` is left empty.
DesktopSession* DesktopSession::shared(const Options& options, std::string& error) {
    // Kept for the life of the process: its programs end with the process.
    static DesktopSession* session = nullptr;
    static std::string failure;
    if (session == nullptr && failure.empty()) {
        // Releasing the pointer means the destructor never runs for this session, hence the exit
        // handler below for the folder and the display lock.
        session = start(options, failure).release();
        if (session == nullptr && failure.empty()) failure = "the desktop session did not start";
        // Its folder goes at the process's exit (its programs go by themselves, with their parent).
        if (session != nullptr)
            std::atexit([] {
                std::error_code ec;
                fs::remove_all(session->directory_, ec);
                session->displayLock_.reset();
            });
    }
    error = failure;
    return session;
}

bool DesktopSession::begin(const Options& options, std::string& error) {
    // Xvfb, the window manager and the tray share this one deadline, so time spent by a slow one
    // is gone for the next. The remainder is held at zero because poll() takes a negative timeout
    // as a wait without end.
    const auto deadline = Clock::now() + options.startLimit;
    const auto left = [&] {
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    };
    const std::string within =
        " within the start limit (" +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options.startLimit).count()) + " s)";

    char pattern[] = "/tmp/penwise-desktop-XXXXXX";
    if (!::mkdtemp(pattern)) {
        error = "cannot create the session folder";
        return false;
    }
    // Set once the folder exists: stop() deletes whatever a non-empty directory_ names.
    directory_ = pattern;
    fs::create_directories(directory_ / "cache");
    fs::create_directories(directory_ / "config");

    // Xvfb runs on a number locked for the whole machine and writes it to the pipe once it accepts
    // clients. It does not start when another server that took no lock has the number's socket in
    // this network namespace: another number is tried then.
    std::vector<std::string> xvfb;
    pid_t server = -1;
    int startError = 0;
    std::string number;
    // Another round happens only when Xvfb did start, ended without reporting a number, and time
    // is left. A program that could not start at all, or one that still runs in silence, leaves
    // the loop at once for the error below.
    for (int attempt = 0; attempt < 5 && number.empty(); ++attempt) {
        std::string lockError;
        // The right side runs first, so a retry takes its number while the one that just failed is
        // still locked.
        displayLock_ = DisplayLock::take(lockError);
        if (!displayLock_) {
            error = lockError;
            return false;
        }
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) {
            error = "cannot create a pipe";
            return false;
        }
        // Without -noreset the server would reset itself, losing root window properties, whenever
        // its last client disconnected.
        xvfb = {"Xvfb", displayLock_->display(), "-displayfd", std::to_string(pipeFds[1]), "-nolisten", "tcp",
                "-noreset"};
        for (std::size_t i = 0; i < options.screens.size(); ++i) {
            xvfb.insert(xvfb.end(), {"-screen", std::to_string(i), options.screens[i]});
        }
        if (options.xinerama) xvfb.push_back("+xinerama");
        // Xvfb inherits the write end, and ours is closed straight after. That way read() returns
        // 0 once Xvfb is gone, instead of the loop sitting out the rest of the time.
        server = launchPart(xvfb, directory_ / "xvfb.log", startError, pipeFds[1]);
        ::close(pipeFds[1]);
        // The number can arrive in pieces, and only the newline shows that it is complete: "12"
        // may still grow into "123\n".
        while (server > 0 && (number.empty() || number.back() != '\n')) {
            pollfd p{pipeFds[0], POLLIN, 0};
            if (left().count() <= 0 || ::poll(&p, 1, int(left().count())) <= 0) break;
            char buffer[32];
            const auto n = ::read(pipeFds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            number.append(buffer, std::size_t(n));
        }
        ::close(pipeFds[0]);
        if (!number.empty() && number.back() == '\n') break;
        // Ended before it was ready (its number taken after all): another one, unless time is up.
        if (server <= 0 || left().count() <= 0 || !ended(server)) break;
        number.clear();
    }
    if (number.empty() || number.back() != '\n') {
        error = notReady("Xvfb did not report its display" + within, server, startError, xvfb, directory_ / "xvfb.log",
                         "xvfb");
        return false;
    }
    // The newline goes, so "99\n" becomes display ":99".
    number.pop_back();
    display_ = ":" + number;
    // The old value is kept for stop() to put back. The flag tells a variable that was unset from
    // one that was set but empty, since the two are restored differently.
    if (const char* old = std::getenv("DISPLAY")) {
        hadDisplay_ = true;
        previousDisplay_ = old;
    }
    ::setenv("DISPLAY", display_.c_str(), 1);

    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    // Stored before the check, because xcb_connect() returns an object even when it fails, and
    // stop() has to release it.
    connection_ = c;
    if (xcb_connection_has_error(c)) {
        error = notReady("cannot connect to " + display_, server, 0, xvfb, directory_ / "xvfb.log", "xvfb");
        return false;
    }
    // This is the root of the first screen, which matches the "_S0" selections that the tray and
    // the compositor are waited for by.
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // Property changes wake waitFor() and carry the time that serverTime() reads. Structure events
    // are selected because a new owner of a manager selection announces itself to clients that
    // asked for them on the root.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    // A command of the start that fails says which it was, how it ended and what it wrote; the
    // server's side of it (a keymap it could not compile, say) is in the server's own log. Each
    // has the bound of any command run on the session.
    const auto step = [&](const std::vector<std::string>& argv, const std::string& what, const std::string& package) {
        const Outcome outcome = runCommand(argv);
        if (outcome.failure.empty()) return true;
        error = what + ": " + outcome.failure;
        if (outcome.startError != 0) error += " (is the " + package + " package installed?)";
        error += "\nThe X server: " + describe(server, 0, xvfb, directory_ / "xvfb.log", "xvfb");
        return false;
    };

    // The first monitor takes Xvfb's one output, the others none.
    for (std::size_t i = 0; i < options.monitors.size(); ++i) {
        const Monitor& m = options.monitors[i];
        // The form is width/mm x height/mm + x + y. For the second monitor of twoMonitors(), 1024
        // * 254 / 960 gives 270 and 768 * 254 / 960 gives 203, both rounded down, so the text is
        // "1024/270x768/203+1280+0".
        const std::string geometry = std::to_string(m.width) + "/" + std::to_string(millimetres(m.width)) + "x" +
                                     std::to_string(m.height) + "/" + std::to_string(millimetres(m.height)) + "+" +
                                     std::to_string(m.x) + "+" + std::to_string(m.y);
        if (!step({"xrandr", "--setmonitor", "monitor" + std::to_string(i), geometry, i == 0 ? "screen" : "none"},
                  "xrandr did not split the screen into monitors", "x11-xserver-utils"))
            return false;
    }

    // An empty layout leaves the keyboard map that the server started with.
    if (!options.keyboardLayout.empty() && !step({"setxkbmap", "-layout", options.keyboardLayout, "-option", ""},
                                                 "setxkbmap did not set the keyboard map", "x11-xkb-utils"))
        return false;

    if (options.windowManager != WindowManager::none &&
        !startWindowManager(options.windowManager, left(), within, error))
        return false;

    // i3's bar is the tray there; elsewhere trayer.
    if (options.tray && options.windowManager == WindowManager::i3) {
        // i3 starts the bar itself, so there is no pid for the bar here; the state and the log of
        // i3 stand in for it in the error.
        if (!waitFor([&] { return !ended(windowManager_) && selectionOwned("_NET_SYSTEM_TRAY_S0"); }, left())) {
            error = notReady("i3bar did not provide a tray" + within, windowManager_, 0, {"i3"},
                             directory_ / "windowmanager.log", "i3-wm");
            return false;
        }
    } else if (options.tray) {
        const std::vector<std::string> trayer{"trayer",      "--edge",   "bottom",   "--align", "right",
                                              "--widthtype", "request",  "--height", "32",      "--SetDockType",
                                              "true",        "--expand", "true"};
        const pid_t tray = launchPart(trayer, directory_ / "trayer.log", startError);
        if (tray <= 0 || !waitFor([&] { return !ended(tray) && selectionOwned("_NET_SYSTEM_TRAY_S0"); }, left())) {
            error = notReady("trayer did not provide a tray" + within, tray, startError, trayer,
                             directory_ / "trayer.log", "trayer");
            return false;
        }
    }

    // This wait is bounded by kWaitLimit inside setCompositor(), not by what is left of the start
    // limit.
    if (options.compositor && !setCompositor(true)) {
        error = notReady("xcompmgr did not take the compositing selection" + within, compositor_, compositorStartError_,
                         {"xcompmgr"}, directory_ / "xcompmgr.log", "xcompmgr");
        return false;
    }
    return true;
}

bool DesktopSession::startWindowManager(WindowManager which, std::chrono::milliseconds limit, const std::string& within,
                                        std::string& error) {
    // env replaces itself with the program it is given, so the pid that gets recorded is the
    // window manager's own. The two folders keep the user's own configuration and cache out of the
    // session.
    const std::vector<std::string> env{"env", "XDG_CACHE_HOME=" + (directory_ / "cache").string(),
                                       "XDG_CONFIG_HOME=" + (directory_ / "config").string()};
    std::vector<std::string> argv = env;
    std::string name, package, readyProperty;
    switch (which) {
    case WindowManager::none:
        return true;
    case WindowManager::openbox:
        // openbox sets _NET_SUPPORTING_WM_CHECK before its start-up pass, and a window mapped
        // during that pass is never managed: it stays unmapped for good. _NET_CLIENT_LIST (empty
        // here) comes once that pass is done.
        argv.insert(argv.end(), {"openbox", "--sm-disable"});
        name = package = "openbox";
        readyProperty = "_NET_CLIENT_LIST";
        break;
    case WindowManager::i3: {
        // Debian's configuration without what it starts beside i3: its first-start wizard (which
        // holds the keyboard until answered), the status line and the desktop's applets.
        const fs::path config = directory_ / "i3.config";
        // An empty text is treated as a missing configuration further down, and i3 is then not
        // started.
        const std::string text = readFile("/etc/i3/config");
        std::string kept;
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            const std::size_t first = line.find_first_not_of(" \t");
            // A line with a single word has no blank after it; the count is then huge and substr()
            // cuts it at the line's end. Blank lines give an empty word and are kept.
            const std::string word =
                first == std::string::npos ? "" : line.substr(first, line.find_first_of(" \t", first) - first);
            // Only the first word decides: "exec --no-startup-id something" is dropped, while
            // "bindsym $mod+Return exec something" stays, because it starts nothing until the key
            // is pressed.
            if (word != "exec" && word != "exec_always" && word != "status_command") kept += line + "\n";
            at = end + 1;
        }
        std::ofstream out(config);
        out << kept;
        // Flushing here brings out a failed write before i3 is started on the file.
        if (text.empty() || !out.flush()) {
            error = "cannot write the i3 configuration from /etc/i3/config (is the i3-wm package installed?)";
            return false;
        }
        argv.insert(argv.end(), {"i3", "-c", config.string()});
        name = "i3";
        package = "i3-wm";
        readyProperty = "I3_SOCKET_PATH";
        break;
    }
    case WindowManager::metacity:
        argv.insert(argv.end(), {"metacity", "--replace"});
        name = package = "metacity";
        readyProperty = "_NET_CLIENT_LIST";
        break;
    }
    int startError = 0;
    const fs::path log = directory_ / "windowmanager.log";
    const pid_t wm = launchPart(argv, log, startError);
    // A failed start is stored as 0, which means that there is no window manager.
    windowManager_ = std::max(wm, 0);
    if (wm <= 0 || !waitFor(
                       [&] {
                           // The second test asks whether the property exists, not whether it
                           // holds anything: _NET_CLIENT_LIST is empty as long as there are no
                           // windows. The ended() test keeps properties left by a dead window
                           // manager from counting.
                           return !ended(wm) && !rootProperty("_NET_SUPPORTING_WM_CHECK").empty() &&
                                  hasRootProperty(readyProperty);
                       },
                       limit)) {
        error = notReady(name + " did not take over the screen and set " + readyProperty + within, wm, startError, argv,
                         log, package);
        return false;
    }
    return true;
}

pid_t DesktopSession::launchPart(const std::vector<std::string>& argv, const fs::path& log, int& startError,
                                 int keepFd) {
    const pid_t pid = launch(argv, log, startError, keepFd);
    // Pids are kept in the order of starting, which stop() walks backwards. A program that did not
    // start is not recorded.
    if (pid > 0) processes_.push_back(pid);
    return pid;
}

bool DesktopSession::ended(pid_t pid) {
    // waitpid() hands out a status once, so the first answer is stored and later calls are served
    // from it. It is kept raw, for instance 256 for exit code 1; -1 stands for a program whose
    // status could not be had, and real statuses are not negative.
    if (endings_.contains(pid)) return true;
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == 0) return false;
    endings_[pid] = r == pid ? status : -1;
    return true;
}

std::string DesktopSession::notReady(const std::string& what, pid_t pid, int startError,
                                     const std::vector<std::string>& argv, const fs::path& log,
                                     const std::string& package) {
    return what + ": " + describe(pid, startError, argv, log, package);
}

std::string DesktopSession::describe(pid_t pid, int startError, const std::vector<std::string>& argv,
                                     const fs::path& log, const std::string& package) {
    std::string state;
    // startError is read only in this branch, so callers that know the program started pass 0.
    // Below, the call to ended() must come before endings_ is read, since it is what fills the
    // entry.
    if (pid <= 0)
        state =
            "could not start (" + std::string(::strerror(startError)) + "; is the " + package + " package installed?)";
    else if (!ended(pid))
        state = "still runs";
    else if (endings_[pid] == -1)
        state = "ended";
    else
        state = endingOf(endings_[pid]);
    return stepFailure(argv, state, readFile(log));
}

bool DesktopSession::setCompositor(bool on) {
    const std::chrono::milliseconds limit = kWaitLimit;
    if (!on) {
        if (compositor_ > 0) {
            if (!ended(compositor_)) terminate(compositor_);
            // terminate() has reaped this pid without an entry in endings_, so it must leave the
            // list; otherwise stop() would signal a number that may have been given to another
            // process.
            std::erase(processes_, compositor_);
            compositor_ = 0;
        }
        // The X server gives up the selection when it sees the owner's connection close, which can
        // be a little after the process has ended.
        return waitFor([&] { return !selectionOwned("_NET_WM_CM_S0"); }, limit);
    }
    // Turning it on twice starts no second compositor; the call then just confirms that the first
    // one holds the selection.
    if (compositor_ == 0)
        compositor_ = std::max(launchPart({"xcompmgr"}, directory_ / "xcompmgr.log", compositorStartError_), 0);
    if (compositor_ == 0) return false;
    const pid_t pid = compositor_;
    return waitFor([&] { return !ended(pid) && selectionOwned("_NET_WM_CM_S0"); }, limit);
}

bool DesktopSession::waitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit) const {
    // The condition is tried before the clock is looked at, so even a limit of zero gets one try.
    // The limit is not checked while `ready` runs, so a slow condition can overrun it.
    const auto deadline = Clock::now() + limit;
    xcb_connection_t* c = conn(connection_);
    while (!ready()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The sleep below is capped at 50 ms because some conditions, such as a program ending,
        // send no X event. Replies read inside `ready` can also pull events into xcb's queue,
        // where poll() does not see them. Events are thrown away after each sleep, so nobody can
        // expect to find them later.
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
    // The limit is shown in whole seconds, rounded down: 1500 ms reads as 1s.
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
            // A fresh string for each look, because run() appends to what it is given.
            std::string out;
            run({"xdotool", "search", "--onlyvisible", "--class", windowClass}, &out);
            // The number ends at the first newline, so of several matches the first one listed is
            // taken: "4194307\n6291459\n" gives 4194307. No output gives 0, which keeps the wait
            // going and is also the result when time runs out.
            window = static_cast<std::uint32_t>(std::strtoul(out.c_str(), nullptr, 10));
            return window != 0;
        },
        "a visible window of class " + windowClass, limit);
    return window;
}

bool DesktopSession::hasRootProperty(const std::string& name) const {
    xcb_connection_t* c = conn(connection_);
    // A length of zero asks for the type without any data. An absent property has type None, so
    // one that exists but is empty still counts as present.
    auto* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, root_, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr);
    const bool present = reply != nullptr && reply->type != XCB_NONE;
    std::free(reply);
    return present;
}

bool DesktopSession::selectionOwned(const std::string& selection) const {
    xcb_connection_t* c = conn(connection_);
    auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom(selection)), nullptr);
    // A request that fails counts as no owner, so a wait for a program to appear goes on rather
    // than succeeding by mistake.
    const bool owned = reply != nullptr && reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return owned;
}

std::uint32_t DesktopSession::atom(const std::string& name) const {
    xcb_connection_t* c = conn(connection_);
    // The atom is created when the server does not know the name yet, so asking for a property
    // before any program has set it works. 0 means the request failed.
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
    // Values of another width, an absent property and a failed request all give an empty list. At
    // most 1024 values are asked for; the length in the reply is in bytes, so 12 bytes are 3
    // values.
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
    // Appending nothing leaves the property as it is but still produces the event. It reaches this
    // connection because begin() selected property changes on the root.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, root_, probe, XCB_ATOM_INTEGER, 32, 0, nullptr);
    xcb_flush(c);
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        std::uint32_t time = 0;
        // The mask takes off the bit that marks events sent by other clients. Events that are not
        // the probe's are dropped here; a broken connection ends the loop and gives 0.
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if (notify->atom == probe) time = notify->time;
        }
        std::free(event);
        if (time != 0) return time;
    }
    return 0;
}

DesktopSession::Outcome DesktopSession::runCommand(const std::vector<std::string>& argv,
                                                   std::chrono::milliseconds limit) const {
    Outcome outcome;
    const auto deadline = Clock::now() + limit;
    const auto left = [&] {
        return static_cast<int>(
            std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    };
    // The -1 marks an end that was never opened, so the clean-up below can close whatever there is
    // when only one pipe could be made.
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int startError = 0;
    pid_t pid = -1;
    // Close-on-exec keeps these ends out of other programs started meanwhile, which would
    // otherwise hold the pipes open after this command has ended.
    if (::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0)
        pid = startProgram({.argv = argv, .output = out[1], .errors = err[1], .ownGroup = true}, startError);
    else
        startError = errno;
    // Our copies of the write ends must go, or the reads below would never see the end of the
    // output.
    for (int fd : {out[1], err[1]})
        if (fd >= 0) ::close(fd);
    if (pid < 0) {
        for (int fd : {out[0], err[0]})
            if (fd >= 0) ::close(fd);
        outcome.startError = startError;
        outcome.failure = stepFailure(argv, "could not start (" + std::string(::strerror(startError)) + ")", {});
        return outcome;
    }

    // Both outputs are read until the program has ended: by then everything it wrote is in the
    // pipes, though a program it left behind may hold them open for good.
    const int exitFd = ::pidfd_open(pid, 0);  // readable once it has ended
    // The first two entries line up with `into`; the third signals the program's end. poll()
    // ignores negative descriptors, so a missing process descriptor does no harm here.
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {exitFd, POLLIN, 0}};
    std::string* into[2] = {&outcome.output, &outcome.errors};
    // drain() reads these pipes after the program has ended, when a child it left behind may still
    // hold them open; a blocking read would then hang.
    for (int fd : {out[0], err[0]}) ::fcntl(fd, F_SETFL, O_NONBLOCK);
    bool over = false;
    while (!over) {
        const int ready = ::poll(fds, 3, left());
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;  // the bound
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EAGAIN) {
                ::close(fds[i].fd);
                fds[i].fd = -1;  // poll() passes over it from now on
            }
        }
        // Without a process descriptor (an old kernel) the end of both outputs stands for its end.
        over = fds[2].revents != 0 || (exitFd < 0 && fds[0].fd < 0 && fds[1].fd < 0);
    }
    // The program can write and end between two reads, so what is still in the pipes is collected
    // here. Outputs that reached their end were closed in the loop and are passed over.
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0) continue;
        drain(fds[i].fd, *into[i]);
        ::close(fds[i].fd);
    }
    if (exitFd >= 0) ::close(exitFd);

    int status = 0;
    // The status is asked for at least once even when time is up, so a program that finished right
    // at the limit is still reported by its own exit code. One that closed its outputs but runs on
    // is polled here until the deadline.
    while (true) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            // A program ended by a signal has no exit code; it gets -1, and the signal is
            // described in the failure text.
            outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                outcome.failure = stepFailure(argv, endingOf(status), outcome.errors);
            return outcome;
        }
        // The child was already reaped elsewhere, so its exit code cannot be known and this counts
        // as a failure.
        if (r < 0) {
            outcome.failure = stepFailure(argv, "ended, and its end was lost", outcome.errors);
            return outcome;
        }
        if (left() == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string bound = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s";
    std::fprintf(stderr, "waited %s on %s for `%s` to end; stopped it\n", bound.c_str(), display_.c_str(),
                 commandLine(argv).c_str());
    // The command has a process group of its own, so this reaches the children that stayed in it
    // too, and it reaps the command.
    terminate(pid);
    outcome.failure = stepFailure(argv, "did not end within " + bound + " and was stopped", outcome.errors);
    return outcome;
}

int DesktopSession::run(const std::vector<std::string>& argv, std::string* output,
                        std::chrono::milliseconds limit) const {
    Outcome outcome = runCommand(argv, limit);
    // Output is added to what the string already holds. Error output is not passed on; callers who
    // need it use runCommand().
    if (output != nullptr) *output += outcome.output;
    return outcome.status;
}

pid_t DesktopSession::spawn(const std::vector<std::string>& argv) {
    int startError = 0;
    // Nothing waits for the program here. It is recorded like the session's own parts, so stop()
    // ends it if it still runs; a failed start gives 0 rather than a negative number.
    const pid_t pid = launchPart(argv, directory_ / "commands.log", startError);
    return std::max(pid, 0);
}

bool DesktopSession::lockKeyboardGroup(unsigned group) const {
    // A connection of its own is used because a client must announce its use of XKB before other
    // XKB requests; closing it leaves the locked group in place.
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    bool done = false;
    if (!xcb_connection_has_error(c)) {
        auto* use = xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr);
        if (use && use->supported) {
            xcb_xkb_latch_lock_state(c, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, std::uint8_t(group), 0, 0, 0);
            auto* state = xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD), nullptr);
            // Reading the state back also waits until the server has handled the lock, which has
            // no reply of its own. Groups count from 0, so the second layout is 1. A number that
            // the map or the one-byte field cannot hold comes back changed (256 is sent as 0) and
            // gives false.
            done = state && state->group == group;
            std::free(state);
        }
        std::free(use);
    }
    xcb_disconnect(c);
    return done;
}

// Works on whatever part of the start was reached, as each step checks that there is something to
// undo. Going backwards ends the programs that use the display before Xvfb, which was started
// first.
void DesktopSession::stop() {
    if (connection_ != nullptr) {
        xcb_disconnect(conn(connection_));
        connection_ = nullptr;
    }
    // One that has ended was reaped, and its number may be another's by now.
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it)
        if (!endings_.contains(*it)) terminate(*it);
    processes_.clear();
    // The number is given up only after Xvfb has ended, so that another session cannot take it
    // while the server still uses it.
    displayLock_.reset();
    if (!display_.empty()) {
        if (hadDisplay_)
            ::setenv("DISPLAY", previousDisplay_.c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }
    // The folder goes after the programs have been ended, since their logs and configuration are
    // in it. Errors are ignored, as this also runs from the destructor.
    if (!directory_.empty()) {
        std::error_code ec;
        fs::remove_all(directory_, ec);
    }
}

DesktopSession::~DesktopSession() { stop(); }

}  // namespace penwise::testing
