#include "System/PanelWindowSystem.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <xcb/xfixes.h>

#include <QCoreApplication>

#include "System/X11.h"

namespace penwise::panelx11 {

namespace {

void sendToRoot(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type, std::uint32_t d0, std::uint32_t d1,
                std::uint32_t d2, std::uint32_t d3 = 0, std::uint32_t d4 = 0) {
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = d0;
    event.data.data32[1] = d1;
    event.data.data32[2] = d2;
    event.data.data32[3] = d3;
    event.data.data32[4] = d4;
    xcb_send_event(c, 0, x11::rootWindow(c), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
}

// The _NET_WM_MOVERESIZE direction of a move, and the source indication of a normal application.
constexpr std::uint32_t kMoveDirection = 8;
constexpr std::uint32_t kFromApplication = 1;

// The selection a compositing manager of the default screen owns.
xcb_atom_t compositorSelection(xcb_connection_t* c) {
    int screen = 0;
    if (const char* display = std::getenv("DISPLAY")) {
        // ":1.2" names screen 2; the default screen is 0.
        if (const char* dot = std::strrchr(display, '.'); dot != nullptr && std::strchr(dot, ':') == nullptr)
            screen = std::atoi(dot + 1);
    }
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    return x11::atom(c, name.c_str());
}

}  // namespace

bool available() { return x11::connection() != nullptr; }

bool compositing() {
    xcb_connection_t* c = x11::connection();
    if (c == nullptr) return false;
    return x11::selectionOwner(c, compositorSelection(c)) != XCB_WINDOW_NONE;
}

CompositorWatch::CompositorWatch(std::function<void(bool)> changed) : changed_(std::move(changed)) {
    xcb_connection_t* c = x11::connection();
    if (c == nullptr) return;
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (xfixes == nullptr || !xfixes->present) return;
    // The server answers XFixes requests only from a client that has told it its version.
    xcb_xfixes_query_version_reply_t* version = xcb_xfixes_query_version_reply(
        c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr);
    const bool usable = version != nullptr && version->major_version >= 1;
    std::free(version);
    if (!usable) return;
    notifyEvent_ = static_cast<std::uint8_t>(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
    selection_ = compositorSelection(c);
    // A window of our own: Qt asks for the same notices on one of its own windows, and a choice
    // made on a window both shared would be undone for both when one of them goes.
    window_ = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, x11::rootWindow(c), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_xfixes_select_selection_input(c, window_, selection_,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    xcb_flush(c);
    if (auto* app = QCoreApplication::instance()) app->installNativeEventFilter(this);
}

CompositorWatch::~CompositorWatch() {
    if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
    xcb_connection_t* c = x11::connection();
    if (c != nullptr && window_ != 0) {
        xcb_destroy_window(c, window_);
        xcb_flush(c);
    }
}

bool CompositorWatch::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (notifyEvent_ == 0 || type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != notifyEvent_) return false;
    const auto* notice = static_cast<const xcb_xfixes_selection_notify_event_t*>(message);
    if (notice->window != window_ || notice->selection != selection_) return false;
    // A compositor that stops or dies leaves no owner; one that starts names its window.
    if (changed_)
        changed_(notice->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER && notice->owner != XCB_WINDOW_NONE);
    return false;
}

std::uint32_t activeWindow() {
    xcb_connection_t* c = x11::connection();
    if (c == nullptr) return 0;
    return x11::activeWindow(c).value_or(0);
}

std::uint32_t focusedWindow() {
    xcb_connection_t* c = x11::connection();
    if (c == nullptr) return 0;
    const xcb_window_t focus = x11::inputFocus(c);
    // PointerRoot (1) and None (0) name no window.
    return focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus == x11::rootWindow(c) ? 0 : focus;
}

void setPanelStates(std::uint32_t window) {
    xcb_connection_t* c = x11::connection();
    if (c == nullptr || window == 0) return;
    const xcb_atom_t stateAtom = x11::atom(c, "_NET_WM_STATE");
    std::vector<std::uint32_t> states = x11::property32(c, window, stateAtom, XCB_ATOM_ATOM);
    for (const char* name :
         {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE"}) {
        const xcb_atom_t state = x11::atom(c, name);
        if (std::find(states.begin(), states.end(), state) == states.end()) states.push_back(state);
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, stateAtom, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(states.size()), states.data());
    const std::uint32_t allDesktops = 0xFFFFFFFF;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, x11::atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                        &allDesktops);
    xcb_flush(c);
}

void activate(std::uint32_t window, std::uint32_t timestamp, Source source) {
    xcb_connection_t* c = x11::connection();
    if (c == nullptr || window == 0) return;
    if (timestamp != 0 && source == Source::application) {
        // Qt keeps the user time on a helper window named by _NET_WM_USER_TIME_WINDOW.
        const auto helper = x11::property32(c, window, x11::atom(c, "_NET_WM_USER_TIME_WINDOW"), XCB_ATOM_WINDOW);
        const xcb_window_t target = helper.empty() ? window : helper.front();
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, target, x11::atom(c, "_NET_WM_USER_TIME"), XCB_ATOM_CARDINAL, 32,
                            1, &timestamp);
    }
    const std::uint32_t indication = source == Source::application ? 1 : 2;
    sendToRoot(c, window, x11::atom(c, "_NET_ACTIVE_WINDOW"), indication, timestamp, 0);
    xcb_flush(c);
}

namespace {

// What `window` says it is transient for (0 for nothing); nothing when the window no longer
// exists. Asked as a checked request: a window gone meanwhile is an answer, not an error to log.
std::optional<xcb_window_t> transientFor(xcb_connection_t* c, xcb_window_t window) {
    xcb_generic_error_t* error = nullptr;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1), &error);
    std::free(error);
    if (reply == nullptr) return std::nullopt;
    xcb_window_t owner = XCB_WINDOW_NONE;
    if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        owner = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return owner;
}

// Whether `window` exists and is mapped, asked as a checked request.
bool mapped(xcb_connection_t* c, xcb_window_t window) {
    xcb_generic_error_t* error = nullptr;
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), &error);
    std::free(error);
    const bool result = attributes != nullptr && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
    std::free(attributes);
    return result;
}

}  // namespace

