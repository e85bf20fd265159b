#pragma once

// The CLIPBOARD selection on an X connection of our own, beside Qt's (X11.h): notices of a new
// owner (XFixes) and reads that are bounded in time and in size, so that an owner that hangs,
// trickles its data or offers hundreds of megabytes can neither hold the caller nor fill its
// memory. An incremental transfer that is not taken whole (too large, or out of time) is still
// served to its end, its pieces dropped unread: many owners serve one transfer at a time and
// wait for ever for the request of the next piece. A reader told to leave (its process is about
// to end) serves it for a moment only. Reads take CLIPBOARD unless told to read another selection
// (`readFrom`); owner notices are CLIPBOARD's. Used on one thread.

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace penwise::x11 {

class SelectionReader {
public:
    using Clock = std::chrono::steady_clock;
    // The longest a transfer that is not taken is served on after the read gave it up, and the
    // longest wait for each of its pieces: a working owner sends the next piece at once.
    static constexpr std::chrono::seconds drainTime{15};
    static constexpr std::chrono::seconds drainPieceWait{5};
    // How long the answer to a conversion is still awaited after an interruption (or up to the
    // read's deadline, if that is later), so that a transfer it starts can be ended.
    static constexpr std::chrono::seconds answerGrace{1};
    // How long a reader told to leave still serves the owner what it serves after an
    // interruption (the answer awaited, a transfer drained), whatever the bounds above allow.
    static constexpr std::chrono::seconds leaveGrace{1};

    // Connects to the display of $DISPLAY; `isOpen()` tells whether that worked.
    SelectionReader();
    ~SelectionReader();
    SelectionReader(const SelectionReader&) = delete;
    SelectionReader& operator=(const SelectionReader&) = delete;

    bool isOpen() const { return connection_ != nullptr; }
    // True once the open connection broke (the server closed it, or it was killed): it reads
    // nothing any more, while its socket stays readable for good.
    bool hasFailed() const;
    // Ends the wait of a read in progress and of every later one at once, as if their time ran
    // out. What is served to the owner after that goes on. May come from another thread.
    void interrupt();
    // Interrupts, and ends what is served to the owner after an interruption `leaveGrace` from
    // now: for a process about to end, which waits for no owner. May come from another thread.
    void leave();
    // The connection's socket: readable when the server sent something (for a notifier).
    int fileDescriptor() const;

    // Takes in what the server has sent without waiting; the number of owner changes of the
    // CLIPBOARD selection noticed since the last call.
    int takeOwnerChanges();
    // Asks the server for the current owner (a round trip), so that every change of owner
    // before now is noticed by the next `takeOwnerChanges()`. XCB_WINDOW_NONE when unowned.
    xcb_window_t syncOwner();
    // False when the server lacks XFixes: then owner changes are noticed only by `syncOwner()`.
    bool hasOwnerNotices() const { return xfixesEvent_ != 0; }

    enum class Status { ok, refused, timedOut, tooLarge, failed };
    struct Data {
        Status status = Status::failed;
        std::string bytes;
        std::string type;  // the type the owner gave the data (an atom's name)
    };
    // Converts the selection to `target` (an atom's name) and reads the answer, incremental
    // transfers included, giving up at `deadline` or when the data would exceed `maxBytes`.
    // An incremental transfer given up is drained before the read returns (`drainTime` at most).
    Data read(const std::string& target, Clock::time_point deadline, std::size_t maxBytes);
    // The names of the targets the owner offers (TARGETS), in its order.
    std::optional<std::vector<std::string>> targets(Clock::time_point deadline, Status& status);
    // Later reads (and targets) take `selection` (an atom's name: "PRIMARY", say).
    void readFrom(const std::string& selection);

private:
    xcb_atom_t atom(const std::string& name);
    std::string atomName(xcb_atom_t atom);
    // Waits for an event that `match` accepts, handling owner notices meanwhile; nullptr at
    // the deadline, when the connection broke, or once interrupted unless `interruptible` is
    // false, and at the end of a leave's grace in any case. The caller frees the event.
    template <typename Match>
    xcb_generic_event_t* waitFor(Clock::time_point deadline, Match match, bool interruptible = true);
    // Counts an owner notice; drops anything else nobody waits for.
    void handleBackground(const xcb_generic_event_t* event);
    Data receive(xcb_window_t requestor, xcb_atom_t property, Clock::time_point deadline, std::size_t maxBytes);
    // Asks for the pieces of an incremental transfer and drops them until the owner's empty
    // piece ends it, or for `drainTime` at most (until a leave's grace ends, if that is sooner).
    // `asked`: the current piece is deleted already.
    void drain(xcb_window_t requestor, xcb_atom_t property, bool asked);
    // An answer that is not wanted: an incremental transfer it starts is drained.
    void endUnwanted(xcb_window_t requestor, xcb_atom_t property);

    xcb_connection_t* connection_ = nullptr;
    int interruption_ = -1;  // an eventfd, readable once interrupted
    int leaving_ = -1;       // an eventfd, readable once told to leave
    // The end of the grace a leave gives; the latest time point until then.
    std::atomic<Clock::time_point> leaveBy_{Clock::time_point::max()};
    xcb_window_t root_ = XCB_WINDOW_NONE;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    xcb_atom_t clipboard_ = XCB_ATOM_NONE;
    xcb_atom_t selection_ = XCB_ATOM_NONE;  // the one reads convert
    xcb_atom_t property_ = XCB_ATOM_NONE;
    xcb_atom_t incr_ = XCB_ATOM_NONE;
    std::uint8_t xfixesEvent_ = 0;
    int ownerChanges_ = 0;
    std::map<std::string, xcb_atom_t> atoms_;
    std::map<xcb_atom_t, std::string> names_;
};

}  // namespace penwise::x11
