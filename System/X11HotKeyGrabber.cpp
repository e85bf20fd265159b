#include "System/X11HotKeyGrabber.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include "System/KeyboardLayout.h"
#include "System/X11.h"

namespace penwise {

namespace {

constexpr std::uint8_t badAccess = 10;

// Combinations held by grabbers of this process: a probe must never release our own grab.
std::mutex ownGrabsMutex;
std::multiset<KeyCombo> ownGrabs;

struct Resolved {
    xcb_keycode_t keycode;
    std::uint16_t modifiers;
};

std::optional<Resolved> resolve(const KeyboardLayout& layout, const x11::ModifierMasks& masks, const KeyCombo& combo) {
    const auto keycode = layout.xKeycode(combo.keyCode);
    const auto modifiers = x11::xModifiers(combo.modifiers, masks);
    if (!keycode || *keycode > 255 || !modifiers) return std::nullopt;
    return Resolved{xcb_keycode_t(*keycode), *modifiers};
}

// The four variants: with and without Caps Lock and Num Lock.
std::vector<std::uint16_t> variants(std::uint16_t modifiers, const x11::ModifierMasks& masks) {
    std::vector<std::uint16_t> v{modifiers, std::uint16_t(modifiers | XCB_MOD_MASK_LOCK)};
    if (masks.numLock) {
        v.push_back(std::uint16_t(modifiers | masks.numLock));
        v.push_back(std::uint16_t(modifiers | masks.numLock | XCB_MOD_MASK_LOCK));
    }
    return v;
}

// Grabs every variant or none. The error code of the first refusal, 0 on success. Without owner
// events, so that the press and its release are always reported on the root window, also while a
// window of ours has the focus (the panel, when the hot key hides it); with them the server hands
// both to that window, the press never reaches the filter and the release never clears `held`.
std::uint8_t grabVariants(xcb_connection_t* c, xcb_window_t root, const Resolved& key,
                          const x11::ModifierMasks& masks) {
    std::vector<std::uint16_t> done;
    for (auto modifiers : variants(key.modifiers, masks)) {
        xcb_generic_error_t* error = xcb_request_check(
            c, xcb_grab_key_checked(c, 0, root, modifiers, key.keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        if (error) {
            const std::uint8_t code = error->error_code;
            std::free(error);
            for (auto m : done) xcb_ungrab_key(c, key.keycode, root, m);
            xcb_flush(c);
            return code;
        }
        done.push_back(modifiers);
    }
    return 0;
}

void ungrabVariants(xcb_connection_t* c, xcb_window_t root, const Resolved& key, const x11::ModifierMasks& masks) {
    for (auto modifiers : variants(key.modifiers, masks)) xcb_ungrab_key(c, key.keycode, root, modifiers);
    xcb_flush(c);
}

}  // namespace

struct X11HotKeyGrabber::Impl final : QAbstractNativeEventFilter {
    struct Grab {
        KeyCombo combo;
        std::uint32_t id;
        std::optional<Resolved> key;
    };

    X11HotKeyGrabber& owner;
    xcb_connection_t* c = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;
    x11::ModifierMasks masks;
    std::shared_ptr<KeyboardLayout> layout;
    std::vector<Grab> grabs;
    std::uint8_t xkbEventBase = 0;
    bool hasXkb = false;
    bool detectableAutoRepeat = false;
    // The key of a press whose release has not come yet, and the last release seen: an
    // auto-repeated press carries the time of the release just before it.
    std::optional<xcb_keycode_t> held;
    xcb_keycode_t releasedKey = 0;
    xcb_timestamp_t releasedAt = 0;
    bool refreshQueued = false;
    int ignoredRepeats = 0;

    explicit Impl(X11HotKeyGrabber& owner) : owner(owner) {
        c = x11::connection();
        if (!c) return;
        root = x11::rootWindow(c);
        masks = x11::modifierMasks(c);
        layout = KeyboardLayout::current();
        if (x11::ensureXkb(c)) {
            hasXkb = true;
            if (const auto* ext = xcb_get_extension_data(c, &xcb_xkb_id); ext && ext->present)
                xkbEventBase = ext->first_event;
            // A held key then reports one press instead of press and release pairs.
            const std::uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
            auto* flags = xcb_xkb_per_client_flags_reply(
                c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr);
            detectableAutoRepeat = flags && (flags->value & flag);
            std::free(flags);
            // Keymap changes must reach this connection even if Qt did not ask for them.
            const std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
            const std::uint16_t mapParts =
                XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP;
            xcb_xkb_select_events(c, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, mapParts, mapParts, nullptr);
            xcb_flush(c);
        }
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~Impl() override {
        if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
        for (const auto& g : grabs) release(g);
    }

    void release(const Grab& g) {
        if (c && g.key) ungrabVariants(c, root, *g.key, masks);
        std::lock_guard lock(ownGrabsMutex);
        if (auto it = ownGrabs.find(g.combo); it != ownGrabs.end()) ownGrabs.erase(it);
    }

    // The keymap or modifier mapping changed: resolve every combination again.
    void refresh() {
        refreshQueued = false;
        if (!c) return;
        for (const auto& g : grabs)
            if (g.key) ungrabVariants(c, root, *g.key, masks);
        masks = x11::modifierMasks(c);
        layout = KeyboardLayout::current();
        for (auto& g : grabs) {
            g.key = layout ? resolve(*layout, masks, g.combo) : std::nullopt;
            if (g.key && grabVariants(c, root, *g.key, masks) != 0) g.key.reset();
        }
        held.reset();
    }

    void queueRefresh() {
        if (refreshQueued) return;
        refreshQueued = true;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [this] { refresh(); }, Qt::QueuedConnection);
    }

    const Grab* match(xcb_keycode_t keycode, std::uint16_t state) const {
        const std::uint16_t relevant = std::uint16_t(state & 0xFF & ~(XCB_MOD_MASK_LOCK | masks.numLock));
        for (const auto& g : grabs)
            if (g.key && g.key->keycode == keycode && g.key->modifiers == relevant) return &g;
        return nullptr;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const std::uint8_t kind = event->response_type & 0x7F;
        switch (kind) {
        case XCB_KEY_PRESS: {
            const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
            if (press->event != root) return false;
            const Grab* g = match(press->detail, press->state);
            if (!g) return false;
            // Without detectable auto-repeat the server sends a release and a press with the
            // same time for each repeat.
            const bool repeat = held == press->detail ||
                                (!detectableAutoRepeat && releasedKey == press->detail && releasedAt == press->time);
            held = press->detail;
            if (repeat)
                ++ignoredRepeats;
            else if (owner.pressed)
                owner.pressed(g->id);
            return true;
        }
        case XCB_KEY_RELEASE: {
            const auto* release = reinterpret_cast<const xcb_key_release_event_t*>(event);
            if (release->event != root) return false;
            // Matched by keycode only: the modifiers may be let go first.
            if (held != release->detail) return false;
            held.reset();
            releasedKey = release->detail;
            releasedAt = release->time;
            return true;
        }
        case XCB_FOCUS_IN:
        case XCB_FOCUS_OUT: {
            // A grab moves the focus away and back with mode Grab and Ungrab; the focused
            // window has not lost the focus, so Qt does not see these.
            const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event);
            return !grabs.empty() && (focus->mode == XCB_NOTIFY_MODE_GRAB || focus->mode == XCB_NOTIFY_MODE_UNGRAB);
        }
        case XCB_MAPPING_NOTIFY:
            if (!grabs.empty()) queueRefresh();
            return false;
        default:
            if (hasXkb && xkbEventBase && kind == xkbEventBase) {
                const std::uint8_t xkbType = reinterpret_cast<const std::uint8_t*>(event)[1];
                if ((xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_MAP_NOTIFY) && !grabs.empty())
                    queueRefresh();
            }
            return false;
        }
    }
};

X11HotKeyGrabber::X11HotKeyGrabber() : impl_(std::make_unique<Impl>(*this)) {}

X11HotKeyGrabber::~X11HotKeyGrabber() = default;

int X11HotKeyGrabber::ignoredRepeats() const { return impl_->ignoredRepeats; }

std::expected<void, std::pair<GrabFailure, int>> X11HotKeyGrabber::grab(const KeyCombo& combo, std::uint32_t id) {
    auto& d = *impl_;
    if (!d.c) return std::unexpected(std::pair{GrabFailure::noConnection, -1});
    auto same = std::find_if(d.grabs.begin(), d.grabs.end(), [&](const auto& g) { return g.combo == combo; });
    if (same != d.grabs.end()) {
        same->id = id;
        return {};
    }
    if (!d.layout) d.layout = KeyboardLayout::current();
    const auto key = d.layout ? resolve(*d.layout, d.masks, combo) : std::nullopt;
    if (!key) return std::unexpected(std::pair{GrabFailure::noKey, -2});
    if (const auto error = grabVariants(d.c, d.root, *key, d.masks); error != 0) {
        if (error == badAccess) return std::unexpected(std::pair{GrabFailure::alreadyTaken, int(error)});
        return std::unexpected(std::pair{GrabFailure::other, int(error)});
    }
    d.grabs.push_back({combo, id, key});
    std::lock_guard lock(ownGrabsMutex);
    ownGrabs.insert(combo);
    return {};
}

void X11HotKeyGrabber::ungrab(const KeyCombo& combo) {
    auto& d = *impl_;
    auto it = std::find_if(d.grabs.begin(), d.grabs.end(), [&](const auto& g) { return g.combo == combo; });
    if (it == d.grabs.end()) return;
    d.release(*it);
    if (d.held && it->key && it->key->keycode == *d.held) d.held.reset();
    d.grabs.erase(it);
}

bool X11HotKeyGrabber::isTakenByAnotherClient(const KeyCombo& combo) {
    {
        std::lock_guard lock(ownGrabsMutex);
        if (ownGrabs.contains(combo)) return false;
    }
    xcb_connection_t* c = x11::connection();
    if (!c) return false;
    const auto layout = KeyboardLayout::current();
    const auto masks = x11::modifierMasks(c);
    const auto key = layout ? resolve(*layout, masks, combo) : std::nullopt;
    if (!key) return false;
    const xcb_window_t root = x11::rootWindow(c);
    const auto error = grabVariants(c, root, *key, masks);
    if (error == 0) {
        ungrabVariants(c, root, *key, masks);
        return false;
    }
    return error == badAccess;
}

}  // namespace penwise
