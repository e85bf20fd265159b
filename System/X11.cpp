/*
 * Asks the X server about windows, properties, focus, modifiers and keys over a connection the
 * caller passes in. The core queries send a request and block until its reply comes, and a failed
 * reply becomes an empty value, zero or false rather than an exception. Keyboard queries build on
 * each other: `ModifierTables` feeds both the mask search and the keycode search, and the XKB
 * queries go through `ensureXkb` first. The set of connections with XKB ready is the only shared
 * state; a mutex guards it, and a connection leaves it in `disconnect`.
 */
#include "System/X11.h"

#include <QtGui/qguiapplication_platform.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <QGuiApplication>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

// The xcb header names a field `explicit`, which is a keyword in C++, so the word is renamed while
// that header is read.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace penwise::x11 {

namespace {
// xcb allocates replies with malloc and leaves them to the caller, hence `std::free` as the
// deleter. A null reply is fine: the deleter does not run for it.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T>
Reply<T> reply(T* p) {
    return Reply<T>(p, &std::free);
}
}  // namespace

xcb_connection_t* connection() {
    auto* app = qGuiApp;
    if (!app) return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

namespace {
std::mutex xkbMutex;
// Keyed by address, which a later connection may get again once this one is freed.
std::set<xcb_connection_t*> xkbReady;
}  // namespace

xcb_connection_t* connectOwn(xcb_window_t& root) {
    if (!connection()) return nullptr;
    int screen = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen);
    // `xcb_connect` returns an object even when it fails, and that object must be released too.
    // `root` is then left as the caller set it.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Stops on the last screen at the latest, so that `it.data` still points to a screen.
    for (int i = 0; i < screen && it.rem > 1; ++i) xcb_screen_next(&it);
    root = it.data->root;
    return c;
}

void disconnect(xcb_connection_t* c) {
    if (!c) return;
    {
        // Forgotten before it is closed: afterwards another thread could be given the same address
        // for a new connection, which would then pass for set up. The lock ends before the
        // closing.
        std::lock_guard lock(xkbMutex);
        xkbReady.erase(c);
    }
    xcb_disconnect(c);
}

xcb_window_t rootWindow(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    // The 0 lets the server create an atom it does not know, so none comes back only when the
    // request failed.
    auto r = reply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::optional<std::vector<std::uint8_t>> property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name,
                                                  xcb_atom_t type) {
    // The length counts 32-bit units: 1 << 16 of them is 256 KiB, and a longer value is cut there.
    // If the property has another type than the one asked for, the server sends its real type and
    // no data, so the result is an empty vector, not nothing.
    auto r = reply(xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 1 << 16), nullptr));
    if (!r || r->type == XCB_ATOM_NONE) return std::nullopt;
    const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(r.get()));
    const int length = xcb_get_property_value_length(r.get());
    return std::vector<std::uint8_t>(data, data + length);
}

std::vector<std::uint32_t> property32(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    auto r = reply(xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 1024), nullptr));
    if (!r || r->format != 32 || r->type != type) return {};
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
    // The value length is in bytes: 12 bytes make 3 items. At most 1024 items are asked for.
    return std::vector<std::uint32_t>(data, data + xcb_get_property_value_length(r.get()) / 4);
}

std::optional<std::uint32_t> cardinalProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name,
                                              xcb_atom_t type) {
    auto r = reply(xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 1), nullptr));
    // The type needs no test of its own: on a mismatch the server sends no data, and the length
    // check catches that.
    if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) < 4) return std::nullopt;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
}