DialogFocusReturn::DialogFocusReturn(std::uint32_t window, std::function<bool()> shown)
    : window_(window), shown_(std::move(shown)) {
    xcb_connection_t* c = x11::connection();
    auto* app = QCoreApplication::instance();
    if (c == nullptr || app == nullptr || window == 0) return;
    root_ = x11::rootWindow(c);
    activeAtom_ = x11::atom(c, "_NET_ACTIVE_WINDOW");
    active_ = activeWindow();
    watching_ = true;
    app->installNativeEventFilter(this);
}

DialogFocusReturn::~DialogFocusReturn() { end(); }

void DialogFocusReturn::answered() {
    if (!watching_) return;
    answered_ = true;
    if (dialog_ != 0) {
        if (unmapped_) went(active_);
        return;
    }
    // The dialog never showed here as the active window: what the window manager says now.
    xcb_connection_t* c = x11::connection();
    const std::uint32_t active = activeWindow();
    if (active == window_) {
        end();
        return;
    }
    if (active == 0) {
        went(0);
        return;
    }
    const std::optional<xcb_window_t> owner = transientFor(c, active);
    if (!owner) {
        // Gone: openbox's word for a dialog it has dropped when no window is left to take the focus.
        dialog_ = active;
        destroyed_ = true;
        went(active);
    } else if (*owner == window_) {
        dialog_ = active_ = active;
        follow();
    } else {
        // Another client's window, perhaps the user's choice: it keeps the keyboard.
        end();
    }
}

