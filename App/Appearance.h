#pragma once

#include <QObject>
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

// The appearance in force for every window of ours: puts the palette of a preference on the
// application, with the application's "darkAppearance" property, and tells whether it is dark.
// Keeps the palette the desktop gave when it was made, which `system` puts back. Main thread.
class ApplicationAppearance final : public QObject {
    Q_OBJECT

public:
    explicit ApplicationAppearance(QObject* parent = nullptr);

    void apply(AppearancePreference appearance);
    // True while the dark palette is in force, for views that draw their own colours.
    bool dark() const { return dark_; }

signals:
    // dark() changed.
    void changed();

private:
    QPalette systemPalette_;
    bool dark_ = false;
};

}  // namespace penwise