std::optional<xcb_window_t> activeWindow(xcb_connection_t* c) {
    const auto w = cardinalProperty(c, rootWindow(c), atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (!w || *w == XCB_WINDOW_NONE) return std::nullopt;
    return *w;
}

xcb_window_t selectionOwner(xcb_connection_t* c, xcb_atom_t selection) {
    auto r = reply(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    return r ? r->owner : xcb_window_t(XCB_WINDOW_NONE);
}

bool isOwnWindow(xcb_connection_t* c, xcb_window_t window) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    // Compares numbers only, without asking the server, so a window already destroyed still
    // counts. With base 0x2400000 and mask 0x1fffff, window 0x2400007 gives 0x2400000 and matches.
    return window != XCB_WINDOW_NONE && (window & ~setup->resource_id_mask) == setup->resource_id_base;
}

xcb_window_t inputFocus(xcb_connection_t* c) {
    auto r = reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return r ? r->focus : xcb_window_t(XCB_WINDOW_NONE);
}

bool isInside(xcb_connection_t* c, xcb_window_t window, xcb_window_t ancestor) {
    const xcb_window_t root = rootWindow(c);
    // Climbs one parent per round trip, at most 64 levels. `ancestor` is compared before the root,
    // so the root can itself be the ancestor asked for. A window that vanishes during the climb
    // ends it with false.
    for (int depth = 0; depth < 64 && window != XCB_WINDOW_NONE; ++depth) {
        if (window == ancestor) return true;
        if (window == root || window == XCB_INPUT_FOCUS_POINTER_ROOT) return false;
        auto r = reply(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!r) return false;
        window = r->parent;
    }
    return false;
}

bool windowExists(xcb_connection_t* c, xcb_window_t window) {
    // For a window that is gone the server sends an error; as no place for it is given, xcb drops
    // it and returns null.
    auto r = reply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    return static_cast<bool>(r);
}

namespace {

// The modifier map and the keysyms of every keycode, each asked in one request.
struct ModifierTables {
    Reply<xcb_get_modifier_mapping_reply_t> mapping;
    Reply<xcb_get_keyboard_mapping_reply_t> keymap;  // may be empty
    // `codes` and `syms` point into the replies above and live only as long as those do.
    const xcb_keycode_t* codes = nullptr;
    int perModifier = 0, first = 0, count = 0, perKey = 0;
    const xcb_keysym_t* syms = nullptr;

    explicit ModifierTables(xcb_connection_t* c)
        : mapping(reply(xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr))),
          keymap(nullptr, &std::free) {
        if (!mapping) return;
        codes = xcb_get_modifier_mapping_keycodes(mapping.get());
        perModifier = mapping->keycodes_per_modifier;
        const xcb_setup_t* setup = xcb_get_setup(c);
        first = setup->min_keycode;
        // Both ends count: keycodes 8 to 255 make 248, which fits the 8-bit count of the request.
        count = setup->max_keycode - setup->min_keycode + 1;
        keymap = reply(xcb_get_keyboard_mapping_reply(
            c, xcb_get_keyboard_mapping(c, xcb_keycode_t(first), std::uint8_t(count)), nullptr));
        if (!keymap) return;
        syms = xcb_get_keyboard_mapping_keysyms(keymap.get());
        perKey = keymap->keysyms_per_keycode;
    }
    // Rows lie one after another: with 4 keycodes per modifier, modifier 3 and `i` 1 read
    // `codes[13]`. The caller keeps both in range and checks `mapping` first.
    xcb_keycode_t code(int modifier, int i) const { return codes[modifier * perModifier + i]; }
    // The keysym at `level` of `code`, or none when the keymap has no entry for it.
    std::optional<xcb_keysym_t> sym(xcb_keycode_t code, int level) const {
        if (!syms || code < first || code >= first + count || level >= perKey) return std::nullopt;
        // With `first` 8 and 7 keysyms per key, level 1 of keycode 64 is at 56 * 7 + 1 = 393.
        return syms[(code - first) * perKey + level];
    }
};

}  // namespace

ModifierMasks modifierMasks(xcb_connection_t* c) {
    ModifierMasks masks;
    const ModifierTables tables(c);
    if (!tables.mapping || !tables.syms) return masks;
    // Only Mod1...Mod5 can carry these; Shift, Lock and Control never do.
    for (int modifier = 3; modifier < 8; ++modifier) {
        // Row 3 gives 8, the mask of Mod1, and row 7 gives 128, that of Mod5.
        const std::uint16_t mask = std::uint16_t(1u << modifier);
        for (int i = 0; i < tables.perModifier; ++i) {
            const xcb_keycode_t code = tables.code(modifier, i);
            // Zero fills the unused places of a row.
            if (code == 0) continue;
            for (int level = 0; level < tables.perKey; ++level) {
                const auto sym = tables.sym(code, level);
                if (!sym) continue;
                // The lowest modifier that carries the key wins; later ones do not replace it.
                if ((*sym == XKB_KEY_Alt_L || *sym == XKB_KEY_Alt_R) && !masks.alt) masks.alt = mask;
                if ((*sym == XKB_KEY_Super_L || *sym == XKB_KEY_Super_R) && !masks.super) masks.super = mask;
                if (*sym == XKB_KEY_Num_Lock && !masks.numLock) masks.numLock = mask;
            }
        }
    }
    return masks;
}

