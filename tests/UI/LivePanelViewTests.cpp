// The quick bar's real views in the quick panel on a real X desktop of its own (Xvfb, openbox),
// driven with xdotool as a user drives them: taps on the fields and buttons, and how the cards
// look with and without a compositing manager.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLocale>
#include <QQuickItem>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include "tests/UI/LivePanelView.h"

namespace penwise {
namespace {

using panelgeometry::Fractions;
using panelgeometry::Placement;
using testing::DesktopSession;
using testing::kDesktop;
using testing::kWait;
using testing::LivePanelView;
using testing::number;

// ms: the guard for what a loaded machine's compositor must paint first; also no expectation
constexpr int kPaintWait = 60000;

double effectiveOpacity(const QQuickItem* item) {
    double opacity = 1;
    for (; item != nullptr; item = item->parentItem()) opacity *= item->opacity();
    return opacity;
}

// The desktop's own colour shows at that pixel: nothing of ours is drawn there, or at most a
// faint shadow.
bool looksLike(const QColor& c, const QColor& desktop) {
    return std::abs(c.red() - desktop.red()) <= 48 && std::abs(c.green() - desktop.green()) <= 48 &&
           std::abs(c.blue() - desktop.blue()) <= 48;
}

// A tap (press and release, no hold) on a text field focuses that field and nothing else: the
// bar stays where it is, nothing is stored, and the keys typed next land in the field. Each
// field is tapped in its middle and on its frame near the bottom, where the text does not reach.
TEST_F(LivePanelView, TappingFieldsAndButtonsNeverMovesTheBar) {
    ASSERT_NO_FATAL_FAILURE(build());
    bar().model->setAdvancedExpanded(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(QStringLiteral("editProfileButton")) != nullptr; }, kWait));

    // Buttons first: the form opens from its button. The taller bar may be placed higher to stay
    // on the screen; that is the layout's doing, so the frame is taken once the form is open.
    QQuickItem* edit = find(QStringLiteral("editProfileButton"));
    tap(onScreen(edit, QPointF(edit->width() / 2, edit->height() / 2)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(QStringLiteral("profileForm")) != nullptr; }, kWait));
    EXPECT_FALSE(panel().userMoving());
    QRectF start = settledFrame();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QRectF before = std::exchange(start, settledFrame());
            return before == start;
        },
        kWait));
    QQuickItem* role = find(QStringLiteral("rolePicker_1"));
    ASSERT_NE(role, nullptr);
    ASSERT_NO_FATAL_FAILURE(reveal(role));
    tap(onScreen(role, QPointF(role->width() / 2, role->height() / 2)));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return bar().model->editor().editingField(QStringLiteral("role")) == "business"; }, kWait));

    struct Field {
        QString name;
        std::function<QString()> value;
    };
    const auto formField = [&](const char* key) {
        return Field{QStringLiteral("field_") + QLatin1String(key),
                     [this, key] { return bar().model->editor().editingField(QString::fromLatin1(key)); }};
    };
    const std::vector<Field> fields{
        {QStringLiteral("inputField"), [&] { return bar().model->draft(); }},
        {QStringLiteral("instructionsField"), [&] { return bar().model->editor().customInstructions(); }},
        formField("name"),
        formField("personName"),
        formField("company"),
        formField("occupation"),
        formField("industry"),
        formField("description"),
        formField("communicationStyle"),
        formField("products"),
        formField("services"),
        formField("policies"),
        formField("instructions"),
    };
    int word = 0;
    for (const Field& field : fields) {
        QQuickItem* box = find(field.name);
        ASSERT_NE(box, nullptr) << field.name.toStdString();
        for (const bool onFrame : {false, true}) {
            ASSERT_NO_FATAL_FAILURE(reveal(box));
            const QPointF at = onFrame ? QPointF(3, box->height() - 3) : QPointF(box->width() / 2, box->height() / 2);
            tap(onScreen(box, at));
            const std::string typed = "w" + std::to_string(++word) + "x";
            desktop->run({"xdotool", "type", "--delay", "5", typed});
            EXPECT_TRUE(QTest::qWaitFor([&] { return field.value().contains(QString::fromStdString(typed)); }, kWait))
                << field.name.toStdString() << (onFrame ? " (frame)" : " (middle)") << ": "
                << field.value().toStdString();
            EXPECT_FALSE(panel().userMoving()) << field.name.toStdString();
        }
    }
    EXPECT_TRUE(panel().isVisible());
    EXPECT_EQ(settledFrame().topLeft(), start.topLeft());
    EXPECT_TRUE(writes.empty());
}

