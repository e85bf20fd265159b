// Owns the CLIPBOARD selection (or the one --selection names, PRIMARY say) and offers the content
// given on the command line:
//   clipboard-owner --text "hello" --type x-kde-passwordManagerHint=secret ...
// --text offers UTF8_STRING, text/plain;charset=utf-8 and text/plain. --type-hex <type>=<hex bytes>
// [=<answer type>] offers raw bytes, answered with the type given (by default the target's own),
// as an owner of TEXT or COMPOUND_TEXT answers with the encoding it chose. Prints "ready" once it
// owns the selection and serves requests until it loses the selection, stdin closes (not
// watched with --stay), or it is killed. Every request is reported as "request <target>", and
// the end of every incremental transfer (its empty piece sent) as "ended".
//
// Owners that misbehave, as some do on real desktops:
//   --hang               answers no request at all
//   --trickle <ms>       sends every content incrementally (INCR), 4 bytes every <ms> ms
//   --flood <MiB>        offers <MiB> MiB of text, sent incrementally in 256 KiB pieces;
//                        prints "sent <bytes>" after each piece
//   --hint <bytes>       the size announced at the start of an incremental transfer (by
//                        default the true size)
//   --on-text add=<type>=<value>   at the first text request, offers that type too (the
//                                  requestor's answer is sent after the change)
//   --on-text handover             at the first text request, a second window of this client
//                                  takes the selection over (a new owner), then it answers
//   --on-text handover-late        the same, but it answers 300 ms after the new owner, when
//                                  the requestor has long heard of that owner
//
// Owners that take their time, until the test lets them answer:
//   --hold               keeps every request unanswered until a line arrives on stdin
//   --hold-until-active  keeps every request unanswered until another window becomes the
//                        active one (_NET_ACTIVE_WINDOW of the root window changes)
// Both print "answering" when they let go, then answer what they kept and every later request.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

xcb_atom_t atom(xcb_connection_t* c, const std::string& name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(name.size()), name.c_str()), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// Content that is either stored or, for a flood, made up piece by piece.
struct Content {
    std::string stored;
    std::size_t floodBytes = 0;
    std::string answerType;  // the type of the answers; empty: the target
    std::size_t size() const { return floodBytes ? floodBytes : stored.size(); }
    std::string piece(std::size_t offset, std::size_t length) const {
        length = std::min(length, size() - std::min(offset, size()));
        if (floodBytes) return std::string(length, 'x');
        return stored.substr(offset, length);
    }
};

