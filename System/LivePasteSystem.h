#pragma once

#include <memory>

#include "System/PasteService.h"

namespace penwise {

// The paste on X11, on an X connection of its own (opened at the start, or on first use when
// there was no server then; read on the main thread): EWMH activation, the active window and
// input focus and the notices of their changes, a keyboard-grab probe that cannot end a grab of
// Qt's connection, and XTEST key events with the keys that give Control, Shift, "v" and Insert
// on the live keymap. When the keymap has no "v" at a first level, a spare keycode is bound to
// it until this object goes; one left by a process that was killed is cleared at the start.
class LivePasteSystem final : public PasteSystem {
public:
    LivePasteSystem();
    ~LivePasteSystem() override;
    LivePasteSystem(const LivePasteSystem&) = delete;
    LivePasteSystem& operator=(const LivePasteSystem&) = delete;

    void prepare() override;
    bool isKeyboardGrabbed() override;
    bool canPostEvents() override;
    void requestPostEventAccess() override {}
    void open(const std::string& url) override;
    bool isOtherModifierHeld() override;
    std::unique_ptr<PasteTarget> target(const AppWindow& app) override;

private:
    class Connection;
    class Target;
    Connection* connection();

    std::shared_ptr<Connection> connection_;
};

}  // namespace penwise
