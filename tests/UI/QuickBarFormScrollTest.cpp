// The profile form on a low screen (1024x600): the context editor's scroll area holds less than the
// form, and the field that takes the keyboard, whether by Tab, Shift+Tab or a click on a box that
// is partly hidden, comes whole into view; typing in it keeps its caret there.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/UI/QuickBarTyping.h"
#include "tests/UI/QuickBarViewHarness.h"

using namespace penwise;
using namespace penwise::testing;

namespace {

// The fields Tab goes through from the profile's name: the form's, then the custom instructions
// below the form.
const std::vector<const char*> tabOrder = {
    "field_name",         "field_personName",         "field_company",  "field_occupation", "field_industry",
    "field_description",  "field_communicationStyle", "field_products", "field_services",   "field_policies",
    "field_instructions", "instructionsField",
};

// What else the bar shows beside the editor; each leaves the form's scroll area less room.
struct BarState {
    const char* name;
    std::function<void(QuickBarViewHarness&)> reach;
};
const std::vector<BarState> barStates = {
    {"composing", [](QuickBarViewHarness&) {}},
    {"replying to a copied message",
     [](QuickBarViewHarness& h) { h.openWithCopy("Hi! Are we still on for Thursday at 5?\nThanks"); }},
    {"a result below", [](QuickBarViewHarness& h) { h.produceResult(); }},
};

bool isScrollArea(const QQuickItem* item) { return item->inherits("QQuickFlickable"); }

// The box of the text edit that has the keyboard (its own scrolling is inside the box), or the
// item itself for any other control.
QQuickItem* focusedBox(QuickBarViewHarness& h) {
    QQuickItem* focused = h.window->activeFocusItem();
    for (QQuickItem* p = focused; p; p = p->parentItem())
        if (p->property("field").value<QQuickItem*>() == focused) return p;
    return focused;
}

// Where `rect` (in `item`'s coordinates) is hidden: by a scroll area around `item` (its visible
// area), or by the window's edge. Empty when it shows whole.
std::string hiddenPart(QuickBarViewHarness& h, QQuickItem* item, const QRectF& rect) {
    for (QQuickItem* area = item->parentItem(); area; area = area->parentItem()) {
        if (!isScrollArea(area)) continue;
        const QRectF in = item->mapRectToItem(area, rect);
        if (!QRectF(0, 0, area->width(), area->height()).adjusted(-0.5, -0.5, 0.5, 0.5).contains(in))
            return "outside its scroll area " + area->objectName().toStdString() + " (" + std::to_string(in.top()) +
                   ".." + std::to_string(in.bottom()) + " of 0.." + std::to_string(area->height()) + ")";
    }
    const QRectF scene = item->mapRectToScene(rect);
    if (!QRectF(QPointF(0, 0), QSizeF(h.window->size())).adjusted(-0.5, -0.5, 0.5, 0.5).contains(scene))
        return "outside the window";
    return {};
}

std::string focusedBoxHidden(QuickBarViewHarness& h) {
    QQuickItem* box = focusedBox(h);
    if (!box) return "nothing has the keyboard";
    return hiddenPart(h, box, QRectF(0, 0, box->width(), box->height()));
}

// The form's scroll area, which the tests scroll as the wheel does.
QQuickItem* formScroll(QuickBarViewHarness& h) { return h.find(QStringLiteral("contextScroll")); }

// The bar on the 600-pixel-high screen with the profile form open, the caret in its name; the
// form does not fit its scroll area there.
void openOnSmallScreen(QuickBarViewHarness& h, const BarState& state) {
    h.moveToScreen("small");
    ASSERT_NO_FATAL_FAILURE(openNewProfileForm(h, state.reach));
    QQuickItem* scroll = formScroll(h);
    ASSERT_NE(scroll, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            h.layout();
            return h.window->height() <= 600;
        },
        kTypingWait))
        << "the bar is " << h.window->height() << " high";
    ASSERT_GT(scroll->property("contentHeight").toDouble(), scroll->height() + 100) << "the form fits its scroll area";
}

