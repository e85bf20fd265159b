#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Core/Async/Executor.h"
#include "System/ActiveWindowTracker.h"

namespace penwise {

// The window a paste goes into, as the desktop sees it while one paste waits for it.
class PasteTarget {
public:
    virtual ~PasteTarget() = default;
    // Asks the window manager to make it the active window.
    virtual void activate() = 0;
    // It is the active window and holds the input focus.
    virtual bool isActive() = 0;
    // The window no longer exists.
    virtual bool isGone() = 0;
    // Posts the paste shortcut into it in one batch: Control+V; Control+Shift+V into most
    // terminals, Shift+Insert into those that paste PRIMARY that way (the reply then goes into
    // PRIMARY too). True when posted; false, with no key posted, when the window's own paste
    // keys cannot be pressed.
    virtual bool paste() = 0;
    // `changed` is called later on the main thread, never from within a call of this object,
    // whenever the active window, the input focus, the window's existence or the held
    // modifiers may have changed. Until this object goes.
    virtual void onChange(std::function<void()> changed) = 0;
    // `confirmed` is called later on the main thread once the desktop has caught up with what
    // was asked of it before this call: a change it made by then is announced (onChange)
    // first. Not called once this object is gone or a later call has taken its place.
    virtual void confirm(std::function<void()> confirmed) = 0;
};

// Every desktop call the paste makes. The live one is LivePasteSystem.
class PasteSystem {
public:
    virtual ~PasteSystem() = default;
    // A paste may follow soon: looks up now what it needs and can know ahead (the connection,
    // the keys to press), changing nothing on screen.
    virtual void prepare() = 0;
    // Another client holds the keyboard grab (a probe; nothing can be typed then).
    virtual bool isKeyboardGrabbed() = 0;
    // Keyboard events can be synthesised (the XTEST extension is present).
    virtual bool canPostEvents() = 0;
    // Nothing to ask for on X11; kept for the settings pane.
    virtual void requestPostEventAccess() = 0;
    virtual void open(const std::string& url) = 0;
    // A modifier other than Control is held down.
    virtual bool isOtherModifierHeld() = 0;
    // The window of `app`, to activate and paste into.
    virtual std::unique_ptr<PasteTarget> target(const AppWindow& app) = 0;
};

// Pastes the copied reply into the window the user came from.
class PasteService {
public:
    enum class Availability { available, needsPermission, secureInputActive };

    // A paste that has not been posted this long after it was asked for gives up.
    static constexpr std::chrono::milliseconds giveUpAfter{650};

    PasteService(PasteSystem& system, Executor& executor);
    ~PasteService();
    PasteService(const PasteService&) = delete;
    PasteService& operator=(const PasteService&) = delete;

    Availability availability();
    void requestPermission();
    // Called when a paste is likely to follow (a reply was just copied): the slow lookups are
    // made now rather than while the user waits for the text.
    void prepare();

    // Activates `into` and posts the paste shortcut once it has become active with the focus
    // and stayed so until the desktop confirmed it (PasteTarget::confirm: a window manager's
    // second thoughts, such as a focus handed on at once, are seen), no other client holds the
    // keyboard and no modifier but Control is down: at once when all of that holds already.
    // The waiting follows the desktop's notices, and the settling starts over whenever the
    // window loses the focus. `done` gets whether it was posted, exactly once; at once with
    // false when there is no window, it is gone, typing is impossible, or another paste is still
    // waiting; with false when nothing was posted within giveUpAfter.
    void paste(const std::optional<AppWindow>& into, std::function<void(bool)> done = {});
    // Ends a waiting paste without posting (its `done` gets false).
    void cancel();

private:
    struct Pending;
    void check();
    void finish(bool posted);
    bool readyToPost();

    PasteSystem& system_;
    Executor& executor_;
    std::shared_ptr<Pending> pending_;
};

}  // namespace penwise
