#include "System/X11HotKeyGrabber.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include "Core/Async/Lifetime.h"
#include "System/KeyboardLayout.h"
#include "System/ManagedWindows.h"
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

// Returns once the server has handled every request sent on `c`. A combination given back on
// one connection is then free for the other at once: the check for another program's grab runs
// on Qt's connection, the grab itself on ours, and the server serves connections in no set order.
// Events read meanwhile wait in the connection's queue for its owner.
void settle(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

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
            settle(c);
            return code;
        }
        done.push_back(modifiers);
    }
    return 0;
}

void ungrabVariants(xcb_connection_t* c, xcb_window_t root, const Resolved& key, const x11::ModifierMasks& masks) {
    for (auto modifiers : variants(key.modifiers, masks)) xcb_ungrab_key(c, key.keycode, root, modifiers);
    settle(c);
}

}  // namespace

struct X11HotKeyGrabber::Impl final : QAbstractNativeEventFilter {
    struct Grab {
        KeyCombo combo;
        std::uint32_t id;
        Resolved key;
    };
    // A focus event with mode Grab or Ungrab that a window of Qt's got, as our connection saw it,
    // and whether a grab of ours caused it.
    struct FocusMark {
        xcb_window_t window;
        std::uint8_t kind;  // XCB_FOCUS_IN or XCB_FOCUS_OUT
        std::uint8_t mode;
        bool ours;
    };
    static constexpr std::size_t maxMarks = 64;

    X11HotKeyGrabber& owner;
    xcb_connection_t* c = nullptr;  // ours, never Qt's
    xcb_window_t root = XCB_WINDOW_NONE;
    std::unique_ptr<QSocketNotifier> notifier;
    x11::ModifierMasks masks;
    std::shared_ptr<KeyboardLayout> layout;
    std::vector<Grab> grabs;
    std::uint8_t xkbEventBase = 0;
    bool detectableAutoRepeat = false;
    // The key of a press whose release has not come yet, and the last release seen: an
    // auto-repeated press carries the time of the release just before it.
    std::optional<xcb_keycode_t> held;
    xcb_keycode_t releasedKey = 0;
    xcb_timestamp_t releasedAt = 0;
    xcb_timestamp_t latestPress = 0;
    bool refreshQueued = false;
    bool reading = false;
    std::deque<std::uint32_t> pending;  // ids of presses read and not handed over yet
    bool deliveryQueued = false;
    int ignoredRepeats = 0;

    // Qt's windows whose focus changes this connection also receives, in the server's order
    // relative to our own key presses; the marks of their Grab and Ungrab focus events.
    std::set<xcb_window_t> watched;
    std::deque<FocusMark> marks;
    std::size_t grabRunStart = 0;  // the marks of the focus-out run that the next event may claim
    bool inGrabRun = false;
    bool latestGrabOurs = false;  // the latest grab that moved the focus was ours
    Lifetime lifetime;            // tells a delivery whose handler destroyed the grabber to stop

