// The quick bar's animations in virtual time: an animation driver of the test's own moves Qt
// Quick's clock only when the test says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <QAnimationDriver>
#include <QVariantAnimation>

#include "tests/UI/QuickBarViewHarness.h"

using namespace penwise;
using namespace penwise::testing;
using VoiceKind = quickbar::VoicePhase::Kind;

namespace {

// Qt's animation clock, moved by hand. An endless animation of its own keeps it running, since
// a clock that stops and starts again takes up the wall clock's time.
class ManualAnimationDriver final : public QAnimationDriver {
public:
    ManualAnimationDriver() {
        install();
        keepRunning_.setStartValue(0.0);
        keepRunning_.setEndValue(1.0);
        keepRunning_.setDuration(1000);
        keepRunning_.setLoopCount(-1);
        keepRunning_.start();
    }
    ~ManualAnimationDriver() override { uninstall(); }
    void step(qint64 ms) {
        now_ += ms;
        advance();
    }
    qint64 elapsed() const override { return now_; }

private:
    qint64 now_ = 0;
    QVariantAnimation keepRunning_;
};

// What the item's opacity and its parents' make together.
double seenOpacity(const QQuickItem* item) {
    double opacity = 1;
    for (; item; item = item->parentItem()) opacity *= item->isVisible() ? item->opacity() : 0;
    return opacity;
}

struct Motion {
    ManualAnimationDriver clock;
    QuickBarViewHarness h{true, "en", false};

