#pragma once

#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <functional>

namespace penwise::panelx11 {

// The few X11 window-manager conversations the quick panel needs beyond what Qt offers. Every
// function does nothing (or answers false / 0) when the application does not run on X11.

bool available();

// A compositing manager owns _NET_WM_CM_S<n> of the default screen: transparent pixels show what
// lies behind the window. Without one they show black.
bool compositing();

// Tells of each change of the owner of _NET_WM_CM_S<n> of the default screen (XFixes selection
// notices, on a small window of its own on Qt's connection): a compositing manager started, or
// one that stopped or died. Installed on Qt's connection for its life; it never consumes an event.
// Without X, or a server without XFixes, it never tells anything.
class CompositorWatch final : public QAbstractNativeEventFilter {
public:
    explicit CompositorWatch(std::function<void(bool compositing)> changed);
    ~CompositorWatch() override;
    CompositorWatch(const CompositorWatch&) = delete;
    CompositorWatch& operator=(const CompositorWatch&) = delete;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    std::function<void(bool)> changed_;
    std::uint32_t window_ = 0;      // the window the notices are sent for
    std::uint32_t selection_ = 0;   // _NET_WM_CM_S<n>
    std::uint8_t notifyEvent_ = 0;  // the code of XFixes' selection notice on this connection; 0 for none
};

// The client window the window manager reports as active (_NET_ACTIVE_WINDOW), or 0.
std::uint32_t activeWindow();

// The window that holds the keyboard focus (the server's input focus), or 0 for none or the root.
std::uint32_t focusedWindow();

// Before mapping: on every desktop, not in the taskbar or the pager, above other windows. The
// window manager forgets these states whenever the window is withdrawn.
void setPanelStates(std::uint32_t window);

enum class Source {
    application,  // our own window, raised by the user's key press at `timestamp`
    user,         // another client's window handed back after the user dismissed ours
};

// Asks the window manager to activate `window` with the user action's time (what focus-stealing
// prevention weighs); for our own window, records that time as its last user time.
void activate(std::uint32_t window, std::uint32_t timestamp, Source source);

// The focus changes X sends one window of ours: a key grab taking the keyboard from it (focus-out
// with mode Grab) and giving it back, and the focus arriving. Installed on Qt's connection for
// its life; it never consumes an event.
class FocusWatch final : public QAbstractNativeEventFilter {
public:
    struct Handlers {
        std::function<std::uint32_t()> window;           // the window watched, 0 for none yet
        std::function<void(bool grabbed)> keyboardGrab;  // a grab took the keyboard, or gave it back
        std::function<void()> focusIn;                   // the window got the focus
    };
    explicit FocusWatch(Handlers handlers);
    ~FocusWatch() override;
    FocusWatch(const FocusWatch&) = delete;
    FocusWatch& operator=(const FocusWatch&) = delete;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    Handlers handlers_;
};

// Where X says one window of ours is, once the window manager has taken it in (the window is
// mapped): first where the window manager put it (asked of the server as the window is mapped,
// `takenIn`), then the window manager's word (a synthetic ConfigureNotify, in root coordinates),
// and the server's own, whose place is in root coordinates only while the window is a child of the
// root (no window manager, or one that does not put windows in frames). While the window sits in a
// frame, the server tells only its size. Before the window is mapped a window manager may still
// be putting it in a frame at the screen's corner: nothing is reported then. Installed on Qt's
// connection for its life; it never consumes an event. Qt drops a ConfigureNotify when a later
// one for the same window is already queued: what is reported is the latest word.
class PlaceWatch final : public QAbstractNativeEventFilter {
public:
    struct Report {
        std::int32_t x = 0;  // device pixels on the root window; meaningful only when `placed`
        std::int32_t y = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        bool placed = false;
        bool takenIn = false;  // where the window manager put the window as it mapped it
    };
    struct Handlers {
        std::function<std::uint32_t()> window;  // the window watched, 0 for none yet
        std::function<void(const Report&)> reported;
    };
    explicit PlaceWatch(Handlers handlers);
    ~PlaceWatch() override;
    PlaceWatch(const PlaceWatch&) = delete;
    PlaceWatch& operator=(const PlaceWatch&) = delete;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    Handlers handlers_;
    bool mapped_ = false;
    bool framed_ = false;  // a child of a window manager's frame, not of the root
};

// Hands a move of `window` with the first button held to the window manager (_NET_WM_MOVERESIZE).
// The window manager keeps the pointer's offset from the window as it finds both when it starts,
// however late that is; so the window is first put where `grip` (a point of the window, in its own
// device pixels) lies under the pointer as the server has it now, and the move is asked for from
// that same pointer position. False, with nothing sent, when there is no X or the window manager
// offers no such moves.
bool startMove(std::uint32_t window, std::int32_t gripX, std::int32_t gripY);
// Gives the keyboard back to our `window` once a dialog of another client shown above it (the
// desktop's file chooser, transient for `window`) has gone. Made as that dialog is asked for, it
// learns which window the dialog is from the window manager's active window (a window transient
// for ours), and then follows the dialog itself: its destruction, and its unmapping once its owner
// has answered (before that an unmapped dialog may only be minimised). When the dialog goes, a
// window manager hands the focus to a window of the current desktop, never to a panel shown on all
// of them, and openbox with no other window leaves _NET_ACTIVE_WINDOW naming the dialog it has
// dropped; so whatever it says, our window asks for the keyboard then, once: if `shown` still
// holds and the dialog (or nothing, or our window) was the active window as it went. A window the
// user had turned to keeps the keyboard, and so does whatever becomes active afterwards. While the
// dialog is up nothing is asked: the window manager would hand our window's focus to its modal
// dialog. It reads Qt's connection while it watches, and consumes no event.
class DialogFocusReturn final : public QAbstractNativeEventFilter {
public:
    DialogFocusReturn(std::uint32_t window, std::function<bool()> shown);
    ~DialogFocusReturn() override;
    DialogFocusReturn(const DialogFocusReturn&) = delete;
    DialogFocusReturn& operator=(const DialogFocusReturn&) = delete;

    // The dialog's owner has answered: the dialog goes, or has gone.
    void answered();
    // Whether it still waits for the dialog to go.
    bool watching() const { return watching_; }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    void learn(std::uint32_t active);
    void follow();
    void went(std::uint32_t activeAsItWent);
    void end();

    std::uint32_t window_;
    std::function<bool()> shown_;
    std::uint32_t root_ = 0;
    std::uint32_t activeAtom_ = 0;
    std::uint32_t dialog_ = 0;
    std::uint32_t active_ = 0;  // the active window as of the last change seen while the dialog was up
    bool answered_ = false;
    bool unmapped_ = false;
    bool destroyed_ = false;
    bool watching_ = false;
};

// Sends what Qt has queued for the server now (a move handed to the window manager must reach
// it while the button is still down).
void flush();

}  // namespace penwise::panelx11