    explicit Impl(X11HotKeyGrabber& owner) : owner(owner) {
        c = x11::connectOwn(root);
        if (!c) return;
        masks = x11::modifierMasks(c);
        layout = KeyboardLayout::current(c);
        if (x11::ensureXkb(c)) {
            if (const auto* ext = xcb_get_extension_data(c, &xcb_xkb_id); ext && ext->present)
                xkbEventBase = ext->first_event;
            // A held key then reports one press instead of press and release pairs. The flag
            // belongs to this connection: Qt's own connection keeps its repeat detection.
            const std::uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
            auto* flags = xcb_xkb_per_client_flags_reply(
                c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr);
            detectableAutoRepeat = flags && (flags->value & flag);
            std::free(flags);
            const std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
            const std::uint16_t mapParts =
                XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP;
            xcb_xkb_select_events(c, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, mapParts, mapParts, nullptr);
        }
        if (auto* window = QGuiApplication::focusWindow()) watch(xcb_window_t(window->winId()));
        xcb_flush(c);
        notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] { read(); });
        QCoreApplication::instance()->installNativeEventFilter(this);
        readQueued();  // replies above may have queued events
    }

    ~Impl() override {
        if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
        notifier.reset();
        for (const auto& g : grabs) release(g);
        x11::disconnect(c);
    }

    void release(const Grab& g) {
        ungrabVariants(c, root, g.key, masks);
        std::lock_guard lock(ownGrabsMutex);
        if (auto it = ownGrabs.find(g.combo); it != ownGrabs.end()) ownGrabs.erase(it);
    }

    // The socket has data: everything the server sent. The presses found are handed over once
    // everything read so far is handled and before the socket is read again, so that a handler
    // never runs inside our event handling and the first press is not held up by later reads.
    void read() {
        if (reading) return;
        const auto alive = lifetime.guard();
        while (true) {
            reading = true;
            xcb_generic_event_t* event = xcb_poll_for_event(c);
            if (!event) break;
            do {
                handle(event);
                std::free(event);
            } while ((event = xcb_poll_for_queued_event(c)));
            reading = false;
            deliver();
            if (!alive.alive()) return;
        }
        reading = false;
        if (xcb_connection_has_error(c)) notifier->setEnabled(false);
    }

    // Events read from the socket while waiting for a reply: they sit in xcb's queue, and the
    // socket notifier does not fire for them. Called where a handler must not run (a grab asked
    // for by the center, Qt's event filter), so presses found here are handed over on the next
    // turn of the loop.
    void readQueued() {
        if (reading) return;
        reading = true;
        while (xcb_generic_event_t* event = xcb_poll_for_queued_event(c)) {
            handle(event);
            std::free(event);
        }
        reading = false;
        if (!pending.empty() && !deliveryQueued) {
            deliveryQueued = true;
            QMetaObject::invokeMethod(
                notifier.get(),
                [this] {
                    deliveryQueued = false;
                    deliver();
                },
                Qt::QueuedConnection);
        }
    }

    // Hands the presses found over, in order. A handler may grab, ungrab or read again (its
    // presses join the queue), or destroy the grabber.
    void deliver() {
        const auto alive = lifetime.guard();
        while (!pending.empty()) {
            const std::uint32_t id = pending.front();
            pending.pop_front();
            if (auto pressed = owner.pressed) pressed(id);  // a copy: the handler may replace it
            if (!alive.alive()) return;
        }
    }

    // A round trip: every event the server sent us before now has been handled.
    void sync() {
        settle(c);
        readQueued();
    }

    // The keymap or modifier mapping changed: resolve every combination again. The server says
    // so also when nothing changed for us (each time the keys come from another keyboard than the
    // last ones did, our own synthesised paste included), so a combination that resolves as
    // before keeps its grab untouched, and one that moved is grabbed at its new place before the
    // old place is given back: a press that reaches the server meanwhile always finds a grab. One
    // that cannot be resolved or grabbed again is gone.
    void refresh() {
        refreshQueued = false;
        const x11::ModifierMasks before = masks;
        masks = x11::modifierMasks(c);
        layout = KeyboardLayout::current(c);
        std::vector<Resolved> moved;  // the old places of grabs that moved or are gone
        std::vector<std::uint32_t> lost;
        for (auto it = grabs.begin(); it != grabs.end();) {
            const auto key = layout ? resolve(*layout, masks, it->combo) : std::nullopt;
            if (key && key->keycode == it->key.keycode && key->modifiers == it->key.modifiers &&
                masks.numLock == before.numLock) {
                ++it;
                continue;
            }
            moved.push_back(it->key);
            if (key && grabVariants(c, root, *key, masks) == 0) {
                it->key = *key;
                ++it;
                continue;
            }
            lost.push_back(it->id);
            {
                std::lock_guard lock(ownGrabsMutex);
                if (auto own = ownGrabs.find(it->combo); own != ownGrabs.end()) ownGrabs.erase(own);
            }
            it = grabs.erase(it);
        }
        // A variant of an old place that a grab holds now stays: releasing it would release that grab.
        for (const auto& old : moved)
            for (auto modifiers : variants(old.modifiers, before))
                if (!holds(old.keycode, modifiers)) xcb_ungrab_key(c, old.keycode, root, modifiers);
        if (!moved.empty()) settle(c);
        // A key held meanwhile whose grab stayed is still held: its repeats stay repeats.
        if (held && !holds(*held)) held.reset();
        readQueued();
        // As with presses: a handler may destroy the grabber, and then the rest is not told.
        const auto alive = lifetime.guard();
        for (const auto id : lost) {
            if (auto handler = owner.lost) handler(id);  // a copy: the handler may replace it
            if (!alive.alive()) return;
        }
    }

    void queueRefresh() {
        if (refreshQueued || grabs.empty()) return;
        refreshQueued = true;
        QMetaObject::invokeMethod(
            notifier.get(), [this] { refresh(); }, Qt::QueuedConnection);
    }

    const Grab* match(xcb_keycode_t keycode, std::uint16_t state) const {
        const std::uint16_t relevant = std::uint16_t(state & 0xFF & ~(XCB_MOD_MASK_LOCK | masks.numLock));
        for (const auto& g : grabs)
            if (g.key.keycode == keycode && g.key.modifiers == relevant) return &g;
        return nullptr;
    }

    // Whether a grab of ours holds this key with these modifiers (or, without them, at all).
    bool holds(xcb_keycode_t keycode, std::optional<std::uint16_t> modifiers = std::nullopt) const {
        for (const auto& g : grabs) {
            if (g.key.keycode != keycode) continue;
            if (!modifiers) return true;
            const auto all = variants(g.key.modifiers, masks);
            if (std::find(all.begin(), all.end(), *modifiers) != all.end()) return true;
        }
        return false;
    }

    void watch(xcb_window_t window) {
        if (window == XCB_WINDOW_NONE || watched.contains(window)) return;
        watched.insert(window);
        const std::uint32_t mask = XCB_EVENT_MASK_FOCUS_CHANGE;
        // Checked: once it returns, the server sends us the window's focus changes.
        if (auto* error =
                xcb_request_check(c, xcb_change_window_attributes_checked(c, window, XCB_CW_EVENT_MASK, &mask))) {
            std::free(error);
            watched.erase(window);
        }
        readQueued();
    }

    void handle(const xcb_generic_event_t* event) {
        const std::uint8_t kind = event->response_type & 0x7F;
        // Our key press comes right after the focus events its grab caused; anything else
        // between them means they were another client's grab.
        const bool continuesRun = kind == XCB_FOCUS_OUT || kind == XCB_FOCUS_IN;
        if (!continuesRun && kind != XCB_KEY_PRESS) inGrabRun = false;
        switch (kind) {
        case 0:  // an error, such as a watched window that is gone
            if (reinterpret_cast<const xcb_generic_error_t*>(event)->error_code == XCB_WINDOW)
                watched.erase(reinterpret_cast<const xcb_generic_error_t*>(event)->resource_id);
            return;
        case XCB_KEY_PRESS:
            keyPress(*reinterpret_cast<const xcb_key_press_event_t*>(event));
            inGrabRun = false;
            return;
        case XCB_KEY_RELEASE: {
            const auto* release = reinterpret_cast<const xcb_key_release_event_t*>(event);
            // Matched by keycode only: the modifiers may be let go first.
            if (release->event != root || held != release->detail) return;
            held.reset();
            releasedKey = release->detail;
            releasedAt = release->time;
            return;
        }
        case XCB_FOCUS_IN:
        case XCB_FOCUS_OUT:
            focusChange(*reinterpret_cast<const xcb_focus_in_event_t*>(event), kind);
            return;
        case XCB_MAPPING_NOTIFY:
            queueRefresh();
            return;
        default:
            if (xkbEventBase && kind == xkbEventBase) {
                const std::uint8_t xkbType = reinterpret_cast<const std::uint8_t*>(event)[1];
                if (xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_MAP_NOTIFY) queueRefresh();
            }
            return;
        }
    }

    void keyPress(const xcb_key_press_event_t& press) {
        if (press.event != root) return;
        const Grab* g = match(press.detail, press.state);
        if (!g) return;
        // Without detectable auto-repeat the server sends a release and a press with the same
        // time for each repeat.
        const bool repeat =
            held == press.detail || (!detectableAutoRepeat && releasedKey == press.detail && releasedAt == press.time);
        held = press.detail;
        // This press activated our grab: the focus events just before it were ours. (A repeat
        // can activate it again where the server ends the grab with each repeated release.)
        if (inGrabRun) {
            for (std::size_t i = grabRunStart; i < marks.size(); ++i) marks[i].ours = true;
            latestGrabOurs = true;
        } else if (!repeat) {
            latestGrabOurs = false;
        }
        if (repeat) {
            ++ignoredRepeats;
            return;
        }
        latestPress = press.time;
        pending.push_back(g->id);
    }

    void focusChange(const xcb_focus_in_event_t& focus, std::uint8_t kind) {
        if (focus.mode != XCB_NOTIFY_MODE_GRAB && focus.mode != XCB_NOTIFY_MODE_UNGRAB) return;
        if (marks.size() == maxMarks) {
            marks.pop_front();
            grabRunStart = grabRunStart > 0 ? grabRunStart - 1 : 0;
        }
        if (focus.mode == XCB_NOTIFY_MODE_GRAB) {
            if (!inGrabRun) grabRunStart = marks.size();
            inGrabRun = true;
            latestGrabOurs = false;  // until our press claims it
            marks.push_back({focus.event, kind, focus.mode, false});
        } else {
            // Keyboard grabs do not overlap: an Ungrab ends the latest grab.
            inGrabRun = false;
            marks.push_back({focus.event, kind, focus.mode, latestGrabOurs});
        }
    }

    // Qt's connection: hides the focus events of our own grabs.
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const std::uint8_t kind = event->response_type & 0x7F;
        if (kind != XCB_FOCUS_IN && kind != XCB_FOCUS_OUT) return false;
        const auto* focus = static_cast<const xcb_focus_in_event_t*>(message);
        if (focus->mode != XCB_NOTIFY_MODE_GRAB && focus->mode != XCB_NOTIFY_MODE_UNGRAB) {
            // Focus moving normally to a window of Qt's: from now on we see its grab focus events too.
            if (kind == XCB_FOCUS_IN) watch(focus->event);
            return false;
        }
        if (!watched.contains(focus->event)) {
            watch(focus->event);
            return false;
        }
        // The server sent this event before it handled our round trip: its mark, and the press
        // that claims it, have reached our connection by then.
        sync();
        for (auto it = marks.begin(); it != marks.end(); ++it) {
            if (it->window != focus->event || it->kind != kind || it->mode != focus->mode) continue;
            const bool ours = it->ours;
            const auto index = std::size_t(it - marks.begin());
            marks.erase(it);
            if (index < grabRunStart) --grabRunStart;
            return ours;
        }
        return false;
    }
};

