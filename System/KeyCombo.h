#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <QtCore/Qt>

class QKeyEvent;

namespace penwise {

// A global shortcut: one key by position plus modifier bits. The stored numbering is the
// one the settings file has always used: key codes of the Apple keyboard and the four
// modifier bits below. On this desktop the modifiers mean what Qt makes of them:
//   command <-> Ctrl, control <-> Super, option <-> Alt, shift <-> Shift.
// Key codes map to XKB key names by position (KeyboardLayout::xkbKeyName).
struct KeyCombo {
    static constexpr std::uint32_t command = 0x100;   // Ctrl
    static constexpr std::uint32_t shift = 0x200;     // Shift
    static constexpr std::uint32_t option = 0x800;    // Alt
    static constexpr std::uint32_t control = 0x1000;  // Super
    static constexpr std::uint32_t allModifiers = 0x1B00;
    static constexpr std::uint32_t primaryModifiers = 0x1900;  // command, option, control

    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;

    bool operator==(const KeyCombo&) const = default;
    auto operator<=>(const KeyCombo&) const = default;

    // Alt+Space, the default shortcut, and Super+Alt+Space, the first fallback.
    static const KeyCombo optionSpace;
    static const KeyCombo controlOptionSpace;

    // A key press as the shortcut recorder sees it: the X keycode (QKeyEvent's native scan
    // code) and Qt's modifiers. Nothing for a modifier key alone, an unknown key, or a
    // release. The result may still break the rules; test isAllowedAsGlobalShortcut().
    static std::optional<KeyCombo> fromKeyPress(std::uint32_t xKeycode, Qt::KeyboardModifiers modifiers);
    static std::optional<KeyCombo> fromEvent(const QKeyEvent& event);

    // Passes the modifier, key and reserved-combination rules.
    bool isAllowedAsGlobalShortcut() const;
    // Another client of the X server holds this combination (a probe grab on the root
    // window, released at once). False when there is no X connection.
    bool isUsedBySystem() const;
    // "Ctrl+Alt+Space": modifier names in the fixed order Ctrl, Super, Alt, Shift, then the
    // key's name on the current keyboard layout.
    std::string displayString() const;
    // The same with an explicit source of layout characters (tests, other threads).
    std::string displayString(const std::function<std::optional<std::string>(std::uint32_t)>& layoutCharacter) const;

    // The stored form: {"keyCode":49,"modifiers":2048}. Reading requires both members as
    // integers in 0...4294967295 and ignores others; anything else is nothing.
    std::string toJson() const;
    static std::optional<KeyCombo> fromJson(std::string_view json);

    // Tables, built once.
    static const std::set<std::uint32_t>& modifierKeyCodes();
    static const std::set<std::pair<std::uint32_t, std::uint32_t>>& reservedCombos();
    static const std::map<std::uint32_t, std::string>& namedKeys();
    static const std::map<std::uint32_t, std::string>& fallbackKeyNames();

    static std::string keyName(std::uint32_t keyCode,
                               const std::function<std::optional<std::string>(std::uint32_t)>& layoutCharacter);
};

struct KeyComboHash {
    std::size_t operator()(const KeyCombo& c) const noexcept {
        return std::hash<std::uint64_t>()((std::uint64_t(c.keyCode) << 32) | c.modifiers);
    }
};

}  // namespace penwise
