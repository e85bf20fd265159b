#include "System/HotKeyCenter.h"

namespace penwise {

HotKeyCenter::HotKeyCenter(HotKeyGrabber& grabber) : grabber_(grabber) {
    grabber_.pressed = [this](std::uint32_t id) { delivered(id); };
    grabber_.lost = [this](std::uint32_t id) { dropped(id); };
}

HotKeyCenter::~HotKeyCenter() {
    unregister();
    grabber_.pressed = nullptr;
    grabber_.lost = nullptr;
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

std::vector<KeyCombo> HotKeyCenter::candidates(const KeyCombo& combo) {
    if (combo != KeyCombo::optionSpace) return {combo};
    return {KeyCombo::optionSpace, KeyCombo::controlOptionSpace, KeyCombo{49, KeyCombo::primaryModifiers}};
}

std::optional<KeyCombo> HotKeyCenter::registerWithFallbacks(const KeyCombo& combo,
                                                            const std::function<bool(const KeyCombo&)>& usedBySystem) {
    for (const KeyCombo& candidate : candidates(combo)) {
        if (usedBySystem && usedBySystem(candidate)) continue;
        if (register_(candidate)) return candidate;
    }
    return std::nullopt;
}

void HotKeyCenter::unregister() {
    if (!registered_) return;
    grabber_.ungrab(*registered_);
    registered_.reset();
}

void HotKeyCenter::delivered(std::uint32_t id) {
    if (!registered_ || id != registeredID_) return;
    if (onPress) onPress();
}

void HotKeyCenter::dropped(std::uint32_t id) {
    if (!registered_ || id != registeredID_) return;
    const KeyCombo combo = *registered_;
    registered_.reset();
    if (onLost) onLost(combo);
}

}  // namespace penwise
