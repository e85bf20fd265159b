#pragma once

// The desktop portal's file chooser as it looks to the window manager: a modal dialog of another
// client, transient for the panel, on a connection of its own.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>

#include "System/X11.h"

namespace penwise::testing {

class ForeignDialog {
public:
    explicit ForeignDialog(std::uint32_t parent) : c_(xcb_connect(nullptr, nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 200, 150, 600, 400, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                            &parent);
        const xcb_atom_t type = atom("_NET_WM_WINDOW_TYPE"), dialog = atom("_NET_WM_WINDOW_TYPE_DIALOG");
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, type, XCB_ATOM_ATOM, 32, 1, &dialog);
        const xcb_atom_t modal = atom("_NET_WM_STATE_MODAL");
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1, &modal);
        xcb_map_window(c_, window_);
        xcb_flush(c_);
    }
    ~ForeignDialog() { xcb_disconnect(c_); }
    ForeignDialog(const ForeignDialog&) = delete;
    ForeignDialog& operator=(const ForeignDialog&) = delete;

    std::uint32_t id() const { return window_; }
    // As the portal closes its dialog once the user answered; returns once the server has
    // destroyed it.
    void close() {
        xcb_destroy_window(c_, window_);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }

private:
    xcb_atom_t atom(const char* name) { return x11::atom(c_, name); }
    xcb_connection_t* c_;
    xcb_window_t window_ = 0;
};

}  // namespace penwise::testing
