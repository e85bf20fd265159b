// Every tab of the settings window drawn in English, Russian and Kazakh (and once on a dark
// palette), written as PNG files for a person to look at: into $PENWISE_SETTINGS_RENDER_DIR when
// it is set, else into the test's temporary folder. Each picture is checked for text that is cut
// off or runs past the window's edge.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPalette>

#include <filesystem>

#include "tests/UI/SettingsHarness.h"

namespace penwise::testing {
namespace {

struct Overflow {
    std::string what;
};

// Visible texts that are elided or reach past the window's right or bottom edge.
void findOverflow(QQuickItem* item, const QSizeF& window, std::vector<Overflow>& out) {
    if (!item->isVisible() || item->opacity() <= 0) return;
    const QString text = item->property("text").toString();
    if (item->inherits("QQuickText") && !text.isEmpty()) {
        const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        if (item->property("truncated").toBool()) out.push_back({"cut: " + text.toStdString()});
        if (box.right() > window.width() + 0.5 || box.bottom() > window.height() + 0.5 || box.left() < -0.5)
            out.push_back({"outside: " + text.toStdString()});
        const double contentWidth = item->property("contentWidth").toDouble();
        if (contentWidth > item->width() + 1) out.push_back({"wider than its box: " + text.toStdString()});
    }
    for (QQuickItem* child : item->childItems()) findOverflow(child, window, out);
}

std::filesystem::path renderFolder(const TempDir& temp) {
    const char* wanted = std::getenv("PENWISE_SETTINGS_RENDER_DIR");
    std::filesystem::path folder = wanted && *wanted ? std::filesystem::path(wanted) : temp.path() / "renders";
    std::filesystem::create_directories(folder);
    return folder;
}

void checkLayout(SettingsHarness& h) {
    std::vector<Overflow> overflow;
    findOverflow(h.window()->contentItem(), h.window()->size(), overflow);
    for (const auto& o : overflow) {
        // A long e-mail address is shortened in the middle on purpose.
        if (o.what.find("a.very.long.address") != std::string::npos) continue;
        ADD_FAILURE() << o.what;
    }
}

void renderEveryTab(const std::string& language, const std::string& suffix = {}) {
    // No e-mail from the session: the record's long address shows.
    SettingsHarness h(true, language, std::nullopt);
    const auto folder = renderFolder(h.host.temp);
    // The richest state of every pane: a shortcut note, an account with a plan, all legal links.
    h.host.setNote(language == "en" ? QStringLiteral("Alt+Space is used by the system. Super+Alt+Space is in force.")
                   : language == "ru" ? QStringLiteral("Alt+Space занято системой. Действует Super+Alt+Space.")
                                      : QStringLiteral("Alt+Space жүйеде қолданылады. Super+Alt+Space іске қосылды."));
    h.answerAccount(settingsAccountAnswer("a.very.long.address.of.someone@subdomain.example.com"));
    h.answerConfig(json::Json{{"privacy_url", "https://legal.example/privacy"},
                              {"terms_url", "https://legal.example/terms"},
                              {"support_url", "https://help.example/support"}});
    const char* names[] = {"general", "voice", "account", "about"};
    for (int tab = 0; tab < 4; ++tab) {
        SCOPED_TRACE(names[tab]);
        h.open(tab);
        h.settle();
        const QImage image = h.draw();
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), 520);
        EXPECT_EQ(image.height(), h.controller->window()->height());
        const auto file = folder / ("settings-" + std::string(names[tab]) + "-" + language + suffix + ".png");
        EXPECT_TRUE(image.save(QString::fromStdString(file.string())));
        checkLayout(h);
    }

    // Signed out, the Account tab holds a sentence and the sign-in button.
    SettingsHarness out(false, language);
    out.open(SettingsWindowController::accountTab);
    const QImage image = out.draw();
    const auto file = folder / ("settings-account-signed-out-" + language + suffix + ".png");
    EXPECT_TRUE(image.save(QString::fromStdString(file.string())));
    checkLayout(out);
}

TEST(SettingsRender, EveryTabInEnglish) { renderEveryTab("en"); }
TEST(SettingsRender, EveryTabInRussian) { renderEveryTab("ru"); }
TEST(SettingsRender, EveryTabInKazakh) { renderEveryTab("kk"); }

TEST(SettingsRender, EveryTabOnADarkPalette) {
    ensureOffscreenApp();
    const QPalette light = QGuiApplication::palette();
    // A dark palette as Qt derives it from a button and a window colour, with light text.
    QPalette dark(QColor(0x3a, 0x3a, 0x3e), QColor(0x2b, 0x2b, 0x2e));
    dark.setColor(QPalette::WindowText, QColor(0xec, 0xec, 0xee));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x20));
    dark.setColor(QPalette::Text, QColor(0xec, 0xec, 0xee));
    dark.setColor(QPalette::ButtonText, QColor(0xec, 0xec, 0xee));
    dark.setColor(QPalette::Highlight, QColor(0x25, 0x63, 0xeb));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    QGuiApplication::setPalette(dark);
    renderEveryTab("en", "-dark");
    QGuiApplication::setPalette(light);
}

}  // namespace
}  // namespace penwise::testing
