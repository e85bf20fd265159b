#pragma once

#include <QObject>
#include <QPalette>

#include <memory>

#include "UI/DesktopPreferences.h"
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
// The palette for a preference; `system` gives `systemPalette`, or ours of the scheme the
// desktop asks for when `systemPalette` is not of that scheme.
QPalette paletteFor(AppearancePreference appearance, const QPalette& systemPalette,
                    DesktopColorScheme desktop = DesktopColorScheme::noPreference);

// The appearance in force for every window of ours: puts the palette of a preference on the
// application, with the application's "darkAppearance" property, and tells whether it is dark.
// Keeps the palette the desktop gave when it was made, which `system` puts back; while it follows
// the desktop, `system` also follows the colour scheme the desktop asks for as it changes it.
// Main thread.
class ApplicationAppearance final : public QObject {
    Q_OBJECT

public:
    explicit ApplicationAppearance(QObject* parent = nullptr);
    ~ApplicationAppearance() override;

    void apply(AppearancePreference appearance);
    // Listens to the desktop's settings portal on `bus` from now on.
    void followDesktop(const QDBusConnection& bus);
    // True while the dark palette is in force, for views that draw their own colours.
    bool dark() const { return dark_; }

signals:
    // dark() changed.
    void changed();

private:
    QPalette systemPalette_;
    AppearancePreference preference_ = AppearancePreference::system;
    std::unique_ptr<DesktopColorSchemeWatcher> desktop_;
    bool dark_ = false;
};

}  // namespace penwise
