#include "App/Appearance.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include "tests/App/CoordinatorHarness.h"

namespace penwise::testing {
namespace {

// The preference's palette goes on the application; `changed` comes only when the darkness
// changes; `system` puts back the palette the desktop gave.
TEST(ApplicationAppearance, AppliesThePreferenceAndTellsOnlyChanges) {
    ensureOffscreenApplication();
    const QPalette desktop = QGuiApplication::palette();
    ASSERT_FALSE(isDark(desktop)) << "the offscreen desktop is light";
    {
        ApplicationAppearance appearance;
        int changes = 0;
        QObject::connect(&appearance, &ApplicationAppearance::changed, [&] { ++changes; });
        const struct {
            AppearancePreference preference;
            bool dark;
            int changes;
        } steps[] = {
            {AppearancePreference::dark, true, 1},   {AppearancePreference::dark, true, 1},
            {AppearancePreference::light, false, 2}, {AppearancePreference::system, false, 2},
            {AppearancePreference::dark, true, 3},   {AppearancePreference::system, false, 4},
        };
        for (const auto& step : steps) {
            appearance.apply(step.preference);
            EXPECT_EQ(appearance.dark(), step.dark);
            EXPECT_EQ(qApp->property("darkAppearance").toBool(), step.dark);
            EXPECT_EQ(isDark(QGuiApplication::palette()), step.dark);
            EXPECT_EQ(changes, step.changes);
        }
        EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), desktop.color(QPalette::Window));
    }
    QGuiApplication::setPalette(desktop);
}

}  // namespace
}  // namespace penwise::testing
