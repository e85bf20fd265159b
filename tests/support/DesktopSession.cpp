/*
 * Starts a private X server and its helper programs as child processes, waits until they are
 * usable, and undoes all of it in stop(). The order in start() matters: the server comes first,
 * then DISPLAY, which later children inherit from this process's environment, then the keyboard
 * map, window manager and tray. Each long-lived child goes into processes_ right after it is
 * spawned, so an early return, which destroys the session, also stops what already runs. DISPLAY
 * is changed for the whole test process until then.
 */
#include "DesktopSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

// The XCB header names a struct field `explicit`, a C++ keyword, so the word is renamed for this
// include alone.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>
#include <cstring>
#include <thread>

namespace penwise::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Returns the child's pid, or -1 when the fork fails. A program that cannot be executed shows up
// later, as exit status 127. Without a log its output goes to /dev/null.
pid_t spawn(const std::vector<std::string>& argv, int keepFd = -1, const fs::path& log = {}) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // The child: its own process group, so stopping the session reaches its children too.
    ::setpgid(0, 0);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    // Append mode lets successive run() calls share commands.log without erasing earlier output.
    const int out = log.empty() ? null : ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    // Inherited descriptors would otherwise stay open for as long as the child lives; Xvfb keeps
    // just the pipe end it writes its display number to.
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keepFd) ::close(fd);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

// Signals both the group and the pid, because the group does not exist until the child has run
// setpgid(). The guard matters: kill() takes 0 as the caller's own group and -1 as every process
// it may signal.
void terminate(pid_t pid) {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    ::kill(pid, SIGTERM);
    // Give it a moment to go on its own, then make sure it does.
    const auto limit = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < limit) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        // A negative result means there is no such child left to wait for, for example because
        // exited() has already reaped it.
        if (r == pid || r < 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Does not block. It reaps a child that has ended, so it returns true once for that child and
// false afterwards.
bool exited(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

// Creates the atom if it does not exist yet, so this works before openbox or trayer has used the
// name. Without a reply it gives XCB_ATOM_NONE.
xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return atom;
}

// Waits on the server's events until `ready` holds (checked after each batch of events and
// every 50 ms) or the deadline passes.
template <typename F>
bool waitFor(xcb_connection_t* c, Clock::time_point deadline, F ready) {
    while (true) {
        // Tested before any waiting, since the condition may already hold and no further event
        // would then come. The poll timeout also covers changes that send this connection no
        // event, such as a new selection owner.
        if (ready()) return true;
        if (Clock::now() >= deadline || xcb_connection_has_error(c)) return false;
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&p, 1, 50);
        while (auto* e = xcb_poll_for_event(c)) std::free(e);
    }
}

}  // namespace

bool DesktopSession::mustSucceed() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

