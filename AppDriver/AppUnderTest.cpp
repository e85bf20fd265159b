#include "AppDriver/AppUnderTest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <nlohmann/json.hpp>

namespace penwise::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kStandInPort = 47615;
constexpr auto kStartLimit = kWaitLimit;

std::string randomPassword() {
    std::random_device device;
    std::string out;
    for (int i = 0; i < 24; ++i) out += char('a' + device() % 26);
    return out;
}

// The session's programs and the application start others: each runs in a group of its own that
// goes with it.
Subprocess::Options logTo(const fs::path& log, std::string input = {}) {
    return {.captureOutput = true, .logFile = log.string(), .input = std::move(input), .ownGroup = true};
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Who listens on `port` of this machine (127.0.0.1 or every address): the process and its command
// line, and whether its parent still runs; "a process this user cannot see" when the socket's owner
// is not readable; empty when nothing listens there.
std::string portListener(int port) {
    std::set<std::string> sockets;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const auto colon = local.rfind(':');
            if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
            if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) sockets.insert("socket:[" + inode + "]");
        }
    }
    if (sockets.empty()) return {};
    std::error_code ec;
    for (const auto& process : fs::directory_iterator("/proc", ec)) {
        const std::string pid = process.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", ec)) {
            std::error_code unreadable;
            if (!sockets.contains(fs::read_symlink(fd.path(), unreadable).string())) continue;
            const auto commandOf = [](const fs::path& folder) {
                std::string command = readFile(folder / "cmdline");
                std::replace(command.begin(), command.end(), '\0', ' ');
                while (!command.empty() && command.back() == ' ') command.pop_back();
                return command;
            };
            // The parent is the fourth field of stat, after the name in parentheses.
            const std::string stat = readFile(process.path() / "stat");
            std::istringstream rest(stat.substr(std::min(stat.size(), stat.rfind(')') + 1)));
            std::string state, parent;
            rest >> state >> parent;
            const std::string holder = "process " + pid + " (" + commandOf(process.path()) + ")";
            if (parent.empty() || parent == "0" || parent == "1")
                return holder +
                       ", left behind by a run that has ended (killed, perhaps): end it and run the checks again";
            return holder + ", started by process " + parent + " (" + commandOf(fs::path("/proc") / parent) +
                   "), which still runs: another run of the checks, perhaps";
        }
    }
    return "a process this user cannot see";
}

// A failing check shows the application's windows as they were at the failure, through their
// accessibility tree; a tree already shown at an earlier failure is not shown again.
class TreeOnFailure final : public ::testing::EmptyTestEventListener {
public:
    explicit TreeOnFailure(const AppUnderTest& app) : app_(app) {}
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (!result.failed() || !app_.appStarted()) return;
        std::string tree = app_.dumpTree();
        if (tree == shown_) {
            std::cout << "The application's accessibility tree is as shown above.\n";
            return;
        }
        std::cout << "The application's accessibility tree at this failure:\n" << tree << std::endl;
        shown_ = std::move(tree);
    }

private:
    const AppUnderTest& app_;
    std::string shown_;
};

// Apple key codes of the keys a check may record, by X key name.
const std::map<std::uint32_t, std::string>& keyNames() {
    static const std::map<std::uint32_t, std::string> names{
        {0, "a"},  {1, "s"},    {2, "d"},    {3, "f"},   {4, "h"},    {5, "g"},   {6, "z"},   {7, "x"},  {8, "c"},
        {9, "v"},  {11, "b"},   {12, "q"},   {13, "w"},  {14, "e"},   {15, "r"},  {16, "y"},  {17, "t"}, {31, "o"},
        {32, "u"}, {34, "i"},   {35, "p"},   {37, "l"},  {38, "j"},   {40, "k"},  {45, "n"},  {46, "m"}, {49, "space"},
        {18, "1"}, {19, "2"},   {20, "3"},   {21, "4"},  {23, "5"},   {22, "6"},  {26, "7"},  {28, "8"}, {25, "9"},
        {29, "0"}, {122, "F1"}, {120, "F2"}, {99, "F3"}, {118, "F4"}, {96, "F5"}, {97, "F6"}, {98, "F7"}};
    return names;
}

