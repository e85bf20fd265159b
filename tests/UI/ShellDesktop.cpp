/*
 * Gives a test process a private X desktop: an Xvfb server, the openbox window manager and, on
 * request, a second monitor and a tray. They start strictly in that order, since each needs the
 * display or the manager before it, and DISPLAY is set in the process's own environment so that
 * later programs inherit it. One xcb connection then serves the queries for atoms, properties and
 * server time. waitFor() and serverTime() both take events off that connection and discard them,
 * so no later call can count on finding an earlier event.
 */
#include "ShellDesktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <xcb/xcb.h>

extern char** environ;

namespace penwise::testing {

namespace {

xcb_connection_t* conn(void* c) { return static_cast<xcb_connection_t*>(c); }

// fork and exec with the parent's death stopping the child; `out` (when not -1) becomes its
// standard output. 0 on failure.
pid_t launch(const std::vector<std::string>& argv, int out, int keep = -1) {
    // Built before the fork so that the child need not allocate memory. The pointers borrow the
    // strings in argv, and execvp needs the closing null.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) return 0;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died between fork and prctl, the death signal would never come. The child
        // then has a new parent, so comparing with the pid taken before the fork catches this.
        if (getppid() != parent) _exit(127);
        // This must come before the loop that closes descriptors, which also closes the original
        // `out`.
        if (out >= 0) dup2(out, STDOUT_FILENO);
        const int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, STDIN_FILENO);
            if (out < 0) dup2(devnull, STDOUT_FILENO);
            if (std::getenv("PENWISE_DESKTOP_VERBOSE") == nullptr) dup2(devnull, STDERR_FILENO);
        }
        // An inherited pipe end would keep that pipe open and hide its end of file from the
        // reader. `keep` spares the one descriptor that Xvfb writes its display number to.
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != keep) close(fd);
        }
        execvp(args[0], args.data());
        // Reached only when exec failed. The parent already has a valid pid by then, so a missing
        // program shows up as exit code 127 and not as a 0 from launch().
        _exit(127);
    }
    return pid;
}

}  // namespace

ShellDesktop* ShellDesktop::shared(const Options& options, std::string& error) {
    // Lives until the process ends; its programs stop with the process.
    static ShellDesktop* session = nullptr;
    // Remembers a failed start: later calls return null with the same message and do not try
    // again. Options count only in the call that starts the session.
    static std::string failure;
    if (session == nullptr && failure.empty()) {
        auto* candidate = new ShellDesktop;
        if (candidate->start(options, failure)) {
            session = candidate;
        } else {
            delete candidate;
            // An empty message would let the next call start all over, so a failure always leaves
            // some text.
            if (failure.empty()) failure = "the desktop session did not start";
        }
    }
    error = failure;
    return session;
}

bool ShellDesktop::start(const Options& options, std::string& error) {
    char pattern[] = "/tmp/penwise-desktop-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        error = "no temporary folder";
        return false;
    }
    directory_ = pattern;

    int fds[2];
    if (pipe(fds) != 0) {
        error = "no pipe";
        return false;
    }
    // Two screens are two RandR monitors on one X screen, which is what Qt reads (it sees the
    // Xinerama heads of Xvfb's "+xinerama" as a single screen).
    const std::string size = options.twoScreens ? "2304x800x24" : "1280x800x24";
    // With -displayfd the server picks a free display number itself and writes it to the pipe once
    // it is ready.
    const std::vector<std::string> xvfb = {
        "Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", size, "-nolisten", "tcp", "-noreset"};
    const pid_t server = launch(xvfb, -1, fds[1]);
    // With the parent's write end closed, a server that dies gives end of file at once instead of
    // a wait for the time limit.
    close(fds[1]);
    if (server == 0) {
        close(fds[0]);
        error = "Xvfb did not start";
        return false;
    }
    std::string number;
    // Reads one byte at a time up to the newline, with at most 20 s for each wait. The answer "99"
    // becomes the display ":99"; a timeout or end of file before any digit leaves the number
    // empty.
    pollfd wait{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&wait, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
        error = "Xvfb gave no display number";
        return false;
    }
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);

    // Each geometry gives pixels/millimetres for both sides, then the offset. The right monitor
    // begins at x = 1280, where the left one ends, and 1280 + 1024 makes the 2304 of the screen.
    if (options.twoScreens && (run({"xrandr", "--setmonitor", "left", "1280/338x800/211+0+0", "screen"}) != 0 ||
                               run({"xrandr", "--setmonitor", "right", "1024/270x768/203+1280+0", "none"}) != 0)) {
        error = "xrandr did not split the screen";
        return false;
    }
    xcb_connection_t* c0 = xcb_connect(display_.c_str(), nullptr);
    // xcb_connect returns an object even on failure, and it has to be released with xcb_disconnect
    // in that case too.
    if (xcb_connection_has_error(c0)) {
        xcb_disconnect(c0);
        error = "cannot connect to " + display_;
        return false;
    }
    connection_ = c0;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c0)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // Selected before openbox and trayer start, so that their changes to the root can wake
    // waitFor(). serverTime() depends on the property events as well.
    xcb_change_window_attributes(c0, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c0);

    // launch() only proves that the fork worked. The window manager is ready once it has set this
    // property on the root.
    if (launch({"openbox", "--sm-disable"}, -1) == 0 ||
        !waitFor([this] { return !rootProperty("_NET_SUPPORTING_WM_CHECK").empty(); }, std::chrono::seconds(20))) {
        error = "openbox did not take the screen";
        return false;
    }
    if (options.tray) {
        // A tray makes itself known by owning this selection, whose last digit is the screen
        // number.
        const xcb_atom_t selection = atom("_NET_SYSTEM_TRAY_S0");
        auto owned = [this, selection] {
            auto* reply = xcb_get_selection_owner_reply(conn(connection_),
                                                        xcb_get_selection_owner(conn(connection_), selection), nullptr);
            const bool has = reply != nullptr && reply->owner != XCB_WINDOW_NONE;
            std::free(reply);
            return has;
        };
        if (launch({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "32",
                    "--SetDockType", "true", "--expand", "true"},
                   -1) == 0 ||
            !waitFor(owned, std::chrono::seconds(20))) {
            error = "trayer did not take the tray";
            return false;
        }
    }
    return true;
}