// Without a compositor the window is cut to the cards: the desktop shows at the rounded corners
// and between the bar and the result card. With one, the cards are drawn see-through there.
TEST_F(LivePanelView, TheCardsAreCleanShapesWithAndWithoutACompositor) {
    for (const bool compositor : {false, true}) {
        SCOPED_TRACE(compositor ? "with a compositor" : "without a compositor");
        ASSERT_TRUE(desktop->setCompositor(compositor));
        QColor desktopColour;
        const auto readDesktop = [&] { return desktopColour = groundColour(); };
        ASSERT_TRUE(QTest::qWaitFor([&] { return looksLike(readDesktop(), kDesktop) != compositor; }, kPaintWait))
            << readDesktop().name().toStdString();
        TearDown();
        ASSERT_NO_FATAL_FAILURE(build());
        EXPECT_EQ(panel().translucent(), compositor);
        bar().compose("write a short answer", "Hello! Thursday at 5 works for me.");
        QQuickItem* barCard = find(QStringLiteral("barCard"));
        ASSERT_NE(barCard, nullptr);
        QQuickItem* second = nullptr;
        // The result card is laid out and the window has grown to hold both cards.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                second = find(QStringLiteral("secondCard"));
                const double stack = barCard->height() + 8 + (second ? second->height() : 0);
                return second && second->height() > 20 && panel().panelFrame().height() >= stack + 36 - 1;
            },
            kWait));
        const auto windowPoint = [&](QQuickItem* item, QPointF local) { return item->mapToScene(local).toPoint(); };
        const QPoint corner = windowPoint(barCard, QPointF(1, 1));
        const QPoint farCorner = windowPoint(second, QPointF(second->width() - 2, second->height() - 2));
        const double gapTop = barCard->mapToScene(QPointF(0, barCard->height())).y();
        const double gapBottom = second->mapToScene(QPointF(0, 0)).y();
        ASSERT_GT(gapBottom - gapTop, 4);
        const QPoint gap(windowPoint(barCard, QPointF(barCard->width() / 2, 0)).x(),
                         static_cast<int>((gapTop + gapBottom) / 2));
        const QPoint inside = windowPoint(barCard, QPointF(barCard->width() - 6, barCard->height() / 2));
        const QPoint secondInside = windowPoint(second, QPointF(6, second->height() - 20));

        const auto showsDesktop = [&](const QColor& c) { return looksLike(c, desktopColour); };
        QImage shot;
        const auto pixel = [&](QPoint p) { return shot.pixelColor(p); };
        // Polled until the screen shows the panel's frame as composed (late on a busy machine:
        // the window manager's placing, the renderer's frame and the compositor's painting each
        // come in their own time); a failure shows the last picture's pixels. The panel's place
        // is read again each time (screenUnderPanel): the window manager may still move it.
        (void)QTest::qWaitFor(
            [&] {
                readDesktop();
                shot = screenUnderPanel();
                return !shot.isNull() && showsDesktop(pixel(corner)) && showsDesktop(pixel(farCorner)) &&
                       showsDesktop(pixel(gap)) && !showsDesktop(pixel(inside)) &&
                       !showsDesktop(pixel(secondInside));
            },
            kPaintWait);
        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(showsDesktop(pixel(corner))) << pixel(corner).name().toStdString();
        EXPECT_TRUE(showsDesktop(pixel(farCorner))) << pixel(farCorner).name().toStdString();
        EXPECT_TRUE(showsDesktop(pixel(gap))) << pixel(gap).name().toStdString();
        EXPECT_FALSE(showsDesktop(pixel(inside))) << pixel(inside).name().toStdString();
        EXPECT_FALSE(showsDesktop(pixel(secondInside))) << pixel(secondInside).name().toStdString();
        shot.save(QString::fromStdString((desktop->directory() / (compositor ? "cards-composited.png"
                                                                             : "cards-opaque.png"))
                                             .string()));
    }
    ASSERT_TRUE(desktop->setCompositor(false));
}

