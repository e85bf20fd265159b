/*
 * Translates between stored key codes, key positions, X keycodes and typed characters by means of
 * an xkbcommon keymap, and finds the language of the active group. The fixed name table is the
 * hub: a stored code leads to an XKB name, the keymap turns that name into an X keycode, and a
 * fresh keyboard state turns the keycode into text. The constructor settles which group the text
 * comes from, so later lookups only read the object. Language detection takes another path,
 * parsing layout names from a root window property instead of using a keymap.
 */
#include "System/KeyboardLayout.h"

#include <unicode/uchar.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>
#include <QList>
#include <QString>

#include <map>

#include "System/X11.h"

namespace penwise {

namespace {

// Stored key codes and the XKB names of the keys at the same place on a PC keyboard.
const std::map<std::uint32_t, std::string_view>& keyNames() {
    // Each XKB name occurs once, so the reverse scan in keyCodeOfXKeycode() has at most one match.
    // The views point at string literals and stay valid after xkbKeyName() returns them. Codes
    // left out, such as 52, have no position and come back as nothing.
    static const std::map<std::uint32_t, std::string_view> names{
        {0, "AC01"},   {1, "AC02"},   {2, "AC03"},   {3, "AC04"},   {4, "AC06"},   {5, "AC05"},   {6, "AB01"},
        {7, "AB02"},   {8, "AB03"},   {9, "AB04"},   {10, "LSGT"},  {11, "AB05"},  {12, "AD01"},  {13, "AD02"},
        {14, "AD03"},  {15, "AD04"},  {16, "AD06"},  {17, "AD05"},  {18, "AE01"},  {19, "AE02"},  {20, "AE03"},
        {21, "AE04"},  {22, "AE06"},  {23, "AE05"},  {24, "AE12"},  {25, "AE09"},  {26, "AE07"},  {27, "AE11"},
        {28, "AE08"},  {29, "AE10"},  {30, "AD12"},  {31, "AD09"},  {32, "AD07"},  {33, "AD11"},  {34, "AD08"},
        {35, "AD10"},  {36, "RTRN"},  {37, "AC09"},  {38, "AC07"},  {39, "AC11"},  {40, "AC08"},  {41, "AC10"},
        {42, "BKSL"},  {43, "AB08"},  {44, "AB10"},  {45, "AB06"},  {46, "AB07"},  {47, "AB09"},  {48, "TAB"},
        {49, "SPCE"},  {50, "TLDE"},  {51, "BKSP"},  {53, "ESC"},   {54, "RCTL"},  {55, "LCTL"},  {56, "LFSH"},
        {57, "CAPS"},  {58, "LALT"},  {59, "LWIN"},  {60, "RTSH"},  {61, "RALT"},  {62, "RWIN"},  {64, "FK17"},
        {65, "KPDL"},  {67, "KPMU"},  {69, "KPAD"},  {71, "NMLK"},  {75, "KPDV"},  {76, "KPEN"},  {78, "KPSU"},
        {79, "FK18"},  {80, "FK19"},  {81, "KPEQ"},  {82, "KP0"},   {83, "KP1"},   {84, "KP2"},   {85, "KP3"},
        {86, "KP4"},   {87, "KP5"},   {88, "KP6"},   {89, "KP7"},   {90, "FK20"},  {91, "KP8"},   {92, "KP9"},
        {93, "AE13"},  {94, "AB11"},  {95, "JPCM"},  {96, "FK05"},  {97, "FK06"},  {98, "FK07"},  {99, "FK03"},
        {100, "FK08"}, {101, "FK09"}, {102, "MUHE"}, {103, "FK11"}, {104, "HENK"}, {105, "FK13"}, {106, "FK16"},
        {107, "FK14"}, {109, "FK10"}, {111, "FK12"}, {113, "FK15"}, {114, "INS"},  {115, "HOME"}, {116, "PGUP"},
        {117, "DELE"}, {118, "FK04"}, {119, "END"},  {120, "FK02"}, {121, "PGDN"}, {122, "FK01"}, {123, "LEFT"},
        {124, "RGHT"}, {125, "DOWN"}, {126, "UP"},
    };
    return names;
}

bool isControlOrSpace(const std::string& utf8) {
    // Decoded to whole code points first, since a single UTF-8 byte says nothing about the
    // category. One control or white space character is enough to reject the text.
    for (char32_t c : QString::fromStdString(utf8).toUcs4()) {
        if (u_charType(UChar32(c)) == U_CONTROL_CHAR || u_isUWhiteSpace(UChar32(c))) return true;
    }
    return false;
}

std::string lowerCased(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size())).toLower().toStdString();
}

}  // namespace

