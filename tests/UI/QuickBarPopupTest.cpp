// The quick bar's popups, opened and drawn in the light and the dark colours: the profile
// picker's list and the template menu show their entries' texts, uncut, aligned with each other,
// on the colours of the bar.
#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>

#include "tests/UI/QuickBarViewHarness.h"

using namespace penwise;
using namespace penwise::testing;

namespace {

// How far apart two colours are (0 to 3).
double distance(QColor a, QColor b) {
    return std::abs(a.redF() - b.redF()) + std::abs(a.greenF() - b.greenF()) + std::abs(a.blueF() - b.blueF());
}

// The text items of the open popup's entries (named "entryText"), top to bottom.
std::vector<QQuickItem*> entryTexts(QQuickItem* popupItem) {
    std::vector<QQuickItem*> all, texts;
    if (popupItem) collectItems(popupItem, QStringLiteral("entryText"), all);
    for (QQuickItem* text : all)
        if (text->isVisible()) texts.push_back(text);
    std::sort(texts.begin(), texts.end(),
              [](QQuickItem* a, QQuickItem* b) { return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y(); });
    return texts;
}

// Checks that each text is shown whole, inside the popup and the window, and drawn; returns the
// texts shown.
QStringList checkEntries(QuickBarViewHarness& h, QQuickItem* popupBackground, const std::vector<QQuickItem*>& texts) {
    const QImage image = h.window->grabWindow();
    QStringList shown;
    const QRectF box = popupBackground->mapRectToScene(QRectF(0, 0, popupBackground->width(), popupBackground->height()));
    EXPECT_TRUE(QRectF(QPointF(0, 0), QSizeF(h.window->size())).adjusted(-0.5, -0.5, 0.5, 0.5).contains(box));
    for (QQuickItem* text : texts) {
        if (!text) {
            ADD_FAILURE() << "an entry has no text item";
            continue;
        }
        const QString value = text->property("text").toString();
        shown.append(value);
        EXPECT_FALSE(value.isEmpty());
        EXPECT_FALSE(text->property("truncated").toBool()) << value.toStdString();
        EXPECT_LE(text->property("contentWidth").toDouble(), text->width() + 1) << value.toStdString();
        const QRectF at = text->mapRectToScene(QRectF(0, 0, text->width(), text->height()));
        EXPECT_TRUE(box.adjusted(-0.5, -0.5, 0.5, 0.5).contains(at)) << value.toStdString();
        // The text must reach the picture: some of its pixels carry its colour.
        const QColor ink = text->property("color").value<QColor>();
        int inked = 0;
        const QRect pixels = at.toAlignedRect().intersected(image.rect());
        for (int y = pixels.top(); y <= pixels.bottom(); ++y)
            for (int x = pixels.left(); x <= pixels.right(); ++x)
                if (distance(image.pixelColor(x, y), ink) < 0.3) ++inked;
        EXPECT_GT(inked, 10) << value.toStdString();
    }
    return shown;
}

struct Appearance {
    const char* name;
    const char* language;
    bool dark;
};

class QuickBarPopups : public ::testing::TestWithParam<Appearance> {};

TEST_P(QuickBarPopups, TheProfilePickerListsEveryProfileByName) {
    QuickBarViewHarness h(true, GetParam().language);
    h.view->setDarkAppearance(GetParam().dark);
    h.signedInAndLoaded();
    h.saveProfiles({"Flower shop", "Partner agency"});
    h.bar.model->setAdvancedExpanded(true);
    h.layout();
    QQuickItem* picker = h.find("profilePicker");
    ASSERT_NE(picker, nullptr);
    auto* popup = picker->property("popup").value<QObject*>();
    ASSERT_NE(popup, nullptr);
    QMetaObject::invokeMethod(popup, "open");
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->property("opened").toBool(); }, 60000));
    auto* background = popup->property("background").value<QQuickItem*>();
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->property("color").value<QColor>(),
              QuickBarView::colors(GetParam().dark, false).value("control").value<QColor>());
    auto* list = popup->property("contentItem").value<QQuickItem*>();
    // The list lays its rows out as the popup grows to its height.
    EXPECT_TRUE(QTest::qWaitFor([&] { return entryTexts(list).size() == 3; }, 60000));
    const auto texts = entryTexts(list);
    EXPECT_EQ(checkEntries(h, background, texts),
              (QStringList{qtTrId("bar.context.none"), QStringLiteral("Flower shop"), QStringLiteral("Partner agency")}));
    h.window->grabWindow().save(QStringLiteral("popup-profiles-%1.png").arg(QLatin1String(GetParam().name)));
}