// Whether another client holds a passive grab of `keys` (xdotool syntax) on the root window: our
// own probe grab is refused with BadAccess then (and released at once when it is not).
bool grabbedByAnotherClient(const std::string& keys) {
    std::uint16_t modifiers = 0;
    std::uint32_t keysym = 0;
    std::istringstream parts(keys);
    for (std::string part; std::getline(parts, part, '+');) {
        if (part == "ctrl")
            modifiers |= XCB_MOD_MASK_CONTROL;
        else if (part == "alt")
            modifiers |= XCB_MOD_MASK_1;
        else if (part == "super")
            modifiers |= XCB_MOD_MASK_4;
        else if (part == "shift")
            modifiers |= XCB_MOD_MASK_SHIFT;
        else if (part == "space")
            keysym = 0x20;
        else if (part.size() == 1)
            keysym = std::uint32_t(std::tolower(static_cast<unsigned char>(part[0])));
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    bool held = false;
    if (!xcb_connection_has_error(c) && keysym != 0) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        if (const xcb_keycode_t code = keycodeFor(c, keysym); code != 0) {
            xcb_generic_error_t* error = xcb_request_check(
                c, xcb_grab_key_checked(c, 0, root, modifiers, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            held = error && error->error_code == 10;  // BadAccess
            std::free(error);
            if (!held) xcb_ungrab_key(c, code, root, modifiers);
        }
    }
    xcb_disconnect(c);
    return held;
}

}  // namespace

std::uint8_t keycodeFor(xcb_connection_t* c, std::uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto* map = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, std::uint8_t(count)),
                                               nullptr);
    xcb_keycode_t code = 0;
    if (map) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        for (int i = 0; i < count * map->keysyms_per_keycode && code == 0; ++i)
            if (syms[i] == keysym) code = xcb_keycode_t(setup->min_keycode + i / map->keysyms_per_keycode);
        std::free(map);
    }
    return code;
}

QString englishText(const std::string& key) {
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> out;
        QFile file(QStringLiteral(PENWISE_STRING_TABLE_EN));
        if (!file.open(QIODevice::ReadOnly)) return out;
        QXmlStreamReader xml(&file);
        QString id;
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement()) continue;
            if (xml.name() == QStringLiteral("message")) id = xml.attributes().value("id").toString();
            if (xml.name() == QStringLiteral("translation") && !id.isEmpty()) {
                const QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
                out.insert(id, text);
            }
        }
        return out;
    }();
    return table.value(QString::fromStdString(key), QString::fromStdString(key));
}

