#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "System/HotKeyCenter.h"

namespace penwise {

// Global grabs on the X root window over an X connection of our own, read on the main thread
// when its socket has data: four variants of each combination (with and without Caps Lock and
// Num Lock, their masks read from the modifier mapping), detectable auto-repeat (on this
// connection only) so a held key fires once, keycodes resolved again and grabbed again when the
// keymap changes; a combination that cannot be grabbed again is reported `lost`. While a grab of
// ours is active the window that had the keyboard focus gets focus events with mode Grab and
// Ungrab on Qt's connection; those of our own grabs are hidden from Qt so that our window does
// not see them as a loss of focus, those of other clients' grabs are not.
class X11HotKeyGrabber final : public HotKeyGrabber {
public:
    X11HotKeyGrabber();
    ~X11HotKeyGrabber() override;

    std::expected<void, std::pair<GrabFailure, int>> grab(const KeyCombo& combo, std::uint32_t id) override;
    void ungrab(const KeyCombo& combo) override;

    // Auto-repeated presses of a held hot key that were not passed on, since start.
    int ignoredRepeats() const;
    // The X server time of the latest press of a grabbed combination, 0 before the first.
    std::uint32_t latestPressTime() const;

    // True when another client holds this combination: on the root window, or, as window managers
    // that bind their window keys on each window they manage do, on those windows. Probe grabs,
    // released at once.
    static bool isTakenByAnotherClient(const KeyCombo& combo);
    // Whether the window manager holds the combination on the windows it manages: a probe grab on
    // the first of them that answers (see ManagedWindows.h). None while it manages none to ask. A
    // grab of ours on the root window does not count: it lies on another window.
    static std::optional<bool> isHeldOnManagedWindows(const KeyCombo& combo);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace penwise
