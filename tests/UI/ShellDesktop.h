#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace penwise::testing {

// A private X desktop for the live panel and tray tests: Xvfb on a free display, openbox, and
// optionally a tray host (trayer). It is started once per test process and lives until the
// process ends (its programs are told to stop when the process goes), since the process's
// QApplication stays connected to it. DISPLAY points at it.
class ShellDesktop {
public:
    struct Options {
        bool twoScreens = false;  // 1280x800 and 1024x768 side by side
        bool tray = false;
    };

    // The session of this process, started on first use; null with `error` set when it could not
    // start. Later calls return the same session whatever their options.
    static ShellDesktop* shared(const Options& options, std::string& error);

    const std::string& display() const { return display_; }

    // Runs a program on the session's display and waits for it: its exit status and, when asked,
    // what it wrote to standard output.
    int run(const std::vector<std::string>& argv, std::string* output = nullptr) const;
    // Starts a program on the session's display and leaves it running; 0 when it failed.
    pid_t spawn(const std::vector<std::string>& argv) const;

    // Root-window property of 32-bit values (window ids, atoms, cardinals).
    std::vector<std::uint32_t> rootProperty(const std::string& name) const;
    std::vector<std::uint32_t> windowProperty(std::uint32_t window, const std::string& name) const;
    std::uint32_t atom(const std::string& name) const;
    // The server's current time, as a key press now would carry it; 0 when it cannot be read.
    std::uint32_t serverTime() const;

private:
    ShellDesktop() = default;
    bool start(const Options& options, std::string& error);
    // Waits on the X connection until `ready` holds or the time runs out.
    bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit) const;

    std::string display_;
    std::string directory_;
    void* connection_ = nullptr;  // our own xcb connection for waiting and reading properties
    std::uint32_t root_ = 0;
};

}  // namespace penwise::testing