// An incremental transfer to one requestor.
struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    const Content* content;
    std::size_t offset = 0;
    bool waitingForDelete = true;
    Clock::time_point sendAt{};
    bool done = false;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<std::string, Content>> offers;
    bool hang = false, handover = false, answerLate = false, stay = false, holdForInput = false, holdForActive = false;
    std::string selectionName = "CLIPBOARD";
    long trickleMs = -1;
    long long hint = -1;
    std::vector<std::pair<std::string, std::string>> addOnText;
    auto offerText = [&](const Content& content) {
        for (const char* type : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"})
            offers.emplace_back(type, content);
    };
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--hang" || option == "--stay") {
            (option == "--hang" ? hang : stay) = true;
            continue;
        }
        if (option == "--hold" || option == "--hold-until-active") {
            (option == "--hold" ? holdForInput : holdForActive) = true;
            continue;
        }
        if (i + 1 >= argc) break;
        const std::string value = argv[++i];
        if (option == "--text") {
            offerText(Content{value, 0, {}});
        } else if (option == "--type") {
            const auto eq = value.find('=');
            offers.emplace_back(value.substr(0, eq),
                                Content{eq == std::string::npos ? "" : value.substr(eq + 1), 0, {}});
        } else if (option == "--type-hex") {
            const auto eq = value.find('=');
            const std::string rest = eq == std::string::npos ? "" : value.substr(eq + 1);
            const auto eq2 = rest.find('=');
            const std::string hex = rest.substr(0, eq2);
            Content content;
            for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
                content.stored += char(std::stoi(hex.substr(k, 2), nullptr, 16));
            if (eq2 != std::string::npos) content.answerType = rest.substr(eq2 + 1);
            offers.emplace_back(value.substr(0, eq), content);
        } else if (option == "--selection") {
            selectionName = value;
        } else if (option == "--trickle") {
            trickleMs = std::atol(value.c_str());
        } else if (option == "--flood") {
            offerText(Content{"", std::size_t(std::atoll(value.c_str())) << 20, {}});
        } else if (option == "--hint") {
            hint = std::atoll(value.c_str());
        } else if (option == "--on-text") {
            if (value == "handover" || value == "handover-late") {
                handover = true;
                answerLate = value == "handover-late";
            } else if (value.rfind("add=", 0) == 0) {
                const std::string rest = value.substr(4);
                const auto eq = rest.find('=');
                addOnText.emplace_back(rest.substr(0, eq), eq == std::string::npos ? "" : rest.substr(eq + 1));
            }
        }
    }

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 2;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    auto makeWindow = [&] {
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        return w;
    };
    const xcb_window_t window = makeWindow(), second = makeWindow();
    xcb_window_t owner = window;

    const xcb_atom_t clipboard = atom(c, selectionName), targets = atom(c, "TARGETS"),
                     timestampAtom = atom(c, "TIMESTAMP"), stamp = atom(c, "PENWISE_STAMP"), incr = atom(c, "INCR");
    // The active window as the window manager announces it on the root window.
    const xcb_atom_t activeAtom = atom(c, "_NET_ACTIVE_WINDOW");
    auto activeWindow = [&] {
        auto* r =
            xcb_get_property_reply(c, xcb_get_property(c, 0, screen->root, activeAtom, XCB_ATOM_WINDOW, 0, 1), nullptr);
        xcb_window_t active = XCB_WINDOW_NONE;
        if (r && xcb_get_property_value_length(r) >= 4) active = *static_cast<xcb_window_t*>(xcb_get_property_value(r));
        std::free(r);
        return active;
    };
    xcb_window_t activeAtStart = XCB_WINDOW_NONE;
    if (holdForActive) {
        const std::uint32_t rootEvents = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &rootEvents);
        activeAtStart = activeWindow();
    }
    bool holding = holdForInput || holdForActive;
    std::vector<xcb_selection_request_event_t> held;

    std::map<xcb_atom_t, Content> data;
    std::vector<xcb_atom_t> offered{targets, timestampAtom};
    auto offer = [&](const std::string& type, const Content& content) {
        const xcb_atom_t a = atom(c, type);
        if (!data.contains(a)) offered.push_back(a);
        data[a] = content;
    };
    for (const auto& [type, content] : offers) offer(type, content);
    auto answerType = [&](xcb_atom_t target, const Content& content) {
        return content.answerType.empty() ? target : atom(c, content.answerType);
    };
    std::vector<xcb_atom_t> textTargets;
    for (const char* type : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING"})
        textTargets.push_back(atom(c, type));

    // A timestamp of the server: touch a property and read the time of its notification.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, stamp, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c);
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    while (auto* e = xcb_wait_for_event(c)) {
        const bool found = (e->response_type & 0x7F) == XCB_PROPERTY_NOTIFY;
        if (found) time = reinterpret_cast<xcb_property_notify_event_t*>(e)->time;
        std::free(e);
        if (found) break;
    }
    xcb_set_selection_owner(c, window, clipboard, time);
    auto* current = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
    const bool owns = current && current->owner == window;
    std::free(current);
    if (!owns) return 3;
    std::printf("ready\n");
    std::fflush(stdout);

    const std::size_t pieceSize = trickleMs >= 0 ? 4 : 256 * 1024;
    std::vector<Transfer> transfers;
    std::size_t sent = 0;
    bool textAnswered = false;

    auto sendPiece = [&](Transfer& t) {
        const std::string piece = t.content->piece(t.offset, pieceSize);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, t.requestor, t.property, t.type, 8, std::uint32_t(piece.size()),
                            piece.data());
        t.offset += piece.size();
        t.waitingForDelete = true;
        if (t.content->floodBytes) {
            sent += piece.size();
            std::printf("sent %zu\n", sent);
        }
        if (piece.empty()) {
            t.done = true;
            std::printf("ended\n");
        }
        std::fflush(stdout);
        xcb_flush(c);
    };

    auto serve = [&](const xcb_selection_request_event_t* request) {
        xcb_atom_t property = request->property == XCB_ATOM_NONE ? request->target : request->property;
        const bool isText = std::find(textTargets.begin(), textTargets.end(), request->target) != textTargets.end();
        if (request->target == targets) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM, 32,
                                std::uint32_t(offered.size()), offered.data());
        } else if (request->target == timestampAtom) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_INTEGER, 32, 1, &time);
        } else if (auto it = data.find(request->target); it != data.end()) {
            const Content& content = it->second;
            if (trickleMs >= 0 || content.floodBytes) {
                const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(c, request->requestor, XCB_CW_EVENT_MASK, &events);
                const std::uint32_t size = std::uint32_t(hint >= 0 ? hint : (long long)content.size());
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, incr, 32, 1, &size);
                transfers.push_back(
                    Transfer{request->requestor, property, answerType(request->target, content), &content});
            } else {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property,
                                    answerType(request->target, content), 8, std::uint32_t(content.stored.size()),
                                    content.stored.data());
            }
        } else {
            property = XCB_ATOM_NONE;
        }
        // What changes while the requestor reads happens before it gets the answer.
        if (isText && property != XCB_ATOM_NONE && !textAnswered) {
            textAnswered = true;
            for (const auto& [added, value] : addOnText) offer(added, Content{value, 0, {}});
            if (handover) {
                owner = second;
                xcb_set_selection_owner(c, second, clipboard, XCB_CURRENT_TIME);
                xcb_flush(c);
                if (answerLate) ::usleep(300'000);
            }
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request->time;
        notify.requestor = request->requestor;
        notify.selection = request->selection;
        notify.target = request->target;
        notify.property = property;
        xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
        xcb_flush(c);
    };
    auto letGo = [&] {
        if (!holding) return;
        holding = false;
        std::printf("answering\n");
        std::fflush(stdout);
        for (const auto& request : held) serve(&request);
        held.clear();
    };

    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    while (true) {
        while (auto* e = xcb_poll_for_event(c)) {
            const std::uint8_t type = e->response_type & 0x7F;
            if (type == XCB_SELECTION_CLEAR) {
                const bool lost = reinterpret_cast<xcb_selection_clear_event_t*>(e)->owner == owner;
                std::free(e);
                if (!lost) continue;
                xcb_disconnect(c);
                return 0;
            }
            if (type == XCB_PROPERTY_NOTIFY) {
                const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(e);
                for (auto& t : transfers) {
                    if (t.done || !t.waitingForDelete || notify->window != t.requestor || notify->atom != t.property ||
                        notify->state != XCB_PROPERTY_DELETE)
                        continue;
                    t.waitingForDelete = false;
                    t.sendAt = Clock::now() + std::chrono::milliseconds(std::max(trickleMs, 0L));
                }
            }
            if (type == XCB_SELECTION_REQUEST) {
                const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(e);
                auto* name = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, request->target), nullptr);
                std::printf("request %.*s\n", name ? xcb_get_atom_name_name_length(name) : 0,
                            name ? xcb_get_atom_name_name(name) : "");
                std::fflush(stdout);
                std::free(name);
            }
            if (type == XCB_SELECTION_REQUEST && !hang) {
                const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(e);
                if (holding)
                    held.push_back(*request);
                else
                    serve(request);
            }
            if (type == XCB_PROPERTY_NOTIFY && holdForActive) {
                const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(e);
                if (notify->window == screen->root && notify->atom == activeAtom && activeWindow() != activeAtStart)
                    letGo();
            }
            std::free(e);
        }
        if (xcb_connection_has_error(c)) return 4;

        // Pieces due now; the time until the next one otherwise.
        int timeout = -1;
        for (auto& t : transfers) {
            if (t.done || t.waitingForDelete) continue;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(t.sendAt - Clock::now()).count();
            if (left <= 0) {
                sendPiece(t);
            } else if (timeout < 0 || left < timeout) {
                timeout = int(left);
            }
        }
        std::erase_if(transfers, [](const Transfer& t) { return t.done; });

        fds[0].revents = fds[1].revents = 0;
        ::poll(fds, stay ? 1 : 2, timeout);
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buffer[64];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
            if (holdForInput) letGo();
        }
    }
    xcb_disconnect(c);
    return 0;
}
