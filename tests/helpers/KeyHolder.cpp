// Holds what another application may hold on the desktop:
//   key-holder key <x keycode> <modifier mask>   a passive grab of that key on the root window
//   key-holder keyboard                          an active grab of the whole keyboard
//   key-holder window-key <x keycode> <modifier mask> [dock]
//                                                a window of its own (a dock when asked), and,
//                                                once the window manager manages it, a passive
//                                                grab of that key on its top-level window (its
//                                                frame), as window managers that bind their
//                                                window keys on each window they manage do
// Prints "ready" once it holds it and keeps it until stdin closes or it is killed.
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

bool listed(xcb_connection_t* c, xcb_window_t root, xcb_atom_t list, xcb_window_t window) {
    auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, root, list, XCB_ATOM_WINDOW, 0, 4096), nullptr);
    if (!r) return false;
    const auto* begin = static_cast<const xcb_window_t*>(xcb_get_property_value(r));
    const auto* end = begin + xcb_get_property_value_length(r) / 4;
    const bool found = std::find(begin, end, window) != end;
    std::free(r);
    return found;
}

// A window of its own, managed by the window manager: the child of the root window that holds it.
xcb_window_t managedTopLevel(xcb_connection_t* c, xcb_screen_t* screen, bool dock) {
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 40, 40, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t type = atom(c, dock ? "_NET_WM_WINDOW_TYPE_DOCK" : "_NET_WM_WINDOW_TYPE_NORMAL");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &type);
    xcb_map_window(c, window);
    xcb_flush(c);
    const xcb_atom_t list = atom(c, "_NET_CLIENT_LIST");
    while (!listed(c, screen->root, list, window)) std::free(xcb_wait_for_event(c));
    xcb_window_t top = window;
    while (true) {
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr);
        if (!tree) return XCB_WINDOW_NONE;
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        if (parent == screen->root) return top;
        top = parent;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 2;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t root = screen->root;
    const std::string what = argv[1];
    if ((what == "key" || what == "window-key") && argc >= 4) {
        const auto keycode = xcb_keycode_t(std::atoi(argv[2]));
        const auto modifiers = std::uint16_t(std::atoi(argv[3]));
        const xcb_window_t window =
            what == "key" ? root : managedTopLevel(c, screen, argc >= 5 && std::string(argv[4]) == "dock");
        if (window == XCB_WINDOW_NONE) return 3;
        auto* error = xcb_request_check(
            c, xcb_grab_key_checked(c, 1, window, modifiers, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        if (error) return 3;
    } else if (what == "keyboard") {
        auto* r = xcb_grab_keyboard_reply(
            c, xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
        const bool ok = r && r->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(r);
        if (!ok) return 3;
    } else {
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {}
    xcb_disconnect(c);
    return 0;
}