// Where the screen shows black in the panel's window outside its cards: the margin, the band
// between two cards and the corners each card's rounded outline leaves out (the outline's own
// smoothing, a pixel and a half wide, aside). Without a compositor a see-through pixel shows black.
std::vector<QPoint> blackBesideTheCards(const QImage& shot, const std::vector<QQuickItem*>& cards) {
    std::vector<QPoint> black;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (std::max({c.red(), c.green(), c.blue()}) > 24) continue;
            const QPointF at(x + 0.5, y + 0.5);
            const bool onCard = std::any_of(cards.begin(), cards.end(), [&](QQuickItem* card) {
                const QRectF r = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
                const double radius = card->property("radius").toDouble();
                const double dx = std::max({r.left() + radius - at.x(), 0.0, at.x() - (r.right() - radius)});
                const double dy = std::max({r.top() + radius - at.y(), 0.0, at.y() - (r.bottom() - radius)});
                return std::hypot(dx, dy) <= radius + 1.5;
            });
            if (!onCard) black.emplace_back(x, y);
        }
    }
    return black;
}

// The compositor stops and starts again while the application runs, with the bar shown across
// each change or shown only after it: the screen never shows black around the cards, and the
// desktop shows there (through the see-through window, or past the window's cut).
TEST_F(LivePanelView, NoBlackShowsAroundTheCardsWhenTheCompositorGoesAndComesBack) {
    for (const bool shownAcross : {true, false}) {
        SCOPED_TRACE(shownAcross ? "shown across the changes" : "shown after each change");
        ASSERT_TRUE(desktop->setCompositor(true));
        ASSERT_NO_FATAL_FAILURE(build());
        ASSERT_TRUE(panel().translucent());
        bar().compose("write a short answer", "Hello! Thursday at 5 works for me.");
        std::vector<QQuickItem*> cards;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                cards.clear();
                testing::collectItems(view->item(), QStringLiteral("cardBackground"), cards);
                std::erase_if(cards, [](QQuickItem* c) { return !c->isVisible() || effectiveOpacity(c) < 1; });
                double stack = 0;
                for (QQuickItem* c : cards) stack += c->height() + 8;
                return cards.size() == 2 && cards.back()->height() > 20 && panel().panelFrame().height() >= stack + 28;
            },
            kWait));
        int step = 0;
        for (const bool compositor : {true, false, true}) {
            SCOPED_TRACE(compositor ? "with a compositor" : "without a compositor");
            if (step > 0) {
                if (!shownAcross) controller->hide();
                ASSERT_TRUE(desktop->setCompositor(compositor));
                if (!shownAcross) {
                    controller->show(desktop->serverTime());
                    ASSERT_TRUE(QTest::qWaitFor([&] { return panel().isActive(); }, kWait));
                }
            }
            QQuickItem* first = cards.front();
            const QPoint inside = first->mapToScene(QPointF(first->width() - 6, first->height() / 2)).toPoint();
            // Without a compositor the card is drawn in its opaque colour (the views' own colour too),
            // as the X server shows it; with one, see-through, blended with what lies behind.
            const QColor card = QuickBarView::colors(false, compositor).value(QStringLiteral("card")).value<QColor>();
            const auto cardShows = [&](const QColor& c) {
                if (first->property("color").value<QColor>() != card) return false;
                if (compositor) return c.lightness() > 200;
                return std::abs(c.red() - card.red()) <= 2 && std::abs(c.green() - card.green()) <= 2 &&
                       std::abs(c.blue() - card.blue()) <= 2;
            };
            const QPoint margin(4, 4);
            QColor ground;
            QImage shot;
            std::vector<QPoint> black;
            // Polled until the screen shows the change through: the ground far from the panel as
            // the compositor (or the X server without one) paints it, the card drawn, and nothing
            // black beside it. A failure shows the last picture.
            (void)QTest::qWaitFor(
                [&] {
                    ground = groundColour();
                    shot = screenUnderPanel();
                    if (shot.isNull()) return false;
                    black = blackBesideTheCards(shot, cards);
                    return looksLike(ground, kDesktop) != compositor && looksLike(shot.pixelColor(margin), ground) &&
                           black.empty() && cardShows(shot.pixelColor(inside));
                },
                kPaintWait);
            // Kept in the test's working folder for people to look at.
            const QString name =
                QStringLiteral("compositor-pictures/%1-%2.png").arg(shownAcross ? "shown" : "hidden").arg(step);
            QDir().mkpath(QStringLiteral("compositor-pictures"));
            shot.save(name);
            ASSERT_FALSE(shot.isNull());
            if (!black.empty())
                ADD_FAILURE() << black.size() << " black pixels beside the cards, the first at " << black.front().x()
                              << "," << black.front().y() << " of " << shot.width() << "x" << shot.height() << " (see "
                              << name.toStdString() << ")";
            EXPECT_TRUE(looksLike(shot.pixelColor(margin), ground))
                << shot.pixelColor(margin).name().toStdString() << " in the margin, the desktop "
                << ground.name().toStdString();
            EXPECT_TRUE(cardShows(shot.pixelColor(inside)))
                << shot.pixelColor(inside).name().toStdString() << " on the card drawn in "
                << first->property("color").value<QColor>().name(QColor::HexArgb).toStdString();
            ++step;
        }
        TearDown();
        harness = std::make_unique<testing::QuickBarHarness>();
    }
    ASSERT_TRUE(desktop->setCompositor(false));
}

