#include "System/HotKeyCenter.h"

namespace penwise {

HotKeyCenter::HotKeyCenter(HotKeyGrabber& grabber, Executor& executor)
    : grabber_(grabber), executor_(executor), alive_(std::make_shared<bool>(true)) {
    grabber_.pressed = [this](std::uint32_t id) { delivered(id); };
}

HotKeyCenter::~HotKeyCenter() {
    unregister();
    grabber_.pressed = nullptr;
}

std::expected<void, HotKeyCenter::RegistrationError> HotKeyCenter::register_(const KeyCombo& combo) {
    if (!combo.isAllowedAsGlobalShortcut()) return std::unexpected(RegistrationError::notAllowed());
    const std::uint32_t id = currentID_ + 1;  // wraps at 2^32
    currentID_ = id;
    // The new grab comes first; the old one is released only when it worked.
    if (auto grabbed = grabber_.grab(combo, id); !grabbed) {
        if (grabbed.error().first == GrabFailure::alreadyTaken)
            return std::unexpected(RegistrationError::alreadyTaken());
        return std::unexpected(RegistrationError::system(grabbed.error().second));
    }
    if (registered_ && *registered_ != combo) grabber_.ungrab(*registered_);
    registered_ = combo;
    registeredID_ = id;
    return {};
}

void HotKeyCenter::unregister() {
    if (!registered_) return;
    grabber_.ungrab(*registered_);
    registered_.reset();
}

void HotKeyCenter::delivered(std::uint32_t id) {
    if (!registered_ || id != registeredID_) return;
    // Never inside the native event filter: the handler runs on the next turn of the loop.
    std::weak_ptr<bool> alive = alive_;
    executor_.post([this, alive, id] {
        if (alive.expired() || !registered_ || id != registeredID_) return;
        if (onPress) onPress();
    });
}

}  // namespace penwise
