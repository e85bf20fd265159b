#pragma once

#include <QPalette>

#include "UI/Shared/AppSettings.h"

namespace penwise {

// Our own light and dark palettes. Qt 6.4 cannot switch the desktop's colour scheme, so the
// appearance preference sets one of these as the application's palette (every window of ours
// follows it); `system` puts back the palette the desktop gave at start.
QPalette lightPalette();
QPalette darkPalette();
// True when the palette's window colour is dark (its lightness below one half), the test the
// settings window's QML makes, so that every window of ours agrees.
bool isDark(const QPalette& palette);
// The palette for a preference; `system` gives `systemPalette` unchanged.
QPalette paletteFor(AppearancePreference appearance, const QPalette& systemPalette);

}  // namespace penwise
