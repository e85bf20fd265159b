/*
 * Checks the tray menu, the balance texts and the drawn tray icon. Menu tests change a snapshot
 * that the fixture owns, have the controller rebuild its menu, and read back the order, texts and
 * state of the actions. They run without a translator, so the expected texts are the string ids
 * themselves; only the balance text cases install a compiled language, and they remove it again.
 * Icon tests read pixels and compare them with fixed points of the glyph or with the ground behind
 * it. The application must exist first, which the fixture or the icon test sees to.
 */
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QSystemTrayIcon>
#include <QTranslator>

#include <gtest/gtest.h>

#include "UI/StatusIcon.h"
#include "tests/support/Contrast.h"
#include "UI/StatusItemController.h"
#include "tests/UI/ShellTestApp.h"

namespace penwise {
namespace {

using Snapshot = StatusItemController::Snapshot;

BalanceSummary balance(std::string plan, std::int64_t remaining, bool unlimited = false) {
    BalanceSummary b;
    b.planName = std::move(plan);
    b.remainingTotal = remaining;
    b.isUnlimited = unlimited;
    return b;
}

// One line per item: "—" for a separator, else the object name, "(off)" when disabled.
std::vector<std::string> shape(const QMenu& menu) {
    std::vector<std::string> lines;
    for (const QAction* a : menu.actions()) {
        if (a->isSeparator()) {
            lines.push_back("—");
            continue;
        }
        lines.push_back(a->objectName().toStdString() + (a->isEnabled() ? "" : " (off)"));
    }
    return lines;
}

// Holds what the controller reads. The fixture outlives the controllers, which are locals of the
// test bodies, so the references they keep to it stay valid.
class StatusItemTest : public ::testing::Test {
protected:
    void SetUp() override { testing::ensureOffscreenApp(); }

    // The controller is built directly in the caller's variable, so it need not be movable.
    // Actions are handed over here, so a test that records calls fills them before calling make().
    StatusItemController make() {
        return StatusItemController([this] { return snapshot; }, actions);
    }

    // Read through the captured fixture, so a change made after make() reaches the menu at its
    // next rebuild.
    Snapshot snapshot;
    StatusItemController::Actions actions;
};

// The name becomes the end of the test's name, so it must be unique in its suite and hold only
// letters, digits and underscores.
struct ShapeCase {
    const char* name;
    Snapshot snapshot;
    std::vector<std::string> items;
};

// StatusItemTest is a plain fixture, so the parameter comes in through the second base.
class MenuShapes : public StatusItemTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(MenuShapes, ListsItemsInOrder) {
    snapshot = GetParam().snapshot;
    StatusItemController status([this] { return snapshot; }, actions);
    status.rebuildMenu();
    EXPECT_EQ(shape(status.menu()), GetParam().items);
    // The open item leads every menu; its shortcut follows four spaces and is its tool tip.
    const QAction* open = status.menu().actions().front();
    EXPECT_EQ(open->text(), "menu.open    Alt+Space");
    EXPECT_EQ(open->toolTip(), "Alt+Space");
}

const std::vector<std::string> kSignedOut = {"menu.open",    "—", "menu.sign_in", "menu.plans", "—", "menu.settings",
                                             "menu.updates", "—", "menu.quit"};

// Snapshot is filled by position: shortcut, e-mail, signed in, balance, dictation offered. A field
// added in between would shift the values of these cases. Signing in swaps the sign-in line for a
// disabled account line; a balance adds a disabled line below it, and dictation a line right under
// the open item.
INSTANTIATE_TEST_SUITE_P(
    Cases, MenuShapes,
    ::testing::Values(
        ShapeCase{"signedOut", Snapshot{"Alt+Space", std::nullopt, false, std::nullopt, false}, kSignedOut},
        // Signed out, dictation is never offered and no balance is shown, whatever the service says.
        ShapeCase{"signedOutVoice", Snapshot{"Alt+Space", "a@b.kz", false, balance("Pro", 3), true}, kSignedOut},
        ShapeCase{"signedInNoBalance",
                  Snapshot{"Alt+Space", "a@b.kz", true, std::nullopt, false},
                  {"menu.open", "—", "menu.account (off)", "menu.plans", "—", "menu.settings", "menu.updates", "—",
                   "menu.quit"}},
        ShapeCase{"signedInBalance",
                  Snapshot{"Alt+Space", "a@b.kz", true, balance("Pro", 12), false},
                  {"menu.open", "—", "menu.account (off)", "menu.balance (off)", "menu.plans", "—", "menu.settings",
                   "menu.updates", "—", "menu.quit"}},
        ShapeCase{"signedInVoice",
                  Snapshot{"Alt+Space", "a@b.kz", true, balance("", 12), true},
                  {"menu.open", "menu.dictate", "—", "menu.account (off)", "menu.balance (off)", "menu.plans", "—",
                   "menu.settings", "menu.updates", "—", "menu.quit"}}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

// Opening is imitated by emitting the menu's aboutToShow, so no window has to appear. The shortcut
// differs between the two openings, which shows that the snapshot is asked for anew.
TEST_F(StatusItemTest, MenuIsRebuiltFromAFreshSnapshotEachTimeItOpens) {
    auto status = make();
    EXPECT_TRUE(status.menu().actions().isEmpty());  // nothing built before the first opening
    EXPECT_EQ(status.item().toolTip(), "Pen Wise");
    EXPECT_FALSE(status.item().icon().isNull());
    EXPECT_EQ(status.item().contextMenu(), &status.menu());

    snapshot = Snapshot{"Ctrl+Alt+Space", std::nullopt, false, std::nullopt, false};
    emit status.menu().aboutToShow();
    EXPECT_EQ(status.menu().actions().front()->text(), "menu.open    Ctrl+Alt+Space");
    snapshot = Snapshot{"Alt+Space", std::nullopt, true, std::nullopt, true};
    emit status.menu().aboutToShow();
    EXPECT_EQ(status.menu().actions().front()->text(), "menu.open    Alt+Space");
    // Seven items (open, dictate, account, plans, settings, updates, quit) and three separators. A
    // larger number would mean that the items of the first opening were left in place.
    EXPECT_EQ(status.menu().actions().size(), 10);
    // Signed in without an e-mail: the account line.
    EXPECT_EQ(status.menu().actions().at(3)->text(), "menu.account");
}

// Without a shortcut the title must end after the id, with no trailing spaces.
TEST_F(StatusItemTest, NoShortcutRegisteredShowsTheOpenItemAlone) {
    auto status = make();
    snapshot.shortcut.clear();
    status.rebuildMenu();
    const QAction* open = status.menu().actions().front();
    EXPECT_EQ(open->text(), "menu.open");
    // QAction gives its text as the tool tip when none was set, so both results mean that there is
    // no shortcut tip.
    EXPECT_TRUE(open->toolTip().isEmpty() || open->toolTip() == "menu.open");
}

TEST_F(StatusItemTest, TextsFromDataKeepTheirAmpersands) {
    auto status = make();
    snapshot = Snapshot{"Alt+&", QStringLiteral("r&d@example.kz"), true, balance("R&D", 5), false};
    status.rebuildMenu();
    // A copy of the list of action pointers. Refreshing the balance retitles the same action, so
    // the entry at index 3 shows the new text without being fetched again.
    const auto items = status.menu().actions();
    EXPECT_EQ(items.at(0)->text(), "menu.open    Alt+&&");
    EXPECT_EQ(items.at(2)->text(), "r&&d@example.kz");
    // With no translator the id appears as it is, its %lld included, and the 5 does not show. The
    // numbers are checked with real languages in BalanceTexts.
    EXPECT_EQ(items.at(3)->text(), QStringLiteral("R&&D · menu.balance.remaining %lld"));
    status.refreshBalance(balance("A&B", 1));
    EXPECT_EQ(items.at(3)->text(), QStringLiteral("A&&B · menu.balance.remaining %lld"));
}

// A balance may arrive after the menu was built, so the line is changed in place: the same action
// gets a new text or is hidden, and the menu's structure stays as it was.
TEST_F(StatusItemTest, BalanceLineIsRetitledInPlace) {
    auto status = make();
    snapshot = Snapshot{"Alt+Space", QStringLiteral("a@b.kz"), true, balance("Pro", 12), false};
    status.rebuildMenu();
    QAction* line = status.balanceItem();
    ASSERT_NE(line, nullptr);
    const int count = status.menu().actions().size();

    status.refreshBalance(balance("Max", 0, true));
    EXPECT_EQ(status.balanceItem(), line);
    EXPECT_EQ(line->text(), QStringLiteral("Max · menu.balance.unlimited"));
    // No balance hides the line but keeps it in the menu, so the next balance can bring it back
    // and the number of actions does not change.
    status.refreshBalance(std::nullopt);
    EXPECT_FALSE(line->isVisible());
    // An empty plan name leaves out the separating dot as well as the name.
    status.refreshBalance(balance("", 7));
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->text(), QStringLiteral("menu.balance.remaining %lld"));
    EXPECT_EQ(status.menu().actions().size(), count);

    // A menu built without a balance line gets none when a balance arrives.
    snapshot.balance.reset();
    status.rebuildMenu();
    EXPECT_EQ(status.balanceItem(), nullptr);
    const int without = status.menu().actions().size();
    // There is no line to retitle now, and the call must neither fail nor add one.
    status.refreshBalance(balance("Pro", 3));
    EXPECT_EQ(status.menu().actions().size(), without);
}

TEST_F(StatusItemTest, ItemsCallTheirActions) {
    std::vector<std::string> calls;
    // Each recorder copies the pointer to its literal and refers to the shared list, which is
    // declared before the controller and so outlives it.
    auto record = [&](const char* name) { return [&calls, name] { calls.emplace_back(name); }; };
    // Filled by position, in the order open, dictate, sign in, plans, settings, updates, quit; a
    // swapped pair would show in the recorded names.
    actions = {record("open"),     record("dictate"),         record("signIn"), record("plans"),
               record("settings"), record("checkForUpdates"), record("quit")};
    auto status = make();
    snapshot = Snapshot{"Alt+Space", std::nullopt, true, std::nullopt, true};
    status.rebuildMenu();
    // The loop also triggers the separators and the disabled account line, which must record
    // nothing: ten actions give six calls.
    for (QAction* a : status.menu().actions()) a->trigger();
    // The sign-in item exists only in the signed-out menu, so the seventh action needs a second
    // build.
    snapshot.signedIn = false;
    status.rebuildMenu();
    status.menu().findChild<QAction*>("menu.sign_in")->trigger();
    EXPECT_EQ(calls,
              (std::vector<std::string>{"open", "dictate", "plans", "settings", "checkForUpdates", "quit", "signIn"}));
    EXPECT_EQ(status.menu().findChild<QAction*>("menu.settings")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_EQ(status.menu().findChild<QAction*>("menu.quit")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
}

struct BalanceTextCase {
    const char* name;
    const char* language;
    BalanceSummary balance;
    const char* text;
};

class BalanceTexts : public StatusItemTest, public ::testing::WithParamInterface<BalanceTextCase> {};

TEST_P(BalanceTexts, ReadNaturally) {
    QTranslator translator;
    // Loading is checked before installing, so a missing language ends the test with no translator
    // left behind.
    ASSERT_TRUE(translator.load(QStringLiteral(":/i18n/penwise_%1.qm").arg(GetParam().language)));
    QCoreApplication::installTranslator(&translator);
    EXPECT_EQ(StatusItemController::balanceText(GetParam().balance).toStdString(), GetParam().text);
    // The menu tests expect bare ids as texts, so no language may stay installed for them.
    QCoreApplication::removeTranslator(&translator);
}

// Russian needs all three of its forms: 21 takes the singular, 3 the form for few, and 12 the form
// for many although it ends in 2. Unlimited plans show no number, so their 0 does not appear.
INSTANTIATE_TEST_SUITE_P(
    Cases, BalanceTexts,
    ::testing::Values(BalanceTextCase{"enPlan", "en", balance("Pro", 12), "Pro · 12 replies left"},
                      BalanceTextCase{"enOne", "en", balance("", 1), "1 reply left"},
                      BalanceTextCase{"enUnlimited", "en", balance("Max", 0, true), "Max · Unlimited"},
                      BalanceTextCase{"ruMany", "ru", balance("Pro", 12), "Pro · Осталось 12 ответов"},
                      BalanceTextCase{"ruOne", "ru", balance("", 21), "Остался 21 ответ"},
                      BalanceTextCase{"ruFew", "ru", balance("", 3), "Осталось 3 ответа"},
                      BalanceTextCase{"ruUnlimited", "ru", balance("", 0, true), "Без ограничений"},
                      BalanceTextCase{"kkPlan", "kk", balance("Pro", 12), "Pro · 12 жауап қалды"},
                      BalanceTextCase{"kkUnlimited", "kk", balance("", 0, true), "Шектеусіз"}),
    [](const ::testing::TestParamInfo<BalanceTextCase>& info) { return std::string(info.param.name); });

TEST(StatusIcon, HolesAreTransparentAndTheBubblesOpaque) {
    testing::ensureOffscreenApp();
    // 18 points at 4 pixels a point; the glyph's y grows upward, the image's downward.
    const QImage image = statusIconImage(QSize(72, 72), 4.0, Qt::black);
    // Turns glyph points into a pixel: (7.0, 8.7) becomes column 28 and row int(9.3 * 4) = 37.
    // Points must lie inside the 18 by 18 square, with y above 0, to stay within the image.
    auto alpha = [&](double x, double yUp) { return qAlpha(image.pixel(int(x * 4), int((18 - yUp) * 4))); };
    for (const double x : {4.2, 7.0, 9.8}) EXPECT_EQ(alpha(x, 8.7), 0) << "hole at " << x;  // the ellipsis
    EXPECT_EQ(alpha(2.5, 11.5), 255);                                                       // the front bubble
    // The tail and the outline are held to a lower bound only, while the solid bubble and the
    // holes must be exactly 255 and 0.
    EXPECT_GT(alpha(2.4, 2.0), 200);                                                        // its tail
    EXPECT_GT(alpha(17.0, 10.0), 128);                                                      // the back bubble's outline
    EXPECT_EQ(alpha(15.0, 10.0), 0);                                                        // inside the back bubble
    EXPECT_EQ(alpha(0.3, 17.5), 0);                                                         // the corner
    // The same drawing at another size and ratio.
    const QImage small = statusIconImage(QSize(22, 22), 1.0, Qt::white);
    EXPECT_EQ(small.size(), QSize(22, 22));
    // Equal addresses show that each call returns the one shared icon.
    EXPECT_EQ(&statusIcon(), &statusIcon());
    // The size is given in points and the ratio multiplies it: 22 at ratio 2 makes 44 pixels.
    EXPECT_EQ(statusIcon().pixmap(QSize(22, 22), 2.0).size(), QSize(44, 44));
}

// The tray's ground is the desktop's, light or dark, whatever the application's appearance: the
// icon reads on both. Over each ground, the pixels that stand out of it (a contrast of 3 or
// more, the least for a graphic) span the glyph and make up a good part of its area, at the
// common tray sizes and with the application light or dark.
TEST(StatusIcon, ReadsOnLightAndDarkTraysWhateverTheAppearance) {
    testing::ensureOffscreenApp();
    // The palette belongs to the whole application, which other tests share, so it is kept here
    // and put back at the end.
    const QPalette before = QGuiApplication::palette();
    QPalette darkApplication = before;
    darkApplication.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x20));
    darkApplication.setColor(QPalette::WindowText, QColor(0xf2, 0xf2, 0xf7));
    const QColor grounds[] = {QColor(0xff, 0xff, 0xff), QColor(0xd6, 0xd6, 0xd6), QColor(0x3c, 0x3c, 0x3c),
                              QColor(0x00, 0x00, 0x00)};
    for (const bool darkApp : {false, true}) {
        SCOPED_TRACE(darkApp ? "dark application" : "light application");
        // Set before the pixmap is requested, so that an icon drawn in the application's colours
        // would show up as unreadable on one of the grounds.
        QGuiApplication::setPalette(darkApp ? darkApplication : before);
        for (const int side : {16, 22, 24, 32}) {
            SCOPED_TRACE(side);
            const QImage icon = statusIcon().pixmap(QSize(side, side), 1.0).toImage().convertToFormat(
                QImage::Format_ARGB32_Premultiplied);
            ASSERT_EQ(icon.size(), QSize(side, side));
            // The glyph's own area and extent, from its shape alone.
            const QImage shape = statusIconImage(QSize(side, side), 1.0, Qt::black);
            // Pixels at least half covered make up the glyph's area, and their bounding box its
            // extent. Both come from a black drawing, so they do not depend on the icon's colours.
            int area = 0;
            QRect extent;
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x)
                    if (qAlpha(shape.pixel(x, y)) >= 128) {
                        ++area;
                        extent |= QRect(x, y, 1, 1);
                    }
            // With an area of zero the lower bounds below would hold for an empty icon too.
            ASSERT_GT(area, 0);
            for (const QColor& ground : grounds) {
                SCOPED_TRACE(ground.name().toStdString());
                // The ground is opaque and the icon is drawn over it, so a half transparent pixel
                // is judged by its blended colour, as it would be seen.
                QImage tray(icon.size(), QImage::Format_ARGB32_Premultiplied);
                tray.fill(ground);
                // The temporary painter ends with this statement, so the drawing is finished
                // before the pixels are read.
                QPainter(&tray).drawImage(0, 0, icon);
                int standing = 0;
                QRect seen;
                for (int y = 0; y < side; ++y)
                    for (int x = 0; x < side; ++x)
                        if (testing::contrastRatio(tray.pixelColor(x, y), ground) >= 3.0) {
                            ++standing;
                            seen |= QRect(x, y, 1, 1);
                        }
                // Whole-number arithmetic, multiplied before dividing: an area of 95 asks for 28
                // pixels, and an extent of 16 for 14. Dividing first would turn the factors into
                // zero.
                EXPECT_GE(standing, area * 3 / 10) << "of " << area;
                EXPECT_GE(seen.width(), extent.width() * 9 / 10);
                EXPECT_GE(seen.height(), extent.height() * 9 / 10);
            }
        }
    }
    QGuiApplication::setPalette(before);
}

}  // namespace
}  // namespace penwise
