// A keystroke with the context editor open: the quick bar's real model, presentation and views
// (offscreen, Qt Quick's software renderer) over a saved profile that holds the largest documents
// the limits allow (8 documents, the profile file just under its 32 MiB read limit). Each iteration
// types one character into the draft or into a field of the profile form and lets the event loop
// apply it (bindings, layout, drawing); the time is the main thread's CPU time (CLOCK_THREAD_CPUTIME_ID),
// which holds under a loaded machine. Goal: under 1 ms per keystroke in Release.
#include <time.h>

#include <QApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "Core/Account/AccountStore.h"
#include "Core/Account/AuthSession.h"
#include "Core/Async/BackgroundTask.h"
#include "Core/Async/Executor.h"
#include "Core/Context/ContextProfileStore.h"
#include "Core/Foundation/Clock.h"
#include "Core/Generation/ServerGenerator.h"
#include "Core/Platform/AppConfiguration.h"
#include "Core/Platform/SecureStore.h"
#include "Core/Service/APIClient.h"
#include "Core/Service/CurlTransport.h"
#include "Core/Service/SessionStore.h"
#include "UI/QuickBar/QuickBarModel.h"
#include "UI/QuickBar/QuickBarPresentation.h"
#include "UI/QuickBar/QuickBarView.h"
#include "UI/Shared/AppSettings.h"
#include "UI/StringTable.h"
#include "bench/support/WaitFor.h"

