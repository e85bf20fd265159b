#include "System/KeyCombo.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QString>
#include <QThread>
#include <nlohmann/json.hpp>

#include "System/KeyboardLayout.h"
#include "System/X11HotKeyGrabber.h"

namespace penwise {

const KeyCombo KeyCombo::optionSpace{49, KeyCombo::option};
const KeyCombo KeyCombo::controlOptionSpace{49, KeyCombo::control | KeyCombo::option};

namespace {

constexpr std::uint32_t space = 49, tab = 48, backspace = 51, forwardDelete = 117;
constexpr std::uint32_t functionKeys[12] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111};  // F1...F12

const char* const letterCodes = "A0B11C8D2E14F3G5H4I34J38K40L37M46N45O31P35Q12R15S1T17U32V9W13X7Y16Z6";

bool isLetterOrDigitKey(std::uint32_t keyCode) {
    static const std::set<std::uint32_t> keys = [] {
        std::set<std::uint32_t> s;
        for (const auto& [code, name] : KeyCombo::fallbackKeyNames()) {
            if (code >= 82 && code <= 92) continue;  // the keypad's digits are not mnemonics
            if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) s.insert(code);
        }
        return s;
    }();
    return keys.contains(keyCode);
}

bool onMainThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Upper case when that keeps the number of characters, as the layout gave it otherwise.
std::string upperCased(const std::string& s) {
    const QString original = QString::fromStdString(s);
    const QString upper = original.toUpper();
    if (upper.toUcs4().size() != original.toUcs4().size()) return s;
    return upper.toStdString();
}

}  // namespace

const std::set<std::uint32_t>& KeyCombo::modifierKeyCodes() {
    static const std::set<std::uint32_t> codes{55, 54, 56, 60, 58, 61, 59, 62, 57, 63};
    return codes;
}

const std::set<std::pair<std::uint32_t, std::uint32_t>>& KeyCombo::reservedCombos() {
    static const std::set<std::pair<std::uint32_t, std::uint32_t>> combos = [] {
        std::set<std::pair<std::uint32_t, std::uint32_t>> s{
            {49, 0x100},   {49, 0x1000},  {49, 0x900},   {49, 0x1100},  {48, 0x100}, {48, 0x300},  {50, 0x100},
            {50, 0x300},   {12, 0x100},   {13, 0x100},   {4, 0x100},    {46, 0x100}, {53, 0x900},  {12, 0x1100},
            {12, 0x300},   {2, 0x900},    {20, 0x300},   {21, 0x300},   {23, 0x300}, {20, 0x1300}, {21, 0x1300},
            {123, 0x1000}, {124, 0x1000}, {126, 0x1000}, {125, 0x1000}, {8, 0x100},  {9, 0x100},   {7, 0x100},
            {0, 0x100},    {6, 0x100},    {6, 0x300},
        };
        // What breaks a Linux desktop: window switching and closing, the session's own
        // combinations, the virtual consoles.
        s.insert({tab, option});                                      // Alt+Tab
        s.insert({118, option});                                      // Alt+F4
        s.insert({forwardDelete, command | option});                  // Ctrl+Alt+Delete
        s.insert({backspace, command | option});                      // Ctrl+Alt+Backspace
        for (auto f : functionKeys) s.insert({f, command | option});  // Ctrl+Alt+F1...F12
        return s;
    }();
    return combos;
}

const std::map<std::uint32_t, std::string>& KeyCombo::namedKeys() {
    static const std::map<std::uint32_t, std::string> names{
        {49, "Space"},   {36, "Enter"},   {76, "Num Enter"}, {48, "Tab"},       {53, "Esc"},      {51, "Backspace"},
        {117, "Delete"}, {114, "Insert"}, {123, "Left"},     {124, "Right"},    {126, "Up"},      {125, "Down"},
        {115, "Home"},   {119, "End"},    {116, "PgUp"},     {121, "PgDn"},     {71, "Num Lock"}, {102, "Muhenkan"},
        {104, "Henkan"}, {55, "Ctrl"},    {54, "Ctrl"},      {56, "Shift"},     {60, "Shift"},    {58, "Alt"},
        {61, "Alt"},     {59, "Super"},   {62, "Super"},     {57, "Caps Lock"}, {63, "Fn"},       {122, "F1"},
        {120, "F2"},     {99, "F3"},      {118, "F4"},       {96, "F5"},        {97, "F6"},       {98, "F7"},
        {100, "F8"},     {101, "F9"},     {109, "F10"},      {103, "F11"},      {111, "F12"},     {105, "F13"},
        {107, "F14"},    {113, "F15"},    {106, "F16"},      {64, "F17"},       {79, "F18"},      {80, "F19"},
        {90, "F20"},
    };
    return names;
}