bool DialogFocusReturn::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (!watching_ || type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7f) {
    case XCB_PROPERTY_NOTIFY: {
        const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
        if (notify->window != root_ || notify->atom != activeAtom_) break;
        const std::uint32_t active = activeWindow();
        // Read after the dialog went (its own event comes next): what counts is the active window
        // as it went, not the window manager's choice for its focus, nor the user's since.
        if (dialog_ != 0 && !mapped(x11::connection(), dialog_)) break;
        active_ = active;
        learn(active);
        break;
    }
    case XCB_UNMAP_NOTIFY:
        if (dialog_ != 0 && static_cast<const xcb_unmap_notify_event_t*>(message)->window == dialog_) {
            unmapped_ = true;
            if (answered_) went(active_);
        }
        break;
    case XCB_MAP_NOTIFY:
        if (dialog_ != 0 && static_cast<const xcb_map_notify_event_t*>(message)->window == dialog_) unmapped_ = false;
        break;
    case XCB_DESTROY_NOTIFY:
        if (dialog_ != 0 && static_cast<const xcb_destroy_notify_event_t*>(message)->window == dialog_) {
            destroyed_ = true;
            went(active_);
        }
        break;
    default:
        break;
    }
    return false;
}

// Takes `active` for the dialog when it is a window transient for ours.
void DialogFocusReturn::learn(std::uint32_t active) {
    if (dialog_ != 0 || active == 0 || active == window_) return;
    const std::optional<xcb_window_t> owner = transientFor(x11::connection(), active);
    if (!owner || *owner != window_) return;
    dialog_ = active;
    follow();
}

// Selects the dialog's own structure events on Qt's connection (Qt itself leaves alone the events
// of windows it does not know), then looks whether the dialog went before that.
void DialogFocusReturn::follow() {
    xcb_connection_t* c = x11::connection();
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_change_window_attributes_checked(c, dialog_, XCB_CW_EVENT_MASK, &mask));
    if (error != nullptr) {
        std::free(error);
        destroyed_ = true;
        went(active_);
        return;
    }
    unmapped_ = !mapped(c, dialog_);
    if (unmapped_ && answered_) went(active_);
}

void DialogFocusReturn::went(std::uint32_t activeAsItWent) {
    end();
    if (shown_ && !shown_()) return;
    // The user had turned from the dialog to another window before it went.
    if (activeAsItWent != 0 && activeAsItWent != dialog_ && activeAsItWent != window_) return;
    if (activeWindow() == window_) return;
    // The user source: the dialog's answer was the user's own action, whose time we never saw.
    activate(window_, 0, Source::user);
}

void DialogFocusReturn::end() {
    if (!watching_) return;
    watching_ = false;
    if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
    xcb_connection_t* c = x11::connection();
    if (c == nullptr || dialog_ == 0 || destroyed_) return;
    // The dialog may still go unseen; an error for a window already gone is of no interest.
    const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_discard_reply(c, xcb_change_window_attributes_checked(c, dialog_, XCB_CW_EVENT_MASK, &none).sequence);
    xcb_flush(c);
}

FocusWatch::FocusWatch(Handlers handlers) : handlers_(std::move(handlers)) {
    if (auto* app = QCoreApplication::instance()) app->installNativeEventFilter(this);
}

FocusWatch::~FocusWatch() {
    if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

bool FocusWatch::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const std::uint8_t kind = event->response_type & 0x7f;
    if (kind != XCB_FOCUS_IN && kind != XCB_FOCUS_OUT) return false;
    const auto* focus = static_cast<const xcb_focus_in_event_t*>(message);
    const std::uint32_t window = handlers_.window ? handlers_.window() : 0;
    if (window == 0 || focus->event != window) return false;
    if (kind == XCB_FOCUS_OUT && focus->mode == XCB_NOTIFY_MODE_GRAB && handlers_.keyboardGrab)
        handlers_.keyboardGrab(true);
    if ((kind == XCB_FOCUS_IN || focus->mode == XCB_NOTIFY_MODE_UNGRAB) && handlers_.keyboardGrab)
        handlers_.keyboardGrab(false);
    if (kind == XCB_FOCUS_IN && focus->detail != XCB_NOTIFY_DETAIL_POINTER && handlers_.focusIn) handlers_.focusIn();
    return false;
}