X11HotKeyGrabber::X11HotKeyGrabber() : impl_(std::make_unique<Impl>(*this)) {}

X11HotKeyGrabber::~X11HotKeyGrabber() = default;

int X11HotKeyGrabber::ignoredRepeats() const { return impl_->ignoredRepeats; }

std::uint32_t X11HotKeyGrabber::latestPressTime() const { return impl_->latestPress; }

std::expected<void, std::pair<GrabFailure, int>> X11HotKeyGrabber::grab(const KeyCombo& combo, std::uint32_t id) {
    auto& d = *impl_;
    if (!d.c) return std::unexpected(std::pair{GrabFailure::noConnection, -1});
    auto same = std::find_if(d.grabs.begin(), d.grabs.end(), [&](const auto& g) { return g.combo == combo; });
    if (same != d.grabs.end()) {
        same->id = id;
        return {};
    }
    if (!d.layout) d.layout = KeyboardLayout::current(d.c);
    const auto key = d.layout ? resolve(*d.layout, d.masks, combo) : std::nullopt;
    if (!key) {
        d.readQueued();  // reading the keymap waited for the server: events may wait in the queue
        return std::unexpected(std::pair{GrabFailure::noKey, -2});
    }
    const auto error = grabVariants(d.c, d.root, *key, d.masks);
    d.readQueued();
    if (error != 0) {
        if (error == badAccess) return std::unexpected(std::pair{GrabFailure::alreadyTaken, int(error)});
        return std::unexpected(std::pair{GrabFailure::other, int(error)});
    }
    d.grabs.push_back({combo, id, *key});
    std::lock_guard lock(ownGrabsMutex);
    ownGrabs.insert(combo);
    return {};
}