std::unique_ptr<AppUnderTest> AppUnderTest::prepare(const Options& options, std::string& error) {
    std::unique_ptr<AppUnderTest> t(new AppUnderTest());
    t->sceneGraph_ = options.sceneGraph;
    t->treeOnFailure_ = new TreeOnFailure(*t);
    ::testing::UnitTest::GetInstance()->listeners().Append(t->treeOnFailure_);
    const fs::path root = t->home_.path();
    const fs::path home = t->home();
    for (const char* sub : {".config", ".local/share/keyrings", ".cache", ".local/state", "run"})
        fs::create_directories(home / sub);
    ::chmod((home / "run").c_str(), 0700);
    // The login collection is the default one; without this the keyring asks a prompter.
    std::ofstream(home / ".local/share/keyrings/default") << "login";

    // Everything started from here on lives in the test's folder.
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    ::setenv("LANG", "en_US.UTF-8", 1);
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    ::setenv("LANGUAGE", "en", 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("SESSION_MANAGER");
    ::unsetenv("GNOME_KEYRING_CONTROL");
    // No system bus: the application does without the sleep notices.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (root / "no-system-bus").string()).c_str(), 1);

    DesktopSession::Options desktop;
    desktop.tray = true;
    desktop.windowManager = options.windowManager;
    t->desktop_ = DesktopSession::start(desktop, error);
    if (!t->desktop_) return nullptr;

    // The first key sent through XTest makes the XTest keyboard the server's core keyboard, which
    // is announced to every client as a new keyboard (and the application grabs its hot key anew).
    // A user's keyboard has long been in use when the application runs: send that first key now.
    t->run({"xdotool", "key", "shift"});

    // The private session bus starts no service by itself (AppDriver/session-bus.conf), so that
    // nothing starts behind a check's back: a keyring that a check wants missing, or a desktop
    // portal of this machine's. What the session needs is started here.
    t->bus_ = std::make_unique<PrivateBus>(PrivateBus::Options{.address = "unix:path=" + (root / "bus").string(),
                                                               .logFile = (root / "dbus.log").string()});
    if (!t->bus_->started()) {
        error = t->bus_->failure();
        return nullptr;
    }
    t->busAddress_ = t->bus_->address();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", t->busAddress_.c_str(), 1);

    // The accessibility bus, through which the checks read the application's windows.
    std::string launcher;
    for (const char* candidate : {"/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"})
        if (fs::exists(candidate)) launcher = candidate;
    if (launcher.empty()) {
        error = "at-spi-bus-launcher is missing (is at-spi2-core installed?)";
        return nullptr;
    }
    t->a11yLauncher_ = std::make_unique<Subprocess>(std::vector<std::string>{launcher}, logTo(root / "a11y.log"));
    std::string a11yError;
    waitUntil(
        [&] {
            t->a11y_ = AccessibilityBus::connect(t->busAddress_, a11yError);
            return t->a11y_.has_value() || !t->a11yLauncher_->running();
        },
        kStartLimit);
    if (!t->a11y_) {
        error = a11yError + "; " + t->a11yLauncher_->failure();
        return nullptr;
    }

    if (options.keyring) {
        t->keyring_ = std::make_unique<Subprocess>(
            std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
            logTo(root / "keyring.log", randomPassword()));
        static int serial = 0;
        const QString name = QStringLiteral("penwise-keyring-%1").arg(++serial);
        bool ready = false;
        {
            QDBusConnection session = QDBusConnection::connectToBus(QString::fromStdString(t->busAddress_), name);
            ready = waitUntil(
                [&] {
                    return session.interface()
                               ->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"))
                               .value() ||
                           !t->keyring_->running();
                },
                kStartLimit);
        }
        QDBusConnection::disconnectFromBus(name);
        if (!ready || !t->keyring_->running()) {
            error = "the keyring did not come on the session bus: " + t->keyring_->failure();
            return nullptr;
        }
    }

    t->audio_ = std::make_unique<AudioSession>(AudioSession::Microphone::sine);
    if (!t->audio_->started()) {
        error = t->audio_->failure();
        return nullptr;
    }
    t->audio_->useInProcess();

    if (options.standIn && !t->startStandIn(error)) return nullptr;
    return t;
}

AppUnderTest::~AppUnderTest() {
    delete ::testing::UnitTest::GetInstance()->listeners().Release(treeOnFailure_);
    // The application first, then what it used, in the reverse order of their start.
    app_.reset();
    standIn_.reset();
    audio_.reset();
    keyring_.reset();
    a11y_.reset();
    a11yLauncher_.reset();
    bus_.reset();
    desktop_.reset();
}

fs::path AppUnderTest::settingsFile() const { return home() / ".config" / "PenWise" / "settings.json"; }
fs::path AppUnderTest::dataFolder() const { return home() / ".local" / "share"; }

void AppUnderTest::writeSettings(const std::string& json) const {
    fs::create_directories(settingsFile().parent_path());
    std::ofstream(settingsFile(), std::ios::binary | std::ios::trunc) << json;
}

bool AppUnderTest::startStandIn(std::string& error) {
    // The fixed port lies in the range the system hands out for other sockets too; one of them
    // may hold it for a moment, so a refused start is tried again a few times. A program that
    // listens there does not let go: that is said at once, and the program is left alone.
    std::string failure;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(1s);
        if (const std::string holder = portListener(kStandInPort); !holder.empty()) {
            error = "the stand-in cannot listen on 127.0.0.1:" + std::to_string(kStandInPort) + ", which is held by " +
                    holder;
            return false;
        }
        standIn_ = std::make_unique<Subprocess>(
            // New accounts start with the legal documents accepted: the checks are about other things.
            std::vector<std::string>{PENWISE_STANDIN, "--port", std::to_string(kStandInPort), "--consented"},
            logTo(home_.path() / "standin.log"));
        const auto ready = standIn_->waitForLine(
            [](const std::string& l) { return l.starts_with("penwise-standin listening on "); }, kStartLimit);
        if (ready) return true;
        failure = standIn_->failure();
        standIn_.reset();
    }
    error = "the stand-in service did not start on port " + std::to_string(kStandInPort) + ": " + failure;
    return false;
}

