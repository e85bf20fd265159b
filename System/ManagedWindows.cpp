/*
 * Looks through and watches the windows listed in _NET_CLIENT_LIST on the root window. One
 * function walks the list, leaves out docks and desktops, and hands the root's child that holds
 * each window to a callback until one gives an answer. The other returns an object that reports
 * changes of the list from the event loop for as long as the caller keeps it.
 */
#include "System/ManagedWindows.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QMetaObject>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

#include "System/X11.h"

namespace penwise::managedwindows {

namespace {

// The child of the root window that holds `window`: its frame, or the window itself without one.
// XCB_WINDOW_NONE when it is gone.
xcb_window_t topLevelOf(xcb_connection_t* c, xcb_window_t root, xcb_window_t window) {
    // Climbs one parent per round trip, with a bound on the steps. For a client directly inside a
    // frame, the first step moves to the frame and the second finds the root above it and returns
    // the frame.
    for (int depth = 0; depth < 64; ++depth) {
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        if (!tree) return XCB_WINDOW_NONE;
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        if (parent == root) return window;
        if (parent == XCB_WINDOW_NONE) return XCB_WINDOW_NONE;
        window = parent;
    }
    return XCB_WINDOW_NONE;
}

// Follows PropertyNotify of _NET_CLIENT_LIST on the root window, which Qt's connection selects.
class Watch final : public QObject, public QAbstractNativeEventFilter {
public:
    Watch(xcb_connection_t* c, std::function<void()> changed)
        : changed_(std::move(changed)), root_(x11::rootWindow(c)), list_(x11::atom(c, "_NET_CLIENT_LIST")) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~Watch() override {
        // The application object may be gone before this one.
        if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks events sent by another client; masking it lets 0x9c match as 0x1c.
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
        if (notify->window != root_ || notify->atom != list_ || queued_) return false;
        // Not from inside Qt's event handling: the handler asks the server.
        queued_ = true;
        // Bound to this object, so Qt drops the queued call if the watch is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before the callback, so that a change arriving during it queues another
                // call. Until then, further notices merge into one.
                queued_ = false;
                changed_();
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    std::function<void()> changed_;
    xcb_window_t root_;
    xcb_atom_t list_;
    bool queued_ = false;
};

}  // namespace

std::optional<bool> askTopLevels(const std::function<std::optional<bool>(std::uint32_t window)>& ask) {
    xcb_connection_t* c = x11::connection();
    if (!c) return std::nullopt;
    const xcb_window_t root = x11::rootWindow(c);
    const xcb_atom_t typeAtom = x11::atom(c, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t skipped[] = {x11::atom(c, "_NET_WM_WINDOW_TYPE_DOCK"),
                                  x11::atom(c, "_NET_WM_WINDOW_TYPE_DESKTOP")};
    for (const xcb_window_t client : x11::property32(c, root, x11::atom(c, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW)) {
        const auto types = x11::property32(c, client, typeAtom, XCB_ATOM_ATOM);
        const bool skip = std::any_of(types.begin(), types.end(), [&](xcb_atom_t type) {
            return std::find(std::begin(skipped), std::end(skipped), type) != std::end(skipped);
        });
        if (skip) continue;
        const xcb_window_t top = topLevelOf(c, root, client);
        if (top == XCB_WINDOW_NONE) continue;  // gone meanwhile
        // An answer of false ends the walk as well; only an empty one moves on to the next window.
        if (const auto answer = ask(top)) return answer;
    }
    return std::nullopt;
}

// Null without a connection or a callback; destroying the result ends the watch.
std::unique_ptr<QObject> observe(std::function<void()> changed) {
    xcb_connection_t* c = x11::connection();
    if (!c || !changed) return nullptr;
    return std::make_unique<Watch>(c, std::move(changed));
}

}  // namespace penwise::managedwindows
