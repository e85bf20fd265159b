#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Async/Executor.h"
#include "System/FrontmostAppTracker.h"

namespace penwise {

// Every desktop call the paste makes. The live one is LivePasteSystem.
class PasteSystem {
public:
    virtual ~PasteSystem() = default;
    // Another client holds the keyboard grab (a probe; nothing can be typed then).
    virtual bool isSecureInputEnabled() = 0;
    // Keyboard events can be synthesised (the XTEST extension is present).
    virtual bool canPostEvents() = 0;
    // Nothing to ask for on X11; kept for the settings pane.
    virtual void requestPostEventAccess() = 0;
    virtual void open(const std::string& url) = 0;
    // Asks the window manager to activate the window.
    virtual void activate(const RunningApp& app) = 0;
    // The window is gone.
    virtual bool isTerminated(const RunningApp& app) = 0;
    // The window is the active window and holds the input focus.
    virtual bool isFrontmost(const RunningApp& app) = 0;
    // A modifier other than Control is held down.
    virtual bool isOtherModifierHeld() = 0;
    // Posts Control+V (Control+Shift+V into terminals) in one batch. True when posted.
    virtual bool postPasteShortcut(const RunningApp& app) = 0;
};

// Pastes the copied reply into the window the user came from.
class PasteService {
public:
    enum class Availability { available, needsPermission, secureInputActive };

    static constexpr std::chrono::milliseconds pollInterval{50};
    static constexpr int maxPolls = 12;

    // The live service: LivePasteSystem on the Qt executor given.
    explicit PasteService(Executor& executor);
    PasteService(PasteSystem& system, Executor& executor);
    ~PasteService();
    PasteService(const PasteService&) = delete;
    PasteService& operator=(const PasteService&) = delete;

    Availability availability();
    void requestPermission();

    // Activates `into`, waits (12 tests 50 ms apart, then 50 ms more) until it is active,
    // holds the focus, no other client holds the keyboard and no modifier but Control is
    // down, then posts the paste shortcut. `done` gets whether it was posted, exactly once;
    // at once with false when there is no window, it is gone, typing is impossible, or
    // another paste is still waiting.
    void paste(const std::optional<RunningApp>& into, std::function<void(bool)> done = {});
    // Ends a waiting paste without posting (its `done` gets false).
    void cancel();
    bool isPasting() const { return static_cast<bool>(pending_); }

private:
    struct Pending;
    void poll();
    void finish(bool posted);
    bool readyToPost(const RunningApp& app);

    std::unique_ptr<PasteSystem> ownSystem_;
    PasteSystem& system_;
    Executor& executor_;
    std::shared_ptr<Pending> pending_;
};

}  // namespace penwise
