#pragma once

// Small helpers over Qt's own X connection, shared by the live parts of this folder.

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace penwise::x11 {

// Qt's X connection, or nullptr when the application does not run on xcb.
xcb_connection_t* connection();
// A connection of our own to the server Qt talks to, with the root window of its screen; nullptr
// when the application does not run on xcb or the server refuses. Closed with `disconnect`.
xcb_connection_t* connectOwn(xcb_window_t& root);
void disconnect(xcb_connection_t* c);
xcb_window_t rootWindow(xcb_connection_t* c);
xcb_atom_t atom(xcb_connection_t* c, const char* name);

std::optional<std::vector<std::uint8_t>> property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name,
                                                  xcb_atom_t type);
// A property of 32-bit items of `type` (atoms, windows, cardinals); empty when unset or of
// another type.
std::vector<std::uint32_t> property32(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type);
std::optional<std::uint32_t> cardinalProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name,
                                              xcb_atom_t type);
// _NET_ACTIVE_WINDOW of the root window; nothing when unset or none.
std::optional<xcb_window_t> activeWindow(xcb_connection_t* c);
// The window that holds the input focus (may be a child of a top-level window).
xcb_window_t inputFocus(xcb_connection_t* c);
// True when `window` is `ancestor` or lies inside it.
bool isInside(xcb_connection_t* c, xcb_window_t window, xcb_window_t ancestor);
bool windowExists(xcb_connection_t* c, xcb_window_t window);
// The window that owns `selection` now (one round trip to the server, none to the owner);
// XCB_WINDOW_NONE when nobody does.
xcb_window_t selectionOwner(xcb_connection_t* c, xcb_atom_t selection);
// True when `window` was made by connection `c`.
bool isOwnWindow(xcb_connection_t* c, xcb_window_t window);

// The modifier masks that hold Alt, Super and Num Lock on this server, from the modifier
// mapping.
struct ModifierMasks {
    std::uint16_t alt = 0;
    std::uint16_t super = 0;
    std::uint16_t numLock = 0;
};
ModifierMasks modifierMasks(xcb_connection_t* c);

// KeyCombo modifier bits as an X modifier mask; nothing when a needed modifier is unmapped.
std::optional<std::uint16_t> xModifiers(std::uint32_t comboModifiers, const ModifierMasks& masks);

// The X server's current keyboard group (XKB), 0 when unknown.
std::uint32_t currentGroup(xcb_connection_t* c);
// Makes sure the XKB extension is set up on this connection (once).
bool ensureXkb(xcb_connection_t* c);
// How many open connections are known to have XKB set up; `disconnect` forgets a connection.
std::size_t xkbReadyConnections();

// A keycode in a row of the modifier mapping (XCB_MAP_INDEX_SHIFT, XCB_MAP_INDEX_CONTROL, ...),
// that is a key that sets that modifier: one whose keysym is `preferred` or `alternative`
// when there is one, else the first in the row. Nothing when the row is empty.
std::optional<xcb_keycode_t> modifierKeycode(xcb_connection_t* c, int modifierIndex, xcb_keysym_t preferred,
                                             xcb_keysym_t alternative);
// The keycode that types `keysym` at the first level of the current XKB group, or, when that
// group has none, of the first group after it that has one. Nothing when no group has.
std::optional<xcb_keycode_t> keycodeTyping(xcb_connection_t* c, xcb_keysym_t keysym);

}  // namespace penwise::x11
