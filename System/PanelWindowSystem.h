#pragma once

#include <cstdint>

namespace penwise::panelx11 {

// The few X11 window-manager conversations the quick panel needs beyond what Qt offers. Every
// function does nothing (or answers false / 0) when the application does not run on X11.

bool available();

// A compositing manager owns _NET_WM_CM_S<n> of the default screen: transparent pixels show what
// lies behind the window. Without one they show black.
bool compositing();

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

// Sends what Qt has queued for the server now (a move handed to the window manager must reach
// it while the button is still down).
void flush();

}  // namespace penwise::panelx11
