#include "App/Appearance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QGuiApplication>
#include <QTest>
#include <QImage>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>

#include "AppDriver/PrivateBus.h"
#include "UI/QuickBar/QuickBarView.h"
#include "UI/Settings/SettingsWindowController.h"
#include "tests/App/CoordinatorHarness.h"
#include "tests/UI/QuickItems.h"
#include "tests/support/Contrast.h"
#include "tests/support/FakeSettingsPortal.h"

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

// "System" follows the colour scheme the desktop's settings portal asks for while the
// application runs: the scheme read at start, then every change the portal announces. The
// quick bar goes with it; a preference of light or dark stays as chosen whatever the desktop says.
TEST(ApplicationAppearance, SystemFollowsTheDesktopsColourSchemeWhileItRuns) {
    ensureOffscreenApplication();
    const QPalette desktop = QGuiApplication::palette();
    ASSERT_FALSE(isDark(desktop)) << "the offscreen desktop is light";
    PrivateBus bus;
    ASSERT_TRUE(bus.started()) << bus.failure();
    FakeSettingsPortal portal(bus.address(), QStringLiteral("settings-portal"));
    ASSERT_TRUE(portal.ready());
    const QString group = QStringLiteral("org.freedesktop.appearance");
    const QString key = QStringLiteral("color-scheme");
    portal.hold(group, key, uint(1));
    {
        CoordinatorHarness h({.desktopSettingsBus = bus.address()});
        h.app->settings().setAppearance(AppearancePreference::system);
        h.app->start();
        ASSERT_NE(h.app->quickBarView(), nullptr);
        const auto waitForDark = [&](bool dark) {
            return QTest::qWaitFor([&] { return h.app->darkAppearance() == dark; }, 60000);
        };
        ASSERT_TRUE(waitForDark(true)) << "the scheme read at start";
        EXPECT_TRUE(h.app->quickBarView()->darkAppearance());
        EXPECT_TRUE(isDark(QGuiApplication::palette()));

        portal.change(group, key, uint(2));
        ASSERT_TRUE(waitForDark(false));
        EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), desktop.color(QPalette::Window));
        portal.change(group, key, uint(1));
        ASSERT_TRUE(waitForDark(true));
        EXPECT_TRUE(h.app->quickBarView()->darkAppearance());
        // No preference: the desktop's own palette.
        portal.change(group, key, uint(0));
        ASSERT_TRUE(waitForDark(false));
        EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), desktop.color(QPalette::Window));

        // Chosen light stays light when the desktop turns dark; back on "system", the desktop's
        // latest wish holds.
        h.app->settings().setAppearance(AppearancePreference::light);
        h.app->applyAppearance();
        portal.change(group, key, uint(1));
        portal.change(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), false);
        const int reads = portal.reads;
        // A call after the signals, on the connection that hears them: once it is answered, the
        // signals before it have been delivered.
        QDBusMessage ping = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                           QStringLiteral("/org/freedesktop/portal/desktop"),
                                                           QStringLiteral("org.freedesktop.portal.Settings"),
                                                           QStringLiteral("Read"));
        ping.setArguments({group, key});
        const QDBusPendingCall answered =
            QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("coordinator-desktop"))
                .asyncCall(ping);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answered.isFinished(); }, 60000));
        EXPECT_EQ(portal.reads, reads + 1);
        QCoreApplication::processEvents();
        EXPECT_FALSE(h.app->darkAppearance());
        EXPECT_FALSE(h.app->quickBarView()->darkAppearance());
        h.app->settings().setAppearance(AppearancePreference::system);
        h.app->applyAppearance();
        EXPECT_TRUE(h.app->darkAppearance());
        EXPECT_TRUE(h.app->quickBarView()->darkAppearance());
    }
    QGuiApplication::setPalette(desktop);
}

// The settings window as the user drives it: clicks and keys into its window, and what it draws.
struct SettingsWindowUser {
    explicit SettingsWindowUser(SettingsWindowController& controller)
        : window(qobject_cast<QQuickWindow*>(controller.window())) {}

    QQuickItem* find(const std::string& name) const {
        return visibleItemNamed(window->contentItem(), QString::fromStdString(name));
    }
    void click(const std::string& name) {
        QQuickItem* item = find(name);
        ASSERT_NE(item, nullptr) << name;
        const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QMouseEvent press(QEvent::MouseButtonPress, at, at, window->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(window, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, at, window->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(window, &release);
        QCoreApplication::processEvents();
    }
    void key(int qtKey) {
        QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &press);
        QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &release);
        QCoreApplication::processEvents();
    }
    QImage draw() {
        QCoreApplication::processEvents();
        return window->grabWindow();
    }

    QQuickWindow* window;
};

// One line of an open list as drawn: its ground (the colour of most of its pixels) and the
// strongest contrast of any of its pixels against that ground (its text).
struct DrawnLine {
    QColor ground;
    double textContrast = 0;
};

DrawnLine drawnLine(const QImage& image, QQuickItem* item) {
    const QRect box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect() &
                      image.rect().adjusted(0, 0, -1, -1);
    std::map<QRgb, int> counts;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) ++counts[image.pixel(x, y)];
    DrawnLine line;
    if (counts.empty()) return line;
    line.ground = QColor::fromRgb(
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first);
    for (const auto& [rgb, count] : counts)
        line.textContrast = std::max(line.textContrast, contrastRatio(QColor::fromRgb(rgb), line.ground));
    return line;
}

// The settings window follows a change of appearance made in its own drop-down at once: opened
// again, the drop-down's list is drawn in the new appearance, its texts read on their ground, and
// the chosen value is the one marked.
TEST(ApplicationAppearance, TheSettingsWindowsOwnListFollowsAChangeAtOnce) {
    CoordinatorHarness h;
    h.app->start();
    h.app->showSettings();
    SettingsWindowUser user(*h.app->settingsWindow());
    user.draw();
    const struct {
        int option;
        bool dark;
    } steps[] = {{2, true}, {1, false}, {2, true}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.dark ? "dark" : "light");
        user.click("appearancePickerMenu");
        user.click("appearancePickerOption" + std::to_string(step.option));
        ASSERT_EQ(h.app->darkAppearance(), step.dark);
        user.click("appearancePickerMenu");
        const QImage image = user.draw();
        const QColor window = image.pixelColor(4, image.height() - 4);
        EXPECT_EQ(window.lightnessF() < 0.5, step.dark) << window.name().toStdString();
        EXPECT_EQ(user.window->color().lightnessF() < 0.5, step.dark);
        std::optional<QColor> listGround;
        for (int option = 0; option < 3; ++option) {
            SCOPED_TRACE(option);
            QQuickItem* item = user.find("appearancePickerOption" + std::to_string(option));
            ASSERT_NE(item, nullptr);
            const DrawnLine line = drawnLine(image, item);
            EXPECT_GE(line.textContrast, 3.0) << line.ground.name().toStdString();
            if (option == step.option) {
                // The value just chosen is the marked line: its ground stands out of the list's.
                EXPECT_TRUE(item->property("highlighted").toBool());
                continue;
            }
            EXPECT_FALSE(item->property("highlighted").toBool());
            EXPECT_EQ(line.ground.lightnessF() < 0.5, step.dark) << line.ground.name().toStdString();
            if (listGround) {
                EXPECT_EQ(line.ground, *listGround);
            }
            listGround = line.ground;
        }
        user.key(Qt::Key_Escape);
        ASSERT_EQ(user.find("appearancePickerOption0"), nullptr) << "the list stays open";
    }
}

}  // namespace
}  // namespace penwise::testing
