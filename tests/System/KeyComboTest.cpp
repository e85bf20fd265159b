#include "System/KeyCombo.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "System/KeyboardLayout.h"

namespace penwise {
namespace {

constexpr std::uint32_t cmd = KeyCombo::command, sft = KeyCombo::shift, opt = KeyCombo::option, ctl = KeyCombo::control;

// A keymap compiled from xkb-data, as the server would load it.
struct Keymap {
    xkb_context* context = nullptr;
    xkb_keymap* map = nullptr;
    ~Keymap() {
        xkb_keymap_unref(map);
        xkb_context_unref(context);
    }
};

std::unique_ptr<Keymap> keymap(const char* layout) {
    auto k = std::make_unique<Keymap>();
    k->context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    const xkb_rule_names names{"evdev", "pc105", layout, "", ""};
    k->map = xkb_keymap_new_from_names(k->context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    EXPECT_TRUE(k->map);
    return k;
}

// The name of the symbol at a stored key code's key, first group, at `level`.
std::optional<std::string> keysymAt(const Keymap& k, std::uint32_t keyCode, unsigned level = 0) {
    const auto name = KeyboardLayout::xkbKeyName(keyCode);
    if (!name) return std::nullopt;
    const xkb_keycode_t x = xkb_keymap_key_by_name(k.map, std::string(*name).c_str());
    const xkb_keysym_t* syms = nullptr;
    if (x == XKB_KEYCODE_INVALID || xkb_keymap_key_get_syms_by_level(k.map, x, 0, level, &syms) < 1)
        return std::nullopt;
    char buffer[64];
    xkb_keysym_get_name(syms[0], buffer, sizeof buffer);
    return std::string(buffer);
}

// The stored key code of the key that carries `symbol` at its first level, searched in the table's
// whole range.
std::optional<std::uint32_t> keyCodeWithKeysym(const Keymap& k, const std::string& symbol) {
    for (std::uint32_t code = 0; code < 128; ++code)
        if (keysymAt(k, code) == symbol) return code;
    return std::nullopt;
}

// What a keypad symbol types: "KP_7" gives "7", "KP_Decimal" ".".
std::string keysymText(const std::string& symbol) {
    const xkb_keysym_t sym = xkb_keysym_from_name(symbol.c_str(), XKB_KEYSYM_NO_FLAGS);
    char buffer[16] = {};
    xkb_keysym_to_utf8(sym, buffer, sizeof buffer);
    return buffer;
}

struct AllowedCase {
    std::uint32_t keyCode, modifiers;
    bool allowed;
};

TEST(KeyComboTest, AllowedAsGlobalShortcut) {
    const AllowedCase cases[] = {
        {49, opt, true},              // Alt+Space, the default
        {49, sft, false},             // Shift alone is not enough
        {49, 0, false},               // no modifier
        {49, cmd, false},             // reserved
        {49, ctl | opt, true},        // Super+Alt+Space, the fallback
        {49, cmd | ctl | opt, true},  // the second fallback
        {49, opt | 0x10000, false},   // a bit outside the four modifiers
        {55, cmd, false},             // a modifier key as the key
        {57, opt, false},             // Caps Lock
        {6, cmd | sft, false},        // reserved
        {6, ctl | cmd | sft, true},   // not reserved
        {48, opt, false},             // Alt+Tab
        {118, opt, false},            // Alt+F4
        {96, opt, true},              // Alt+F5
        {117, cmd | opt, false},      // Ctrl+Alt+Delete
        {51, cmd | opt, false},       // Ctrl+Alt+Backspace
        {122, cmd | opt, false},      // Ctrl+Alt+F1
        {111, cmd | opt, false},      // Ctrl+Alt+F12
        {105, cmd | opt, true},       // Ctrl+Alt+F13
        {0, opt, false},              // Alt+A opens a menu
        {18, opt, false},             // Alt+1
        {29, opt, false},             // Alt+0
        {83, opt, true},              // Alt with the keypad's 1
        {0, opt | sft, true},         // Alt+Shift+A
        {0, opt | ctl, true},         // Super+Alt+A
        {40, ctl | opt, true},        // Super+Alt+K
    };
    for (const auto& c : cases) {
        EXPECT_EQ((KeyCombo{c.keyCode, c.modifiers}.isAllowedAsGlobalShortcut()), c.allowed)
            << c.keyCode << " " << std::hex << c.modifiers;
    }
}

TEST(KeyComboTest, EveryReservedCombinationIsRefused) {
    const std::pair<std::uint32_t, std::uint32_t> table[] = {
        {49, 0x100},   {49, 0x1000},  {49, 0x900},   {49, 0x1100},  {48, 0x100}, {48, 0x300},  {50, 0x100},
        {50, 0x300},   {12, 0x100},   {13, 0x100},   {4, 0x100},    {46, 0x100}, {53, 0x900},  {12, 0x1100},
        {12, 0x300},   {2, 0x900},    {20, 0x300},   {21, 0x300},   {23, 0x300}, {20, 0x1300}, {21, 0x1300},
        {123, 0x1000}, {124, 0x1000}, {126, 0x1000}, {125, 0x1000}, {8, 0x100},  {9, 0x100},   {7, 0x100},
        {0, 0x100},    {6, 0x100},    {6, 0x300},
    };
    for (const auto& [code, modifiers] : table) {
        EXPECT_TRUE(KeyCombo::reservedCombos().contains({code, modifiers}));
        EXPECT_FALSE((KeyCombo{code, modifiers}.isAllowedAsGlobalShortcut())) << code;
    }
    // The desktop's own: Alt+Tab, Alt+F4, Ctrl+Alt+Delete, Ctrl+Alt+Backspace, Ctrl+Alt+F1...F12
    // (function keys by their names on a real keymap, not by the table's numbers).
    std::set<std::pair<std::uint32_t, std::uint32_t>> expected(std::begin(table), std::end(table));
    expected.insert({{48, opt}, {118, opt}, {117, cmd | opt}, {51, cmd | opt}});
    const auto us = keymap("us");
    for (int f = 1; f <= 12; ++f) {
        const auto code = keyCodeWithKeysym(*us, "F" + std::to_string(f));
        ASSERT_TRUE(code) << "F" << f;
        expected.insert({*code, cmd | opt});
    }
    EXPECT_EQ(KeyCombo::reservedCombos(), expected) << "a reserved combination nobody listed, or one missing";
    // Every key of a reserved combination is a key of the PC keyboard, named in the display.
    for (const auto& [code, modifiers] : KeyCombo::reservedCombos())
        EXPECT_NE((KeyCombo{code, modifiers}.displayString(nullptr)).find("Key "), 0u) << code;
}

TEST(KeyComboTest, TablesHoldEveryKeyOnce) {
    const std::pair<std::uint32_t, const char*> fallback[] = {
        {0, "A"},  {11, "B"},      {6, "Z"},       {9, "V"},   {29, "0"}, {25, "9"}, {82, "0"},
        {92, "9"}, {10, "\u00A7"}, {93, "\u00A5"}, {42, "\\"}, {81, "="}, {95, ","}};
    for (const auto& [code, name] : fallback) EXPECT_EQ(KeyCombo::fallbackKeyNames().at(code), name) << code;

    // Every stored key code of the tables sits at a key that exists on a real keymap (xkb-data,
    // pc105) and comes back from it; no two key codes share a key. Fn alone has no X key.
    const auto us = KeyboardLayout::fromNames("us");
    ASSERT_TRUE(us);
    std::set<std::uint32_t> codes(KeyCombo::modifierKeyCodes().begin(), KeyCombo::modifierKeyCodes().end());
    for (const auto& [code, name] : KeyCombo::namedKeys()) codes.insert(code);
    for (const auto& [code, name] : KeyCombo::fallbackKeyNames()) codes.insert(code);
    std::map<std::uint32_t, std::uint32_t> codeOfX;
    for (const std::uint32_t code : codes) {
        if (code == 63) continue;
        const auto x = us->xKeycode(code);
        ASSERT_TRUE(x) << code << " (" << KeyboardLayout::xkbKeyName(code).value_or("no name") << ")";
        EXPECT_EQ(us->keyCodeOfXKeycode(*x), code) << code;
        EXPECT_TRUE(codeOfX.emplace(*x, code).second) << code << " and " << codeOfX[*x] << " share a key";
    }
    EXPECT_EQ(us->xKeycode(63), std::nullopt);
}

// The keys the fixed names are given to are the keys that carry those symbols on a PC keymap.
TEST(KeyComboTest, NamedKeysAreTheKeysOfTheirSymbols) {
    const std::map<std::string, std::vector<std::string>> symbolsOf{
        {"Space", {"space"}},
        {"Enter", {"Return"}},
        {"Num Enter", {"KP_Enter"}},
        {"Tab", {"Tab"}},
        {"Esc", {"Escape"}},
        {"Backspace", {"BackSpace"}},
        {"Delete", {"Delete"}},
        {"Insert", {"Insert"}},
        {"Left", {"Left"}},
        {"Right", {"Right"}},
        {"Up", {"Up"}},
        {"Down", {"Down"}},
        {"Home", {"Home"}},
        {"End", {"End"}},
        {"PgUp", {"Prior"}},
        {"PgDn", {"Next"}},
        {"Num Lock", {"Num_Lock"}},
        {"Muhenkan", {"Muhenkan"}},
        {"Henkan", {"Henkan_Mode", "Henkan"}},
        {"Ctrl", {"Control_L", "Control_R"}},
        {"Shift", {"Shift_L", "Shift_R"}},
        {"Alt", {"Alt_L", "Alt_R"}},
        {"Super", {"Super_L", "Super_R"}},
        {"Caps Lock", {"Caps_Lock"}},
    };
    const auto keymap = penwise::keymap("us");
    for (const auto& [code, name] : KeyCombo::namedKeys()) {
        if (code == 63) continue;  // Fn never reaches the X server
        if (name.size() >= 2 && name[0] == 'F' && std::isdigit(static_cast<unsigned char>(name[1]))) {
            // The function key of that number; F13 and up carry launcher symbols on Linux keymaps.
            const int number = std::stoi(name.substr(1));
            char keyName[8];
            std::snprintf(keyName, sizeof keyName, "FK%02d", number);
            EXPECT_EQ(KeyboardLayout::xkbKeyName(code), keyName) << code;
            if (number <= 12) {
                EXPECT_EQ(keysymAt(*keymap, code), name) << code;
            }
            continue;
        }
        const auto symbol = keysymAt(*keymap, code);
        ASSERT_TRUE(symbol) << code << " " << name;
        ASSERT_TRUE(symbolsOf.contains(name)) << name;
        const auto& allowed = symbolsOf.at(name);
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), *symbol), allowed.end())
            << code << " is named " << name << " but carries " << *symbol;
    }
    // The fallback names of the letters, digits and punctuation are what those keys type on the
    // US layout; the keypad's are its keys' symbols.
    const auto us = KeyboardLayout::fromNames("us");
    ASSERT_TRUE(us);
    for (const auto& [code, name] : KeyCombo::fallbackKeyNames()) {
        const auto keyName = std::string(KeyboardLayout::xkbKeyName(code).value_or(""));
        if (keyName.starts_with("KP")) {
            auto symbol = keysymAt(*keymap, code, /*level*/ 1);  // Num Lock's level, where there is one
            if (!symbol) symbol = keysymAt(*keymap, code);
            ASSERT_TRUE(symbol) << code;
            EXPECT_EQ(keysymText(*symbol), name) << code << " carries " << *symbol;
        } else if (keyName.starts_with("A") && keyName != "AE13" && keyName != "AB11") {
            auto typed = us->character(code);
            ASSERT_TRUE(typed) << code;
            if (typed->size() == 1) (*typed)[0] = char(std::toupper(static_cast<unsigned char>((*typed)[0])));
            EXPECT_EQ(*typed, name) << code;
        }
    }
}