// Without a compositor the window is cut to the cards; an open menu reaches past them and must
// show whole all the same. The bar alone is shorter than the template menu.
TEST_F(LivePanelView, AMenuShowsWholeWithoutACompositor) {
    ASSERT_TRUE(desktop->setCompositor(false));
    ASSERT_NO_FATAL_FAILURE(build());
    ASSERT_FALSE(panel().translucent());
    QQuickItem* button = find(QStringLiteral("templateMenu"));
    ASSERT_NE(button, nullptr);
    tap(onScreen(button, QPointF(button->width() / 2, button->height() / 2)));
    // Every entry of the open menu, the last one lowest.
    QQuickItem* last = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            last = testing::visibleItemNamed(panel().contentItem(), QStringLiteral("templateEntry_3"));
            return last != nullptr && last->height() > 0 && effectiveOpacity(last) >= 1;
        },
        kWait));
    const QPoint top = last->mapToScene(QPointF(last->width() - 4, 2)).toPoint();
    const QPoint bottom = last->mapToScene(QPointF(last->width() - 4, last->height() - 2)).toPoint();
    ASSERT_TRUE(QRect(QPoint(0, 0), panel().size()).contains(bottom))
        << "the menu leaves the window: " << bottom.x() << "," << bottom.y() << " in " << panel().width() << "x"
        << panel().height();
    QImage shot;
    (void)QTest::qWaitFor(
        [&] {
            shot = screenUnderPanel();
            return !shot.isNull() && !looksLike(shot.pixelColor(top), kDesktop) &&
                   !looksLike(shot.pixelColor(bottom), kDesktop);
        },
        kWait);
    ASSERT_FALSE(shot.isNull());
    EXPECT_FALSE(looksLike(shot.pixelColor(top), kDesktop)) << shot.pixelColor(top).name().toStdString();
    EXPECT_FALSE(looksLike(shot.pixelColor(bottom), kDesktop)) << shot.pixelColor(bottom).name().toStdString();
    // The card beside the menu still shows whole, and the margin around it does not.
    QQuickItem* card = find(QStringLiteral("barCard"));
    ASSERT_NE(card, nullptr);
    for (const QPointF local : {QPointF(12, card->height() / 2), QPointF(card->width() / 2, 4),
                                QPointF(card->width() - 12, card->height() / 2)}) {
        const QPoint at = card->mapToScene(local).toPoint();
        EXPECT_FALSE(looksLike(shot.pixelColor(at), kDesktop)) << at.x() << "," << at.y();
    }
    EXPECT_TRUE(looksLike(shot.pixelColor(QPoint(4, 4)), kDesktop));
    shot.save(QString::fromStdString((desktop->directory() / "menu-opaque.png").string()));
}

