#include "System/LivePasteSystem.h"

#include <xcb/xtest.h>
#include <QDesktopServices>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <memory>

#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include "System/KeyboardLayout.h"
#include "System/X11.h"

namespace penwise {

namespace {
template <typename T>
std::unique_ptr<T, decltype(&std::free)> reply(T* p) {
    return {p, &std::free};
}

constexpr std::uint32_t vKey = 9, controlKey = 55 /* left Ctrl */, shiftKey = 56;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}
}  // namespace

bool LivePasteSystem::isTerminal(const RunningApp& app) {
    static const std::array<std::string_view, 22> terminals{"xterm",
                                                            "uxterm",
                                                            "gnome-terminal",
                                                            "gnome-terminal-server",
                                                            "konsole",
                                                            "xfce4-terminal",
                                                            "terminator",
                                                            "tilix",
                                                            "alacritty",
                                                            "kitty",
                                                            "urxvt",
                                                            "rxvt",
                                                            "st",
                                                            "st-256color",
                                                            "lxterminal",
                                                            "mate-terminal",
                                                            "qterminal",
                                                            "terminology",
                                                            "org.wezfurlong.wezterm",
                                                            "foot",
                                                            "sakura",
                                                            "guake"};
    const std::string instance = lower(app.instanceName), className = lower(app.className);
    return std::any_of(terminals.begin(), terminals.end(),
                       [&](std::string_view t) { return instance == t || className == t; });
}

bool LivePasteSystem::isSecureInputEnabled() {
    xcb_connection_t* c = x11::connection();
    if (!c) return false;
    // Another client holds the keyboard when we cannot take it; if we can, give it back.
    auto r = reply(xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 0, x11::rootWindow(c), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr));
    if (!r) return false;
    if (r->status == XCB_GRAB_STATUS_SUCCESS) {
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        xcb_flush(c);
        return false;
    }
    return r->status == XCB_GRAB_STATUS_ALREADY_GRABBED || r->status == XCB_GRAB_STATUS_FROZEN;
}

bool LivePasteSystem::canPostEvents() {
    xcb_connection_t* c = x11::connection();
    if (!c) return false;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_test_id);
    return ext && ext->present;
}

void LivePasteSystem::open(const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); }

void LivePasteSystem::activate(const RunningApp& app) {
    xcb_connection_t* c = x11::connection();
    if (!c) return;
    // A _NET_ACTIVE_WINDOW request as a pager would send it (source 2), so that the window
    // manager's focus-stealing rules do not refuse it.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = app.window;
    event.type = x11::atom(c, "_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 2;
    event.data.data32[1] = XCB_CURRENT_TIME;
    event.data.data32[2] = 0;
    xcb_send_event(c, 0, x11::rootWindow(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

bool LivePasteSystem::isTerminated(const RunningApp& app) {
    xcb_connection_t* c = x11::connection();
    return !c || !x11::windowExists(c, app.window);
}

bool LivePasteSystem::isFrontmost(const RunningApp& app) {
    xcb_connection_t* c = x11::connection();
    if (!c) return false;
    const auto active = x11::activeWindow(c);
    if (!active || *active != app.window) return false;
    return x11::isInside(c, x11::inputFocus(c), app.window);
}

bool LivePasteSystem::isOtherModifierHeld() {
    xcb_connection_t* c = x11::connection();
    if (!c || !x11::ensureXkb(c)) return false;
    auto state = reply(xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD), nullptr));
    if (!state) return false;
    // Keys held down (base) or latched; locked Caps Lock and Num Lock do not count.
    const std::uint16_t held = std::uint16_t(state->baseMods | state->latchedMods);
    return (held & ~XCB_MOD_MASK_CONTROL) != 0;
}

bool LivePasteSystem::postPasteShortcut(const RunningApp& app) {
    xcb_connection_t* c = x11::connection();
    if (!c) return false;
    const auto layout = KeyboardLayout::current();
    if (!layout) return false;
    const std::uint32_t v = layout->keyCode("v", vKey).value_or(vKey);
    const auto vCode = layout->xKeycode(v);
    const auto controlCode = layout->xKeycode(controlKey);
    const auto shiftCode = layout->xKeycode(shiftKey);
    const bool terminal = isTerminal(app);
    if (!vCode || !controlCode || (terminal && !shiftCode)) return false;

    // One batch, so that no key can stay down between the requests.
    auto key = [&](std::uint8_t type, std::uint32_t code) {
        xcb_test_fake_input(c, type, std::uint8_t(code), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    };
    key(XCB_KEY_PRESS, *controlCode);
    if (terminal) key(XCB_KEY_PRESS, *shiftCode);
    key(XCB_KEY_PRESS, *vCode);
    key(XCB_KEY_RELEASE, *vCode);
    if (terminal) key(XCB_KEY_RELEASE, *shiftCode);
    key(XCB_KEY_RELEASE, *controlCode);
    auto sync = reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return static_cast<bool>(sync);
}

}  // namespace penwise