TEST(KeyComboTest, DisplayStrings) {
    const auto us = KeyboardLayout::fromNames("us");
    ASSERT_TRUE(us);
    auto onUs = [&](std::uint32_t code) { return us->character(code); };
    const std::tuple<std::uint32_t, std::uint32_t, const char*> cases[] = {
        {49, 0x1900, "Ctrl+Super+Alt+Space"},
        {49, opt, "Alt+Space"},
        {36, cmd, "Ctrl+Enter"},
        {0, cmd, "Ctrl+A"},
        {6, ctl | cmd | sft, "Ctrl+Super+Shift+Z"},
        {130, 0, "Key 130"},
        {51, cmd | opt, "Ctrl+Alt+Backspace"},
        {114, 0, "Insert"},
        {116, 0, "PgUp"},
        {121, 0, "PgDn"},
        {117, 0, "Delete"},
        {123, ctl, "Super+Left"},
        {122, 0, "F1"},
        {90, 0, "F20"},
        {27, sft, "Shift+-"},
        {84, opt, "Alt+2"},  // the keypad's 2
    };
    for (const auto& [code, modifiers, expected] : cases) {
        EXPECT_EQ((KeyCombo{code, modifiers}.displayString(onUs)), expected);
    }
    // Without a layout the fixed names stand in.
    EXPECT_EQ((KeyCombo{0, cmd}.displayString(nullptr)), "Ctrl+A");
    EXPECT_EQ((KeyCombo{10, cmd}.displayString(nullptr)), "Ctrl+\u00A7");
}

