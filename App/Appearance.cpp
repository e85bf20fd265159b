/*
 * Turns an appearance preference into the application's palette and tells listeners when the
 * result switches between light and dark. The constructor keeps the palette the application had at
 * that moment; apply() combines it with the preference and the desktop's colour scheme in
 * paletteFor(), then installs the outcome. Once followDesktop() has been called, a scheme change
 * runs apply() again with the stored preference.
 */
#include "App/Appearance.h"

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QGuiApplication>

namespace penwise {

namespace {

// Filled by position in lightPalette() and darkPalette(): a new or moved field needs the same
// change in both lists, since swapped colours still compile.
struct Colors {
    QColor window, windowText, base, alternateBase, text, button, buttonText, highlight, highlightedText, placeholder,
        mid, dark, light, link, disabledText, toolTipBase;
};

QPalette make(const Colors& c) {
    QPalette p;
    p.setColor(QPalette::Window, c.window);
    p.setColor(QPalette::WindowText, c.windowText);
    p.setColor(QPalette::Base, c.base);
    p.setColor(QPalette::AlternateBase, c.alternateBase);
    p.setColor(QPalette::Text, c.text);
    p.setColor(QPalette::Button, c.button);
    p.setColor(QPalette::ButtonText, c.buttonText);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, c.highlight);
    p.setColor(QPalette::HighlightedText, c.highlightedText);
    p.setColor(QPalette::PlaceholderText, c.placeholder);
    p.setColor(QPalette::Mid, c.mid);
    p.setColor(QPalette::Dark, c.dark);
    p.setColor(QPalette::Light, c.light);
    p.setColor(QPalette::Midlight, c.light);
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Link, c.link);
    p.setColor(QPalette::ToolTipBase, c.toolTipBase);
    p.setColor(QPalette::ToolTipText, c.windowText);
    // Setting a role without a group writes it for all groups, so the disabled colours must come
    // after the general ones or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, c.disabledText);
    return p;
}

}  // namespace

QPalette lightPalette() {
    return make({QColor(0xf5, 0xf5, 0xf7), QColor(0x1d, 0x1d, 0x1f), QColor(0xff, 0xff, 0xff), QColor(0xf0, 0xf0, 0xf2),
                 QColor(0x1d, 0x1d, 0x1f), QColor(0xec, 0xec, 0xee), QColor(0x1d, 0x1d, 0x1f), QColor(0x25, 0x63, 0xeb),
                 QColor(0xff, 0xff, 0xff), QColor(0x8e, 0x8e, 0x93), QColor(0xc7, 0xc7, 0xcc), QColor(0x8e, 0x8e, 0x93),
                 QColor(0xff, 0xff, 0xff), QColor(0x25, 0x63, 0xeb), QColor(0xa1, 0xa1, 0xa6),
                 QColor(0xff, 0xff, 0xff)});
}

QPalette darkPalette() {
    return make({QColor(0x1e, 0x1e, 0x20), QColor(0xf2, 0xf2, 0xf7), QColor(0x2c, 0x2c, 0x2e), QColor(0x32, 0x32, 0x35),
                 QColor(0xf2, 0xf2, 0xf7), QColor(0x3a, 0x3a, 0x3c), QColor(0xf2, 0xf2, 0xf7), QColor(0x3b, 0x82, 0xf6),
                 QColor(0xff, 0xff, 0xff), QColor(0x8e, 0x8e, 0x93), QColor(0x48, 0x48, 0x4a), QColor(0x1c, 0x1c, 0x1e),
                 QColor(0x54, 0x54, 0x58), QColor(0x60, 0xa5, 0xfa), QColor(0x6e, 0x6e, 0x73),
                 QColor(0x2c, 0x2c, 0x2e)});
}

// Judges by the window background alone: 0x1e1e20 has a lightness of about 0.12 and is dark,
// 0xf5f5f7 about 0.96 and is light.
bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightnessF() < 0.5; }

// An explicit light or dark preference ignores both other arguments. With the system preference, a
// desktop asking for dark while its palette is light gets darkPalette(); without a desktop
// preference the system palette is returned as it is.
QPalette paletteFor(AppearancePreference appearance, const QPalette& systemPalette, DesktopColorScheme desktop) {
    switch (appearance) {
    case AppearancePreference::light:
        return lightPalette();
    case AppearancePreference::dark:
        return darkPalette();
    case AppearancePreference::system:
        break;
    }
    // The desktop's own palette where it agrees with the scheme it asks for (a desktop theme
    // knows its colours best), else ours of that scheme.
    switch (desktop) {
    case DesktopColorScheme::dark:
        return isDark(systemPalette) ? systemPalette : darkPalette();
    case DesktopColorScheme::light:
        return isDark(systemPalette) ? lightPalette() : systemPalette;
    case DesktopColorScheme::noPreference:
        break;
    }
    return systemPalette;
}

ApplicationAppearance::ApplicationAppearance(QObject* parent) : QObject(parent) {
    // Read before apply() replaces the application's palette; read later, it could be one of ours
    // instead of the desktop's.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) systemPalette_ = app->palette();
}

ApplicationAppearance::~ApplicationAppearance() = default;

void ApplicationAppearance::followDesktop(const QDBusConnection& bus) {
    desktop_ = std::make_unique<DesktopColorSchemeWatcher>(bus);
    connect(desktop_.get(), &DesktopColorSchemeWatcher::changed, this, [this] {
        // A fixed light or dark choice does not depend on the scheme, so only the system
        // preference is applied again.
        if (preference_ == AppearancePreference::system) apply(preference_);
    });
}

void ApplicationAppearance::apply(AppearancePreference appearance) {
    preference_ = appearance;
    const QPalette palette =
        paletteFor(appearance, systemPalette_, desktop_ ? desktop_->scheme() : DesktopColorScheme::noPreference);
    // QApplication derives from QGuiApplication, so it is tested first; in the other order its own
    // setPalette() would never be reached.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::setPalette(palette);
    else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::setPalette(palette);
    const bool dark = isDark(palette);
    if (auto* app = QCoreApplication::instance()) app->setProperty("darkAppearance", dark);
    // A new palette of the same darkness is installed without a signal. dark_ is stored before
    // emitting because listeners read the darkness back.
    if (dark == dark_) return;
    dark_ = dark;
    emit changed();
}

}  // namespace penwise
