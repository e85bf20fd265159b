#pragma once

#include <QIcon>

namespace penwise {

// The launcher entry the build installs (data/kz.penwise.desktop.desktop), without ".desktop":
// the desktop matches our windows to it, and with it to its name and icon.
inline constexpr char desktopEntryName[] = "kz.penwise.desktop";

// The application's icon, the one the launcher entry names.
QIcon applicationIcon();

// Tells the desktop which launcher entry the application is and gives every window its icon.
// After the application object exists.
void applyApplicationIdentity();

}  // namespace penwise