void X11HotKeyGrabber::ungrab(const KeyCombo& combo) {
    auto& d = *impl_;
    auto it = std::find_if(d.grabs.begin(), d.grabs.end(), [&](const auto& g) { return g.combo == combo; });
    if (it == d.grabs.end()) return;
    d.release(*it);
    if (d.held == it->key.keycode) d.held.reset();
    d.grabs.erase(it);
    d.readQueued();  // the release waited for the server: events may wait in the queue
}

namespace {

// Whether another client holds the combination on `window`: a probe grab there, on Qt's
// connection, released at once. None when the window is gone.
std::optional<bool> takenOn(xcb_connection_t* c, xcb_window_t window, const Resolved& key,
                            const x11::ModifierMasks& masks) {
    const auto error = grabVariants(c, window, key, masks);
    if (error == 0) {
        ungrabVariants(c, window, key, masks);
        return false;
    }
    if (error == badAccess) return true;
    return std::nullopt;
}

std::optional<bool> heldOnManagedWindows(xcb_connection_t* c, const Resolved& key, const x11::ModifierMasks& masks) {
    return managedwindows::askTopLevels([&](std::uint32_t window) { return takenOn(c, window, key, masks); });
}

}  // namespace

bool X11HotKeyGrabber::isTakenByAnotherClient(const KeyCombo& combo) {
    bool ours = false;
    {
        std::lock_guard lock(ownGrabsMutex);
        ours = ownGrabs.contains(combo);
    }
    xcb_connection_t* c = x11::connection();
    if (!c) return false;
    const auto layout = KeyboardLayout::current();
    const auto masks = x11::modifierMasks(c);
    const auto key = layout ? resolve(*layout, masks, combo) : std::nullopt;
    if (!key) return false;
    // Our own grab on the root window is never released for a probe there.
    if (!ours && takenOn(c, x11::rootWindow(c), *key, masks).value_or(false)) return true;
    return heldOnManagedWindows(c, *key, masks).value_or(false);
}

std::optional<bool> X11HotKeyGrabber::isHeldOnManagedWindows(const KeyCombo& combo) {
    xcb_connection_t* c = x11::connection();
    if (!c) return std::nullopt;
    const auto layout = KeyboardLayout::current();
    const auto masks = x11::modifierMasks(c);
    const auto key = layout ? resolve(*layout, masks, combo) : std::nullopt;
    if (!key) return std::nullopt;
    return heldOnManagedWindows(c, *key, masks);
}

}  // namespace penwise