void AppUnderTest::stopStandIn() { standIn_.reset(); }

bool AppUnderTest::controlStandIn(const std::string& path) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kStandInPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const std::string request =
            "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
            char buffer[512];
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, std::size_t(n));
        }
    }
    ::close(fd);
    return answer.starts_with("HTTP/1.1 200");
}

std::optional<std::string> AppUnderTest::signInCode(const std::string& email, std::chrono::milliseconds limit,
                                                    std::size_t from) {
    if (!standIn_) return std::nullopt;
    const std::string prefix = "sign-in code for " + email + ": ";
    const auto line = standIn_->waitForLine([&](const std::string& l) { return l.starts_with(prefix); }, limit, from);
    if (!line) return std::nullopt;
    return line->substr(prefix.size());
}

Subprocess::Options AppUnderTest::appOptions(const fs::path& log) const {
    auto options = logTo(log);
    // The scene graph asked for (an empty variable is Qt Quick's default) and the accessibility
    // bridge, through which the checks read the windows.
    options.environment = {{"QT_QPA_PLATFORM", "xcb"},
                           {"QT_QUICK_BACKEND", sceneGraph_ == SceneGraph::software ? "software" : ""}};
    if (accessibility_) options.environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
#ifdef PENWISE_APP_LSAN_SUPPRESSIONS
    // The sanitizer build's leak check at exit knows the application's own suppressions (Qt Quick's
    // texture cache), which name frames deep in the stacks.
    options.environment["ASAN_OPTIONS"] = "fast_unwind_on_malloc=0";
    options.environment["LSAN_OPTIONS"] = "suppressions=" + std::string(PENWISE_APP_LSAN_SUPPRESSIONS);
    // Under OpenGL, llvmpipe compiles its shaders with LLVM, which registers their unwind tables
    // while holding libgcc's unwinder lock and allocates meanwhile: an allocation that unwinds
    // through libgcc then waits on that lock for ever. And Mesa's driver leaves one small
    // allocation behind, reported after the driver was unloaded, where no suppression can name
    // it. So the fast unwinder, and no leak check, for the application under OpenGL only; the
    // software scene graph, which every other check uses, keeps both, and AddressSanitizer
    // still checks every access here.
    if (sceneGraph_ == SceneGraph::openGL) {
        options.environment["ASAN_OPTIONS"] = "fast_unwind_on_malloc=1";
        options.environment["LSAN_OPTIONS"] += ":detect_leaks=0";
    }
#endif
    options.workingDirectory = home().string();
    return options;
}

bool AppUnderTest::spawn(std::string& error, const std::string& program) {
    app_.reset();
    appLog_ = home_.path() / ("app-" + std::to_string(++launches_) + ".log");
    const std::string path = program.empty() ? std::string(PENWISE_APP) : program;
    app_ = std::make_unique<Subprocess>(std::vector<std::string>{path}, appOptions(appLog_));
    if (!app_->started()) {
        error = "cannot start " + path;
        return false;
    }
    return true;
}

bool AppUnderTest::launch(std::string& error, const std::string& program) {
    if (!spawn(error, program)) return false;
    const std::string log = appLog_.string();
    // Up once its tray icon shows, its windows are readable, and it holds its hot key (the shortcut
    // in force is in the settings file once it had to take a fallback).
    const bool up = waitUntil(
        [&] {
            return !app_->running() ||
                   (trayIconShown() && appRoot() && hotKeyStored() && grabbedByAnotherClient(hotKey()));
        },
        kStartLimit);
    if (!up || !app_->running()) {
        error = std::string(app_->running() ? "the application did not show its tray icon"
                                            : "the application ended at its start") +
                "; its output:\n" + readFile(log);
        return false;
    }
    return true;
}

