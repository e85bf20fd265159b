// The application's entry: one instance per user session, a tray icon and a quick panel, no main
// window. Quitting from the menu, SIGTERM and SIGINT all end the event loop; the coordinator is
// then stopped once, its background work is ended and waited for, and the process exits with 0.
#include <QApplication>
#include <QDBusConnection>
#include <QLocale>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <string_view>

#include "App/AppCoordinator.h"
#include "App/LiveDependencies.h"
#include "App/SingleInstance.h"
#include "App/TerminationSignals.h"
#include "Core/Async/BackgroundTask.h"
#include "Core/Foundation/Log.h"
#include "Core/Platform/AppConfiguration.h"
#include "Core/Service/APIClient.h"
#include "UI/AppIdentity.h"
#include "UI/StringTable.h"

namespace {

using namespace penwise;

// The journal, and the standard error stream for a start from a terminal or a session log.
class JournalAndConsoleSink final : public LogSink {
public:
    void write(LogLevel level, std::string_view category, std::string_view message) override {
        journal_.write(level, category, message);
        std::fprintf(stderr, "penwise [%.*s] %.*s\n", static_cast<int>(category.size()), category.data(),
                     static_cast<int>(message.size()), message.data());
    }

private:
    JournalLogSink journal_;
};

QLocale localeOf(const std::string& language) {
    if (language == "kk") return QLocale(QLocale::Kazakh, QLocale::Kazakhstan);
    if (language == "ru") return QLocale(QLocale::Russian, QLocale::Russia);
    return QLocale(QLocale::English, QLocale::UnitedStates);
}

}  // namespace

int main(int, char** argv) {
    setLogSink(std::make_shared<JournalAndConsoleSink>());
    const Logger log("app");

    // The application reads no command line: Qt sees only the program's name.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Pen Wise"));
    applyApplicationIdentity();
    TerminationSignals signals_([] { QCoreApplication::quit(); });

    const AppConfiguration configuration = AppConfiguration::fromMainBundle();
    SingleInstance instance(QDBusConnection::sessionBus(), QString::fromStdString(configuration.bundleIdentifier));
    switch (instance.claim()) {
    case SingleInstance::Claim::owner:
        break;
    case SingleInstance::Claim::another:
        if (instance.askOwnerToShowPanel()) return 0;
        log.error("another instance is running but did not answer");
        return 1;
    case SingleInstance::Claim::noBus:
        log.notice("no session bus: a second launch cannot find this one");
        break;
    }

    const std::string language = APIClient::preferredLanguage();
    const auto translator = loadStringTable(language);
    if (translator) QCoreApplication::installTranslator(translator.get());
    QLocale::setDefault(localeOf(language));

    int status = 0;
    {
        LiveDependencies live(configuration);
        auto coordinator = std::make_unique<AppCoordinator>(configuration, live.make([] { QCoreApplication::quit(); }));
        instance.onShowPanel = [&coordinator] {
            coordinator->start();
            coordinator->showPanel();
        };
        // The shortcut and the tray icon now; the panel's content and the rest on the loop's first
        // turn, once the icon's requests are on their way.
        coordinator->showStatusItem();
        QTimer::singleShot(0, coordinator.get(), [&coordinator] { coordinator->start(); });
        status = QApplication::exec();
        instance.onShowPanel = nullptr;
        coordinator->stop();
        // The coordinator joins its workers before its client goes; work started while the rest of
        // it went down is waited for here, before the executor goes.
        coordinator.reset();
        BackgroundTask::joinAll();
    }
    if (translator) QCoreApplication::removeTranslator(translator.get());
    return status;
}
