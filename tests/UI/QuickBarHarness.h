#pragma once

// The quick bar model over the real services: the service client talking to a stand-in service
// on 127.0.0.1, the account store, the sign-in session, the profile store on a temporary folder
// with its key in the private keyring, the preferences in a temporary file. Time is the manual
// executor's. Only the clipboard and the dictation controller are doubles.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppDriver/TempDir.h"
#include "Core/Account/AccountStore.h"
#include "Core/Account/AuthSession.h"
#include "Core/Context/ContextProfileStore.h"
#include "Core/Foundation/Json.h"
#include "Core/Foundation/Uuid.h"
#include "Core/Generation/ServerGenerator.h"
#include "Core/Platform/SecureStore.h"
#include "StandIn/Server/StubServer.h"
#include "UI/QuickBar/QuickBarModel.h"
#include "UI/Shared/AppSettings.h"
#include "tests/support/APIClientHarness.h"
#include "tests/support/ManualExecutor.h"

namespace penwise::testing {

// Each call appends, so order and duplicates stay visible to a test, and nothing reaches the
// desktop's clipboard.
class RecordingClipboard final : public quickbar::Clipboard {
public:
    void markHandled(const quickbar::CopiedText& copied) override { handled.push_back(copied); }
    void copy(const std::string& text) override { copies.push_back(text); }

    std::vector<quickbar::CopiedText> handled;
    std::vector<std::string> copies;
};

// A dictation controller whose outcomes the test decides.
class FakeDictation final : public quickbar::Dictation {
public:
    quickbar::VoicePhase phase() const override { return phase_; }
    void start(DictationLanguage language) override {
        starts.push_back(std::string(rawValue(language)));
        set(quickbar::VoicePhase::of(quickbar::VoicePhase::Kind::recording));
    }
    // The phase stays at transcribing until the test calls set(), so a test can hold the model
    // there as long as it likes.
    void stop() override {
        ++stops;
        set(quickbar::VoicePhase::of(quickbar::VoicePhase::Kind::transcribing));
    }
    void cancel() override {
        ++cancels;
        set(quickbar::VoicePhase::idle());
    }
    void reset() override {
        ++resets;
        set(quickbar::VoicePhase::idle());
    }
    // Setting the current phase again emits nothing, although start(), stop(), cancel() and
    // reset() still record the call. The field is assigned before the signal, so a listener that
    // asks phase() sees the new value.
    void set(quickbar::VoicePhase phase) {
        if (phase == phase_) return;
        phase_ = std::move(phase);
        emit phaseChanged();
    }
    std::vector<float> levels() const override { return levels_; }
    double elapsed() const override { return elapsed_; }
    // Unlike set(), this signals on every call, even when the values are unchanged.
    void setMeter(std::vector<float> levels, double elapsed) {
        levels_ = std::move(levels);
        elapsed_ = elapsed;
        emit meterChanged();
    }

    std::vector<std::string> starts;
    int stops = 0, cancels = 0, resets = 0;

private:
    quickbar::VoicePhase phase_;
    std::vector<float> levels_;
    double elapsed_ = 0;
};

// An account record of the stand-in service.
inline std::string accountAnswer(const std::string& user = "user-1", bool consent = true, std::int64_t credits = 5,
                                 bool unlimited = false) {
    // remaining_total repeats credits even when unlimited is true: the default gives 5 for both.
    json::Json j = {{"user", {{"id", user}, {"email", "person@example.com"}}},
                    {"usage", {{"credits", credits}, {"unlimited", unlimited}, {"remaining_total", credits}}}};
    // Without consent the key is absent altogether, not null or empty.
    if (consent) j["legal_consent"] = {{"terms_version", "t1"}, {"privacy_version", "p1"}};
    return json::dump(j);
}

// The legal versions, t2 and p3, differ from the t1 and p1 an account record with consent carries.
// configAnswer(false) turns off the context feature alone: voice stays on and both limits stay
// 400.
inline std::string configAnswer(bool context, bool voice = true, int sourceLimit = 400, int instructionLimit = 400) {
    json::Json j = {{"max_source_characters", sourceLimit},
                    {"max_instruction_length", instructionLimit},
                    {"features", {{"mac_context_generation", context}, {"voice_transcription", voice}}},
                    {"legal", {{"terms_version", "t2"}, {"privacy_version", "p3"}}}};
    return json::dump(j);
}

// The usage figures are fixed at 17 of 20 and do not follow the credits given to accountAnswer().
inline std::string replyAnswer(const std::string& text) {
    return json::dump(json::Json{{"reply", text}, {"usage", {{"daily_limit", 20}, {"remaining_today", 17}}}});
}

inline std::string composeAnswer(const std::string& text) { return json::dump(json::Json{{"text", text}}); }

// Every copy carries the same time, the manual executor's default start, so two copies differ only
// in text and changeCount.
inline quickbar::CopiedText copy(std::string text, std::int64_t changeCount) {
    return {std::move(text), changeCount, ManualExecutor::defaultStart()};
}

struct QuickBarHarness {
    explicit QuickBarHarness(bool signedIn = true) {
        // Signed in means three things that must agree: a stored session here, and the email and
        // the flag handed to AuthSession below.
        if (signedIn) api.storeSession();
        // The empty deleter makes this a non-owning pointer: api owns the client and has to
        // outlive everything that shares it.
        client = std::shared_ptr<APIClient>(&api.client(), [](APIClient*) {});
        const auto configuration = testConfiguration(api.server.baseURL());
        account = std::make_unique<AccountStore>(api.client(), configuration, ex, ex, [] { return std::string("en"); });
        auth = std::make_unique<AuthSession>(
            client, ex, ex, signedIn ? std::optional<std::string>("person@example.com") : std::nullopt, signedIn);
        // As the composition root wires it: the end of a session forgets the account record.
        auth->setOnSignedOut([this] { account->clear(); });
        settings = std::make_unique<AppSettings>(temp.path() / "config" / "PenWise" / "settings.json");
        // A fresh UUID in the name keeps each harness's keyring entries apart from those of other
        // tests and runs.
        keys = std::make_shared<SecretServiceStore>("kz.penwise.tests.quickbar." + makeUuid());
        profiles = std::make_unique<ContextProfileStore>(keys, temp.path() / "Context", ex);
        generator = std::make_shared<ServerGenerator>(client, configuration);
        makeModel();
    }

