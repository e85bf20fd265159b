#pragma once

#include "System/PasteService.h"

namespace penwise {

// The paste on X11: EWMH activation, the active window and input focus, a keyboard-grab
// probe, XTEST key events with the V key found on the current keymap.
class LivePasteSystem final : public PasteSystem {
public:
    bool isSecureInputEnabled() override;
    bool canPostEvents() override;
    void requestPostEventAccess() override {}
    void open(const std::string& url) override;
    void activate(const RunningApp& app) override;
    bool isTerminated(const RunningApp& app) override;
    bool isFrontmost(const RunningApp& app) override;
    bool isOtherModifierHeld() override;
    bool postPasteShortcut(const RunningApp& app) override;

    // Terminal emulators paste with Control+Shift+V.
    static bool isTerminal(const RunningApp& app);
};

}  // namespace penwise
