#pragma once
// The desktop's key grabs without a desktop: the double of the System and App tests (header only,
// since only tests that link penwise_system include it).

#include <map>
#include <set>
#include <string>
#include <vector>

#include "System/HotKeyCenter.h"

namespace penwise::testing {

// Key grabs on a desktop where the combinations in `taken` belong to other programs; `failing`
// refuses every grab (the X connection went away). The test presses held combinations and takes
// them away as a keymap change would.
class FakeHotKeyGrabber final : public HotKeyGrabber {
public:
    std::expected<void, std::pair<GrabFailure, int>> grab(const KeyCombo& combo, std::uint32_t id) override {
        calls.push_back("grab " + std::to_string(combo.keyCode));
        attempts.push_back(combo);
        if (failing) return std::unexpected(std::pair{GrabFailure::noConnection, 0});
        if (taken.contains(combo)) return std::unexpected(std::pair{GrabFailure::alreadyTaken, 10});
        held[combo] = id;
        return {};
    }
    void ungrab(const KeyCombo& combo) override {
        calls.push_back("ungrab " + std::to_string(combo.keyCode));
        held.erase(combo);
        ++ungrabs;
    }
    // A press of a held combination, as the X server would deliver it.
    void press(const KeyCombo& combo) {
        if (auto it = held.find(combo); it != held.end() && pressed) pressed(it->second);
    }
    // The keymap changed and the combination could not be grabbed again.
    void lose(const KeyCombo& combo, std::uint32_t id) {
        held.erase(combo);
        if (lost) lost(id);
    }

    // The desktop, as the test sets it.
    std::set<KeyCombo> taken;
    bool failing = false;
    // What was asked of it.
    std::map<KeyCombo, std::uint32_t> held;
    std::vector<KeyCombo> attempts;
    std::vector<std::string> calls;  // "grab <key code>", "ungrab <key code>", in order
    int ungrabs = 0;
};

}  // namespace penwise::testing