// Each field Tab moves to, and each Shift+Tab moves back to, shows whole in the form's scroll area
// and in the window; what is typed there goes to it.
TEST(QuickBarFormScroll, TabAndShiftTabShowTheFieldTheyMoveTo) {
    for (const BarState& state : barStates) {
        SCOPED_TRACE(state.name);
        QuickBarViewHarness h;
        ASSERT_NO_FATAL_FAILURE(openOnSmallScreen(h, state));
        h.type(QStringLiteral("Flower shop"));
        for (std::size_t i = 1; i < tabOrder.size(); ++i) {
            SCOPED_TRACE(std::string("Tab to ") + tabOrder[i]);
            tab(h);
            ASSERT_TRUE(typingGoesTo(h, tabOrder[i]));
            EXPECT_TRUE(QTest::qWaitFor([&] { return focusedBoxHidden(h).empty(); }, kTypingWait))
                << focusedBoxHidden(h);
            if (tabOrder[i] == std::string("field_instructions")) h.type(QStringLiteral("Answer briefly"));
        }
        h.type(QStringLiteral("be kind"));
        for (std::size_t i = tabOrder.size() - 1; i-- > 0;) {
            SCOPED_TRACE(std::string("Shift+Tab to ") + tabOrder[i]);
            tab(h, false);
            ASSERT_TRUE(typingGoesTo(h, tabOrder[i]));
            EXPECT_TRUE(QTest::qWaitFor([&] { return focusedBoxHidden(h).empty(); }, kTypingWait))
                << focusedBoxHidden(h);
        }
        h.key(Qt::Key_End, Qt::NoModifier);
        h.type(QStringLiteral("s"));

        auto& editor = h.bar.model->editor();
        EXPECT_EQ(editor.editingField(QStringLiteral("name")).toStdString(), "Flower shops");
        EXPECT_EQ(editor.editingField(QStringLiteral("instructions")).toStdString(), "Answer briefly");
        EXPECT_EQ(editor.customInstructions().toStdString(), "be kind");
        for (const char* key : {"personName", "company", "description", "policies"})
            EXPECT_EQ(editor.editingField(QString::fromLatin1(key)), QString()) << key;
    }
}

// The keyboard in the draft and the form scrolled, as the wheel leaves it, so that half of a box
// is hidden under the scroll area's top or bottom edge: a click on the half that shows puts the
// caret there and brings the box whole into view once the button is released (nothing moves
// under a held button, where a drag would select); what is typed next goes to it.
TEST(QuickBarFormScroll, AClickOnAPartlyHiddenFieldShowsItWhole) {
    struct Case {
        const char* box;
        const char* key;
        bool underTopEdge;
    };
    const std::vector<Case> cases = {
        {"field_name", "name", true},
        {"field_company", "company", true},
        {"field_description", "description", true},
        {"field_policies", "policies", false},
        {"field_instructions", "instructions", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        QuickBarViewHarness h;
        ASSERT_NO_FATAL_FAILURE(openOnSmallScreen(h, barStates.back()));
        h.click("inputField");
        ASSERT_TRUE(typingGoesTo(h, "inputField"));
        h.type(QStringLiteral(" hello"));
        const QString draft = h.bar.model->draft();
        ASSERT_TRUE(draft.endsWith(QStringLiteral(" hello")));
        QQuickItem* scroll = formScroll(h);
        QQuickItem* box = h.find(QString::fromLatin1(c.box));
        ASSERT_NE(box, nullptr);
        const QRectF inScroll = box->mapRectToItem(scroll, QRectF(0, 0, box->width(), box->height()));
        const double contentY = scroll->property("contentY").toDouble();
        const double half = box->height() / 2;
        scroll->setProperty("contentY", c.underTopEdge ? contentY + inScroll.top() + half
                                                       : contentY + inScroll.bottom() - half - scroll->height());
        h.layout();
        const QRectF shown = box->mapRectToItem(scroll, QRectF(0, 0, box->width(), box->height()));
        ASSERT_NEAR(c.underTopEdge ? shown.top() : shown.bottom() - scroll->height(), c.underTopEdge ? -half : half, 1)
            << "the box is not half hidden";

        // The middle of the half that shows.
        const QPoint at = box->mapToScene(QPointF(box->width() / 2, c.underTopEdge ? half * 1.5 : half / 2)).toPoint();
        QTest::mousePress(h.window.get(), Qt::LeftButton, Qt::NoModifier, at);
        h.layout();
        ASSERT_TRUE(typingGoesTo(h, c.box));
        EXPECT_NEAR(box->mapRectToItem(scroll, QRectF(0, 0, box->width(), box->height())).top(), shown.top(), 0.5)
            << "the box moved under the held button";
        QTest::mouseRelease(h.window.get(), Qt::LeftButton, Qt::NoModifier, at);
        h.layout();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                h.layout();
                return focusedBoxHidden(h).empty();
            },
            kTypingWait))
            << focusedBoxHidden(h);
        h.type(QStringLiteral("typed"));
        EXPECT_EQ(h.bar.model->editor().editingField(QString::fromLatin1(c.key)).toStdString(), "typed");
        EXPECT_EQ(h.bar.model->draft(), draft);
    }
}

