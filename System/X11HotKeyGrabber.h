#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "System/HotKeyCenter.h"

namespace penwise {

// Global grabs on the X root window over Qt's own X connection: four variants of each
// combination (with and without Caps Lock and Num Lock, their masks read from the modifier
// mapping), detectable auto-repeat so a held key fires once, keycodes resolved again and
// grabbed again when the keymap changes. Presses reach `pressed` from a native event
// filter; focus events caused by our own grab are hidden from Qt so the active window does
// not see them as a loss of focus.
class X11HotKeyGrabber final : public HotKeyGrabber {
public:
    X11HotKeyGrabber();
    ~X11HotKeyGrabber() override;

    std::expected<void, std::pair<GrabFailure, int>> grab(const KeyCombo& combo, std::uint32_t id) override;
    void ungrab(const KeyCombo& combo) override;

    // Auto-repeated presses of a held hot key that were not passed on, since start.
    int ignoredRepeats() const;

    // True when another client holds this combination: a probe grab, released at once.
    static bool isTakenByAnotherClient(const KeyCombo& combo);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace penwise