// A choice from a popup of the bar, by mouse or by keys, or Escape, gives the keyboard back to
// the instruction field: what is typed next on the real keyboard reaches the draft, and Return
// sends it.
TEST_F(LivePanelView, TypingGoesOnInTheFieldAfterAPopupCloses) {
    struct Case {
        const char* name;
        const char* opener;
        const char* entry;                // tapped when set
        std::vector<std::string> keys;    // pressed otherwise
        std::function<bool()> chosen;
    };
    const std::vector<Case> cases = {
        {"template menu, tap", "templateMenu", "templateEntry_1", {},
         [&] { return bar().model->templateName() == QLatin1String("business"); }},
        {"template menu, keys", "templateMenu", nullptr, {"Down", "Down", "Return"},
         [&] { return bar().model->templateName() == QLatin1String("business"); }},
        {"template menu, Escape", "templateMenu", nullptr, {"Escape"}, [] { return true; }},
        {"profile picker, tap", "profilePicker", "profileEntry_1", {},
         [&] { return bar().model->editor().selectedProfileID().has_value(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bar().model->editor().beginProfileEdit();
        bar().model->editor().setEditingField(QStringLiteral("name"), QStringLiteral("Flower shop"));
        bar().model->editor().saveProfile();
        bar().settle();
        bar().model->editor().setSelectedProfileID(std::nullopt);
        bar().model->setAdvancedExpanded(true);
        bar().answerCompose(testing::StubResponse::json(200, testing::composeAnswer("Done")));
        ASSERT_NO_FATAL_FAILURE(build());
        ASSERT_TRUE(QTest::qWaitFor([&] { return find(QString::fromLatin1(c.opener)) != nullptr; }, kWait));
        desktop->run({"xdotool", "type", "--delay", "5", "hello"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar().model->draft() == QStringLiteral("hello"); }, kWait));

        QQuickItem* opener = find(QString::fromLatin1(c.opener));
        tap(onScreen(opener, QPointF(opener->width() / 2, opener->height() / 2)));
        if (c.entry) {
            QQuickItem* entry = nullptr;
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    entry = testing::visibleItemNamed(panel().contentItem(), QString::fromLatin1(c.entry));
                    return entry != nullptr && entry->height() > 0 && effectiveOpacity(entry) >= 1;
                },
                kWait));
            tap(onScreen(entry, QPointF(entry->width() / 2, entry->height() / 2)));
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return panel().activeFocusItem() && !panel().activeFocusItem()->inherits("QQuickTextEdit"); },
                                        kWait));
            for (const std::string& key : c.keys) desktop->run({"xdotool", "key", key});
        }
        EXPECT_TRUE(QTest::qWaitFor(c.chosen, kWait));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return panel().activeFocusItem() && panel().activeFocusItem()->inherits("QQuickTextEdit"); }, kWait));
        desktop->run({"xdotool", "type", "--delay", "5", " there"});
        EXPECT_TRUE(QTest::qWaitFor([&] { return bar().model->draft() == QStringLiteral("hello there"); }, kWait))
            << bar().model->draft().toStdString();
        desktop->run({"xdotool", "key", "Return"});
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                bar().ex.runReady();
                return bar().composes().size() == 1;
            },
            kWait));
        bar().settle();
        EXPECT_TRUE(panel().isVisible());
        TearDown();
        harness = std::make_unique<testing::QuickBarHarness>();
    }
}