std::unique_ptr<DesktopSession> DesktopSession::start(const Options& options, std::string& error) {
    // Uses `new` because the constructor is private and out of make_unique's reach.
    std::unique_ptr<DesktopSession> session(new DesktopSession());
    // One deadline covers the waits for the server, window manager and tray together: if Xvfb
    // takes 5 of 20 seconds, 15 remain for the others.
    const auto deadline = Clock::now() + options.startLimit;

    char pattern[] = "/tmp/penwise-desktop-XXXXXX";
    if (!::mkdtemp(pattern)) {
        error = "cannot create the session folder";
        return nullptr;
    }
    session->directory_ = pattern;
    fs::create_directories(session->directory_ / "cache");
    fs::create_directories(session->directory_ / "config");

    // Xvfb picks a free display and writes its number to the pipe once it accepts clients.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        error = "cannot create a pipe";
        return nullptr;
    }
    // -noreset keeps the server's state, such as the keyboard map, when its last client
    // disconnects, as may happen when start() closes its own connection.
    std::vector<std::string> xvfb{"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-nolisten", "tcp", "-noreset"};
    for (std::size_t i = 0; i < options.screens.size(); ++i) {
        xvfb.insert(xvfb.end(), {"-screen", std::to_string(i), options.screens[i]});
    }
    if (options.xinerama) xvfb.push_back("+xinerama");
    // The parent closes its write end right after this, so that the read below sees end of file if
    // Xvfb exits early.
    const pid_t server = spawn(xvfb, pipeFds[1], session->directory_ / "xvfb.log");
    ::close(pipeFds[1]);
    if (server < 0) {
        ::close(pipeFds[0]);
        error = "cannot start Xvfb";
        return nullptr;
    }
    session->processes_.push_back(server);

    std::string number;
    // The number may arrive in pieces, and only the newline shows it is complete: "9" followed by
    // "9\n" becomes display ":99".
    while (number.empty() || number.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{pipeFds[0], POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) break;
        char buffer[32];
        const auto n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, std::size_t(n));
    }
    ::close(pipeFds[0]);
    if (number.empty() || number.back() != '\n') {
        error = "Xvfb did not start (is the xvfb package installed?)";
        return nullptr;
    }
    number.pop_back();
    session->display_ = ":" + number;
    // The flag tells an unset DISPLAY from an empty one, so stop() can restore either.
    if (const char* old = std::getenv("DISPLAY")) {
        session->hadDisplay_ = true;
        session->previousDisplay_ = old;
    }
    ::setenv("DISPLAY", session->display_.c_str(), 1);

    xcb_connection_t* c = xcb_connect(session->display_.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        // xcb_connect() returns an object even on failure, and that object has to be released too.
        xcb_disconnect(c);
        error = "cannot connect to " + session->display_;
        return nullptr;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Lets waitFor() wake as soon as openbox sets its property on the root window.
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    // The empty -option clears options set earlier, leaving just the requested layouts.
    if (!options.keyboardLayout.empty() &&
        session->run({"setxkbmap", "-layout", options.keyboardLayout, "-option", ""}) != 0) {
        xcb_disconnect(c);
        error = "setxkbmap failed (is x11-xkb-utils installed?)";
        return nullptr;
    }

    if (options.windowManager) {
        // The private cache and config folders keep the user's own openbox settings out. env
        // replaces itself with openbox, so this pid is the window manager's.
        const pid_t wm =
            spawn({"env", "XDG_CACHE_HOME=" + (session->directory_ / "cache").string(),
                   "XDG_CONFIG_HOME=" + (session->directory_ / "config").string(), "openbox", "--sm-disable"},
                  -1, session->directory_ / "openbox.log");
        session->processes_.push_back(wm);
        const xcb_atom_t check = internAtom(c, "_NET_SUPPORTING_WM_CHECK");
        const bool ready = waitFor(c, deadline, [&] {
            if (exited(wm)) return false;
            auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
            // A window id takes 4 bytes; a property that is not set has length 0.
            const bool set = r && xcb_get_property_value_length(r) >= 4;
            std::free(r);
            return set;
        });
        if (!ready) {
            xcb_disconnect(c);
            error = "openbox did not take over the screen (is the openbox package installed?)";
            return nullptr;
        }
    }

    if (options.tray) {
        const pid_t tray = spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                                  "24", "--SetDockType", "true", "--transparent", "false"},
                                 -1, session->directory_ / "trayer.log");
        session->processes_.push_back(tray);
        const xcb_atom_t selection = internAtom(c, "_NET_SYSTEM_TRAY_S0");
        const bool ready = waitFor(c, deadline, [&] {
            if (exited(tray)) return false;
            auto* r = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
            const bool owned = r && r->owner != XCB_WINDOW_NONE;
            std::free(r);
            return owned;
        });
        if (!ready) {
            xcb_disconnect(c);
            error = "trayer did not provide a tray (is the trayer package installed?)";
            return nullptr;
        }
    }
    xcb_disconnect(c);
    return session;
}

// Waits without a time limit. Gives -1 when the fork or wait fails or a signal ended the program,
// and 127 when it could not be executed.
int DesktopSession::run(const std::vector<std::string>& argv) const {
    const pid_t pid = spawn(argv, -1, directory_ / "commands.log");
    if (pid < 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool DesktopSession::lockKeyboardGroup(unsigned group) const {
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    bool done = false;
    if (!xcb_connection_has_error(c)) {
        auto* use = xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr);
        if (use && use->supported) {
            xcb_xkb_latch_lock_state(c, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, std::uint8_t(group), 0, 0, 0);
            // The server handles one connection's requests in order, so this reply also proves the
            // lock was processed. Comparing groups catches a request for a group the keymap lacks.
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
    // Reverse order lets the tray and window manager leave while their display still exists.
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) terminate(*it);
    processes_.clear();
    // An empty display_ means start() never changed DISPLAY.
    if (!display_.empty()) {
        if (hadDisplay_)
            ::setenv("DISPLAY", previousDisplay_.c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }
    // Removed last, since the processes keep their logs here. The error code keeps a failed
    // removal from throwing out of the destructor.
    if (!directory_.empty()) {
        std::error_code ec;
        fs::remove_all(directory_, ec);
    }
}

DesktopSession::~DesktopSession() { stop(); }

}  // namespace penwise::testing
