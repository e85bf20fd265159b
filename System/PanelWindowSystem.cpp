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
#include <QPointer>
#include <QTimer>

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

// Follows the window manager's changes of the active window (PropertyNotify of the root, which Qt's
// connection selects) until our window is the active one or `bound` has passed. While the dialog
// is still the active window nothing is asked: the window manager would hand our window's focus to
// its modal dialog. Once another window (or none) is active, our window is activated, and again if
// the window manager's own choice of a window for the closed dialog's focus comes after that.
class FocusReturn final : public QObject, public QAbstractNativeEventFilter {
public:
    FocusReturn(std::uint32_t window, std::uint32_t dialog, std::chrono::milliseconds bound)
        : window_(window), dialog_(dialog), activeAtom_(x11::atom(x11::connection(), "_NET_ACTIVE_WINDOW")) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        QTimer::singleShot(bound, this, [this] { deleteLater(); });
    }
    ~FocusReturn() override {
        if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (done_ || type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
        if (notify->atom != activeAtom_ || notify->window != x11::rootWindow(x11::connection())) return false;
        const std::uint32_t active = activeWindow();
        if (active == dialog_) return false;
        if (active == window_ || ++asked_ > 2) {
            done_ = true;
            deleteLater();
            return false;
        }
        activate(window_, 0, Source::user);
        return false;
    }

private:
    std::uint32_t window_;
    std::uint32_t dialog_;
    xcb_atom_t activeAtom_;
    int asked_ = 0;
    bool done_ = false;
};

}  // namespace

void reclaimFocusFromDialog(std::uint32_t window, std::chrono::milliseconds bound) {
    xcb_connection_t* c = x11::connection();
    if (c == nullptr || window == 0) return;
    const std::uint32_t active = activeWindow();
    if (active == window) return;
    const auto owner =
        active == 0 ? std::vector<std::uint32_t>{} : x11::property32(c, active, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
    const bool dialogUp = !owner.empty() && owner.front() == window;
    // The user source: the answer was the user's own action, whose time is the dialog's, which we
    // never saw.
    if (!dialogUp) activate(window, 0, Source::user);
    new FocusReturn(window, dialogUp ? active : 0, bound);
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