namespace {

// Where `window` lies on the root window and its size, as the server has them now.
std::optional<PlaceWatch::Report> placeOnRoot(xcb_window_t window) {
    xcb_connection_t* c = x11::connection();
    if (c == nullptr) return std::nullopt;
    const auto translate = xcb_translate_coordinates(c, window, x11::rootWindow(c), 0, 0);
    const auto geometry = xcb_get_geometry(c, window);
    xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(c, translate, nullptr);
    xcb_get_geometry_reply_t* size = xcb_get_geometry_reply(c, geometry, nullptr);
    std::optional<PlaceWatch::Report> report;
    if (at != nullptr && size != nullptr)
        report = PlaceWatch::Report{at->dst_x, at->dst_y, size->width, size->height, true, true};
    std::free(at);
    std::free(size);
    return report;
}

}  // namespace

PlaceWatch::PlaceWatch(Handlers handlers) : handlers_(std::move(handlers)) {
    if (auto* app = QCoreApplication::instance()) app->installNativeEventFilter(this);
}

PlaceWatch::~PlaceWatch() {
    if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

bool PlaceWatch::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const std::uint8_t kind = event->response_type & 0x7f;
    if (kind != XCB_CONFIGURE_NOTIFY && kind != XCB_MAP_NOTIFY && kind != XCB_UNMAP_NOTIFY &&
        kind != XCB_REPARENT_NOTIFY)
        return false;
    const std::uint32_t window = handlers_.window ? handlers_.window() : 0;
    if (window == 0) return false;
    switch (kind) {
    case XCB_REPARENT_NOTIFY: {
        const auto* reparent = static_cast<const xcb_reparent_notify_event_t*>(message);
        if (reparent->event == window && reparent->window == window)
            framed_ = reparent->parent != x11::rootWindow(x11::connection());
        break;
    }
    case XCB_MAP_NOTIFY: {
        const auto* map = static_cast<const xcb_map_notify_event_t*>(message);
        if (map->event != window || map->window != window) break;
        mapped_ = true;
        // The window manager has placed the window by now, and may tell nothing of it (openbox
        // does not when it leaves the window where it was asked to be): the server says where.
        if (handlers_.reported) {
            if (const auto taken = placeOnRoot(window)) handlers_.reported(*taken);
        }
        break;
    }
    case XCB_UNMAP_NOTIFY: {
        const auto* unmap = static_cast<const xcb_unmap_notify_event_t*>(message);
        if (unmap->event == window && unmap->window == window) mapped_ = false;
        break;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto* configure = static_cast<const xcb_configure_notify_event_t*>(message);
        if (configure->event != window || configure->window != window || !mapped_ || !handlers_.reported) break;
        const bool synthetic = (event->response_type & 0x80) != 0;
        handlers_.reported(
            Report{configure->x, configure->y, configure->width, configure->height, synthetic || !framed_});
        break;
    }
    default:
        break;
    }
    return false;
}

bool startMove(std::uint32_t window, std::int32_t gripX, std::int32_t gripY) {
    xcb_connection_t* c = x11::connection();
    if (c == nullptr || window == 0) return false;
    const xcb_window_t root = x11::rootWindow(c);
    const xcb_atom_t moveResize = x11::atom(c, "_NET_WM_MOVERESIZE");
    const auto supported = x11::property32(c, root, x11::atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM);
    if (std::find(supported.begin(), supported.end(), moveResize) == supported.end()) return false;
    xcb_query_pointer_reply_t* pointer = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
    if (pointer == nullptr) return false;
    const std::int32_t x = pointer->root_x;
    const std::int32_t y = pointer->root_y;
    std::free(pointer);
    // The window manager moves the window by the pointer's travel from the point we name, measured
    // from where it finds the window when it starts: both have to be the same moment's.
    const std::uint32_t at[] = {static_cast<std::uint32_t>(x - gripX), static_cast<std::uint32_t>(y - gripY)};
    xcb_configure_window(c, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
    // The window manager can only take the pointer once our own (implicit) grab is gone.
    xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    sendToRoot(c, window, moveResize, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), kMoveDirection,
               XCB_BUTTON_INDEX_1, kFromApplication);
    xcb_flush(c);
    return true;
}

void flush() {
    if (xcb_connection_t* c = x11::connection()) xcb_flush(c);
}

}  // namespace penwise::panelx11
