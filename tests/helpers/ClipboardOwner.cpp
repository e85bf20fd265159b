// Owns the CLIPBOARD selection and offers the content given on the command line:
//   clipboard-owner --text "hello" --type x-kde-passwordManagerHint=secret ...
// --text offers UTF8_STRING, text/plain;charset=utf-8 and text/plain. Prints "ready" once it
// owns the selection and serves requests until it loses the selection, stdin closes, or it
// is killed.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Costs one round trip to the server. The name is created if it does not exist yet, and a missing
// reply gives XCB_ATOM_NONE. xcb hands the reply over to the caller, hence the free.
xcb_atom_t atom(xcb_connection_t* c, const std::string& name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(name.size()), name.c_str()), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

}  // namespace

// Exits with 0 after losing the selection or at the end of stdin, 2 without a display, 3 if the
// selection could not be taken, 4 if the connection breaks while serving.
int main(int argc, char** argv) {
    std::vector<std::pair<std::string, std::string>> offers;
    // Options come in pairs with their value, so a last argument without a partner is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--text") {
            offers.emplace_back("UTF8_STRING", value);
            offers.emplace_back("text/plain;charset=utf-8", value);
            offers.emplace_back("text/plain", value);
        } else if (option == "--type") {
            // Splits at the first '=' only: "a=b=c" offers type "a" with "b=c". Without '=' the
            // whole value is the type and its content is empty.
            const auto eq = value.find('=');
            offers.emplace_back(value.substr(0, eq), eq == std::string::npos ? "" : value.substr(eq + 1));
        }
    }

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 2;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    // Needed for the timestamp below: without this mask the server would not report the window's
    // property changes.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);

    const xcb_atom_t clipboard = atom(c, "CLIPBOARD"), targets = atom(c, "TARGETS"),
                     timestampAtom = atom(c, "TIMESTAMP"), stamp = atom(c, "PENWISE_STAMP");
    std::map<xcb_atom_t, std::string> data;
    std::vector<xcb_atom_t> offered{targets, timestampAtom};
    for (const auto& [type, value] : offers) {
        const xcb_atom_t a = atom(c, type);
        // A type given twice is listed once and its last value wins. The check has to come before
        // the assignment, which inserts the key.
        if (!data.contains(a)) offered.push_back(a);
        data[a] = value;
    }

    // A timestamp of the server: touch a property and read the time of its notification.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, stamp, XCB_ATOM_STRING, 8, 0, nullptr);
    // The wait below could otherwise block on a change still sitting in the output buffer.
    xcb_flush(c);
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    while (auto* e = xcb_wait_for_event(c)) {
        const bool found = (e->response_type & 0x7F) == XCB_PROPERTY_NOTIFY;
        if (found) time = reinterpret_cast<xcb_property_notify_event_t*>(e)->time;
        std::free(e);
        if (found) break;
    }
    xcb_set_selection_owner(c, window, clipboard, time);
    // Taking a selection has no reply, and the server ignores a request with an outdated time, so
    // ownership is confirmed by asking.
    auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
    const bool owns = owner && owner->owner == window;
    std::free(owner);
    if (!owns) return 3;
    std::printf("ready\n");
    std::fflush(stdout);

    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    while (true) {
        // Empties xcb's own queue before polling: events already read from the socket would not
        // wake the poll.
        while (auto* e = xcb_poll_for_event(c)) {
            const std::uint8_t type = e->response_type & 0x7F;
            if (type == XCB_SELECTION_CLEAR) {
                std::free(e);
                xcb_disconnect(c);
                return 0;
            }
            if (type == XCB_SELECTION_REQUEST) {
                const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(e);
                // Older requestors may name no property; by convention the target then serves as
                // its name.
                xcb_atom_t property = request->property == XCB_ATOM_NONE ? request->target : request->property;
                if (request->target == targets) {
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM, 32,
                                        std::uint32_t(offered.size()), offered.data());
                } else if (request->target == timestampAtom) {
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_INTEGER, 32, 1,
                                        &time);
                } else if (auto it = data.find(request->target); it != data.end()) {
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, request->target, 8,
                                        std::uint32_t(it->second.size()), it->second.data());
                } else {
                    // Nothing is stored for an unknown target, and a notification without a
                    // property tells the requestor it was refused.
                    property = XCB_ATOM_NONE;
                }
                xcb_selection_notify_event_t notify{};
                notify.response_type = XCB_SELECTION_NOTIFY;
                notify.time = request->time;
                notify.requestor = request->requestor;
                notify.selection = request->selection;
                notify.target = request->target;
                notify.property = property;
                // Sent after the property is written, so the requestor finds the data there. With
                // an empty mask the event goes to the client that created the window.
                xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                               reinterpret_cast<const char*>(&notify));
                xcb_flush(c);
            }
            std::free(e);
        }
        // A null event means either an empty queue or a broken connection; this tells them apart.
        if (xcb_connection_has_error(c)) return 4;
        // A poll that fails, say on a signal, may leave old flags behind, and a stale one would
        // lead into a blocking read.
        fds[0].revents = fds[1].revents = 0;
        ::poll(fds, 2, -1);
        // A closed pipe may report only POLLHUP. Bytes that do arrive are discarded; just end of
        // input or a read error ends the loop.
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buffer[64];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
        }
    }
    xcb_disconnect(c);
    return 0;
}