    ~QuickBarHarness() {
        // The model holds a reference to the profile store, so it goes first, and the store goes
        // before its key. The keyring lies outside the temporary folder, so the key needs removing
        // by hand; the result is ignored because a test may never have created one.
        model.reset();
        profiles.reset();
        if (keys) (void)keys->remove("context.profiles.encryption-key.v1");
    }

    // May be called again for a new model over the same services. The new model is built before
    // the old one is destroyed, and closes, didCopies and opened keep what they had gathered.
    void makeModel() {
        // The lambda reads keyboard when it is called, so a test can change the layout after the
        // model exists.
        model = std::make_unique<QuickBarModel>(*auth, *account, voice, generator, clipboard, *settings, ex, *profiles,
                                                ex, [this] { return keyboard; });
        model->setRequestClose([this] { ++closes; });
        model->setDidCopy([this] { ++didCopies; });
        model->setOpenURL([this](const Url& url) { opened.push_back(url.text()); });
        settle();
    }

    // Runs main-thread work until the model waits for nothing.
    void settle() {
        // A fatal failure here returns from settle() only; the caller carries on unless it checks
        // for it.
        ASSERT_TRUE(ex.runUntil([&] { return !model->isBusy(); }));
    }

    void loadConfig(bool context, bool voiceFeature = true, int sourceLimit = 400, int instructionLimit = 400) {
        // The answer is registered before the refresh, which would otherwise find no configuration
        // to fetch.
        api.server.on("GET", "/api/v1/config",
                      StubResponse::json(200, configAnswer(context, voiceFeature, sourceLimit, instructionLimit)));
        account->refreshConfig(0);
        settle();
    }

    void loadAccount(const std::string& answer = accountAnswer()) {
        api.server.on("GET", "/api/v1/me", StubResponse::json(200, answer));
        account->refreshMe(0);
        settle();
    }

    void answerReply(StubResponse response) { api.server.on("POST", "/api/v1/ai/reply", std::move(response)); }
    void answerCompose(StubResponse response) { api.server.on("POST", "/api/v1/ai/compose", std::move(response)); }

    std::vector<RecordedRequest> replies() const { return api.server.requests("POST", "/api/v1/ai/reply"); }
    std::vector<RecordedRequest> composes() const { return api.server.requests("POST", "/api/v1/ai/compose"); }

    // For requests whose body is valid JSON: the parse result is dereferenced directly.
    static json::Json body(const RecordedRequest& request) { return *json::parse(request.body); }

    // Sends a compose request for `draft`, answered with `answer`, and waits for its outcome.
    void compose(const std::string& draft, const std::string& answer = "Hello there") {
        answerCompose(StubResponse::json(200, composeAnswer(answer)));
        send(draft);
    }
    // The same with the answer the test scripted.
    void send(const std::string& draft) {
        // submit() takes no text, so the draft has to be in the model first.
        model->setDraft(QString::fromStdString(draft));
        model->submit();
        settle();
    }

    // Members are destroyed in reverse order, so the declaration order matters: api, ex and temp
    // come first because the services below use them, and model comes last because it refers to
    // nearly all the others.
    APIClientHarness api;
    ManualExecutor ex;
    TempDir temp;
    std::shared_ptr<APIClient> client;
    std::unique_ptr<AccountStore> account;
    std::unique_ptr<AuthSession> auth;
    FakeDictation voice;
    RecordingClipboard clipboard;
    std::unique_ptr<AppSettings> settings;
    std::shared_ptr<SecretServiceStore> keys;
    std::unique_ptr<ContextProfileStore> profiles;
    std::shared_ptr<Generating> generator;
    // Differs from the "en" given to the account store, so the two sources can be told apart; it
    // can also be emptied.
    std::optional<std::string> keyboard = std::string("ru");
    int closes = 0;
    int didCopies = 0;
    std::vector<std::string> opened;
    std::unique_ptr<QuickBarModel> model;
};

}  // namespace penwise::testing