bool ShellDesktop::waitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    xcb_connection_t* c = conn(connection_);
    while (!ready()) {
        // The condition is tested before the clock, so one that already holds succeeds even with a
        // limit of zero.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // Property changes and selection announcements on the root wake us.
        pollfd wait{xcb_get_file_descriptor(c), POLLIN, 0};
        // The cap of 250 ms retests conditions that no event announces, and also covers events
        // that xcb has already read into its own queue, which poll() cannot see.
        poll(&wait, 1, static_cast<int>(std::min<long>(left.count(), 250)));
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) std::free(event);
        if (xcb_connection_has_error(c)) return false;
    }
    return true;
}

// Creates the atom if it does not exist yet; 0 means the request failed.
std::uint32_t ShellDesktop::atom(const std::string& name) const {
    xcb_connection_t* c = conn(connection_);
    auto* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    const std::uint32_t value = reply != nullptr ? reply->atom : 0;
    std::free(reply);
    return value;
}

std::vector<std::uint32_t> ShellDesktop::windowProperty(std::uint32_t window, const std::string& name) const {
    xcb_connection_t* c = conn(connection_);
    std::vector<std::uint32_t> values;
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
    // A property that is missing or not made of 32-bit items gives an empty list. The length is in
    // bytes, so 12 bytes make 3 values.
    if (reply != nullptr && reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

std::vector<std::uint32_t> ShellDesktop::rootProperty(const std::string& name) const {
    return windowProperty(root_, name);
}

std::uint32_t ShellDesktop::serverTime() const {
    // A property change on the root comes back with the server's time.
    xcb_connection_t* c = conn(connection_);
    const xcb_atom_t probe = atom("_PENWISE_TIME_PROBE");
    // Appending zero items leaves the value as it is but still raises the notification.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, root_, probe, XCB_ATOM_INTEGER, 32, 0, nullptr);
    xcb_flush(c);
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        std::uint32_t time = 0;
        // The mask removes the bit that marks events sent by another client.
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if (notify->atom == probe) time = notify->time;
        }
        std::free(event);
        if (time != 0) return time;
    }
    return 0;
}

int ShellDesktop::run(const std::vector<std::string>& argv, std::string* output) const {
    int fds[2] = {-1, -1};
    if (output != nullptr && pipe(fds) != 0) return -1;
    const pid_t pid = launch(argv, fds[1]);
    // While the parent holds the write end, the read loop below would never see end of file.
    if (fds[1] >= 0) close(fds[1]);
    if (output != nullptr) {
        // The output is drained before waitpid, since a child that fills the pipe would block and
        // never exit.
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0) output->append(buffer, static_cast<std::size_t>(n));
        close(fds[0]);
    }
    if (pid == 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A program ended by a signal has no exit code and is reported as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns without waiting; the caller gets the pid, or 0 when the fork failed.
pid_t ShellDesktop::spawn(const std::vector<std::string>& argv) const { return launch(argv, -1); }

}  // namespace penwise::testing
