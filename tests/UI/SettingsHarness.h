#pragma once

// The settings window over a host of the test's own: the real sign-in session and account store
// talking to the stand-in service on 127.0.0.1, the preferences in a temporary file, the
// autostart folder under a temporary XDG_CONFIG_HOME, and virtual time. The host records the
// actions the panes ask of it; only the paste's desktop calls are a double (there is no desktop).
// The window is drawn offscreen by Qt Quick's software renderer.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTranslator>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppDriver/TempDir.h"
#include "Core/Account/AccountStore.h"
#include "Core/Account/AuthSession.h"
#include "Core/Foundation/Json.h"
#include "StandIn/Server/StubServer.h"
#include "System/PasteService.h"
#include "UI/Settings/SettingsHost.h"
#include "UI/Settings/SettingsWindowController.h"
#include "UI/Shared/AppSettings.h"
#include "UI/StringTable.h"
#include "tests/UI/QuickItems.h"
#include "tests/UI/ShellTestApp.h"
#include "tests/support/APIClientHarness.h"
#include "tests/support/FakePasteSystem.h"
#include "tests/support/ManualExecutor.h"

namespace penwise::testing {

// An account record with a plan, 5 replies left and the given e-mail.
inline std::string settingsAccountAnswer(const std::string& email = "person@example.com", bool plan = true) {
    json::Json j = {{"user", {{"id", "user-1"}, {"email", email}}},
                    {"usage", {{"credits", 5}, {"unlimited", false}, {"remaining_total", 5}}},
                    {"legal_consent", {{"terms_version", "t1"}, {"privacy_version", "p1"}}}};
    if (plan)
        j["subscription"] = {{"status", "active"},
                             {"plan",
                              {{"code", "pro"},
                               {"name", {{"en", "Pro"}, {"ru", "Про"}, {"kk", "Про"}}},
                               {"entitlement_kind", "daily"}}}};
    return json::dump(j);
}

// A configuration whose legal block holds the given links (none: no legal block).
inline std::string settingsConfigAnswer(std::optional<json::Json> legal) {
    json::Json j = {{"max_source_characters", 400}, {"max_instruction_length", 400}};
    if (legal) j["legal"] = *legal;
    return json::dump(j);
}

class TestSettingsHost final : public SettingsHost {
public:
    explicit TestSettingsHost(bool signedIn, std::optional<std::string> email = "person@example.com") {
        if (signedIn) api.storeSession();
        client = std::shared_ptr<APIClient>(&api.client(), [](APIClient*) {});
        configuration_ = testConfiguration(api.server.baseURL());
        account_ =
            std::make_unique<AccountStore>(api.client(), configuration_, ex, ex, [] { return std::string("en"); });
        auth_ = std::make_unique<AuthSession>(client, ex, ex, signedIn ? email : std::nullopt, signedIn);
        settings_ = std::make_unique<AppSettings>(temp.path() / "config" / "PenWise" / "settings.json");
        paste_ = std::make_unique<PasteService>(pasteSystem, ex);
    }

    const AppConfiguration& configuration() const override { return configuration_; }
    AppSettings& settings() override { return *settings_; }
    AuthSession& auth() override { return *auth_; }
    AccountStore& account() override { return *account_; }
    PasteService& paste() override { return *paste_; }

    std::optional<std::string> signedInEmail() const override {
        if (const auto* in = std::get_if<AuthSession::SignedIn>(&auth_->state()); in && in->email) return in->email;
        if (account_->me() && account_->me()->user.email) return account_->me()->user.email;
        return std::nullopt;
    }
    std::optional<QString> shortcutNote() const override { return note; }

    void showPanel() override { events.push_back("showPanel"); }
    void signOut() override {
        events.push_back("signOut");
        auth_->signOut();
    }
    void openPayment() override { events.push_back("openPayment"); }
    void openAccountDeletion() override { events.push_back("openAccountDeletion"); }
    void openLink(const Url& url) override { events.push_back("openLink " + url.text()); }
    void copyDiagnostics() override { events.push_back("copyDiagnostics"); }
    void changeShortcut(const KeyCombo& combo) override {
        events.push_back("changeShortcut " + std::to_string(combo.keyCode) + "/" + std::to_string(combo.modifiers));
    }
    void applyAppearance() override { events.push_back("applyAppearance"); }
    void setShortcutSuspended(bool suspended) override { events.push_back(suspended ? "suspend" : "resume"); }

    void setNote(std::optional<QString> value) {
        note = std::move(value);
        emit shortcutNoteChanged();
    }

    int count(const std::string& event) const {
        return static_cast<int>(std::count(events.begin(), events.end(), event));
    }

    APIClientHarness api;
    ManualExecutor ex;
    TempDir temp;
    std::shared_ptr<APIClient> client;
    FakePasteSystem pasteSystem;  // whether events can be posted, and the permission requests
    std::optional<QString> note;
    std::vector<std::string> events;

private:
    AppConfiguration configuration_;
    std::unique_ptr<AccountStore> account_;
    std::unique_ptr<AuthSession> auth_;
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<PasteService> paste_;
};

// XDG_CONFIG_HOME for the test's own autostart folder, set before anything reads it.
struct PrivateConfigHome {
    PrivateConfigHome() {
        ensureOffscreenApp();
        setenv("XDG_CONFIG_HOME", configHome().c_str(), 1);
    }
    std::filesystem::path configHome() const { return configTemp.path() / "xdg"; }
    TempDir configTemp;
};

struct SettingsHarness : PrivateConfigHome {
    explicit SettingsHarness(bool signedIn = true, const std::string& language = "en",
                             std::optional<std::string> email = "person@example.com")
        : host(signedIn, std::move(email)) {
        translator = loadStringTable(language);
        if (translator) QCoreApplication::installTranslator(translator.get());
        QLocale::setDefault(QLocale(QString::fromStdString(language == "kk"   ? "kk_KZ"
                                                           : language == "ru" ? "ru_RU"
                                                                              : "en_US")));
        controller = std::make_unique<SettingsWindowController>(host);
    }

    ~SettingsHarness() {
        controller.reset();
        if (translator) QCoreApplication::removeTranslator(translator.get());
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    QQuickWindow* window() const { return qobject_cast<QQuickWindow*>(controller->window()); }

    // Shows the window on `tab` and draws it.
    void open(int tab = SettingsWindowController::generalTab) {
        controller->selectTab(tab);
        controller->show();
        draw();
    }

    QImage draw() {
        QCoreApplication::processEvents();
        return window()->grabWindow();
    }

    // Runs the account's and the session's work until nothing is in flight, then draws.
    void settle() {
        ASSERT_TRUE(host.ex.runUntil([&] { return !host.account().isLoading() && !host.auth().isWorking(); }));
        draw();
    }

    // The visible item of that name (popups included), or null.
    QQuickItem* find(const QString& name) const { return visibleItemNamed(window()->contentItem(), name); }
    bool shown(const char* name) const { return find(QString::fromLatin1(name)) != nullptr; }
    QString text(const char* name) const {
        QQuickItem* item = find(QString::fromLatin1(name));
        return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
    }
    QVariant property(const char* name, const char* property) const {
        QQuickItem* item = find(QString::fromLatin1(name));
        return item ? item->property(property) : QVariant();
    }

    // A click in the middle of the item, or at `offset` from its top left corner.
    void click(const char* name, std::optional<QPointF> offset = std::nullopt) {
        QQuickItem* item = find(QString::fromLatin1(name));
        ASSERT_NE(item, nullptr) << name;
        const QPointF at = item->mapToScene(offset.value_or(QPointF(item->width() / 2, item->height() / 2)));
        QMouseEvent press(QEvent::MouseButtonPress, at, at, window()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(window(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, at, window()->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(window(), &release);
        draw();
    }

    // Opens the pop-up menu `picker` + "Menu" and chooses its option `index`.
    void choose(const char* picker, int index) {
        click((std::string(picker) + "Menu").c_str());
        click((std::string(picker) + "Option" + std::to_string(index)).c_str());
    }

    // A key as X11 delivers it: the key code of its position and what the active layout makes of it.
    void key(int qtKey, Qt::KeyboardModifiers modifiers, quint32 keyCode, const QString& text = {}) {
        QKeyEvent press(QEvent::KeyPress, qtKey, modifiers, keyCode, 0, 0, text);
        QCoreApplication::sendEvent(window(), &press);
        QKeyEvent release(QEvent::KeyRelease, qtKey, modifiers, keyCode, 0, 0, text);
        QCoreApplication::sendEvent(window(), &release);
        draw();
    }

    // --- the service's answers

    void answerAccount(const std::string& answer = settingsAccountAnswer()) {
        host.api.server.on("GET", "/api/v1/me", StubResponse::json(200, answer));
    }
    void answerConfig(std::optional<json::Json> legal) {
        host.api.server.on("GET", "/api/v1/config", StubResponse::json(200, settingsConfigAnswer(std::move(legal))));
    }
    std::size_t accountRequests() const { return host.api.server.requests("GET", "/api/v1/me").size(); }
    std::size_t configRequests() const { return host.api.server.requests("GET", "/api/v1/config").size(); }

    TestSettingsHost host;
    std::unique_ptr<QTranslator> translator;
    std::unique_ptr<SettingsWindowController> controller;
};

}  // namespace penwise::testing