namespace {

using namespace penwise;

constexpr int kDocuments = 8;
// The profile file may be read up to 32 MiB; its JSON holds the passages and little else.
constexpr std::size_t kPassageBytes = 1000;
constexpr std::size_t kPassagesPerDocument = 3800;

class NoDictation final : public quickbar::Dictation {
public:
    quickbar::VoicePhase phase() const override { return {}; }
    void start(quickbar::DictationLanguage) override {}
    void stop() override {}
    void cancel() override {}
    void reset() override {}
    std::vector<float> levels() const override { return {}; }
    double elapsed() const override { return 0; }
};

class NoClipboard final : public quickbar::Clipboard {
public:
    void markHandled(const quickbar::CopiedText&) override {}
    void copy(const std::string&) override {}
};

// The benchmark types and never pastes.
class NoPasteText final : public PasteTextSource {
public:
    void readText(Selection, std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
};

// Secrets in memory: the keyring is not what a keystroke costs, and the benchmark keeps no item
// in the user's.
class MemoryKeyring final : public SecureStore {
public:
    std::expected<std::optional<Bytes>, SecureStoreError> read(const std::string& key) const override {
        std::lock_guard guard(lock_);
        const auto it = items_.find(key);
        return it == items_.end() ? std::optional<Bytes>() : std::optional<Bytes>(it->second);
    }
    std::expected<void, SecureStoreError> write(const Bytes& value, const std::string& key) override {
        std::lock_guard guard(lock_);
        items_[key] = value;
        return {};
    }
    std::expected<void, SecureStoreError> remove(const std::string& key) override {
        std::lock_guard guard(lock_);
        items_.erase(key);
        return {};
    }

private:
    mutable std::mutex lock_;
    std::map<std::string, Bytes> items_;
};

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Waits, sleeping between events, for the set-up's background work; one that has not ended
// within a minute ends the program.
void waitFor(const std::function<bool()>& ready, const char* what) {
    if (penwise::bench::waitFor(ready, std::chrono::minutes(1))) return;
    std::fprintf(stderr, "waited a minute for %s; giving up\n", what);
    std::exit(1);
}

ContextProfile largeProfile() {
    ContextProfile profile;
    profile.id = Uuid::random();
    profile.name = "Shop";
    profile.role = ContextProfileRole::business;
    profile.description = "We sell printed goods.";
    std::string words;
    while (words.size() < kPassageBytes) words += "invoice delivery paper quote ";
    words.resize(kPassageBytes);
    for (int d = 0; d < kDocuments; ++d) {
        ContextAttachment a;
        a.id = Uuid::random();
        a.name = "catalogue-" + std::to_string(d) + ".docx";
        a.format = "docx";
        a.segments.reserve(kPassagesPerDocument);
        for (std::size_t i = 0; i < kPassagesPerDocument; ++i)
            a.segments.push_back(ReferenceSegment{words, "page " + std::to_string(i + 1)});
        profile.attachments.push_back(std::move(a));
    }
    return profile;
}

// Everything of the quick bar, built once for the process.
struct Bar {
    Bar() {
        const auto configuration = AppConfiguration::fromMainBundle();
        keyring = std::make_shared<MemoryKeyring>();
        client = std::make_shared<APIClient>(configuration, std::make_shared<CurlTransport>(30),
                                             SessionStore(keyring), executor, [this] { return clock.now(); },
                                             [] { return std::string("en"); });
        auth = std::make_unique<AuthSession>(client, executor, clock, std::string("person@example.com"), true);
        account = std::make_unique<AccountStore>(*client, configuration, executor, clock,
                                                 [] { return std::string("en"); });
        settings = std::make_unique<AppSettings>(dir / "settings.json");
        profiles = std::make_unique<ContextProfileStore>(std::make_shared<MemoryKeyring>(), dir / "Context", executor);
        model = std::make_unique<QuickBarModel>(*auth, *account, dictation,
                                                std::make_shared<ServerGenerator>(client, configuration), clipboard,
                                                *settings, clock, *profiles, executor,
                                                [] { return std::optional<std::string>("en"); });
        waitFor([&] { return !model->editor().contextStorageBusy(); }, "the profiles to be read");

        ContextProfile profile = largeProfile();
        const Uuid id = profile.id;
        bool saved = false, done = false;
        profiles->saveAsync(std::move(profile), [&](ContextProfileResult<void> r) {
            saved = r.has_value();
            done = true;
        });
        waitFor([&] { return done; }, "the large profile to be saved");
        if (!saved) {
            std::fprintf(stderr, "the large profile could not be saved\n");
            std::exit(1);
        }
        model->editor().setSelectedProfileIDText(QString::fromStdString(id.uuidString()));
        model->setAdvancedExpanded(true);

        presentation = std::make_unique<QuickBarPresentation>(
            QuickBarPresentation::Parts{*model, *auth, *account, dictation, *profiles,
                                        *Url::parse("https://penwise.example/payment"),
                                        LinkRule(configuration.backendBaseURL)});
        view = std::make_unique<QuickBarView>(engine, *model, *presentation, pasteText,
                                              QuickBarView::Options{false, true}, [](double) {});
        if (!view->item()) {
            std::fprintf(stderr, "the view could not be built: %s\n", view->errors().toStdString().c_str());
            std::exit(1);
        }
        view->item()->setParentItem(window.contentItem());
        view->attach(&window);
        window.resize(716, 900);
        window.show();
        settle();
        // The profile lives in the store's memory from here on; nothing more is written.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    std::filesystem::path dir = [] {
        auto path = std::filesystem::temp_directory_path() / ("penwise-bench-editor-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    QtExecutor executor;
    SystemClock clock;
    std::shared_ptr<MemoryKeyring> keyring;
    std::shared_ptr<APIClient> client;
    std::unique_ptr<AuthSession> auth;
    std::unique_ptr<AccountStore> account;
    NoDictation dictation;
    NoClipboard clipboard;
    NoPasteText pasteText;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<ContextProfileStore> profiles;
    std::unique_ptr<QuickBarModel> model;
    std::unique_ptr<QuickBarPresentation> presentation;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QuickBarView> view;
};

Bar& bar() {
    static Bar* instance = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QT_QUICK_BACKEND", "software");
        static int argc = 1;
        static char name[] = "penwise_bench_editor";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        static const auto table = loadStringTable("en");
        if (table) QCoreApplication::installTranslator(table.get());
        return new Bar;
    }();
    return *instance;
}

// One keystroke: `type` changes the model as the field would; the event loop then applies it.
template <typename Type>
void keystrokes(benchmark::State& state, Type type) {
    Bar& b = bar();
    QString text;
    for (auto _ : state) {
        text += QLatin1Char(text.size() % 7 == 6 ? ' ' : 'a');
        if (text.size() > 300) text.clear();
        const double start = threadSeconds();
        type(b, text);
        Bar::settle();
        state.SetIterationTime(threadSeconds() - start);
    }
}

void BM_DraftKeystroke(benchmark::State& state) {
    bar().model->editor().setEditingProfile(std::nullopt);
    keystrokes(state, [](Bar& b, const QString& text) { b.model->setDraft(text); });
}
BENCHMARK(BM_DraftKeystroke)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

void BM_FormFieldKeystroke(benchmark::State& state) {
    bar().model->editor().beginProfileEdit();
    keystrokes(state, [](Bar& b, const QString& text) { b.model->editor().setEditingField("description", text); });
    bar().model->editor().setEditingProfile(std::nullopt);
}
BENCHMARK(BM_FormFieldKeystroke)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace
