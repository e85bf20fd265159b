#include "System/LivePasteSystem.h"

#include <xcb/xcbext.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMimeData>
#include <QObject>
#include <QSocketNotifier>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include "System/X11.h"

namespace penwise {

namespace {

template <typename T>
std::unique_ptr<T, decltype(&std::free)> reply(T* p) {
    return {p, &std::free};
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The keys that paste into a window. Most terminal emulators paste the clipboard with
// Control+Shift+V. The older X ones (xterm, rxvt-unicode, mlterm, PuTTY's pterm) bind no such
// key, and Control+Shift+V reaches the program in them as a Control+V byte; they paste the
// PRIMARY selection (some the clipboard) with Shift+Insert.
enum class PasteKeys { controlV, controlShiftV, shiftInsert };

PasteKeys pasteKeysFor(const AppWindow& app) {
    struct Terminal {
        std::string_view name;  // WM_CLASS instance or class, in lower case
        PasteKeys keys;
    };
    static constexpr std::array<Terminal, 31> terminals{{
        {"xterm", PasteKeys::shiftInsert},
        {"uxterm", PasteKeys::shiftInsert},
        {"urxvt", PasteKeys::shiftInsert},
        {"rxvt", PasteKeys::shiftInsert},
        {"rxvt-unicode", PasteKeys::shiftInsert},
        {"mlterm", PasteKeys::shiftInsert},
        {"pterm", PasteKeys::shiftInsert},
        {"gnome-terminal", PasteKeys::controlShiftV},
        {"gnome-terminal-server", PasteKeys::controlShiftV},
        {"konsole", PasteKeys::controlShiftV},
        {"yakuake", PasteKeys::controlShiftV},
        {"xfce4-terminal", PasteKeys::controlShiftV},
        {"terminator", PasteKeys::controlShiftV},
        {"tilix", PasteKeys::controlShiftV},
        {"tilda", PasteKeys::controlShiftV},
        {"alacritty", PasteKeys::controlShiftV},
        {"kitty", PasteKeys::controlShiftV},
        {"st", PasteKeys::controlShiftV},
        {"st-256color", PasteKeys::controlShiftV},
        {"lxterminal", PasteKeys::controlShiftV},
        {"mate-terminal", PasteKeys::controlShiftV},
        {"qterminal", PasteKeys::controlShiftV},
        {"terminology", PasteKeys::controlShiftV},
        {"roxterm", PasteKeys::controlShiftV},
        {"cool-retro-term", PasteKeys::controlShiftV},
        {"kgx", PasteKeys::controlShiftV},
        {"org.wezfurlong.wezterm", PasteKeys::controlShiftV},
        {"foot", PasteKeys::controlShiftV},
        {"sakura", PasteKeys::controlShiftV},
        {"guake", PasteKeys::controlShiftV},
        {"deepin-terminal", PasteKeys::controlShiftV},
    }};
    const std::string instance = lower(app.instanceName), className = lower(app.className);
    // The class first: a renamed instance (xterm -name work) keeps its class.
    for (const std::string& name : {className, instance}) {
        const auto it =
            std::find_if(terminals.begin(), terminals.end(), [&](const Terminal& t) { return t.name == name; });
        if (it != terminals.end()) return it->keys;
    }
    return PasteKeys::controlV;
}

// The copied reply, PRIMARY too, for a terminal that pastes PRIMARY: served by Qt from this
// process, as the clipboard is, until another client takes the selection. False when the
// clipboard no longer holds text of ours or the selection could not be taken.
bool offerClipboardAsPrimary() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard || !clipboard->supportsSelection() || !clipboard->ownsClipboard()) return false;
    const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText()) return false;
    clipboard->setText(data->text(), QClipboard::Selection);
    return clipboard->ownsSelection();
}

}  // namespace

// The keys as this keyboard has them: Control and Shift may sit elsewhere (swapped with Caps Lock
// or Alt), and "v" elsewhere or only in another group.
struct Keys {
    std::uint32_t group = 0;
    std::optional<xcb_keycode_t> control, shift, v, insert;
};

// A keycode that types nothing and sets no modifier, for binding "v" to it: the highest, as
// the least likely to be a key of the keyboard. Nothing when every keycode has a use.
std::optional<xcb_keycode_t> spareKeycode(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
    const auto mappingCookie = xcb_get_keyboard_mapping(c, xcb_keycode_t(first), std::uint8_t(count));
    const auto modifiersCookie = xcb_get_modifier_mapping(c);
    auto mapping = reply(xcb_get_keyboard_mapping_reply(c, mappingCookie, nullptr));
    auto modifiers = reply(xcb_get_modifier_mapping_reply(c, modifiersCookie, nullptr));
    if (!mapping || !modifiers) return std::nullopt;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perKey = mapping->keysyms_per_keycode;
    const xcb_keycode_t* modifierCodes = xcb_get_modifier_mapping_keycodes(modifiers.get());
    const int modifierCount = xcb_get_modifier_mapping_keycodes_length(modifiers.get());
    for (int code = first + count - 1; code >= first; --code) {
        const xcb_keysym_t* own = syms + (code - first) * perKey;
        if (std::any_of(own, own + perKey, [](xcb_keysym_t sym) { return sym != XCB_NO_SYMBOL; })) continue;
        if (std::find(modifierCodes, modifierCodes + modifierCount, code) != modifierCodes + modifierCount) continue;
        return xcb_keycode_t(code);
    }
    return std::nullopt;
}

// The keysyms of one keycode in the core keyboard mapping.
std::vector<xcb_keysym_t> keysymsOf(xcb_connection_t* c, xcb_keycode_t code) {
    auto mapping = reply(xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, code, 1), nullptr));
    if (!mapping) return {};
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    return std::vector<xcb_keysym_t>(syms, syms + mapping->keysyms_per_keycode);
}

// `code` has exactly the "v" and "V" that bindV() gives a spare keycode, and nothing else.
bool isBoundToV(xcb_connection_t* c, xcb_keycode_t code) {
    const auto syms = keysymsOf(c, code);
    // The core mapping shows a key of one group in the places of the others too.
    return syms.size() >= 2 && syms[0] == XKB_KEY_v && syms[1] == XKB_KEY_V &&
           std::all_of(syms.begin(), syms.end(),
                       [](xcb_keysym_t s) { return s == XKB_KEY_v || s == XKB_KEY_V || s == XCB_NO_SYMBOL; });
}

void unbind(xcb_connection_t* c, xcb_keycode_t code) {
    const std::array<xcb_keysym_t, 2> none{XCB_NO_SYMBOL, XCB_NO_SYMBOL};
    xcb_change_keyboard_mapping(c, 1, code, std::uint8_t(none.size()), none.data());
}

Keys lookUpKeys(xcb_connection_t* c, std::uint32_t group) {
    Keys keys;
    keys.group = group;
    keys.control = x11::modifierKeycode(c, XCB_MAP_INDEX_CONTROL, XKB_KEY_Control_L, XKB_KEY_Control_R);
    keys.shift = x11::modifierKeycode(c, XCB_MAP_INDEX_SHIFT, XKB_KEY_Shift_L, XKB_KEY_Shift_R);
    keys.v = x11::keycodeTyping(c, XKB_KEY_v);
    keys.insert = x11::keycodeTyping(c, XKB_KEY_Insert);
    return keys;
}

// Our own X connection, read on the main thread. Its keyboard grabs and event selections never
// touch Qt's, and only the window a paste waits for is watched on it. It also keeps the keys a
// paste presses, looked up ahead of time (compiling the keymap takes milliseconds) and dropped
// when the server tells of a new keymap.
class LivePasteSystem::Connection {
public:
    // Nothing when there is no X server to talk to.
    static std::shared_ptr<Connection> open() {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return nullptr;
        }
        return std::shared_ptr<Connection>(new Connection(c));
    }

    ~Connection() {
        restoreV();
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // sent before we go
        notifier_.reset();
        // Forgotten as set up for XKB too: a later connection may get the same address.
        x11::disconnect(c_);
    }

    xcb_connection_t* get() const { return c_; }
    xcb_window_t root() const { return root_; }
    xcb_atom_t activeWindowAtom() const { return activeWindow_; }

    // Focus events caused by these requests of our own (the keyboard probe) are no news.
    void ownGrab(unsigned int grab, unsigned int ungrab) {
        ownSequences_[next_++ % ownSequences_.size()] = grab;
        ownSequences_[next_++ % ownSequences_.size()] = ungrab;
    }

    // Notices of the active window, the focus and existence of `window` and the keyboard
    // state, passed on to `listener` later on the main thread.
    void watch(xcb_window_t window) {
        watched_ = window;
        const std::uint32_t rootMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &rootMask);
        const std::uint32_t windowMask = XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, window, XCB_CW_EVENT_MASK, &windowMask);
        if (xkbEvent_) {
            xcb_xkb_select_events_details_t details{};
            xcb_xkb_select_events_aux(c_, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0,
                                      XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0, 0, &details);
        }
        xcb_flush(c_);
    }
    void unwatch() {
        listener_ = nullptr;
        dropConfirmation();
        if (!watched_) return;
        const std::uint32_t none = 0;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &none);
        xcb_change_window_attributes(c_, watched_, XCB_CW_EVENT_MASK, &none);  // may be gone: ignored
        if (xkbEvent_) {
            xcb_xkb_select_events_details_t details{};
            xcb_xkb_select_events_aux(c_, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_EVENT_TYPE_STATE_NOTIFY,
                                      XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0, 0, 0, &details);
        }
        xcb_flush(c_);
        watched_ = 0;
        later();
    }
    void setListener(std::function<void()> listener) {
        listener_ = std::move(listener);
        later();
    }

    // A round trip: its answer comes after every event the server sent before it, so by then
    // a focus change already made has been read (and passed on first).
    void confirm(std::function<void()> confirmed) {
        dropConfirmation();
        confirmation_ = xcb_get_input_focus(c_).sequence;
        confirmed_ = std::move(confirmed);
        xcb_flush(c_);
        later();
    }

    // The keys for `group`, looked up unless kept from before. Any keymap notice the server sent
    // before the last reply is taken into account first.
    const Keys& keys(std::uint32_t group) {
        takeQueued();
        if (!keys_ || keys_->group != group) keys_ = lookUpKeys(c_, group);
        later();
        return *keys_;
    }

    bool hasKeys() {
        takeQueued();
        later();
        return keys_.has_value();
    }

    // The active window and the input focus, asked together.
    std::pair<xcb_window_t, xcb_window_t> activeAndFocus() {
        const auto activeCookie = xcb_get_property(c_, 0, root_, activeWindow_, XCB_ATOM_WINDOW, 0, 1);
        const auto focusCookie = xcb_get_input_focus(c_);
        auto active = reply(xcb_get_property_reply(c_, activeCookie, nullptr));
        auto focus = reply(xcb_get_input_focus_reply(c_, focusCookie, nullptr));
        xcb_window_t window = XCB_WINDOW_NONE;
        if (active && active->format == 32 && xcb_get_property_value_length(active.get()) >= 4)
            window = *static_cast<const xcb_window_t*>(xcb_get_property_value(active.get()));
        later();
        return {window, focus ? focus->focus : xcb_window_t(XCB_WINDOW_NONE)};
    }

    // A keymap with no "v" at the first level of any group (a Cyrillic layout alone, or a "v"
    // only with Shift or AltGr): a spare keycode is bound to "v" and "V" for the paste, as X tools
    // do. Checked, so the server has made the change, and told every client, before anything
    // is posted with it. Nothing when no keycode is spare or the server refused.
    //
    // The binding stays until this connection closes (restoreV): a client handles a key event
    // when it gets to it, and looks the key up in the keymap as it is then, so a busy or stopped
    // target reads the paste only while "v" is still there. It is recorded on the root window with
    // a window of this connection, which the server destroys with the connection however this
    // process ends: the next start clears a binding whose window is gone (clearLeftBinding).
    std::optional<xcb_keycode_t> bindV() {
        if (boundV_ && isBoundToV(c_, *boundV_)) return boundV_;
        boundV_.reset();  // a new keymap has replaced it
        const auto spare = spareKeycode(c_);
        if (!spare) return std::nullopt;
        record(*spare);
        const std::array<xcb_keysym_t, 2> syms{XKB_KEY_v, XKB_KEY_V};
        auto* error = xcb_request_check(
            c_, xcb_change_keyboard_mapping_checked(c_, 1, *spare, std::uint8_t(syms.size()), syms.data()));
        later();
        if (error) {
            std::free(error);
            xcb_delete_property(c_, root_, bindingAtom_);
            xcb_flush(c_);
            return std::nullopt;
        }
        boundV_ = spare;
        return boundV_;
    }
    // Gives the bound keycode back unless the keymap has been replaced meanwhile, and drops our
    // record of it.
    void restoreV() {
        if (const auto bound = std::exchange(boundV_, std::nullopt)) {
            keys_.reset();  // they may hold the bound keycode, before the server's notice is read
            if (isBoundToV(c_, *bound)) unbind(c_, *bound);
        }
        if (!marker_) return;
        const auto left = x11::property32(c_, root_, bindingAtom_, XCB_ATOM_INTEGER);
        if (left.size() == 2 && left[1] == marker_) xcb_delete_property(c_, root_, bindingAtom_);
        xcb_flush(c_);
        later();
    }

    // Our own requests that wait for a reply can leave events in the connection's queue, where
    // the socket notifier no longer sees them: they are read on the next turn of the loop.
    void later() {
        if (scheduled_) return;
        scheduled_ = true;
        QMetaObject::invokeMethod(
            &context_,
            [this] {
                scheduled_ = false;
                pump();
            },
            Qt::QueuedConnection);
    }

