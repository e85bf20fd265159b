// The application binary's own behaviour: one instance per session bus, a second launch that
// asks the first to show its panel and ends with 0, and SIGTERM or SIGINT ending the first
// through one clean stop with 0. Each test has its own session bus and folders; the
// application runs on the offscreen platform.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "App/SingleInstance.h"
#include "AppDriver/PrivateBus.h"
#include "AppDriver/Subprocess.h"
#include "AppDriver/TempDir.h"
#include "Core/Platform/AppConfiguration.h"
#include "StandIn/Server/StubServer.h"
#include "tests/App/CoordinatorHarness.h"

extern char** environ;

namespace penwise::testing {
namespace {

// How long a start or an end of the application may take before the test calls it a hang. The
// sanitizer build keeps a full stack of every allocation and checks for leaks when it ends:
// beside a build and twice as many busy loops as processors that alone has taken over a minute.
// The bound costs nothing when the process is on time.
constexpr std::chrono::minutes processLimit{4};

// The application started with the test's bus and folders; its standard error goes to a file.
class AppProcess {
public:
    AppProcess(const std::map<std::string, std::string>& env, const std::filesystem::path& errorFile) {
        std::vector<std::string> entries;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('='));
            // No display, and not the keyring of the test's own session.
            if (!env.contains(name) && name != "DISPLAY" && name != "WAYLAND_DISPLAY" &&
                !name.starts_with("GNOME_KEYRING"))
                entries.push_back(entry);
        }
        for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
        const int errors = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Ends with the test process, however that ends.
        int failure = 0;
        pid_ =
            startProgram({.argv = {PENWISE_APP_BINARY}, .environment = std::move(entries), .errors = errors}, failure);
        if (errors >= 0) ::close(errors);
    }
    ~AppProcess() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    bool running() {
        if (exited_ || pid_ <= 0) return false;
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            status_ = status;
        }
        return !exited_;
    }
    // The exit status after `signal`, waiting at most `limit`; -1 when it did not end normally.
    int stopWith(int signal, std::chrono::milliseconds limit) {
        ::kill(pid_, signal);
        QElapsedTimer timer;
        timer.start();
        while (running()) {
            if (timer.elapsed() > limit.count()) return -2;
            ::usleep(20000);
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

class EntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureOffscreenApplication();
        if (!bus.started()) PENWISE_SESSION_MISSING(bus.failure());
        connection = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), connectionName);
        ASSERT_TRUE(connection.isConnected());
        const auto home = temp.path() / "home";
        const auto runtime = temp.path() / "runtime";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        // Nothing the application sends leaves the machine: every request goes to a port where
        // nothing listens.
        const std::string proxy = "http://127.0.0.1:" + std::to_string(StubServer::unusedPort());
        env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
               {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (temp.path() / "no-system-bus").string()},
               {"QT_QPA_PLATFORM", "offscreen"},
               {"QT_QUICK_BACKEND", "software"},
               {"HOME", home.string()},
               {"XDG_CONFIG_HOME", (home / ".config").string()},
               {"XDG_DATA_HOME", (home / ".local/share").string()},
               {"XDG_STATE_HOME", (home / ".local/state").string()},
               {"XDG_CACHE_HOME", (home / ".cache").string()},
               {"XDG_RUNTIME_DIR", runtime.string()},
               {"http_proxy", proxy},
               {"https_proxy", proxy},
               {"HTTPS_PROXY", proxy},
               {"no_proxy", ""},
               {"NO_PROXY", ""},
               // Full stacks, so that the suppressions can name Qt Quick's texture cache.
               {"ASAN_OPTIONS", "fast_unwind_on_malloc=0"},
               {"LSAN_OPTIONS",
                "suppressions=" +
                    (std::filesystem::path(PENWISE_TEST_DATA).parent_path() / "App" / "app-lsan.supp").string()}};
    }
    void TearDown() override { QDBusConnection::disconnectFromBus(connectionName); }

    // Waits until the application owns its name on the bus.
    bool waitForName(AppProcess& app) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < std::chrono::milliseconds(processLimit).count()) {
            if (!app.running()) return false;
            if (connection.interface()->isServiceRegistered(name)) return true;
            ::usleep(20000);
        }
        return false;
    }

    const QString connectionName = QStringLiteral("entry-test");
    const QString name = QString::fromStdString(AppConfiguration::fromMainBundle().bundleIdentifier);
    TempDir temp;
    // A session bus of the test's own, which starts no services: a keyring call fails at once
    // instead of waiting for a keyring daemon to be started.
    PrivateBus bus{{.address = "unix:tmpdir=" + temp.path().string()}};
    QDBusConnection connection{QStringLiteral("none")};
    std::map<std::string, std::string> env;
};

TEST_F(EntryTest, ASecondLaunchShowsTheFirstOnesPanelAndEnds) {
    AppProcess first(env, temp.path() / "first.err");
    ASSERT_TRUE(waitForName(first)) << readFile(temp.path() / "first.err");

    // The second launch finds the first one, asks it to show its panel and ends with 0.
    AppProcess second(env, temp.path() / "second.err");
    EXPECT_EQ(second.stopWith(0, processLimit), 0) << readFile(temp.path() / "second.err");
    EXPECT_TRUE(first.running());
    EXPECT_EQ(readFile(temp.path() / "second.err").find("[app] stopped"), std::string::npos);

    // The method the second launch calls.
    const auto answer = connection.call(
        QDBusMessage::createMethodCall(name, SingleInstance::objectPath(name), name, QStringLiteral("ShowPanel")));
    EXPECT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();

    EXPECT_EQ(first.stopWith(SIGTERM, processLimit), 0) << readFile(temp.path() / "first.err");
    EXPECT_EQ(occurrences(readFile(temp.path() / "first.err"), "[app] stopped"), 1u);
}

TEST_F(EntryTest, SigtermAndSigintEndThroughOneCleanStop) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const auto errors = temp.path() / ("app-" + std::to_string(signal) + ".err");
        AppProcess app(env, errors);
        ASSERT_TRUE(waitForName(app)) << readFile(errors);
        EXPECT_EQ(app.stopWith(signal, processLimit), 0) << readFile(errors);
        EXPECT_EQ(occurrences(readFile(errors), "[app] stopped"), 1u) << readFile(errors);
    }
}

}  // namespace
}  // namespace penwise::testing