// Whether a tooltip of the bar shows: the shared tooltip's popup item is in the panel's overlay.
bool tooltipShown(QQuickItem* root) {
    if (root->isVisible() && root->opacity() > 0 && QByteArray(root->metaObject()->className()).contains("PopupItem"))
        return true;
    const auto children = root->childItems();
    return std::any_of(children.begin(), children.end(), [](QQuickItem* child) { return tooltipShown(child); });
}

// A chip's tooltip shows over the copied text while the pointer rests on the chip, and never
// outlives the hover: not when the pointer moves up onto the text under the tooltip, not when the
// chips go away under the pointer, and not at the next showing after the panel hid with the
// pointer on a chip.
TEST_F(LivePanelView, AChipsTooltipEndsWithItsHover) {
    enum class Ending { pointerUp, chipsGone, hiddenAndShownElsewhere };
    for (const Ending ending : {Ending::pointerUp, Ending::chipsGone, Ending::hiddenAndShownElsewhere}) {
        SCOPED_TRACE(static_cast<int>(ending));
        // The pointer starts away from where the panel shows, so that moving it onto the chip enters it.
        desktop->run({"xdotool", "mousemove", "--sync", "2", "2"});
        ASSERT_NO_FATAL_FAILURE(build());
        QQuickItem* overlay = panel().contentItem();
        bar().settings->setOfferCopiedText(true);
        bar().model->panelDidOpen(testing::copy("Can we meet on Thursday?", 1));
        bar().settle();
        QQuickItem* chip = find(QStringLiteral("chip_client"));
        ASSERT_NE(chip, nullptr);
        const QPoint on = onScreen(chip, QPointF(chip->width() / 2, chip->height() / 2));
        desktop->run({"xdotool", "mousemove", "--sync", number(on.x()), number(on.y())});
        ASSERT_TRUE(QTest::qWaitFor([&] { return tooltipShown(overlay); }, kWait));

        switch (ending) {
        case Ending::pointerUp:
            desktop->run({"xdotool", "mousemove", "--sync", number(on.x()), number(on.y() - chip->height() - 12)});
            EXPECT_TRUE(QTest::qWaitFor([&] { return !tooltipShown(overlay); }, kWait));
            break;
        case Ending::chipsGone:
            bar().model->dismissCopied();
            ASSERT_TRUE(QTest::qWaitFor([&] { return find(QStringLiteral("chip_client")) == nullptr; }, kWait));
            ASSERT_NO_FATAL_FAILURE(settleLayout());
            EXPECT_FALSE(tooltipShown(overlay));
            break;
        case Ending::hiddenAndShownElsewhere: {
            controller->hide();
            const QRect frame = panel().geometry();
            desktop->run({"xdotool", "mousemove", "--sync", number(frame.left() + 4), number(frame.bottom() + 60)});
            controller->show(desktop->serverTime());
            ASSERT_TRUE(QTest::qWaitFor([&] { return panel().isActive(); }, kWait));
            ASSERT_NO_FATAL_FAILURE(settleLayout());
            EXPECT_FALSE(tooltipShown(overlay));
            break;
        }
        }
        TearDown();
        harness = std::make_unique<testing::QuickBarHarness>();
    }
}

}  // namespace
}  // namespace penwise