TEST_P(QuickBarPopups, TheTemplateMenuFollowsTheColoursAndAlignsItsItems) {
    QuickBarViewHarness h(true, GetParam().language);
    h.view->setDarkAppearance(GetParam().dark);
    h.signedInAndLoaded();
    // The bar alone is short: the menu must fit the window all the same.
    h.click("templateMenu");
    std::vector<QQuickItem*> menus;
    collectItems(h.window->contentItem(), QStringLiteral("templateMenuBackground"), menus);
    ASSERT_EQ(menus.size(), 1u);
    QQuickItem* background = menus.front();
    ASSERT_TRUE(QTest::qWaitFor([&] { return background->isVisible() && background->opacity() >= 1; }, 60000));
    EXPECT_EQ(background->property("color").value<QColor>(),
              QuickBarView::colors(GetParam().dark, false).value("control").value<QColor>());
    EXPECT_TRUE(QTest::qWaitFor([&] { return entryTexts(background->parentItem()).size() == 4; }, 60000));
    const auto texts = entryTexts(background->parentItem());
    EXPECT_EQ(checkEntries(h, background, texts),
              (QStringList{qtTrId("bar.template.friend"), qtTrId("bar.template.business"),
                           qtTrId("bar.template.customer"), qtTrId("bar.template.custom")}));
    // Every title starts at the same place, checked or not.
    for (QQuickItem* text : texts) {
        if (text && texts.front()) {
            EXPECT_DOUBLE_EQ(text->mapToScene(QPointF(0, 0)).x(), texts.front()->mapToScene(QPointF(0, 0)).x());
        }
    }
    h.window->grabWindow().save(QStringLiteral("popup-templates-%1.png").arg(QLatin1String(GetParam().name)));
}

// Rests the pointer on the control and waits for its tooltip: the text item that shows `label`,
// inside the tooltip popup's item; null when none shows.
QQuickItem* hoverForTooltip(QuickBarViewHarness& h, QQuickItem* control, const QString& label) {
    const QPointF at = control->mapToScene(QPointF(control->width() / 2, control->height() / 2));
    QTest::mouseMove(h.window.get(), at.toPoint());
    QQuickItem* text = nullptr;
    (void)QTest::qWaitFor([&] {
        std::vector<QQuickItem*> all;
        collectItems(h.window->contentItem(), QString(), all);
        for (QQuickItem* item : all)
            if (item->inherits("QQuickText") && item->isVisible() && item->property("text").toString() == label)
                text = item;
        return text != nullptr && text->opacity() >= 1;
    }, 60000);
    return text;
}

// The controls' tooltips are drawn in the bar's colours: a light tooltip over the dark bar was
// the style's own palette showing through.
TEST_P(QuickBarPopups, TheControlsTooltipFollowsTheColours) {
    QuickBarViewHarness h(true, GetParam().language);
    h.view->setDarkAppearance(GetParam().dark);
    h.signedInAndLoaded();
    QQuickItem* mic = h.find("micButton");
    ASSERT_NE(mic, nullptr);
    // The tooltip shows the button's label in a text item of its own, inside the popup's item.
    QQuickItem* text = hoverForTooltip(h, mic, qtTrId("bar.mic"));
    ASSERT_NE(text, nullptr);
    ASSERT_GE(text->opacity(), 1);
    auto* background = text->parentItem()->property("background").value<QQuickItem*>();
    ASSERT_NE(background, nullptr);
    const QVariantMap colors = QuickBarView::colors(GetParam().dark, false);
    EXPECT_EQ(background->property("color").value<QColor>(), colors.value("control").value<QColor>());
    EXPECT_EQ(text->property("color").value<QColor>(), colors.value("primary").value<QColor>());
    // Drawn as such: the middle of the tooltip's top padding carries the background's colour.
    const QImage image = h.window->grabWindow();
    const QPointF inside = background->mapToScene(QPointF(background->width() / 2, 2));
    EXPECT_LT(distance(image.pixelColor(inside.toPoint()), colors.value("control").value<QColor>()), 0.1);
    image.save(QStringLiteral("popup-tooltip-%1.png").arg(QLatin1String(GetParam().name)));
}

// With no profile selected the profile row's "+" tells that it creates a profile, whole, in
// every language and appearance.
TEST_P(QuickBarPopups, ThePlusOfTheProfileRowSaysItCreatesAProfile) {
    QuickBarViewHarness h(true, GetParam().language);
    h.view->setDarkAppearance(GetParam().dark);
    h.signedInAndLoaded();
    h.bar.model->setAdvancedExpanded(true);
    h.layout();
    QQuickItem* plus = h.find("editProfileButton");
    ASSERT_NE(plus, nullptr);
    QQuickItem* text = hoverForTooltip(h, plus, qtTrId("bar.context.create"));
    ASSERT_NE(text, nullptr);
    EXPECT_FALSE(text->property("truncated").toBool());
    const QRectF at = text->mapRectToScene(QRectF(0, 0, text->width(), text->height()));
    EXPECT_TRUE(QRectF(QPointF(0, 0), QSizeF(h.window->size())).contains(at));
    h.window->grabWindow().save(QStringLiteral("popup-create-profile-%1.png").arg(QLatin1String(GetParam().name)));
}

INSTANTIATE_TEST_SUITE_P(Appearances, QuickBarPopups,
                         ::testing::Values(Appearance{"en_light", "en", false}, Appearance{"en_dark", "en", true},
                                           Appearance{"ru_light", "ru", false}, Appearance{"ru_dark", "ru", true},
                                           Appearance{"kk_light", "kk", false}, Appearance{"kk_dark", "kk", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