std::string AppUnderTest::appLog() const { return appLog_.empty() ? std::string() : readFile(appLog_); }

std::optional<int> AppUnderTest::stopApp(int signal, std::chrono::milliseconds limit) {
    if (!app_) return std::nullopt;
    app_->signal(signal);
    return app_->waitForExit(limit);
}

std::optional<int> AppUnderTest::launchAgain(std::chrono::milliseconds limit) {
    Subprocess second(std::vector<std::string>{PENWISE_APP}, appOptions(home_.path() / "penwise-second.log"));
    return second.waitForExit(limit);
}

std::optional<AccessibleNode> AppUnderTest::appRoot() const {
    if (!app_ || !a11y_) return std::nullopt;
    return a11y_->application(app_->pid());
}

std::optional<AccessibleNode> AppUnderTest::waitForNode(const std::function<bool(const AccessibleNode&)>& match,
                                                        std::chrono::milliseconds limit) const {
    std::optional<AccessibleNode> found;
    waitUntil(
        [&] {
            const auto root = appRoot();
            if (root) found = a11y_->find(*root, match);
            return found.has_value();
        },
        limit);
    return found;
}

std::string AppUnderTest::dumpTree() const {
    const auto root = appRoot();
    if (!root) return "(the application exports no accessibility tree)";
    return AccessibilityBus::describe(a11y_->tree(*root));
}

bool AppUnderTest::click(const AccessibleNode& node) const {
    const auto box = a11y_->extents(node);
    if (!box || (*box)[2] <= 0 || (*box)[3] <= 0) return false;
    return run({"xdotool", "mousemove", "--sync", std::to_string((*box)[0] + (*box)[2] / 2),
                std::to_string((*box)[1] + (*box)[3] / 2), "click", "1"})
               .first == 0;
}

std::pair<int, std::string> AppUnderTest::run(const std::vector<std::string>& argv) const {
    return Subprocess::run(argv);
}

void AppUnderTest::key(const std::string& keys) const { run({"xdotool", "key", "--clearmodifiers", keys}); }

void AppUnderTest::type(const std::string& text) const {
    run({"xdotool", "type", "--clearmodifiers", "--delay", "5", text});
}

bool AppUnderTest::hotKeyStored() const {
    const auto parsed = nlohmann::json::parse(readFile(settingsFile()), nullptr, false);
    return parsed.is_object() && parsed.contains("settings.shortcut");
}

std::string AppUnderTest::hotKey() const {
    std::uint32_t keyCode = 49;
    std::uint32_t modifiers = 0x800;
    const auto parsed = nlohmann::json::parse(readFile(settingsFile()), nullptr, false);
    if (parsed.is_object() && parsed.contains("settings.shortcut")) {
        const auto& s = parsed["settings.shortcut"];
        if (s.is_object() && s.value("keyCode", -1) >= 0) {
            keyCode = s.value("keyCode", 49u);
            modifiers = s.value("modifiers", 0u);
        }
    }
    std::string keys;
    if (modifiers & 0x100) keys += "ctrl+";
    if (modifiers & 0x1000) keys += "super+";
    if (modifiers & 0x800) keys += "alt+";
    if (modifiers & 0x200) keys += "shift+";
    const auto name = keyNames().find(keyCode);
    return keys + (name == keyNames().end() ? "space" : name->second);
}

unsigned long AppUnderTest::activeWindow() const {
    return std::strtoul(run({"xdotool", "getactivewindow"}).second.c_str(), nullptr, 10);
}

pid_t AppUnderTest::windowPid(unsigned long window) const {
    if (window == 0) return 0;
    return pid_t(std::atoi(run({"xdotool", "getwindowpid", std::to_string(window)}).second.c_str()));
}

std::string AppUnderTest::windowName(unsigned long window) const {
    if (window == 0) return {};
    return firstLine(run({"xdotool", "getwindowname", std::to_string(window)}).second);
}

bool AppUnderTest::trayIconShown() const { return trayIconCentre().has_value(); }