const std::map<std::uint32_t, std::string>& KeyCombo::fallbackKeyNames() {
    static const std::map<std::uint32_t, std::string> names = [] {
        std::map<std::uint32_t, std::string> m;
        // Letters: "A0B11..." pairs of a letter and its key code.
        for (const char* p = letterCodes; *p;) {
            const char letter = *p++;
            std::uint32_t code = 0;
            while (*p >= '0' && *p <= '9') code = code * 10 + std::uint32_t(*p++ - '0');
            m.emplace(code, std::string(1, letter));
        }
        const std::uint32_t topRow[] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
        const std::uint32_t keypad[] = {82, 83, 84, 85, 86, 87, 88, 89, 91, 92};
        for (int i = 0; i < 10; ++i) {
            m.emplace(topRow[i], std::string(1, char('0' + i)));
            m.emplace(keypad[i], std::string(1, char('0' + i)));
        }
        const std::pair<std::uint32_t, const char*> others[] = {
            {27, "-"}, {24, "="}, {33, "["}, {30, "]"}, {42, "\\"},     {41, ";"}, {39, "'"},
            {43, ","}, {47, "."}, {44, "/"}, {50, "`"}, {10, "\u00A7"}, {65, "."}, {67, "*"},
            {69, "+"}, {75, "/"}, {78, "-"}, {81, "="}, {93, "\u00A5"}, {94, "_"}, {95, ","},
        };
        for (const auto& [code, name] : others) m.emplace(code, name);
        return m;
    }();
    return names;
}

std::optional<KeyCombo> KeyCombo::fromKeyPress(std::uint32_t xKeycode, Qt::KeyboardModifiers modifiers) {
    auto layout = KeyboardLayout::current();
    if (!layout) layout = KeyboardLayout::fromNames("us");
    if (!layout) return std::nullopt;
    const auto keyCode = layout->keyCodeOfXKeycode(xKeycode);
    if (!keyCode || modifierKeyCodes().contains(*keyCode)) return std::nullopt;
    std::uint32_t bits = 0;
    if (modifiers & Qt::ControlModifier) bits |= command;
    if (modifiers & Qt::AltModifier) bits |= option;
    if (modifiers & Qt::MetaModifier) bits |= control;
    if (modifiers & Qt::ShiftModifier) bits |= shift;
    return KeyCombo{*keyCode, bits};
}

std::optional<KeyCombo> KeyCombo::fromEvent(const QKeyEvent& event) {
    if (event.type() != QEvent::KeyPress) return std::nullopt;
    return fromKeyPress(event.nativeScanCode(), event.modifiers());
}

bool KeyCombo::isAllowedAsGlobalShortcut() const {
    if (modifiers & ~allModifiers) return false;
    if (!(modifiers & primaryModifiers)) return false;
    if (modifierKeyCodes().contains(keyCode)) return false;
    if (reservedCombos().contains({keyCode, modifiers})) return false;
    // Alt with a letter or digit opens menus (mnemonics) in every application.
    if (modifiers == option && isLetterOrDigitKey(keyCode)) return false;
    return true;
}

bool KeyCombo::isUsedBySystem() const { return X11HotKeyGrabber::isTakenByAnotherClient(*this); }

std::string KeyCombo::keyName(std::uint32_t keyCode,
                              const std::function<std::optional<std::string>(std::uint32_t)>& layoutCharacter) {
    if (auto it = namedKeys().find(keyCode); it != namedKeys().end()) return it->second;
    if (keyCode <= 0xFFFF && layoutCharacter) {
        if (auto character = layoutCharacter(keyCode)) return upperCased(*character);
    }
    if (auto it = fallbackKeyNames().find(keyCode); it != fallbackKeyNames().end()) return it->second;
    return "Key " + std::to_string(keyCode);
}

std::string KeyCombo::displayString(
    const std::function<std::optional<std::string>(std::uint32_t)>& layoutCharacter) const {
    std::string s;
    if (modifiers & command) s += "Ctrl+";
    if (modifiers & control) s += "Super+";
    if (modifiers & option) s += "Alt+";
    if (modifiers & shift) s += "Shift+";
    return s + keyName(keyCode, layoutCharacter);
}

std::string KeyCombo::displayString() const {
    if (!onMainThread()) return displayString(nullptr);
    auto layout = KeyboardLayout::current();
    if (!layout) return displayString(nullptr);
    return displayString([&](std::uint32_t code) { return layout->character(code); });
}

std::string KeyCombo::toJson() const {
    nlohmann::ordered_json j;
    j["keyCode"] = keyCode;
    j["modifiers"] = modifiers;
    return j.dump();
}

std::optional<KeyCombo> KeyCombo::fromJson(std::string_view json) {
    const auto j = nlohmann::json::parse(json, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto member = [&](const char* name) -> std::optional<std::uint32_t> {
        const auto it = j.find(name);
        if (it == j.end()) return std::nullopt;
        if (it->is_number_unsigned()) {
            const auto v = it->get<std::uint64_t>();
            if (v > 0xFFFFFFFFull) return std::nullopt;
            return std::uint32_t(v);
        }
        if (it->is_number_integer()) {
            const auto v = it->get<std::int64_t>();
            if (v < 0 || v > 0xFFFFFFFFll) return std::nullopt;
            return std::uint32_t(v);
        }
        return std::nullopt;
    };
    const auto keyCode = member("keyCode");
    const auto modifiers = member("modifiers");
    if (!keyCode || !modifiers) return std::nullopt;
    return KeyCombo{*keyCode, *modifiers};
}

}  // namespace penwise
