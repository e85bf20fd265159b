#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <vector>

#include "System/KeyCombo.h"

namespace penwise {

// Why a grab failed, as the grabber reports it.
enum class GrabFailure { alreadyTaken, noConnection, noKey, other };

// The desktop's global key grabs. The live one grabs on the X root window.
class HotKeyGrabber {
public:
    virtual ~HotKeyGrabber() = default;
    // Grabs the combination under `id`; the previous grabs stay. On failure nothing new is
    // held. Grabbing a combination already held by this grabber moves it to the new id.
    virtual std::expected<void, std::pair<GrabFailure, int>> grab(const KeyCombo& combo, std::uint32_t id) = 0;
    virtual void ungrab(const KeyCombo& combo) = 0;
    // Called with the id of a pressed grab, on the main thread, once the grabber has handled the
    // events it read with the press and never from inside its own calls: the handler may grab,
    // ungrab, or destroy the grabber.
    std::function<void(std::uint32_t id)> pressed;
    // Called with the id of a grab that is gone: the keymap changed and the combination could not
    // be grabbed again (another client holds it now, or no key is at its place). The handler may
    // destroy the grabber; the losses after it are then not told.
    std::function<void(std::uint32_t id)> lost;
};

// Owns the one global shortcut and calls `onPress` on the main thread when it is pressed.
class HotKeyCenter {
public:
    class RegistrationError {
    public:
        enum class Kind { system, notAllowed, alreadyTaken };
        static RegistrationError system(std::int32_t status) { return RegistrationError(Kind::system, status); }
        static RegistrationError notAllowed() { return RegistrationError(Kind::notAllowed, 0); }
        static RegistrationError alreadyTaken() { return RegistrationError(Kind::alreadyTaken, 0); }
        Kind kind() const { return kind_; }
        std::int32_t status() const { return status_; }
        bool operator==(const RegistrationError&) const = default;

    private:
        RegistrationError(Kind kind, std::int32_t status) : kind_(kind), status_(status) {}
        Kind kind_;
        std::int32_t status_;
    };

    explicit HotKeyCenter(HotKeyGrabber& grabber);
    ~HotKeyCenter();
    HotKeyCenter(const HotKeyCenter&) = delete;
    HotKeyCenter& operator=(const HotKeyCenter&) = delete;

    // Called on the main thread, once per press of the registered combination, as the grabber
    // hands it over: never inside the grabber's event handling (see HotKeyGrabber::pressed).
    std::function<void()> onPress;
    // Called when the registered combination was lost after a keymap change; `registered()` is
    // then none.
    std::function<void(const KeyCombo& lost)> onLost;

    const std::optional<KeyCombo>& registered() const { return registered_; }
    std::uint32_t currentID() const { return currentID_; }

    // Makes `combo` the shortcut. The new combination is grabbed while the old one is still
    // held and the old one is released only when that worked: a refused change keeps the
    // previous shortcut registered.
    std::expected<void, RegistrationError> register_(const KeyCombo& combo);
    void unregister();

    // Registers `combo` or, when it is the default (Alt+Space) and cannot be had, the first of
    // its fallbacks that can: Super+Alt+Space, then Ctrl+Super+Alt+Space. A candidate that
    // `usedBySystem` reports as held by another program is skipped without an attempt. Gives the
    // combination now registered, or none when no candidate could be registered.
    std::optional<KeyCombo> registerWithFallbacks(const KeyCombo& combo,
                                                  const std::function<bool(const KeyCombo&)>& usedBySystem);
    // The combinations registerWithFallbacks tries for `combo`, in order.
    static std::vector<KeyCombo> candidates(const KeyCombo& combo);

    // Test seam: the id the next registration will use is `value + 1` (wrapping).
    void setCurrentIDForTesting(std::uint32_t value) { currentID_ = value; }

private:
    void delivered(std::uint32_t id);
    void dropped(std::uint32_t id);

    HotKeyGrabber& grabber_;
    std::optional<KeyCombo> registered_;
    std::uint32_t currentID_ = 0;     // advanced by every attempt
    std::uint32_t registeredID_ = 0;  // the id of the held registration
};

}  // namespace penwise