std::optional<std::pair<int, int>> AppUnderTest::trayIconCentre() const {
    if (!app_) return std::nullopt;
    // The icon is a window of the application's that the tray host (trayer's "panel", or i3's bar)
    // embedded.
    const auto panels = run({"xdotool", "search", "--name", "^panel$"}).second +
                        run({"xdotool", "search", "--class", "^i3bar$"}).second;
    const auto ours = run({"xdotool", "search", "--pid", std::to_string(app_->pid())}).second;
    std::istringstream panelIds(panels);
    for (std::string panel; panelIds >> panel;) {
        const auto tree = run({"xwininfo", "-tree", "-id", panel}).second;
        std::istringstream ourIds(ours);
        for (std::string id; ourIds >> id;) {
            char hex[32];
            std::snprintf(hex, sizeof hex, "0x%lx ", std::strtoul(id.c_str(), nullptr, 10));
            if (tree.find(hex) == std::string::npos) continue;
            // xwininfo's absolute place: xdotool counts the place of a window inside i3's bar twice.
            const auto info = run({"xwininfo", "-id", id}).second;
            auto field = [&](const std::string& key) {
                const auto at = info.find(key + ":");
                return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + key.size() + 1);
            };
            if (field("Width") <= 0) continue;
            return std::pair{field("Absolute upper-left X") + field("Width") / 2,
                             field("Absolute upper-left Y") + field("Height") / 2};
        }
    }
    return std::nullopt;
}

bool AppUnderTest::panelVisible() const {
    if (!app_) return false;
    // The application's windows named "Pen Wise" on screen, but for the tray icon (a small window
    // embedded in the tray host).
    const auto found = run(
        {"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(app_->pid()), "--name", "^Pen Wise$"});
    std::istringstream ids(found.second);
    for (std::string id; ids >> id;) {
        const auto shell = run({"xdotool", "getwindowgeometry", "--shell", id}).second;
        const auto at = shell.find("WIDTH=");
        if (at != std::string::npos && std::atoi(shell.c_str() + at + 6) > 100) return true;
    }
    return false;
}

bool AppUnderTest::openPanel() {
    key(hotKey());
    return waitUntil([&] { return panelFocused(); }, kWaitLimit);
}

bool AppUnderTest::chooseFromTrayMenu(int fromBottom, std::string& error) {
    const auto icon = trayIconCentre();
    if (!icon) {
        error = "no tray icon";
        return false;
    }
    const auto before = run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(app_->pid())}).second;
    run({"xdotool", "mousemove", std::to_string(icon->first), std::to_string(icon->second), "click", "1"});
    // The menu is a new window of the application's on screen.
    const bool opened = waitUntil(
        [&] {
            const auto now = run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(app_->pid())}).second;
            return std::count(now.begin(), now.end(), '\n') > std::count(before.begin(), before.end(), '\n');
        },
        kWaitLimit);
    if (!opened) {
        error = "the tray menu did not open";
        return false;
    }
    for (int i = 0; i < fromBottom; ++i) run({"xdotool", "key", "Up"});
    run({"xdotool", "key", "Return"});
    return true;
}

std::optional<AccessibleNode> AppUnderTest::waitForNamed(const QString& role, const QString& name,
                                                         std::chrono::milliseconds limit) const {
    return waitForNode([&](const AccessibleNode& n) { return n.role == role && n.name == name; }, limit);
}

std::optional<AccessibleNode> AppUnderTest::draftField(std::chrono::milliseconds limit) const {
    return waitForNode([](const AccessibleNode& n) { return n.name == englishText("bar.field.accessibility"); }, limit);
}

std::optional<int> AppUnderTest::draftLength() const {
    const auto root = appRoot();
    if (!root) return std::nullopt;
    // "12 of 1000 characters" (shown or not).
    static const QRegularExpression counter(QStringLiteral("^(\\d+) of \\d+ characters?$"));
    for (const auto& n : a11y_->tree(*root))
        if (const auto m = counter.match(n.name); m.hasMatch()) return m.captured(1).toInt();
    return std::nullopt;
}