// The caret of the field being typed in stays in view: the form scrolled, as the wheel leaves it,
// so that the box just touches the area's bottom edge (each new line grows it past the edge), or
// so that the box is out of view below or above; typing brings the caret's line into view.
TEST(QuickBarFormScroll, TypingKeepsTheCaretInView) {
    enum class Place { atTheBottomEdge, belowTheArea, aboveTheArea };
    struct Case {
        const char* name;
        const char* box;
        const char* key;
        Place place;
    };
    const std::vector<Case> cases = {
        {"growing at the bottom edge", "field_instructions", "instructions", Place::atTheBottomEdge},
        {"out of view below", "field_instructions", "instructions", Place::belowTheArea},
        {"out of view above", "field_description", "description", Place::aboveTheArea},
    };
    const auto caretHidden = [](QuickBarViewHarness& h) {
        QQuickItem* edit = h.window->activeFocusItem();
        return hiddenPart(h, edit, edit->property("cursorRectangle").toRectF());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuickBarViewHarness h;
        ASSERT_NO_FATAL_FAILURE(openOnSmallScreen(h, barStates.back()));
        for (std::size_t i = 0; i < tabOrder.size() && !typingGoesTo(h, c.box); ++i) tab(h);
        ASSERT_TRUE(typingGoesTo(h, c.box));
        ASSERT_TRUE(QTest::qWaitFor([&] { return focusedBoxHidden(h).empty(); }, kTypingWait)) << focusedBoxHidden(h);

        QQuickItem* scroll = formScroll(h);
        QQuickItem* box = h.find(QString::fromLatin1(c.box));
        const QRectF inScroll = box->mapRectToItem(scroll, QRectF(0, 0, box->width(), box->height()));
        const double contentY = scroll->property("contentY").toDouble();
        const double end = scroll->property("contentHeight").toDouble() - scroll->height();
        scroll->setProperty("contentY", c.place == Place::atTheBottomEdge
                                            ? contentY + inScroll.bottom() - scroll->height()
                                        : c.place == Place::belowTheArea ? 0.0
                                                                         : end);
        h.layout();
        const QRectF shown = box->mapRectToItem(scroll, QRectF(0, 0, box->width(), box->height()));
        ASSERT_TRUE(c.place == Place::atTheBottomEdge ? std::abs(shown.bottom() - scroll->height()) < 0.5
                    : c.place == Place::belowTheArea  ? shown.top() >= scroll->height()
                                                      : shown.bottom() <= 0)
            << "the box is at " << shown.top() << ".." << shown.bottom();

        // Two lines high, the box grows to three.
        const double height = box->height();
        for (const char* line : {"Greet by name", "Answer briefly", "Sign as Aliya"}) {
            SCOPED_TRACE(line);
            if (line != std::string("Greet by name")) h.key(Qt::Key_Return, Qt::ShiftModifier, 0, QStringLiteral("\r"));
            h.type(QString::fromLatin1(line));
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    h.layout();
                    return caretHidden(h).empty();
                },
                kTypingWait))
                << caretHidden(h);
        }
        EXPECT_GT(box->height(), height) << "the box did not grow";
        EXPECT_EQ(h.bar.model->editor().editingField(QString::fromLatin1(c.key)).toStdString(),
                  "Greet by name\nAnswer briefly\nSign as Aliya");
    }
}

}  // namespace
