// The floor of the application benchmark: the least a Qt Quick program needs to do what the
// application does there. A tray icon; a frameless tool window with a text field, shown and
// activated by a global key grab (Super+Alt+Space) and hidden by it again; Ctrl+Return in it puts
// a text on the clipboard, hides the window, activates the window that was active before and
// pastes there with XTest Ctrl+V. Nothing else: no account, no service, no views of its own.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSystemTrayIcon>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// These are keysyms, which name a symbol; grabs and faked input need keycodes, so keycode()
// translates them through the current keyboard map.
constexpr std::uint32_t kSpace = 0x20, kControlL = 0xffe3, kV = 0x76;

// Qt owns this connection, so nothing here may close it. It is null unless Qt runs on X11.
xcb_connection_t* connection() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t root(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

// The 0 lets the server create a name it does not know yet, so XCB_ATOM_NONE comes back only when
// the request fails.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// The reply is one flat table with keysyms_per_keycode entries per key, starting at min_keycode.
// With a minimum of 8 and 7 entries per key, a match at index 399 is row 57, so keycode 65. The
// lowest matching key wins; 0 means none matched, as real keycodes start at 8.
xcb_keycode_t keycode(xcb_connection_t* c, std::uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto* map = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, std::uint8_t(count)),
                                               nullptr);
    xcb_keycode_t found = 0;
    if (map) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        for (int i = 0; i < count && !found; ++i)
            for (int j = 0; j < map->keysyms_per_keycode; ++j)
                if (syms[i * map->keysyms_per_keycode + j] == keysym) {
                    found = xcb_keycode_t(setup->min_keycode + i);
                    break;
                }
        std::free(map);
    }
    return found;
}

// Asks the root window for the one window id the window manager keeps there. A missing or too
// short property gives 0, which callers treat as no window.
xcb_window_t activeWindow(xcb_connection_t* c) {
    auto* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, root(c), atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1), nullptr);
    xcb_window_t w = 0;
    if (r && xcb_get_property_value_length(r) >= 4) w = *static_cast<xcb_window_t*>(xcb_get_property_value(r));
    std::free(r);
    return w;
}

// Asks the window manager to activate the window by a message to the root, as a client cannot
// count on simply taking focus. A source of 1 means a normal application, 2 a direct user action
// such as a pager's. A time of 0 means no timestamp, and the window's user time is then left
// alone.
void activate(xcb_connection_t* c, xcb_window_t window, std::uint32_t time, std::uint32_t source) {
    if (time != 0) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_USER_TIME"), XCB_ATOM_CARDINAL, 32, 1,
                            &time);
    }
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(c, "_NET_ACTIVE_WINDOW");
    event.data.data32[0] = source;
    event.data.data32[1] = time;
    xcb_send_event(c, 0, root(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}

// One object filters at two levels: the native filter sees the grabbed key, the Qt filter sees
// keys typed in the view. toggle() stores the window that pasteBack() later returns to.
class Floor final : public QObject, public QAbstractNativeEventFilter {
public:
    Floor() {
        view_.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        view_.setTitle(QStringLiteral("Floor"));
        view_.setResizeMode(QQuickView::SizeRootObjectToView);
        view_.setGeometry(282, 120, 716, 100);
        QQmlComponent component(view_.engine());
        component.setData(
            "import QtQuick\nRectangle { color: \"white\"; TextEdit { anchors.fill: parent; "
            "anchors.margins: 12; focus: true; font.pixelSize: 15 } }",
            QUrl());
        view_.setContent(QUrl(), &component, component.create());
        // The window receives key events before the focused TextEdit, so a filter here can take
        // Ctrl+Return before it becomes a line break.
        view_.installEventFilter(this);

        qApp->installNativeEventFilter(this);
    }

    // Grabs the hot key; whether the server granted every grab.
    bool grabHotKey() {
        xcb_connection_t* c = connection();
        space_ = keycode(c, kSpace);
        bool held = space_ != 0;
        // Super is Mod4 and Alt Mod1 on the session's keyboard map; grab with Lock and NumLock too.
        for (std::uint16_t extra : {std::uint16_t(0), std::uint16_t(XCB_MOD_MASK_LOCK), std::uint16_t(XCB_MOD_MASK_2),
                                    std::uint16_t(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2)}) {
            // Waits for the server's verdict on this grab; null means success. An error usually
            // means another client holds the combination, and one failure makes the whole result
            // false.
            xcb_generic_error_t* error = xcb_request_check(
                c, xcb_grab_key_checked(c, 1, root(c), std::uint16_t(XCB_MOD_MASK_4 | XCB_MOD_MASK_1 | extra), space_,
                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            held = held && error == nullptr;
            std::free(error);
        }
        return held;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks events made by another client's send request, so it is masked off:
        // 0x82 becomes 2, a key press.
        if ((event->response_type & 0x7f) != XCB_KEY_PRESS) return false;
        const auto* key = static_cast<const xcb_key_press_event_t*>(message);
        if (key->detail != space_ || key->event != root(connection())) return false;
        toggle(key->time);
        return true;
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &view_ && event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                key->modifiers() == Qt::ControlModifier) {
                pasteBack();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void toggle(std::uint32_t time) {
        xcb_connection_t* c = connection();
        if (view_.isVisible()) {
            view_.hide();
            return;
        }
        // Must be read before the view is shown, or the view itself could be recorded as the
        // window to return to.
        previous_ = activeWindow(c);
        view_.show();
        view_.raise();
        // The key press's own timestamp shows the window manager that the user asked for this, so
        // focus stealing prevention has no reason to refuse.
        activate(c, xcb_window_t(view_.winId()), time, 1);
    }

    void pasteBack() {
        xcb_connection_t* c = connection();
        QGuiApplication::clipboard()->setText(QStringLiteral("floor reply %1").arg(++pastes_));
        view_.hide();
        if (previous_ == 0) return;
        activate(c, previous_, 0, 2);
        // Paste once the other window is active.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        // Faked keys go to whichever window has focus, so pasting early could hit the wrong one.
        // This blocks the GUI thread, asking the server about once a millisecond.
        while (activeWindow(c) != previous_) {
            if (std::chrono::steady_clock::now() >= deadline) {
                std::fprintf(stderr, "penwise-bench-floor: window 0x%x did not become active within a minute\n",
                             previous_);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const xcb_keycode_t control = keycode(c, kControlL), v = keycode(c, kV);
        // Control goes down first and up last, so that V arrives as Ctrl+V and no key stays
        // pressed.
        xcb_test_fake_input(c, XCB_KEY_PRESS, control, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c, XCB_KEY_PRESS, v, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c, XCB_KEY_RELEASE, v, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c, XCB_KEY_RELEASE, control, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c);
    }

    QQuickView view_;
    xcb_keycode_t space_ = 0;
    xcb_window_t previous_ = 0;
    int pastes_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is used for the icon.
        QPainter painter(&pixmap);
        painter.setBrush(Qt::black);
        painter.drawEllipse(3, 3, 16, 16);
    }
    QSystemTrayIcon tray{QIcon(pixmap)};
    tray.show();
    Floor floor;
    if (!floor.grabHotKey()) {
        std::fprintf(stderr, "penwise-bench-floor: could not grab the hot key Super+Alt+Space\n");
        return 1;
    }
    // The benchmark presses the hot key only once it reads this: the key is grabbed after the
    // tray icon shows, and making the view in between takes longest under OpenGL.
    std::printf("hot key held\n");
    // Output to a pipe is buffered, so without the flush the reader could wait for this line while
    // exec() runs.
    std::fflush(stdout);
    return app.exec();
}