std::string AppUnderTest::copyReply(std::chrono::milliseconds limit) {
    const auto copy = waitForNamed(QStringLiteral("push button"), englishText("result.copy"), limit);
    if (!copy || !a11y_->press(*copy)) return {};
    std::string text;
    waitUntil(
        [&] {
            text = clipboard();
            return text.find("[stand-in]") != std::string::npos;
        },
        kWaitLimit);
    return text.find("[stand-in]") != std::string::npos ? text : std::string();
}

std::optional<AccessibleNode> AppUnderTest::signedInBar(std::chrono::milliseconds limit) const {
    return waitForNamed(QStringLiteral("push button"), englishText("settings.account"), limit);
}

bool AppUnderTest::signIn(const std::string& email, std::string& error) {
    if (!panelFocused() && !openPanel()) {
        error = "the hot key (" + hotKey() + ") did not open the panel";
        return false;
    }
    const std::size_t from = standIn_ ? standIn_->lines().size() : 0;
    // The e-mail field has the focus when the signed-out panel opens.
    type(email);
    key("Return");
    const auto code = signInCode(email, kWaitLimit, from);
    if (!code) {
        error = "the stand-in printed no sign-in code for " + email;
        return false;
    }
    lastCode_ = *code;
    // The code field takes the focus once the code was sent; its row offers another e-mail.
    if (!waitForNamed(QStringLiteral("push button"), englishText("signin.another_email"), kWaitLimit)) {
        error = "the quick bar did not ask for the code";
        return false;
    }
    type(*code);
    key("Return");
    // A new account accepts the legal documents first.
    const auto next = waitForNode(
        [&](const AccessibleNode& n) {
            return n.role == QStringLiteral("push button") &&
                   (n.name == englishText("consent.accept") || n.name == englishText("settings.account"));
        },
        kWaitLimit);
    if (next && next->name == englishText("consent.accept")) a11y_->press(*next);
    if (!signedInBar(kWaitLimit)) {
        error = "the quick bar did not show the signed-in bar; its log:\n" + appLog();
        return false;
    }
    return true;
}

bool AppUnderTest::panelFocused() const {
    const auto window = activeWindow();
    return app_ && window != 0 && windowPid(window) == app_->pid() && windowName(window) == "Pen Wise";
}

std::string AppUnderTest::clipboard() const { return run({"xclip", "-selection", "clipboard", "-o"}).second; }

std::string AppUnderTest::Target::text() const {
    std::string last;
    for (const auto& line : process->lines())
        if (line.starts_with("text ")) last = line.substr(5);
    return QByteArray::fromHex(QByteArray::fromStdString(last)).toStdString();
}

std::optional<AppUnderTest::Target> AppUnderTest::startTarget(std::string& error) {
    Target target;
    auto options = logTo(home_.path() / "target.log");
    options.environment = {{"QT_QPA_PLATFORM", "xcb"}};
    target.process = std::make_unique<Subprocess>(std::vector<std::string>{PENWISE_PASTE_TARGET}, options);
    const auto ready =
        target.process->waitForLine([](const std::string& l) { return l.starts_with("ready "); }, kStartLimit);
    if (!ready) {
        error = "the paste target did not start: " + readFile(home_.path() / "target.log");
        return std::nullopt;
    }
    target.window = std::strtoul(ready->c_str() + 6, nullptr, 10);
    // Its field has the focus once the window manager made it the active window.
    if (!waitUntil([&] { return activeWindow() == target.window; }, kStartLimit)) {
        run({"xdotool", "windowactivate", "--sync", std::to_string(target.window)});
    }
    return target;
}

std::optional<AppUnderTest::Target> AppUnderTest::copyInAnotherWindow(const std::string& message, std::string& error) {
    auto target = startTarget(error);
    if (!target) return std::nullopt;
    type(message);
    if (!waitUntil([&] { return target->text() == message; }, kWaitLimit)) {
        error = "the other window received \"" + target->text() + "\"";
        return std::nullopt;
    }
    key("ctrl+a");
    key("ctrl+c");
    if (!waitUntil([&] { return clipboard() == message; }, kWaitLimit)) {
        error = "the clipboard holds \"" + clipboard() + "\"";
        return std::nullopt;
    }
    return target;
}

}  // namespace penwise::testing