// Takes over the caller's references to both the context and the keymap; the destructor gives them
// back.
KeyboardLayout::KeyboardLayout(xkb_context* context, xkb_keymap* keymap, std::uint32_t activeGroup)
    : context_(context), keymap_(keymap), activeGroup_(activeGroup), characterGroup_(activeGroup) {
    // The first group, counting from the active one, whose A key types a Latin letter.
    const std::uint32_t groups = xkb_keymap_num_layouts(keymap_);
    // Also keeps the modulo below from dividing by zero.
    if (groups == 0) return;
    if (activeGroup_ >= groups) activeGroup_ = characterGroup_ = 0;
    const auto a = xkb_keymap_key_by_name(keymap_, "AC01");
    for (std::uint32_t i = 0; i < groups; ++i) {
        // With "us,ru" and group 1 active, g is 1 first, where the key types a Cyrillic letter,
        // then (1 + 1) % 2 = 0, where it types "a", so characterGroup_ becomes 0. If no group
        // qualifies, it stays the active group.
        const std::uint32_t g = (activeGroup_ + i) % groups;
        const xkb_keysym_t* syms = nullptr;
        if (a != XKB_KEYCODE_INVALID && xkb_keymap_key_get_syms_by_level(keymap_, a, g, 0, &syms) > 0) {
            const std::uint32_t u = xkb_keysym_to_utf32(syms[0]);
            // A range rather than 'a' alone, so a French layout, with "q" at this position, counts
            // as Latin too.
            if (u >= 'a' && u <= 'z') {
                characterGroup_ = g;
                return;
            }
        }
    }
}

KeyboardLayout::~KeyboardLayout() {
    xkb_keymap_unref(keymap_);
    xkb_context_unref(context_);
}

std::shared_ptr<KeyboardLayout> KeyboardLayout::current() { return current(x11::connection()); }

std::shared_ptr<KeyboardLayout> KeyboardLayout::current(xcb_connection_t* c) {
    // The xkbcommon-x11 calls below work only on a connection where the XKB extension has been set
    // up.
    if (!c || !x11::ensureXkb(c)) return nullptr;
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(c);
    if (device < 0) return nullptr;
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context) return nullptr;
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context, c, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        // No object owns the context yet, so it is released here by hand.
        xkb_context_unref(context);
        return nullptr;
    }
    // The object is a snapshot: a later change of group or keymap shows only in a new one. The
    // constructor is private, which rules out std::make_shared.
    return std::shared_ptr<KeyboardLayout>(new KeyboardLayout(context, keymap, x11::currentGroup(c)));
}

std::shared_ptr<KeyboardLayout> KeyboardLayout::fromNames(const std::string& layout, const std::string& variant,
                                                          std::uint32_t group) {
    // The flag keeps XKB_DEFAULT_* environment variables from filling in empty names, so the
    // result does not depend on the user's session.
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (!context) return nullptr;
    const xkb_rule_names names{"evdev", "pc105", layout.c_str(), variant.c_str(), ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        xkb_context_unref(context);
        return nullptr;
    }
    return std::shared_ptr<KeyboardLayout>(new KeyboardLayout(context, keymap, group));
}

std::optional<std::string_view> KeyboardLayout::xkbKeyName(std::uint32_t keyCode) {
    const auto it = keyNames().find(keyCode);
    if (it == keyNames().end()) return std::nullopt;
    return it->second;
}

std::optional<std::uint32_t> KeyboardLayout::xKeycode(std::uint32_t keyCode) const {
    const auto name = xkbKeyName(keyCode);
    if (!name) return std::nullopt;
    // The name is copied into a string because xkbcommon expects NUL-terminated text, which a
    // string_view does not promise.
    const auto code = xkb_keymap_key_by_name(keymap_, std::string(*name).c_str());
    if (code == XKB_KEYCODE_INVALID) return std::nullopt;
    return code;
}

std::optional<std::uint32_t> KeyboardLayout::keyCodeOfXKeycode(std::uint32_t xKeycode) const {
    const char* name = xkb_keymap_key_get_name(keymap_, xKeycode);
    if (!name) return std::nullopt;
    for (const auto& [code, keyName] : keyNames()) {
        if (keyName == name) return code;
    }
    return std::nullopt;
}

