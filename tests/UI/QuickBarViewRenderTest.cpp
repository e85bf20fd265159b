// Draws every state of the quick bar in English, Russian and Kazakh into PNG files under the
// test's working folder (quickbar-renders/), for people to look at, and the main states again in
// the dark colours. Each picture is checked for text that is cut off, wider than its box, outside
// the window, or hidden in part by a scroll area that clips it (unless the area has been scrolled,
// which cuts what is at its edges on purpose).
#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>

#include <algorithm>
#include <functional>

#include "tests/UI/QuickBarTyping.h"
#include "tests/UI/QuickBarViewHarness.h"

using namespace penwise;
using namespace penwise::testing;

namespace {

struct State {
    const char* name;
    bool signedIn;
    std::function<void(QuickBarViewHarness&)> reach;
};

const std::string longText(std::size_t n, const std::string& word = "word ") {
    std::string s;
    while (s.size() < n) s += word;
    return s.substr(0, n);
}

// The pointer moves off the button it pressed, to the window's margin. A window on screen looks
// again at what lies under a resting pointer with each frame it draws; the test's window, drawn
// by grabbing it, only when the pointer moves, so the button's tooltip would stay over the bar
// once the form has scrolled the button away from under the pointer.
void leaveThePointer(QuickBarViewHarness& h) {
    QTest::mouseMove(h.window.get(), QPoint(4, 4));
    h.layout();
}

const std::vector<State> states = {
    {"signin-email", false, [](QuickBarViewHarness&) {}},
    {"signin-code", false, [](QuickBarViewHarness& h) { h.awaitCode(); }},
    {"signin-error", false,
     [](QuickBarViewHarness& h) {
         h.bar.api.server.on("POST", "/api/v1/auth/email/otp/request", StubResponse::error(429, "RATE_LIMITED"));
         h.bar.model->signIn()->setEmailInput("person@example.com");
         h.bar.model->signIn()->submitEmail();
         h.settle();
     }},
    {"compose", true, [](QuickBarViewHarness& h) { h.signedInAndLoaded(); }},
    {"compose-counter", true,
     [](QuickBarViewHarness& h) {
         h.signedInAndLoaded();
         h.bar.model->setDraft(QString::fromStdString(longText(420)));
         h.layout();
     }},
    {"reply-chips", true,
     [](QuickBarViewHarness& h) {
         h.signedInAndLoaded();
         h.openWithCopy("Hi! Are we still on for Thursday at 5? Let me know if the time works.\nThanks");
     }},
    {"reply-too-long", true,
     [](QuickBarViewHarness& h) {
         h.signedInAndLoaded();
         h.openWithCopy(longText(450));
     }},
    {"manual-reply", true,
     [](QuickBarViewHarness& h) {
         h.signedInAndLoaded();
         h.bar.model->selectReplyMode();
         h.bar.model->setManualReplySource(QString::fromStdString(longText(430)));
         h.layout();
     }},
    {"result", true,
     [](QuickBarViewHarness& h) {
         h.signedInAndLoaded();
         h.produceResult();
     }},
    {"result-upward", true,
     [](QuickBarViewHarness& h) {
         h.signedInAndLoaded();
         h.bar.model->setGrowsUpward(true);
         h.produceResult(longText(1400, "A longer answer that needs the scroll area. "));
     }},
    {"issue-limit", true,
     [](QuickBarViewHarness& h) {
         h.bar.loadConfig(true);
         h.bar.loadAccount(accountAnswer("user-1", true, 0));
         h.failWith(StubResponse::error(429, "DAILY_LIMIT_REACHED"));
     }},
    {"issue-unavailable", true,
     [](QuickBarViewHarness& h) {
         h.signedInAndLoaded();
         h.failWith(StubResponse::error(503, "AI_PROVIDER_UNAVAILABLE"));
     }},
    {"consent", true,
     [](QuickBarViewHarness& h) {
         h.bar.api.server.on("GET", "/api/v1/config",
                             StubResponse::json(200, R"({"features": {"voice_transcription": true},
                                 "legal": {"terms_version": "t2", "privacy_version": "p3",
                                 "terms_url": "https://penwise.example/terms",
                                 "privacy_url": "https://penwise.example/privacy"}})"));
         h.bar.account->refreshConfig(0);
         h.bar.loadAccount(accountAnswer("user-1", false));
         h.layout();
     }},
    {"recording", true,
     [](QuickBarViewHarness& h) {
         h.signedInAndLoaded();
         h.bar.model->toggleVoice();
         h.bar.settle();
         std::vector<float> levels;
         for (int i = 0; i < 40; ++i) levels.push_back(static_cast<float>((i * 37 % 100) / 100.0));
         h.bar.voice.setMeter(levels, 7.9);
         h.layout();
     }},
    {"transcribing", true,
     [](QuickBarViewHarness& h) {
         h.signedInAndLoaded();
         h.bar.model->toggleVoice();
         h.bar.settle();
         h.bar.model->toggleVoice();
         h.settle();
     }},
    {"editor", true,
     [](QuickBarViewHarness& h) {
         h.signedInAndLoaded(false);
         h.bar.model->setAdvancedExpanded(true);
         h.bar.model->editor().setCustomInstructions(QString::fromStdString(longText(950)));
         h.layout();
     }},
    {"editor-form", true,
     [](QuickBarViewHarness& h) {
         h.signedInAndLoaded();
         h.bar.model->setAdvancedExpanded(true);
         h.bar.model->editor().beginProfileEdit();
         h.settle();
     }},
    // The profile form on a 600-pixel-high screen, where it scrolls: Tab has moved from the
    // profile's name to its last field, and Shift+Tab from the custom instructions below the form
    // back to the second field.
    {"editor-form-small-tab", true,
     [](QuickBarViewHarness& h) {
         h.moveToScreen("small");
         openNewProfileForm(h,
                            [](QuickBarViewHarness& bar) { bar.openWithCopy("Are we still on for Thursday at 5?"); });
         leaveThePointer(h);
         for (int i = 0; i < 10; ++i) tab(h);
     }},
    {"editor-form-small-back", true,
     [](QuickBarViewHarness& h) {
         h.moveToScreen("small");
         openNewProfileForm(h, [](QuickBarViewHarness& bar) { bar.produceResult(); });
         leaveThePointer(h);
         for (int i = 0; i < 11; ++i) tab(h);
         for (int i = 0; i < 10; ++i) tab(h, false);
     }},
};

// Texts that are elided or clipped: a long copied text, a long reply and a long source are
// shortened or scrolled on purpose, and a text field scrolls its own text.
void findOverflow(QQuickItem* item, const QRectF& visible, std::vector<std::string>& out, bool clipChecked = true) {
    if (!item->isVisible() || item->opacity() <= 0) return;
    const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const QString name = item->objectName();
    if (name == "copiedQuote" || name == "resultScroll" || name == "manualSource" || item->inherits("QQuickTextEdit"))
        return;
    if (item->inherits("QQuickText") && !item->property("text").toString().isEmpty()) {
        const std::string text = item->property("text").toString().left(60).toStdString();
        if (item->property("truncated").toBool()) out.push_back("cut: " + text);
        if (item->property("contentWidth").toDouble() > item->width() + 1) out.push_back("wider than its box: " + text);
        if (clipChecked && !visible.adjusted(-0.5, -0.5, 0.5, 0.5).contains(box))
            out.push_back("clipped or outside: " + text);
    }
    QRectF inner = visible;
    if (item->clip()) inner = inner.intersected(box);
    const bool scrolled = item->inherits("QQuickFlickable") &&
                          item->property("contentY").toDouble() > item->property("originY").toDouble() + 0.5;
    for (QQuickItem* child : item->childItems()) findOverflow(child, inner, out, clipChecked && !scrolled);
}

void checkLayout(QuickBarViewHarness& h) {
    std::vector<std::string> overflow;
    findOverflow(h.root, QRectF(QPointF(0, 0), QSizeF(h.window->size())), overflow);
    for (const auto& o : overflow) ADD_FAILURE() << o;
}

// Sheets of a few pictures each, one below the other, to look at them together.
void saveSheets(const std::vector<QImage>& images, const QString& prefix) {
    for (std::size_t first = 0; first < images.size(); first += 4) {
        int height = 0;
        for (std::size_t i = first; i < std::min(images.size(), first + 4); ++i) height += images[i].height();
        QImage sheet(716, height, QImage::Format_RGB32);
        QPainter painter(&sheet);
        int y = 0;
        for (std::size_t i = first; i < std::min(images.size(), first + 4); ++i) {
            painter.drawImage(0, y, images[i]);
            y += images[i].height();
        }
        painter.end();
        sheet.save(QStringLiteral("quickbar-renders/%1-%2.png").arg(prefix).arg(first / 4));
    }
}

TEST(QuickBarViewRender, EveryStateInEveryLanguage) {
    QDir().mkpath("quickbar-renders");
    for (const char* language : {"en", "ru", "kk"}) {
        std::vector<QImage> images;
        for (const auto& state : states) {
            SCOPED_TRACE(std::string(language) + " " + state.name);
            QuickBarViewHarness h(state.signedIn, language);
            ASSERT_NE(h.root, nullptr);
            state.reach(h);
            const QImage image = h.layout();
            ASSERT_FALSE(image.isNull());
            EXPECT_TRUE(image.save(
                QStringLiteral("quickbar-renders/%1-%2.png").arg(QLatin1String(language), QLatin1String(state.name))));
            checkLayout(h);
            images.push_back(image);
        }
        saveSheets(images, QStringLiteral("sheet-%1").arg(QLatin1String(language)));
    }
}

// The dark colours: opaque over a dark desktop, and translucent over a light one (the hardest
// ground for a see-through dark card).
TEST(QuickBarViewRender, MainStatesInTheDarkInEveryLanguage) {
    QDir().mkpath("quickbar-renders");
    const std::vector<std::string> main = {"signin-email",
                                           "compose",
                                           "reply-chips",
                                           "result",
                                           "issue-limit",
                                           "consent",
                                           "recording",
                                           "editor-form",
                                           "editor-form-small-tab",
                                           "editor-form-small-back"};
    struct Ground {
        const char* name;
        bool translucent;
        QColor color;
    };
    for (const Ground& ground : {Ground{"dark", false, QColor(0x2b, 0x2f, 0x36)},
                                 Ground{"dark-translucent", true, QColor(0xd8, 0xdc, 0xe2)}}) {
        for (const char* language : {"en", "ru", "kk"}) {
            std::vector<QImage> images;
            for (const auto& state : states) {
                if (std::find(main.begin(), main.end(), state.name) == main.end()) continue;
                SCOPED_TRACE(std::string(ground.name) + " " + language + " " + state.name);
                QuickBarViewHarness h(state.signedIn, language, true, ground.translucent);
                ASSERT_NE(h.root, nullptr);
                h.view->setDarkAppearance(true);
                h.window->setColor(ground.color);
                state.reach(h);
                const QImage image = h.layout();
                ASSERT_FALSE(image.isNull());
                EXPECT_TRUE(image.save(
                    QStringLiteral("quickbar-renders/%1-%2-%3.png")
                        .arg(QLatin1String(ground.name), QLatin1String(language), QLatin1String(state.name))));
                checkLayout(h);
                images.push_back(image);
            }
            saveSheets(images, QStringLiteral("sheet-%1-%2").arg(QLatin1String(ground.name), QLatin1String(language)));
        }
    }
}

}  // namespace