    double opacity(const char* name) {
        std::vector<QQuickItem*> all;
        collectItems(h.root, QString::fromLatin1(name), all);
        double most = 0;
        for (QQuickItem* item : all) most = std::max(most, seenOpacity(item));
        return most;
    }
    // Half-way through the spring, then long after it. Qt Quick starts an animation's clock
    // through two queued calls: those come first, in both.
    void startClocks() {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    void halfWay() {
        startClocks();
        clock.step(100);
        h.layout();
    }
    void finish() {
        startClocks();
        clock.step(1000);
        h.layout();
    }
};

TEST(QuickBarMotion, TheEditorFadesInAndOutAndTheHeightFollowsOnceItHasGone) {
    Motion m;
    m.h.signedInAndLoaded();
    const double collapsed = m.h.heights.back();

    m.h.bar.model->setAdvancedExpanded(true);
    m.h.layout();
    EXPECT_GT(m.h.heights.back(), collapsed);  // the panel makes room at once
    m.halfWay();
    const double entering = m.opacity("advancedContextView");
    EXPECT_GT(entering, 0.2);
    EXPECT_LT(entering, 1.0);
    m.finish();
    EXPECT_DOUBLE_EQ(m.opacity("advancedContextView"), 1.0);

    const double expanded = m.h.heights.back();
    m.h.bar.model->setAdvancedExpanded(false);
    m.h.layout();
    m.halfWay();
    const double leaving = m.opacity("advancedContextView");
    EXPECT_GT(leaving, 0.0);
    EXPECT_LT(leaving, 1.0);
    EXPECT_DOUBLE_EQ(m.h.heights.back(), expanded);  // it keeps its place while it fades
    m.finish();
    EXPECT_FALSE(m.h.shown("advancedContextView"));
    EXPECT_DOUBLE_EQ(m.h.heights.back(), collapsed);
}

TEST(QuickBarMotion, ACardThatLeavesFadesBesideTheOneThatComes) {
    for (const bool upward : {false, true}) {
        Motion m;
        m.h.signedInAndLoaded();
        m.h.bar.model->setGrowsUpward(upward);
        m.h.layout();

        // The result slides in from the edge the bar grows from as it fades in.
        m.h.produceResult();
        m.halfWay();
        QQuickItem* card = m.h.find("resultCard");
        ASSERT_NE(card, nullptr);
        const double moving = card->mapToScene(QPointF(0, 0)).y();
        const double resultEntering = m.opacity("resultCard");
        m.finish();
        const double settled = card->mapToScene(QPointF(0, 0)).y();
        EXPECT_GT(resultEntering, 0.2);
        EXPECT_LT(resultEntering, 1.0);
        if (upward)
            EXPECT_GT(moving, settled) << "from below";
        else
            EXPECT_LT(moving, settled) << "from above";

        // A failed regeneration: the issue fades in where the result fades out; the leaving card
        // no longer acts.
        m.h.failWith(StubResponse::error(503, "AI_PROVIDER_UNAVAILABLE"));
        m.halfWay();
        EXPECT_GT(m.opacity("issueCard"), 0.0);
        EXPECT_LT(m.opacity("issueCard"), 1.0);
        EXPECT_GT(m.opacity("resultCard"), 0.0);
        EXPECT_LT(m.opacity("resultCard"), 1.0);
        EXPECT_FALSE(card->isEnabled());
        m.finish();
        EXPECT_DOUBLE_EQ(m.opacity("issueCard"), 1.0);
        EXPECT_FALSE(m.h.shown("resultCard"));

        // Cleared: the issue card fades out still showing its own message.
        const QString message = m.h.text("issueMessage");
        m.h.bar.model->clearIssue();
        m.h.layout();
        m.halfWay();
        EXPECT_GT(m.opacity("issueCard"), 0.0);
        EXPECT_EQ(m.h.text("issueMessage"), message);
        m.finish();
        EXPECT_FALSE(m.h.shown("issueCard"));
    }
}

TEST(QuickBarMotion, ChangesOutsideThePhaseIssueModeAndEditorHappenAtOnce) {
    Motion m;
    m.h.signedInAndLoaded();
    // Dictation replaces the input row at once.
    m.h.bar.voice.set(quickbar::VoicePhase::of(VoiceKind::recording));
    m.h.layout();
    EXPECT_DOUBLE_EQ(m.opacity("recordingRow"), 1.0);
    EXPECT_FALSE(m.h.shown("inputRow"));
    m.h.bar.voice.set(quickbar::VoicePhase::of(VoiceKind::idle));
    m.h.layout();
    EXPECT_DOUBLE_EQ(m.opacity("inputRow"), 1.0);
    EXPECT_FALSE(m.h.shown("recordingRow"));

    // A mode change fades the copied-text row out.
    m.h.openWithCopy("Can we meet?");
    m.finish();
    m.h.click("modePicker_0");
    m.halfWay();
    EXPECT_GT(m.opacity("copiedRow"), 0.0);
    EXPECT_LT(m.opacity("copiedRow"), 1.0);
    m.finish();
    EXPECT_FALSE(m.h.shown("copiedRow"));
}

// Every part of the bar that animates follows the desktop's wish as it changes, the context
// editor included, which is loaded only when it first opens.
TEST(QuickBarMotion, EveryPartFollowsAChangeOfReducedMotion) {
    Motion m;
    m.h.signedInAndLoaded();
    m.h.bar.model->setAdvancedExpanded(true);
    m.finish();
    ASSERT_TRUE(m.h.shown("advancedContextView"));
    const auto partsThatAsk = [&] {
        std::vector<QQuickItem*> parts;
        const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->property("reduceMotion").isValid()) parts.push_back(item);
            for (QQuickItem* child : item->childItems()) walk(child);
        };
        walk(m.h.root);
        return parts;
    };
    for (bool reduce : {true, false, true}) {
        SCOPED_TRACE(reduce ? "reduced" : "full");
        m.h.view->setReduceMotion(reduce);
        m.h.layout();
        const std::vector<QQuickItem*> parts = partsThatAsk();
        ASSERT_TRUE(std::ranges::any_of(parts, [](QQuickItem* part) {
            return part->objectName() == QLatin1String("advancedContextView");
        }));
        for (QQuickItem* part : parts)
            EXPECT_EQ(part->property("reduceMotion").toBool(), reduce) << part->objectName().toStdString();
    }
}

TEST(QuickBarMotion, ReducedMotionMakesEveryChangeImmediate) {
    Motion m;
    m.h.signedInAndLoaded();
    m.h.view->setReduceMotion(true);
    m.h.bar.model->setAdvancedExpanded(true);
    m.h.layout();
    EXPECT_DOUBLE_EQ(m.opacity("advancedContextView"), 1.0);
    m.h.produceResult();
    EXPECT_DOUBLE_EQ(m.opacity("resultCard"), 1.0);
    m.h.bar.model->setAdvancedExpanded(false);
    m.h.failWith(StubResponse::error(503, "AI_PROVIDER_UNAVAILABLE"));
    EXPECT_FALSE(m.h.shown("advancedContextView"));
    EXPECT_FALSE(m.h.shown("resultCard"));
    EXPECT_DOUBLE_EQ(m.opacity("issueCard"), 1.0);
}

}  // namespace
