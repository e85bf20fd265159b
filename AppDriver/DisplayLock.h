#pragma once

#include <memory>
#include <string>

namespace penwise::testing {

// A display number held for the whole machine the way X servers hold theirs: the lock file
// /tmp/.X<N>-lock naming a live process (ours), which every X server started on a fixed number
// respects, in any network namespace. Xvfb's -displayfd takes no lock: it picks the lowest number
// whose sockets are free in its own network namespace, so a test run in a namespace of its own
// and another beside it got the same number, and with it the same file the servers compile keymaps
// into (/var/lib/xkb/server-N.xkm); setxkbmap on one then failed ("Error loading new keyboard
// description"), or loaded the other's keymap. The numbers are drawn at random, far above the
// ones desktops use.
class DisplayLock {
public:
    // Takes a free number; null when none could be taken, with `error` saying why.
    static std::unique_ptr<DisplayLock> take(std::string& error);
    // Gives the number back: the file goes if it still names us.
    ~DisplayLock();
    DisplayLock(const DisplayLock&) = delete;
    DisplayLock& operator=(const DisplayLock&) = delete;

    int number() const { return number_; }
    // ":N"
    std::string display() const { return ":" + std::to_string(number_); }

    // The lock file of a number.
    static std::string lockFile(int number);

private:
    explicit DisplayLock(int number) : number_(number) {}
    int number_;
};

}  // namespace penwise::testing
