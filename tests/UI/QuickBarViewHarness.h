#pragma once

// The quick bar's views over the real model (QuickBarHarness: the stand-in service on 127.0.0.1,
// the real keyring, virtual time) in an offscreen window drawn by Qt Quick's software renderer.
// Items are found by objectName; keys and clicks go to the window as the platform would send them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTranslator>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "UI/QuickBar/QuickBarPresentation.h"
#include "UI/QuickBar/QuickBarView.h"
#include "UI/StringTable.h"
#include "tests/UI/QuickBarHarness.h"
#include "tests/UI/QuickItems.h"
#include "tests/UI/ShellTestApp.h"
#include "tests/support/FakePasteText.h"

namespace penwise::testing {

// The application object comes before everything else of the harness.
struct OffscreenApp {
    OffscreenApp() { ensureOffscreenApp(); }
};

struct QuickBarViewHarness : private OffscreenApp {
    // Motion is off unless asked for: most tests look at the settled tree. `translucent`: the card
    // as a compositor would blend it.
    explicit QuickBarViewHarness(bool signedIn = true, const std::string& language = "en", bool reduceMotion = true,
                                 bool translucent = false)
        : bar(signedIn) {
        translator = loadStringTable(language);
        if (translator) QCoreApplication::installTranslator(translator.get());
        QLocale::setDefault(QLocale(QString::fromStdString(language == "kk"   ? "kk_KZ"
                                                           : language == "ru" ? "ru_RU"
                                                                              : "en_US")));
        engine = std::make_unique<QQmlEngine>();
        window = std::make_unique<QQuickWindow>();
        presentation = std::make_unique<QuickBarPresentation>(
            QuickBarPresentation::Parts{*bar.model, *bar.auth, *bar.account, bar.voice, *bar.profiles,
                                        *Url::parse("https://penwise.example/payment"),
                                        LinkRule(testConfiguration(bar.api.server.baseURL()).backendBaseURL)});
        view = std::make_unique<QuickBarView>(*engine, *bar.model, *presentation, pasteText,
                                              QuickBarView::Options{translucent, reduceMotion},
                                              [this](double h) { heights.push_back(h); });
        root = view->item();
        if (!root) {
            ADD_FAILURE() << view->errors().toStdString();
            return;
        }
        root->setParentItem(window->contentItem());
        view->attach(window.get());
        window->setColor(QColor(0xd8, 0xdc, 0xe2));
        window->resize(716, 600);
        window->show();
        layout();
    }

    ~QuickBarViewHarness() {
        delete root;
        view.reset();
        window.reset();
        engine.reset();
        if (translator) QCoreApplication::removeTranslator(translator.get());
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // Lays the tree out and draws it once; returns the picture at the view's height.
    QImage layout() {
        QCoreApplication::processEvents();
        if (root) window->resize(716, static_cast<int>(std::max(100.0, root->height())));
        QImage image = window->grabWindow();
        if (root && window->height() != static_cast<int>(root->height())) {
            window->resize(716, static_cast<int>(std::max(100.0, root->height())));
            image = window->grabWindow();
        }
        return image;
    }

    // Puts the window on the test screen of that name (ShellTestApp's "left", "right" or "small"):
    // the views that fit themselves to the screen follow its height.
    void moveToScreen(const char* name) {
        for (QScreen* screen : QGuiApplication::screens()) {
            if (screen->name() != QLatin1String(name)) continue;
            window->setScreen(screen);
            layout();
            return;
        }
        ADD_FAILURE() << "no screen named " << name;
    }

    // Model work first (the executor), then the view.
    void settle() {
        bar.settle();
        layout();
    }

    // Saves a profile of each name, as the form does, each started with none selected.
    void saveProfiles(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            bar.model->editor().setSelectedProfileID(std::nullopt);
            bar.model->editor().beginProfileEdit();
            bar.model->editor().setEditingField(QStringLiteral("name"), QString::fromUtf8(name));
            bar.model->editor().saveProfile();
            settle();
        }
    }

    // The visible item of that name, or null.
    QQuickItem* find(const QString& name) const { return visibleItemNamed(root, name); }
    bool shown(const char* name) const { return find(QString::fromLatin1(name)) != nullptr; }
    QString text(const char* name) const {
        QQuickItem* item = find(QString::fromLatin1(name));
        return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
    }
    bool enabled(const char* name) const {
        QQuickItem* item = find(QString::fromLatin1(name));
        return item && item->isEnabled();
    }
    double sceneY(const char* name) const {
        QQuickItem* item = find(QString::fromLatin1(name));
        return item ? item->mapToScene(QPointF(0, 0)).y() : -1;
    }

    void click(const char* name) {
        QQuickItem* item = find(QString::fromLatin1(name));
        ASSERT_NE(item, nullptr) << name;
        const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QMouseEvent press(QEvent::MouseButtonPress, at, at, window->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, at, window->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &release);
        layout();
    }

    // A key as X11 delivers it: the key code of its position and what the active layout makes of it.
    void key(int qtKey, Qt::KeyboardModifiers modifiers, quint32 keyCode = 0, const QString& text = {}) {
        QKeyEvent press(QEvent::KeyPress, qtKey, modifiers, keyCode, 0, 0, text);
        QCoreApplication::sendEvent(window.get(), &press);
        QKeyEvent release(QEvent::KeyRelease, qtKey, modifiers, keyCode, 0, 0, text);
        QCoreApplication::sendEvent(window.get(), &release);
    }

    // Typing: each character as its own key; characters beyond ASCII come as the text of a key Qt
    // has no name for, as a layout of another script gives them.
    void type(const QString& text) {
        for (const QChar c : text) {
            const int code = c.unicode() < 0x80 ? c.toUpper().unicode() : int(Qt::Key_unknown);
            key(code, Qt::NoModifier, 0, QString(c));
        }
        layout();
    }

    // --- states, through the real model and the stand-in service

    // The service's configuration and the account record with consent on file.
    void signedInAndLoaded(bool context = true, bool voice = true) {
        bar.loadConfig(context, voice);
        bar.loadAccount();
        layout();
    }
    // A fresh copy is offered as the panel opens.
    void openWithCopy(const std::string& text) {
        bar.settings->setOfferCopiedText(true);
        bar.model->panelDidOpen(penwise::testing::copy(text, ++copies));
        settle();
    }
    // A compose request answered with `reply`.
    void produceResult(const std::string& reply = "Hello! Thanks for the note, Thursday at 5 works for me.") {
        bar.compose("write a short answer", reply);
        layout();
    }
    // A compose request that fails with `answer`.
    void failWith(StubResponse answer) {
        bar.answerCompose(std::move(answer));
        bar.send("write a short answer");
        layout();
    }
    // Signed out: asks for a code, which the service sends.
    void awaitCode(int resendAfter = 30) {
        bar.api.server.on("POST", "/api/v1/auth/email/otp/request",
                          StubResponse::json(200, R"({"masked_email": "p***@example.com", "resend_after": )" +
                                                      std::to_string(resendAfter) + R"(, "code_length": 6})"));
        bar.model->signIn()->setEmailInput("person@example.com");
        bar.model->signIn()->submitEmail();
        settle();
    }

    QuickBarHarness bar;
    // What the fields paste: each read waits for the test's answer.
    FakePasteText pasteText;
    std::int64_t copies = 0;
    std::unique_ptr<QTranslator> translator;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QuickBarPresentation> presentation;
    std::unique_ptr<QuickBarView> view;
    QQuickItem* root = nullptr;
    std::vector<double> heights;
};

}  // namespace penwise::testing