TEST(KeyComboTest, KeyNamesFollowTheLayout) {
    const struct {
        const char* layout;
        std::uint32_t group;
        std::uint32_t keyCode;
        const char* name;
    } cases[] = {
        {"us,ru", 0, 0, "A"},    {"us,ru", 1, 0, "A"},    // Latin names also while the Cyrillic group is active
        {"us,kz", 1, 9, "V"},    {"ru", 0, 0, "\u0424"},  // Ф
        {"kz", 0, 9, "\u041C"},                           // М
        {"de", 0, 16, "Z"},                               // the German Z sits where the US Y is
        {"de", 0, 27, "\u00DF"},                          // ß keeps its case: its capital form is two letters
    };
    for (const auto& c : cases) {
        const auto layout = KeyboardLayout::fromNames(c.layout, "", c.group);
        ASSERT_TRUE(layout) << c.layout;
        EXPECT_EQ(KeyCombo::keyName(c.keyCode, [&](std::uint32_t code) { return layout->character(code); }), c.name)
            << c.layout << " group " << c.group << " key " << c.keyCode;
    }
}

TEST(KeyComboTest, KeyboardLayoutFindsTheKeyThatTypesACharacter) {
    const auto usRu = KeyboardLayout::fromNames("us,ru", "", 1);
    ASSERT_TRUE(usRu);
    EXPECT_EQ(usRu->keyCode("v", 9), 9u);
    EXPECT_EQ(usRu->keyCode("V", 0), 9u);  // compared lower-cased; found by the search
    const auto dvorak = KeyboardLayout::fromNames("us", "dvorak");
    ASSERT_TRUE(dvorak);
    EXPECT_EQ(dvorak->keyCode("v", 9), 47u);  // Dvorak's v is where the US period is
    const auto ru = KeyboardLayout::fromNames("ru");
    ASSERT_TRUE(ru);
    EXPECT_EQ(ru->keyCode("v", 9), std::nullopt);
    EXPECT_EQ(ru->character(9), "\u043C");
    EXPECT_EQ(usRu->character(9, KeyCombo::shift), "V");
    EXPECT_EQ(usRu->character(49), std::nullopt);  // white space
    EXPECT_EQ(usRu->character(53), std::nullopt);  // Escape is a control character
}

