#include "System/X11Selection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "System/X11.h"

namespace penwise::x11 {

namespace {
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T>
Reply<T> reply(T* p) {
    return Reply<T>(p, &std::free);
}
using Event = Reply<xcb_generic_event_t>;

std::uint8_t eventType(const xcb_generic_event_t* e) { return e->response_type & 0x7F; }

// Makes an eventfd readable for good.
void setReadable(int eventFd) {
    if (eventFd < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(eventFd, &one, sizeof one);
}

// Accepts the notice of a new value of `property` on `window`: the next piece of a transfer.
auto newValueOf(xcb_window_t window, xcb_atom_t property) {
    return [window, property](const xcb_generic_event_t* e) {
        if (eventType(e) != XCB_PROPERTY_NOTIFY) return false;
        const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
        return p->window == window && p->atom == property && p->state == XCB_PROPERTY_NEW_VALUE;
    };
}
}  // namespace

SelectionReader::SelectionReader() {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    connection_ = c;
    interruption_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    leaving_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    root_ = screens.data->root;
    window_ = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    clipboard_ = atom("CLIPBOARD");
    selection_ = clipboard_;
    property_ = atom("PENWISE_SELECTION");
    incr_ = atom("INCR");

    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (xfixes && xfixes->present) {
        auto version = reply(xcb_xfixes_query_version_reply(
            c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr));
        if (version && version->major_version >= 1) {
            xfixesEvent_ = xfixes->first_event;
            xcb_xfixes_select_selection_input(c, window_, clipboard_,
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        }
    }
    xcb_flush(c);
}

SelectionReader::~SelectionReader() {
    if (connection_) xcb_disconnect(connection_);
    if (interruption_ >= 0) ::close(interruption_);
    if (leaving_ >= 0) ::close(leaving_);
}

void SelectionReader::interrupt() { setReadable(interruption_); }

void SelectionReader::leave() {
    // The grace runs from the first leave; the time point first, for the waits it wakes.
    auto never = Clock::time_point::max();
    leaveBy_.compare_exchange_strong(never, Clock::now() + leaveGrace);
    setReadable(leaving_);
    interrupt();
}

bool SelectionReader::hasFailed() const { return connection_ && xcb_connection_has_error(connection_) != 0; }

int SelectionReader::fileDescriptor() const { return connection_ ? xcb_get_file_descriptor(connection_) : -1; }

void SelectionReader::handleBackground(const xcb_generic_event_t* event) {
    if (xfixesEvent_ != 0 && eventType(event) == std::uint8_t(xfixesEvent_ + XCB_XFIXES_SELECTION_NOTIFY)) {
        const auto* notice = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
        if (notice->selection == clipboard_) ++ownerChanges_;
    }
    // Anything else here is late news of an earlier read (its requestor window is gone) or an
    // error of a request that expects no reply: nothing to do.
}

int SelectionReader::takeOwnerChanges() {
    if (!connection_) return 0;
    while (auto* e = xcb_poll_for_event(connection_)) {
        handleBackground(e);
        std::free(e);
    }
    return std::exchange(ownerChanges_, 0);
}

xcb_window_t SelectionReader::syncOwner() {
    if (!connection_) return XCB_WINDOW_NONE;
    auto r =
        reply(xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, clipboard_), nullptr));
    return r ? r->owner : xcb_window_t(XCB_WINDOW_NONE);
}

template <typename Match>
xcb_generic_event_t* SelectionReader::waitFor(Clock::time_point deadline, Match match, bool interruptible) {
    while (true) {
        while (auto* e = xcb_poll_for_event(connection_)) {
            if (match(e)) return e;
            handleBackground(e);
            std::free(e);
        }
        if (xcb_connection_has_error(connection_)) return nullptr;
        const auto leaveBy = leaveBy_.load();
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(std::min(deadline, leaveBy) - Clock::now()).count();
        if (left <= 0) return nullptr;
        // A wait that goes on after an interruption is woken by a leave only to learn its end.
        const int wake = interruptible ? interruption_ : leaveBy == Clock::time_point::max() ? leaving_ : -1;
        pollfd fds[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {wake, POLLIN, 0}};
        ::poll(fds, 2, int(std::min<long long>(left, 60'000)));
        if (interruptible && (fds[1].revents & POLLIN)) return nullptr;
    }
}

SelectionReader::Data SelectionReader::read(const std::string& target, Clock::time_point deadline,
                                            std::size_t maxBytes) {
    if (!connection_) return {};
    xcb_connection_t* c = connection_;
    // Every read gets a requestor window of its own: destroying it afterwards ends a transfer
    // the owner is still sending, and late news of it can never be taken for a later answer.
    const xcb_window_t requestor = xcb_generate_id(c);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, requestor, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t targetAtom = atom(target);
    xcb_convert_selection(c, requestor, selection_, targetAtom, property_, XCB_CURRENT_TIME);
    xcb_flush(c);

    Data result;
    const auto isAnswer = [requestor](const xcb_generic_event_t* e) {
        return eventType(e) == XCB_SELECTION_NOTIFY &&
               reinterpret_cast<const xcb_selection_notify_event_t*>(e)->requestor == requestor;
    };
    Event notify(waitFor(deadline, isAnswer), &std::free);
    if (!notify && !xcb_connection_has_error(c) && Clock::now() < deadline) {
        // Interrupted after the owner was asked: its answer may be on its way and start an
        // incremental transfer that the owner would then wait on for ever. It is still awaited
        // for a while (a leave's grace at most), and such a transfer ended, though nothing of it
        // is kept.
        Event late(waitFor(std::max(deadline, Clock::now() + answerGrace), isAnswer, false), &std::free);
        if (late && reinterpret_cast<const xcb_selection_notify_event_t*>(late.get())->property != XCB_ATOM_NONE)
            endUnwanted(requestor, property_);
        result.status = Status::timedOut;
    } else if (!notify) {
        result.status = xcb_connection_has_error(c) ? Status::failed : Status::timedOut;
    } else if (reinterpret_cast<const xcb_selection_notify_event_t*>(notify.get())->property == XCB_ATOM_NONE) {
        result.status = Status::refused;
    } else {
        result = receive(requestor, property_, deadline, maxBytes);
    }
    xcb_destroy_window(c, requestor);
    xcb_flush(c);
    return result;
}

SelectionReader::Data SelectionReader::receive(xcb_window_t requestor, xcb_atom_t property, Clock::time_point deadline,
                                               std::size_t maxBytes) {
    xcb_connection_t* c = connection_;
    Data result;
    // First only the type and the size.
    auto head = reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr));
    if (!head || head->type == XCB_ATOM_NONE) return result;

    if (head->type != incr_) {
        const std::size_t size = std::size_t(xcb_get_property_value_length(head.get())) + head->bytes_after;
        if (size > maxBytes) {
            result.status = Status::tooLarge;
            return result;
        }
        auto whole = reply(xcb_get_property_reply(
            c, xcb_get_property(c, 1, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, std::uint32_t(size / 4 + 1)),
            nullptr));
        if (!whole) return result;
        result.bytes.assign(static_cast<const char*>(xcb_get_property_value(whole.get())),
                            std::size_t(xcb_get_property_value_length(whole.get())));
        result.type = atomName(whole->type);
        result.status = Status::ok;
        return result;
    }

    // An incremental transfer: the property holds a lower bound of the size; every deletion of
    // the property asks for the next piece, and an empty piece ends the transfer. One given up
    // is drained first: its owner may serve nobody else until it ends.
    if (head->format == 32 && xcb_get_property_value_length(head.get()) >= 4 &&
        *static_cast<const std::uint32_t*>(xcb_get_property_value(head.get())) > maxBytes) {
        drain(requestor, property, false);
        result.status = Status::tooLarge;
        return result;
    }
    xcb_delete_property(c, requestor, property);
    xcb_flush(c);
    while (true) {
        Event piece(waitFor(deadline, newValueOf(requestor, property)), &std::free);
        if (!piece) {
            result.bytes.clear();
            if (xcb_connection_has_error(c)) {
                result.status = Status::failed;
                return result;
            }
            drain(requestor, property, true);
            result.status = Status::timedOut;
            return result;
        }
        const std::size_t room = maxBytes - result.bytes.size();
        auto chunk = reply(xcb_get_property_reply(
            c, xcb_get_property(c, 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, std::uint32_t(room / 4 + 1)),
            nullptr));
        if (!chunk) {
            result.bytes.clear();
            return result;
        }
        const auto length = std::size_t(xcb_get_property_value_length(chunk.get()));
        if (length == 0 && chunk->bytes_after == 0) {
            xcb_delete_property(c, requestor, property);
            result.status = Status::ok;
            return result;
        }
        if (chunk->bytes_after > 0 || length > room) {
            drain(requestor, property, false);
            result.status = Status::tooLarge;
            result.bytes.clear();
            return result;
        }
        result.bytes.append(static_cast<const char*>(xcb_get_property_value(chunk.get())), length);
        if (result.type.empty()) result.type = atomName(chunk->type);
        xcb_delete_property(c, requestor, property);
        xcb_flush(c);
    }
}

void SelectionReader::endUnwanted(xcb_window_t requestor, xcb_atom_t property) {
    auto head = reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
    if (head && head->type == incr_) drain(requestor, property, false);
}

void SelectionReader::drain(xcb_window_t requestor, xcb_atom_t property, bool asked) {
    xcb_connection_t* c = connection_;
    if (!asked) {
        xcb_delete_property(c, requestor, property);
        xcb_flush(c);
    }
    // Not cut short by an interruption: a new owner of the clipboard does not end the transfer
    // for the owner before, which still waits for its end. A leave ends it after its grace.
    const auto end = Clock::now() + drainTime;
    while (true) {
        Event piece(waitFor(std::min(end, Clock::now() + drainPieceWait), newValueOf(requestor, property), false),
                    &std::free);
        if (!piece) return;
        // Only the size of the piece, not its bytes; the deletion asks for the next one (and
        // takes the empty one away, as the requestor should).
        const auto size = xcb_get_property(c, 0, requestor, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0);
        xcb_delete_property(c, requestor, property);
        xcb_flush(c);
        auto head = reply(xcb_get_property_reply(c, size, nullptr));
        if (!head || head->bytes_after == 0) return;
    }
}

std::optional<std::vector<std::string>> SelectionReader::targets(Clock::time_point deadline, Status& status) {
    const Data data = read("TARGETS", deadline, 64 * 1024);
    status = data.status;
    if (data.status != Status::ok) return std::nullopt;
    std::vector<xcb_atom_t> atoms(data.bytes.size() / sizeof(xcb_atom_t));
    std::memcpy(atoms.data(), data.bytes.data(), atoms.size() * sizeof(xcb_atom_t));
    // Ask for every unknown name at once, then collect the answers.
    std::vector<std::pair<xcb_atom_t, xcb_get_atom_name_cookie_t>> asked;
    for (const xcb_atom_t a : atoms) {
        if (a != XCB_ATOM_NONE && !names_.contains(a)) asked.emplace_back(a, xcb_get_atom_name(connection_, a));
    }
    for (const auto& [a, cookie] : asked) {
        auto r = reply(xcb_get_atom_name_reply(connection_, cookie, nullptr));
        if (!r) continue;  // not an atom: an owner's mistake, skipped
        names_[a] = std::string(xcb_get_atom_name_name(r.get()), std::size_t(xcb_get_atom_name_name_length(r.get())));
    }
    std::vector<std::string> result;
    for (const xcb_atom_t a : atoms) {
        if (auto it = names_.find(a); it != names_.end() && !it->second.empty()) result.push_back(it->second);
    }
    return result;
}

void SelectionReader::readFrom(const std::string& selection) {
    if (connection_) selection_ = atom(selection);
}

xcb_atom_t SelectionReader::atom(const std::string& name) {
    if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
    const xcb_atom_t a = x11::atom(connection_, name.c_str());
    if (a != XCB_ATOM_NONE) {
        atoms_[name] = a;
        names_[a] = name;
    }
    return a;
}

std::string SelectionReader::atomName(xcb_atom_t a) {
    if (auto it = names_.find(a); it != names_.end()) return it->second;
    auto r = reply(xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, a), nullptr));
    std::string name =
        r ? std::string(xcb_get_atom_name_name(r.get()), std::size_t(xcb_get_atom_name_name_length(r.get()))) : "";
    if (!name.empty()) names_[a] = name;
    return name;
}

}  // namespace penwise::x11
