// Holds what another application may hold on the desktop:
//   key-holder key <x keycode> <modifier mask>   a passive grab of that key on the root window
//   key-holder keyboard                          an active grab of the whole keyboard
// Prints "ready" once it holds it and keeps it until stdin closes or it is killed.
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 2;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const std::string what = argv[1];
    if (what == "key" && argc >= 4) {
        const auto keycode = xcb_keycode_t(std::atoi(argv[2]));
        const auto modifiers = std::uint16_t(std::atoi(argv[3]));
        auto* error = xcb_request_check(
            c, xcb_grab_key_checked(c, 1, root, modifiers, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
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