private:
    explicit Connection(xcb_connection_t* c) : c_(c), root_(x11::rootWindow(c)) {
        activeWindow_ = x11::atom(c_, "_NET_ACTIVE_WINDOW");
        bindingAtom_ = x11::atom(c_, "_PENWISE_SPARE_V");
        clearLeftBinding();
        std::uint8_t firstEvent = 0;
        if (xkb_x11_setup_xkb_extension(c_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                        XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &firstEvent, nullptr)) {
            xkbEvent_ = firstEvent;
            // A new keymap (setxkbmap, another keyboard) makes the kept keys stale. Rare notices:
            // they wake nobody while the keymap stays as it is.
            const std::uint16_t keymapEvents = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
            xcb_xkb_select_events_details_t details{};
            xcb_xkb_select_events_aux(c_, XCB_XKB_ID_USE_CORE_KBD, keymapEvents, 0, keymapEvents, 0xffff, 0xffff,
                                      &details);
        }
        notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c_), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, &context_, [this] { pump(); });
    }

    // The record of a binding on the root window: the keycode, and a window of the connection
    // that made it, marked with the same property (a window id may be given to another client
    // once that connection has closed).
    void record(xcb_keycode_t code) {
        if (!marker_) {
            marker_ = xcb_generate_id(c_);
            xcb_create_window(c_, 0, marker_, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                              0, nullptr);
            const std::uint32_t mark = 1;
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, marker_, bindingAtom_, XCB_ATOM_INTEGER, 32, 1, &mark);
        }
        const std::array<std::uint32_t, 2> entry{code, marker_};
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, bindingAtom_, XCB_ATOM_INTEGER, 32,
                            std::uint32_t(entry.size()), entry.data());
    }
    // A binding recorded by a connection that has closed without giving it back (a process
    // killed, a lost server connection) is cleared, if the keycode still has exactly our "v"
    // and "V"; one a running process holds, or that the keymap has replaced since, is left.
    void clearLeftBinding() {
        const auto left = x11::property32(c_, root_, bindingAtom_, XCB_ATOM_INTEGER);
        if (left.empty()) return;
        if (left.size() == 2 && !x11::property32(c_, left[1], bindingAtom_, XCB_ATOM_INTEGER).empty()) return;
        if (left.size() == 2 && left[0] <= 0xff && isBoundToV(c_, xcb_keycode_t(left[0])))
            unbind(c_, xcb_keycode_t(left[0]));
        xcb_delete_property(c_, root_, bindingAtom_);
        xcb_flush(c_);
    }

    bool isNews(const xcb_generic_event_t* event) const {
        const std::uint8_t type = event->response_type & 0x7f;
        switch (type) {
        case XCB_PROPERTY_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            return e->window == root_ && e->atom == activeWindow_;
        }
        case XCB_FOCUS_IN:
        case XCB_FOCUS_OUT: {
            const auto* e = reinterpret_cast<const xcb_focus_in_event_t*>(event);
            const bool grabMode = e->mode == XCB_NOTIFY_MODE_GRAB || e->mode == XCB_NOTIFY_MODE_UNGRAB;
            return !grabMode ||
                   std::find(ownSequences_.begin(), ownSequences_.end(), event->full_sequence) == ownSequences_.end();
        }
        case XCB_DESTROY_NOTIFY:
        case XCB_UNMAP_NOTIFY:
            return true;
        default:
            if (xkbEvent_ && type == xkbEvent_)
                return reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event)->xkbType == XCB_XKB_STATE_NOTIFY;
            return false;  // errors of requests on windows that are gone, among others
        }
    }

    bool isKeymapChange(const xcb_generic_event_t* event) const {
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_MAPPING_NOTIFY) return true;
        if (!xkbEvent_ || type != xkbEvent_) return false;
        const std::uint8_t xkbType = reinterpret_cast<const xcb_xkb_map_notify_event_t*>(event)->xkbType;
        return xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_MAP_NOTIFY;
    }

    void take(xcb_generic_event_t* event) {
        if (isKeymapChange(event)) keys_.reset();
        news_ = news_ || isNews(event);
        std::free(event);
    }
    // The events already read: a new keymap counts at once, other news waits for pump().
    void takeQueued() {
        while (xcb_generic_event_t* event = xcb_poll_for_queued_event(c_)) take(event);
    }

    void pump() {
        while (true) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) take(event);
            if (std::exchange(news_, false) && listener_) {
                auto listener = listener_;  // it may end the watch
                listener();
            } else if (confirmationArrived()) {
                auto confirmed = std::exchange(confirmed_, nullptr);
                confirmed();
            } else {
                break;
            }
        }
        if (xcb_connection_has_error(c_)) notifier_->setEnabled(false);
    }

    // Whether the answer to confirm()'s request is in; all events before it have been read then.
    bool confirmationArrived() {
        if (!confirmed_) return false;
        void* answer = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (!xcb_poll_for_reply(c_, confirmation_, &answer, &error)) return false;
        std::free(answer);
        std::free(error);
        return true;
    }
    void dropConfirmation() {
        if (!confirmed_) return;
        confirmed_ = nullptr;
        xcb_discard_reply(c_, confirmation_);
    }

    xcb_connection_t* c_;
    xcb_window_t root_;
    xcb_atom_t activeWindow_ = XCB_ATOM_NONE;
    xcb_atom_t bindingAtom_ = XCB_ATOM_NONE;
    xcb_window_t marker_ = 0;
    std::uint8_t xkbEvent_ = 0;
    xcb_window_t watched_ = 0;
    std::function<void()> listener_;
    std::function<void()> confirmed_;
    unsigned int confirmation_ = 0;
    std::array<unsigned int, 4> ownSequences_{};
    std::size_t next_ = 0;
    std::optional<Keys> keys_;
    bool news_ = false;
    bool scheduled_ = false;
    std::optional<xcb_keycode_t> boundV_;
    QObject context_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