TEST(KeyComboTest, KeyPressesBecomeCombinations) {
    // X keycodes of the evdev keymap: 38 is A, 65 is Space, 37 is the left Control.
    EXPECT_EQ(KeyCombo::fromKeyPress(38, Qt::ControlModifier | Qt::AltModifier), (KeyCombo{0, cmd | opt}));
    EXPECT_EQ(KeyCombo::fromKeyPress(65, Qt::MetaModifier | Qt::ShiftModifier), (KeyCombo{49, ctl | sft}));
    EXPECT_EQ(KeyCombo::fromKeyPress(65, Qt::KeypadModifier), (KeyCombo{49, 0}));
    EXPECT_EQ(KeyCombo::fromKeyPress(37, Qt::ControlModifier), std::nullopt);
    EXPECT_EQ(KeyCombo::fromKeyPress(250, Qt::NoModifier), std::nullopt);
}

TEST(KeyComboTest, StoredFormIsReadStrictly) {
    EXPECT_EQ(KeyCombo::optionSpace.toJson(), R"({"keyCode":49,"modifiers":2048})");
    const std::pair<const char*, std::optional<KeyCombo>> cases[] = {
        {R"({"keyCode":49,"modifiers":2048})", KeyCombo{49, 2048}},
        {R"({"modifiers":6144,"keyCode":49})", KeyCombo{49, 6144}},
        {R"({"keyCode":0,"modifiers":4294967295,"other":"x"})", KeyCombo{0, 4294967295u}},
        {R"({"keyCode":49})", std::nullopt},
        {R"({"keyCode":49,"modifiers":-1})", std::nullopt},
        {R"({"keyCode":49,"modifiers":4294967296})", std::nullopt},
        {R"({"keyCode":49.5,"modifiers":2048})", std::nullopt},
        {R"({"keyCode":49.0,"modifiers":2048})", std::nullopt},
        {R"({"keyCode":"49","modifiers":2048})", std::nullopt},
        {R"({"keyCode":null,"modifiers":2048})", std::nullopt},
        {R"([49,2048])", std::nullopt},
        {R"(49)", std::nullopt},
        {R"({"keyCode":49,"modifiers":2048)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [json, expected] : cases) EXPECT_EQ(KeyCombo::fromJson(json), expected) << json;
}

TEST(KeyComboTest, KeyboardLanguageOfTheActiveGroup) {
    const std::tuple<const char*, std::uint32_t, std::optional<std::string>> cases[] = {
        {"us,ru", 0, "en"},        {"us,ru", 1, "ru"},      {"us,kz", 1, "kk"},      {"kz,us", 0, "kk"},
        {"ru(phonetic)", 0, "ru"}, {"de", 0, std::nullopt}, {"us", 2, std::nullopt}, {"", 0, std::nullopt},
    };
    for (const auto& [layouts, group, language] : cases)
        EXPECT_EQ(keyboardLanguage(layouts, group), language) << layouts << " " << group;
}

}  // namespace
}  // namespace penwise