std::optional<std::uint16_t> xModifiers(std::uint32_t comboModifiers, const ModifierMasks& masks) {
    std::uint16_t mask = 0;
    if (comboModifiers & 0x100) mask |= XCB_MOD_MASK_CONTROL;
    if (comboModifiers & 0x200) mask |= XCB_MOD_MASK_SHIFT;
    if (comboModifiers & 0x800) {
        // Gives up instead of leaving Alt out, which would turn the combination into a different
        // one: 0x900 would become Control alone. With Alt on Mod1 it gives 4 | 8 = 12.
        if (!masks.alt) return std::nullopt;
        mask |= masks.alt;
    }
    if (comboModifiers & 0x1000) {
        if (!masks.super) return std::nullopt;
        mask |= masks.super;
    }
    return mask;
}

bool ensureXkb(xcb_connection_t* c) {
    // Held during the setup as well, so two threads cannot set up one connection twice. A failure
    // is not recorded, and the next call tries again.
    std::lock_guard lock(xkbMutex);
    if (xkbReady.contains(c)) return true;
    if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
        return false;
    xkbReady.insert(c);
    return true;
}

std::size_t xkbReadyConnections() {
    std::lock_guard lock(xkbMutex);
    return xkbReady.size();
}

std::uint32_t currentGroup(xcb_connection_t* c) {
    if (!ensureXkb(c)) return 0;
    auto r = reply(xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD), nullptr));
    // 0 is also the number of the first group, so callers cannot tell a failure from it.
    return r ? r->group : 0;
}

std::optional<xcb_keycode_t> modifierKeycode(xcb_connection_t* c, int modifierIndex, xcb_keysym_t preferred,
                                             xcb_keysym_t alternative) {
    const ModifierTables tables(c);
    if (!tables.mapping || modifierIndex < 0 || modifierIndex > 7) return std::nullopt;
    std::optional<xcb_keycode_t> any;
    for (int i = 0; i < tables.perModifier; ++i) {
        const xcb_keycode_t code = tables.code(modifierIndex, i);
        if (code == 0) continue;
        // Kept as the fallback. When the keymap could not be read, `sym` finds nothing and this
        // first key is the answer.
        if (!any) any = code;
        const auto sym = tables.sym(code, 0);
        if (sym && (*sym == preferred || *sym == alternative)) return code;
    }
    return any;
}

std::optional<xcb_keycode_t> keycodeTyping(xcb_connection_t* c, xcb_keysym_t keysym) {
    if (!ensureXkb(c)) return std::nullopt;
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(c);
    if (device < 0) return std::nullopt;
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                       &xkb_context_unref);
    if (!context) return std::nullopt;
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_x11_keymap_new_from_device(context.get(), c, device, XKB_KEYMAP_COMPILE_NO_FLAGS), &xkb_keymap_unref);
    if (!keymap) return std::nullopt;
    const xkb_layout_index_t groups = xkb_keymap_num_layouts(keymap.get());
    if (groups == 0) return std::nullopt;
    // The remainder keeps the group within the keymap, which was read in a separate request.
    const xkb_layout_index_t active = currentGroup(c) % groups;
    for (xkb_layout_index_t i = 0; i < groups; ++i) {
        // Wraps around: with 3 groups and 2 active, the order is 2, 0, 1.
        const xkb_layout_index_t group = (active + i) % groups;
        for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap.get()); code <= xkb_keymap_max_keycode(keymap.get());
             ++code) {
            const xkb_keysym_t* syms = nullptr;
            const int n = xkb_keymap_key_get_syms_by_level(keymap.get(), code, group, 0, &syms);
            // Level 0 needs no Shift. Keys that give several keysyms at once are passed over, and
            // so are keycodes above 255, which the cast would cut: 300 would become 44. The lowest
            // matching keycode of a group wins.
            if (n == 1 && syms[0] == keysym && code <= 255) return xcb_keycode_t(code);
        }
    }
    return std::nullopt;
}

}  // namespace penwise::x11