std::optional<std::string> KeyboardLayout::character(std::uint32_t keyCode, std::uint32_t modifiers) const {
    const auto code = xKeycode(keyCode);
    if (!code) return std::nullopt;
    // A new state has nothing pressed or locked, so the user's Caps Lock or held keys do not
    // affect the result.
    xkb_state* state = xkb_state_new(keymap_);
    if (!state) return std::nullopt;
    xkb_mod_mask_t mods = 0;
    // The same bit as KeyCombo::shift.
    if (modifiers & 0x200) {
        const auto shift = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_SHIFT);
        if (shift != XKB_MOD_INVALID) mods |= xkb_mod_mask_t(1) << shift;
    }
    // Shift goes in as a held modifier, characterGroup_ as the locked group.
    xkb_state_update_mask(state, mods, 0, 0, 0, 0, characterGroup_);
    char buffer[64] = {};
    const int length = xkb_state_key_get_utf8(state, *code, buffer, sizeof buffer);
    xkb_state_unref(state);
    // The length excludes the final NUL, so 64 or more means the text was cut off; zero means the
    // key types nothing.
    if (length <= 0 || length >= int(sizeof buffer)) return std::nullopt;
    std::string result(buffer, std::size_t(length));
    if (isControlOrSpace(result)) return std::nullopt;
    return result;
}

// The preference matters when two keys type the same character: on a US layout "/" is on 44 and on
// the keypad's 75, so the scan finds 44 unless 75 is preferred. An empty `character` matches no
// key, since character() never returns an empty string.
std::optional<std::uint32_t> KeyboardLayout::keyCode(std::string_view character, std::uint32_t preferred) const {
    const std::string wanted = lowerCased(character);
    auto types = [&](std::uint32_t code) {
        const auto c = this->character(code, 0);
        return c && lowerCased(*c) == wanted;
    };
    if (types(preferred)) return preferred;
    for (std::uint32_t code = 0; code < 128; ++code) {
        if (types(code)) return code;
    }
    return std::nullopt;
}

// Gets the keymap from the server again on each call, so the answer follows layout changes at the
// price of that work.
std::optional<std::string> KeyboardLayout::currentCharacter(std::uint32_t keyCode) {
    const auto layout = current();
    if (!layout) return std::nullopt;
    return layout->character(keyCode, 0);
}

std::optional<std::string> keyboardLanguage(std::string_view layouts, std::uint32_t group) {
    std::uint32_t index = 0;
    std::size_t start = 0;
    // Skips one comma per group. A group beyond the end of the list gives nothing instead of
    // wrapping round.
    while (index < group) {
        const auto comma = layouts.find(',', start);
        if (comma == std::string_view::npos) return std::nullopt;
        start = comma + 1;
        ++index;
    }
    auto end = layouts.find(',', start);
    std::string_view name = layouts.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Drops a variant in parentheses: for "us,ru(winkeys)" and group 1, the name is "ru(winkeys)"
    // and then "ru".
    if (const auto paren = name.find('('); paren != std::string_view::npos) name = name.substr(0, paren);
    if (name == "us" || name == "gb") return "en";
    if (name == "ru") return "ru";
    if (name == "kz") return "kk";
    return std::nullopt;
}

std::optional<std::string> currentKeyboardLanguage() {
    xcb_connection_t* c = x11::connection();
    if (!c) return std::nullopt;
    const auto names = x11::property(c, x11::rootWindow(c), x11::atom(c, "_XKB_RULES_NAMES"), XCB_ATOM_STRING);
    if (!names) return std::nullopt;
    // rules, model, layout, variant, options, each ended by a NUL.
    std::vector<std::string> fields;
    std::string field;
    for (std::uint8_t b : *names) {
        if (b == 0) {
            // Empty fields are kept, because the layout is found by its index and an empty model
            // must not shift it.
            fields.push_back(field);
            field.clear();
        } else {
            field.push_back(char(b));
        }
    }
    // Accepts a last field that lacks its NUL.
    if (!field.empty()) fields.push_back(field);
    if (fields.size() < 3) return std::nullopt;
    return keyboardLanguage(fields[2], x11::currentGroup(c));
}

}  // namespace penwise