class LivePasteSystem::Target final : public PasteTarget {
public:
    Target(std::shared_ptr<Connection> connection, AppWindow app)
        : connection_(std::move(connection)), app_(std::move(app)) {
        // Watched from the start, so that no change after this point goes unnoticed.
        connection_->watch(app_.window);
    }
    ~Target() override { connection_->unwatch(); }

    void activate() override {
        // Whatever Qt has asked of the server (hiding the panel) goes first.
        if (xcb_connection_t* qt = x11::connection()) xcb_flush(qt);
        xcb_connection_t* c = connection_->get();
        // A _NET_ACTIVE_WINDOW request as a pager would send it (source 2), so that the window
        // manager's focus-stealing rules do not refuse it.
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = app_.window;
        event.type = connection_->activeWindowAtom();
        event.data.data32[0] = 2;
        event.data.data32[1] = XCB_CURRENT_TIME;
        event.data.data32[2] = 0;
        xcb_send_event(c, 0, connection_->root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(c);
        // Meanwhile the window manager is at work: the keys are looked up now unless kept (the
        // paste checks the group itself).
        if (!connection_->hasKeys()) connection_->keys(x11::currentGroup(c));
    }

    bool isActive() override {
        const auto [active, focus] = connection_->activeAndFocus();
        const bool result = active == app_.window && x11::isInside(connection_->get(), focus, app_.window);
        connection_->later();
        return result;
    }

    bool isGone() override {
        const bool gone = !x11::windowExists(connection_->get(), app_.window);
        connection_->later();
        return gone;
    }

    bool paste() override {
        xcb_connection_t* c = connection_->get();
        // Looked up again only when the group or the keymap changed since they were.
        const Keys keys = connection_->keys(x11::currentGroup(c));
        // The modifiers, then the key: pressed in this order, released in the reverse.
        std::vector<xcb_keycode_t> chord;
        const PasteKeys how = pasteKeysFor(app_);
        if (how == PasteKeys::shiftInsert) {
            // Nothing is pressed unless the selection it pastes holds the reply.
            if (!keys.shift || !keys.insert || !offerClipboardAsPrimary()) return false;
            chord = {*keys.shift, *keys.insert};
        } else {
            if (!keys.control || (how == PasteKeys::controlShiftV && !keys.shift)) return false;
            const std::optional<xcb_keycode_t> v = keys.v ? keys.v : connection_->bindV();
            if (!v) return false;
            chord = {*keys.control};
            if (how == PasteKeys::controlShiftV) chord.push_back(*keys.shift);
            chord.push_back(*v);
        }

        // One batch, so that no key can stay down between the requests.
        for (const xcb_keycode_t code : chord)
            xcb_test_fake_input(c, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        for (auto it = chord.rbegin(); it != chord.rend(); ++it)
            xcb_test_fake_input(c, XCB_KEY_RELEASE, *it, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        auto sync = reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        connection_->later();
        return static_cast<bool>(sync);
    }

    void onChange(std::function<void()> changed) override { connection_->setListener(std::move(changed)); }
    void confirm(std::function<void()> confirmed) override { connection_->confirm(std::move(confirmed)); }

private:
    std::shared_ptr<Connection> connection_;
    AppWindow app_;
};

// Opened at once, so that a "v" binding left by a run that was killed is cleared at the start.
LivePasteSystem::LivePasteSystem() { connection(); }
LivePasteSystem::~LivePasteSystem() = default;

LivePasteSystem::Connection* LivePasteSystem::connection() {
    if (!connection_) connection_ = Connection::open();
    return connection_.get();
}

bool LivePasteSystem::isKeyboardGrabbed() {
    Connection* connection = this->connection();
    if (!connection) return false;
    xcb_connection_t* c = connection->get();
    // Another client holds the keyboard when we cannot take it; if we can, we give it back at
    // once. On this connection of our own, giving it back never ends a grab of Qt's.
    const auto grab =
        xcb_grab_keyboard(c, 0, connection->root(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    auto r = reply(xcb_grab_keyboard_reply(c, grab, nullptr));
    bool held = false;
    if (r && r->status == XCB_GRAB_STATUS_SUCCESS) {
        const auto ungrab = xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        connection->ownGrab(grab.sequence, ungrab.sequence);
        xcb_flush(c);
    } else {
        held = r && (r->status == XCB_GRAB_STATUS_ALREADY_GRABBED || r->status == XCB_GRAB_STATUS_FROZEN);
    }
    connection->later();
    return held;
}

void LivePasteSystem::prepare() {
    if (Connection* connection = this->connection()) connection->keys(x11::currentGroup(connection->get()));
}

bool LivePasteSystem::canPostEvents() {
    Connection* connection = this->connection();
    if (!connection) return false;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(connection->get(), &xcb_test_id);
    return ext && ext->present;
}

void LivePasteSystem::open(const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); }

bool LivePasteSystem::isOtherModifierHeld() {
    Connection* connection = this->connection();
    if (!connection) return false;
    xcb_connection_t* c = connection->get();
    auto state = reply(xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD), nullptr));
    connection->later();
    if (!state) return false;
    // Keys held down (base) or latched; locked Caps Lock and Num Lock do not count.
    const std::uint16_t held = std::uint16_t(state->baseMods | state->latchedMods);
    return (held & ~XCB_MOD_MASK_CONTROL) != 0;
}

std::unique_ptr<PasteTarget> LivePasteSystem::target(const AppWindow& app) {
    Connection* connection = this->connection();
    if (!connection) return nullptr;
    return std::make_unique<Target>(connection_, app);
}

}  // namespace penwise
