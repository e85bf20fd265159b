#pragma once

// The quick bar's real views in the quick panel on a real X desktop of its own (Xvfb, openbox),
// as the application puts them together, for the tests that drive them with xdotool.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QQuickItem>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

#include <algorithm>
#include <memory>
#include <string>

#include "AppDriver/DesktopSession.h"
#include "Core/Async/BackgroundTask.h"
#include "Core/Async/Executor.h"
#include "System/SystemPasteText.h"
#include "UI/QuickBar/QuickBarPresentation.h"
#include "UI/QuickBar/QuickBarView.h"
#include "UI/QuickPanelController.h"
#include "UI/StringTable.h"
#include "tests/UI/QuickBarHarness.h"
#include "tests/UI/QuickItems.h"
#include "tests/UI/StoredPlacement.h"
#include "tests/support/QtTestApplication.h"

namespace penwise::testing {

inline constexpr int kWait = 60000;  // ms: a failure guard, not a speed expectation
inline const QColor kDesktop(0xff, 0x00, 0xff);

inline std::string number(double value) { return std::to_string(static_cast<long>(value)); }

// The quick bar over the real model (the stand-in service, the keyring) in the quick panel, as
// the application puts it together.
class LivePanelView : public ::testing::Test, protected StoredPlacement {
protected:
    void SetUp() override {
        std::string error;
        desktop = DesktopSession::shared(DesktopSession::Options{}, error);
        ASSERT_NE(desktop, nullptr) << "no desktop session: " << error;
        ensureQtApplication("xcb");
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "live tests need a process of their own";
        desktop->run({"xsetroot", "-solid", kDesktop.name().toStdString()});
        // The texts as an English-speaking user reads them, as in the offscreen view tests.
        translator = loadStringTable("en");
        ASSERT_NE(translator, nullptr);
        QCoreApplication::installTranslator(translator.get());
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The model's services come after the application object.
        harness = std::make_unique<QuickBarHarness>();
        if (!pasteText) pasteText = std::make_unique<SystemPasteText>(executor);
    }

    void TearDown() override {
        if (controller) controller->hide();
        if (view && controller) view->attach(nullptr);
        if (controller) controller->panel().setContent(nullptr);
        controller.reset();
        view.reset();
        presentation.reset();
    }

    ~LivePanelView() override {
        if (translator) QCoreApplication::removeTranslator(translator.get());
        // Reads of the clipboard still under way end before the executor they report to.
        pasteText.reset();
        BackgroundTask::joinAll();
    }

    QuickBarHarness& bar() { return *harness; }

    void build() {
        bar().loadConfig(true);
        bar().loadAccount();
        controller = std::make_unique<QuickPanelController>(preferences());
        QuickPanel& window = controller->panel();
        presentation = std::make_unique<QuickBarPresentation>(
            QuickBarPresentation::Parts{*bar().model, *bar().auth, *bar().account, bar().voice, *bar().profiles,
                                        *Url::parse("https://penwise.example/payment"),
                                        LinkRule(testConfiguration(bar().api.server.baseURL()).backendBaseURL)});
        view = std::make_unique<QuickBarView>(*window.engine(), *bar().model, *presentation, *pasteText,
                                              QuickBarView::Options{window.translucent(), true}, [this](double height) {
                                                  if (controller) controller->updateContentHeight(height);
                                              });
        ASSERT_NE(view->item(), nullptr) << view->errors().toStdString();
        // The bar reads its texts from the string table, not its keys.
        QQuickItem* field = visibleItemNamed(view->item(), QStringLiteral("inputField"));
        ASSERT_NE(field, nullptr);
        EXPECT_TRUE(field->property("placeholder") == QStringLiteral("How should I reply?") ||
                    field->property("placeholder") == QStringLiteral("What should I write?"))
            << field->property("placeholder").toString().toStdString();
        window.setContent(view->item());
        view->attach(&window);
        controller->updateContentHeight(view->item()->implicitHeight());
        controller->show(desktop->serverTime());
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActive(); }, kWait));
    }

    QuickPanel& panel() { return controller->panel(); }
    QQuickItem* find(const QString& name) { return visibleItemNamed(view->item(), name); }

    // Waits until the X server has the panel where Qt has it.
    QRectF settledFrame() {
        desktop->run({"xdotool", "getwindowgeometry", std::to_string(panel().winId())});
        QCoreApplication::processEvents();
        return panel().panelFrame();
    }

    // Lets the scene lay itself out: positioners place their children when the next frame is
    // prepared.
    void settleLayout() {
        QSignalSpy prepared(&panel(), &QQuickWindow::afterAnimating);
        panel().update();
        ASSERT_TRUE(prepared.wait(kWait));
    }

    // Where a point of an item is on the screen, once the scene is laid out.
    QPoint onScreen(QQuickItem* item, QPointF local) {
        settleLayout();
        return (QPointF(panel().geometry().topLeft()) + item->mapToScene(local)).toPoint();
    }

    void tap(QPoint at) {
        desktop->run({"xdotool", "mousemove", "--sync", number(at.x()), number(at.y())});
        desktop->run({"xdotool", "click", "1"});
    }

    // Scrolls the context editor so that the whole of `item` shows.
    void reveal(QQuickItem* item) {
        ASSERT_NO_FATAL_FAILURE(settleLayout());
        QQuickItem* scroll = find(QStringLiteral("contextScroll"));
        if (!scroll || !scroll->isAncestorOf(item)) return;
        auto* content = qvariant_cast<QQuickItem*>(scroll->property("contentItem"));
        ASSERT_NE(content, nullptr);
        const double top = item->mapToItem(content, QPointF(0, 0)).y();
        const double maxY = scroll->property("contentHeight").toDouble() - scroll->height();
        scroll->setProperty("contentY", std::clamp(top - 10, 0.0, std::max(0.0, maxY)));
    }

    // The desktop as the screen shows it far from the panel: a compositing manager paints a ground
    // of its own over the root window's colour once it has started (some time after it took the
    // compositing selection), and the X server the root window's colour again once it has gone.
    static QColor groundColour() {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, screen.right() - 2, screen.bottom() - 2, 1, 1)
            .toImage()
            .pixelColor(0, 0);
    }

    // The screen's pixels under the panel, as the X server shows them.
    QImage screenUnderPanel() {
        const QRect frame = panel().geometry();
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
            .toImage();
    }

    DesktopSession* desktop = nullptr;
    std::unique_ptr<QuickBarHarness> harness;
    std::unique_ptr<QuickPanelController> controller;
    std::unique_ptr<QuickBarPresentation> presentation;
    std::unique_ptr<QuickBarView> view;
    std::unique_ptr<QTranslator> translator;
    // The fields paste what the desktop's selections hold, read as the application reads them.
    QtExecutor executor;
    std::unique_ptr<SystemPasteText> pasteText;
};

}  // namespace penwise::testing
