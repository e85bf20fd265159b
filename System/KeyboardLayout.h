#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct xkb_context;
struct xkb_keymap;
struct xcb_connection_t;

namespace penwise {

// A keyboard map (xkbcommon) and its active group: translates stored key codes (by
// position) into the characters they type, and a character back into a key code.
// Characters come from the first ASCII-capable group, counting from the active one, so
// Latin names are given while a Cyrillic group is active.
class KeyboardLayout {
public:
    ~KeyboardLayout();
    KeyboardLayout(const KeyboardLayout&) = delete;
    KeyboardLayout& operator=(const KeyboardLayout&) = delete;

    // The X server's keymap and group, over Qt's X connection. Nothing without one.
    static std::shared_ptr<KeyboardLayout> current();
    // The same over another connection to the same server.
    static std::shared_ptr<KeyboardLayout> current(xcb_connection_t* connection);
    // A keymap compiled from names (rules "evdev"), e.g. layout "us,ru"; `group` is active.
    static std::shared_ptr<KeyboardLayout> fromNames(const std::string& layout, const std::string& variant = {},
                                                     std::uint32_t group = 0);

    // The character the key types with the given KeyCombo modifier bits (shift counts,
    // the others do not change the level), or nothing for control characters, white space
    // and keys without a character.
    std::optional<std::string> character(std::uint32_t keyCode, std::uint32_t modifiers = 0) const;
    // The key code that types `character` (compared lower-cased): `preferred` when it does,
    // else the lowest key code 0...127 that does, else nothing.
    std::optional<std::uint32_t> keyCode(std::string_view character, std::uint32_t preferred) const;

    // The X keycode at the position of a stored key code, or nothing.
    std::optional<std::uint32_t> xKeycode(std::uint32_t keyCode) const;
    // The stored key code of an X keycode, or nothing.
    std::optional<std::uint32_t> keyCodeOfXKeycode(std::uint32_t xKeycode) const;
    // The group that characters are taken from (the ASCII-capable one).
    std::uint32_t characterGroup() const { return characterGroup_; }
    std::uint32_t activeGroup() const { return activeGroup_; }

    // The character of a key code on the current ASCII-capable layout, without modifiers.
    static std::optional<std::string> currentCharacter(std::uint32_t keyCode);
    // The XKB key name ("AC01", "SPCE") at a stored key code's position, or nothing.
    static std::optional<std::string_view> xkbKeyName(std::uint32_t keyCode);

private:
    KeyboardLayout(xkb_context* context, xkb_keymap* keymap, std::uint32_t activeGroup);

    xkb_context* context_;
    xkb_keymap* keymap_;
    std::uint32_t activeGroup_;
    std::uint32_t characterGroup_;
};

// The language of the active keyboard group: "en", "ru" or "kk" for the us, ru and kz
// layouts (from the root window's _XKB_RULES_NAMES and the current group), else nothing.
std::optional<std::string> currentKeyboardLanguage();
// The same from a layout list such as "us,ru" and a group index.
std::optional<std::string> keyboardLanguage(std::string_view layouts, std::uint32_t group);

}  // namespace penwise
