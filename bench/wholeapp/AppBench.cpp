// The application under Xvfb, measured from outside as a user meets it, beside a bare Qt Quick
// program that does the same (BareQuickApp, the floor): hot key to focused panel, Ctrl+Return to
// the text received in the other window, start to tray icon, idle CPU and wake-ups with the panel
// hidden, and resident memory before and after the first showing. Prints one table for each scene
// graph Qt Quick draws with, each program against the floor under the same one: the software
// renderer, and the default (OpenGL; Mesa's llvmpipe without a GPU), which users get.
// `--start-idle` measures only the start and the idle rows, `--paste` only the paste (one start,
// three showings, no idle minute); `--software` or `--opengl` only that scene graph;
// PENWISE_BENCH_SMAPS=<prefix> keeps each idle process's memory map as <prefix>-<pid>.
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "AppDriver/AppUnderTest.h"

namespace {

using namespace penwise::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kShowings = 200;
constexpr int kHungShowings = 10;
constexpr int kPastes = 20;
constexpr int kStarts = 5;
constexpr auto kIdle = 60s;
// The bound on every wait for something the run needs: generous, as a loaded machine may be slow;
// what is measured is the time until the event, never this.
constexpr auto kLimit = 60s;

constexpr std::uint32_t kSuperL = 0xffeb, kAltL = 0xffe9, kSpace = 0x20, kControlL = 0xffe3, kReturn = 0xff0d,
                        kOne = 0x31;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Ends the run; thrown so that the session's programs are stopped on the way out.
struct Failure {
    std::string what;
};

[[noreturn]] void fail(const std::string& what) { throw Failure{what}; }

// The benchmark's own connection to the session's X server: key presses through XTest, the active
// window through _NET_ACTIVE_WINDOW notices, and the tray host's embedded windows.
class XProbe {
public:
    XProbe() {
        c_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c_)) fail("cannot connect to the X server");
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        active_ = atom("_NET_ACTIVE_WINDOW");
        pid_ = atom("_NET_WM_PID");
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c_);
    }
    ~XProbe() { xcb_disconnect(c_); }

    xcb_window_t active() { return window32(root_, active_); }

    pid_t pidOf(xcb_window_t w) {
        if (w == 0) return 0;
        auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, pid_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        pid_t pid = 0;
        if (r && xcb_get_property_value_length(r) >= 4)
            pid = pid_t(*static_cast<std::uint32_t*>(xcb_get_property_value(r)));
        std::free(r);
        return pid;
    }

    // Presses the keys in order and releases them in reverse.
    void press(const std::vector<std::uint32_t>& keysyms) {
        std::vector<xcb_keycode_t> codes;
        for (auto k : keysyms) codes.push_back(keycode(k));
        for (auto code : codes) xcb_test_fake_input(c_, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        for (auto it = codes.rbegin(); it != codes.rend(); ++it)
            xcb_test_fake_input(c_, XCB_KEY_RELEASE, *it, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c_);
    }

    // Waits on the server's notices until the active window passes `match`.
    bool waitActive(const std::function<bool(xcb_window_t)>& match, std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (true) {
            if (match(active())) return true;
            if (Clock::now() >= deadline) return false;
            xcb_generic_event_t* e = nullptr;
            while (!e && Clock::now() < deadline) {
                e = xcb_poll_for_event(c_);
                if (!e) std::this_thread::sleep_for(200us);
            }
            std::free(e);
            while ((e = xcb_poll_for_event(c_))) std::free(e);
        }
    }

    // Whether a window of `pid` sits in the tray host (trayer's window named "panel").
    bool trayHolds(pid_t pid) {
        if (panel_ == 0) panel_ = findNamed(root_, "panel", 3);
        return panel_ != 0 && holds(panel_, pid, 3);
    }

private:
    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }
    xcb_window_t window32(xcb_window_t w, xcb_atom_t property) {
        auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, property, XCB_ATOM_WINDOW, 0, 1), nullptr);
        xcb_window_t out = 0;
        if (r && xcb_get_property_value_length(r) >= 4) out = *static_cast<xcb_window_t*>(xcb_get_property_value(r));
        std::free(r);
        return out;
    }
    std::vector<xcb_window_t> children(xcb_window_t w) {
        std::vector<xcb_window_t> out;
        auto* r = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr);
        if (!r) return out;
        const xcb_window_t* list = xcb_query_tree_children(r);
        out.assign(list, list + xcb_query_tree_children_length(r));
        std::free(r);
        return out;
    }
    xcb_window_t findNamed(xcb_window_t w, const std::string& name, int depth) {
        for (xcb_window_t child : children(w)) {
            auto* r = xcb_get_property_reply(
                c_, xcb_get_property(c_, 0, child, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 64), nullptr);
            const bool match = r && std::string(static_cast<const char*>(xcb_get_property_value(r)),
                                                std::size_t(xcb_get_property_value_length(r))) == name;
            std::free(r);
            if (match) return child;
            if (depth > 0)
                if (xcb_window_t found = findNamed(child, name, depth - 1)) return found;
        }
        return 0;
    }
    bool holds(xcb_window_t w, pid_t pid, int depth) {
        for (xcb_window_t child : children(w)) {
            if (pidOf(child) == pid) return true;
            if (depth > 0 && holds(child, pid, depth - 1)) return true;
        }
        return false;
    }
    xcb_keycode_t keycode(std::uint32_t keysym) { return keycodeFor(c_, keysym); }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0, panel_ = 0;
    xcb_atom_t active_ = 0, pid_ = 0;
};

struct Stats {
    double median = 0, p99 = 0;
};

Stats stats(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 99 / 100)]};
}

// CPU time (user + system) of a process so far, in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// Voluntary context switches so far, by thread: a thread that sleeps and is woken counts one
// each time. A figure that holds on a loaded machine, where CPU percentages do not.
std::map<std::string, unsigned long long> switchesByThread(pid_t pid) {
    std::map<std::string, unsigned long long> result;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "status");
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("voluntary_ctxt_switches:"))
                result[task.path().filename().string()] = std::stoull(line.substr(24));
    }
    return result;
}

// Wake-ups between two samples, over the threads alive at the second; a thread started in
// between counts whole.
unsigned long long wakeUpsBetween(const std::map<std::string, unsigned long long>& before,
                                  const std::map<std::string, unsigned long long>& after) {
    unsigned long long total = 0;
    for (const auto& [thread, count] : after) {
        const auto it = before.find(thread);
        total += count - (it == before.end() ? 0 : std::min(count, it->second));
    }
    return total;
}

double residentMiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Whether a window of `pid` larger than a tray icon is on screen.
bool windowShown(const AppUnderTest& t, pid_t pid) {
    std::istringstream ids(t.run({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(pid)}).second);
    for (std::string id; ids >> id;) {
        const std::string shell = t.run({"xdotool", "getwindowgeometry", "--shell", id}).second;
        const auto at = shell.find("WIDTH=");
        if (at != std::string::npos && std::atoi(shell.c_str() + at + 6) > 100) return true;
    }
    return false;
}

// Waits until the program holds its hot key. The floor says so once it grabbed the key, which
// it does after its tray icon shows (the first press can come before that otherwise). Pen Wise
// grabs its key when it starts, before its accessibility tree is up, which the paste part waits
// for; the idle part lets it settle for seconds.
void waitForHotKey(AppUnderTest& t, bool isApp) {
    if (isApp) return;
    if (!t.app().waitForLine([](const std::string& l) { return l == "hot key held"; }, kLimit))
        fail("the floor did not report holding its hot key within a minute: " + t.appLog());
}

struct Measured {
    Stats show, hungShow, paste;
    double start = 0;
    double idleCpu = 0, idleWakeUps = 0, rss = 0, rssShown = 0;
};

// Idle with the window hidden: CPU over a minute, then resident memory; then shown once with the
// hot key and hidden again, resident memory once more. A fresh start without the accessibility
// bridge, which the other steps read the windows through; what the start itself does is let
// settle first.
Measured measureIdle(AppUnderTest& t, const std::string& program, bool isApp, XProbe& x, Measured m) {
    std::string error;
    if (!t.stopApp(SIGTERM, kLimit)) fail("did not stop within a minute: " + t.appLog());
    t.setAccessibility(false);
    if (!t.spawn(error, program)) fail(error);
    const pid_t idle = t.app().pid();
    if (!waitUntil([&] { return x.trayHolds(idle); }, kLimit)) fail("no tray icon within a minute: " + t.appLog());
    waitForHotKey(t, isApp);
    std::this_thread::sleep_for(5s);
    const double before = cpuSeconds(idle);
    const auto switchesBefore = switchesByThread(idle);
    std::this_thread::sleep_for(kIdle);
    m.idleCpu = (cpuSeconds(idle) - before) / std::chrono::duration<double>(kIdle).count() * 100.0;
    m.idleWakeUps = double(wakeUpsBetween(switchesBefore, switchesByThread(idle))) /
                    std::chrono::duration<double>(kIdle).count() * 60.0;
    m.rss = residentMiB(idle);
    if (const char* prefix = std::getenv("PENWISE_BENCH_SMAPS")) {
        std::ifstream in("/proc/" + std::to_string(idle) + "/smaps");
        std::ofstream(std::string(prefix) + "-" + std::to_string(idle)) << in.rdbuf();
    }
    const std::vector<std::uint32_t> hotKey{kSuperL, kAltL, kSpace};
    x.press(hotKey);
    if (!x.waitActive([&](xcb_window_t w) { return x.pidOf(w) == idle; }, kLimit))
        fail("the hot key did not focus the window within a minute: " + t.appLog());
    x.press(hotKey);
    // Hidden: openbox may keep naming the unmapped window the active one.
    if (!waitUntil([&] { return !windowShown(t, idle); }, kLimit))
        fail("the hot key did not hide the window within a minute: " + t.appLog());
    std::this_thread::sleep_for(2s);
    m.rssShown = residentMiB(idle);
    if (!t.stopApp(SIGTERM, kLimit)) fail("did not stop within a minute: " + t.appLog());
    return m;
}

// The rows a run measures.
enum class Part { all, startAndIdle, paste };

// The program's process once it runs; `spawn` starts it in the session.
Measured measure(AppUnderTest& t, const std::string& program, bool isApp, Part part) {
    Measured m;
    const bool all = part == Part::all;
    XProbe x;
    std::string error;

    // Start → tray icon shown.
    std::vector<double> starts;
    for (int i = 0; i < (all ? kStarts : 1); ++i) {
        const auto t0 = Clock::now();
        if (!t.spawn(error, program)) fail(error);
        // Asked every millisecond: the usual 25 ms poll would be half the floor's figure.
        const auto deadline = t0 + kLimit;
        while (!x.trayHolds(t.app().pid()) && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
        if (!x.trayHolds(t.app().pid())) fail("no tray icon within a minute: " + t.appLog());
        starts.push_back(ms(Clock::now() - t0));
        if (i + 1 < (all ? kStarts : 1) && !t.stopApp(SIGTERM, kLimit))
            fail("did not stop within a minute: " + t.appLog());
    }
    m.start = stats(starts).median;
    std::string each;
    for (double start : starts) each += " " + std::to_string(int(start + 0.5));
    std::fprintf(stderr, "%s: start -> tray icon, median %.1f ms (ms:%s)\n", program.c_str(), m.start, each.c_str());
    const pid_t pid = t.app().pid();
    if (isApp && !waitUntil([&] { return t.appRoot().has_value(); }, kLimit))
        fail("no accessibility tree within a minute: " + t.appLog());
    // Idle as after the full run: signed in.
    if (part == Part::startAndIdle && isApp && !t.signIn("bench@example.com", error)) fail(error);
    if (part == Part::startAndIdle) return measureIdle(t, program, isApp, x, m);
    waitForHotKey(t, isApp);

    auto target = t.startTarget(error);
    if (!target) fail(error);
    const xcb_window_t holder = xcb_window_t(target->window);
    // The other window gets the focus back by itself when the window shown hides; when it has not
    // soon, it is activated as a user would click it.
    auto backToHolder = [&] {
        if (!x.waitActive([&](xcb_window_t w) { return w == holder; }, 300ms)) {
            t.run({"xdotool", "windowactivate", "--sync", std::to_string(holder)});
            if (!x.waitActive([&](xcb_window_t w) { return w == holder; }, kLimit))
                fail("the other window did not become active again within a minute: " + t.appLog());
        }
    };
    const std::vector<std::uint32_t> hotKey{kSuperL, kAltL, kSpace};
    auto ours = [&](xcb_window_t w) { return x.pidOf(w) == pid; };

    // Hot key → panel focused, from the other window's focus each time.
    std::vector<double> shows;
    for (int i = 0; i < (all ? kShowings : 3); ++i) {
        backToHolder();
        const auto t0 = Clock::now();
        x.press(hotKey);
        if (!x.waitActive(ours, kLimit)) fail("the hot key did not focus the window within a minute: " + t.appLog());
        shows.push_back(ms(Clock::now() - t0));
        x.press(hotKey);
        backToHolder();
    }
    m.show = stats(shows);
    std::fprintf(stderr, "%s: hot key -> focused, median %.1f ms, p99 %.1f ms\n", program.c_str(), m.show.median,
                 m.show.p99);

    // The same with a clipboard owner that never answers, a new one before each showing: the
    // copied text is read off the main thread, so the panel should not wait for it at all. Not for the floor: its Qt Quick text field
    // asks each new owner through QClipboard, which stalls it for seconds.
    std::vector<double> hungShows;
    for (int i = 0; all && isApp && i < kHungShowings; ++i) {
        Subprocess owner({PENWISE_CLIPBOARD_OWNER, "--hang", "--stay", "--text", "never delivered"},
                         {.captureOutput = true});
        if (!owner.waitForLine([](const std::string& l) { return l == "ready"; }, kLimit))
            fail("the clipboard owner did not report ready within a minute");
        backToHolder();
        const auto t0 = Clock::now();
        x.press(hotKey);
        if (!x.waitActive(ours, kLimit)) fail("the hot key did not focus the window within a minute: " + t.appLog());
        hungShows.push_back(ms(Clock::now() - t0));
        x.press(hotKey);
        backToHolder();
    }
    m.hungShow = stats(hungShows);
    if (isApp)
        std::fprintf(stderr, "%s: hot key -> focused, clipboard owner hangs, median %.1f ms\n", program.c_str(),
                     m.hungShow.median);

    // Ctrl+Return → the text received in the other window.
    if (isApp && !t.signIn("bench@example.com", error)) fail(error);
    if (isApp) {
        x.press(hotKey);
        if (!waitUntil([&] { return !t.panelVisible(); }, kLimit))
            fail("the hot key did not hide the panel within a minute: " + t.dumpTree());
    }
    std::vector<double> pastes;
    for (int i = 0; i < kPastes; ++i) {
        backToHolder();
        const std::string message = "Quarterly report number " + std::to_string(i) + ": could you send it?";
        t.key("ctrl+a");
        t.type(message);
        if (!waitUntil([&] { return target->text() == message; }, kLimit))
            fail("the other window did not report the typed message within a minute; it holds \"" + target->text() +
                 "\"");
        t.key("ctrl+a");
        t.key("ctrl+c");
        if (!waitUntil([&] { return t.clipboard() == message; }, kLimit))
            fail("the message copied in the other window was not on the clipboard within a minute");
        x.press(hotKey);
        if (!x.waitActive(ours, kLimit)) fail("the hot key did not focus the window within a minute: " + t.appLog());
        if (isApp) {
            // This message on the bar first: until then the bar may still show the last reply
            // (the copy is read in the background), and Ctrl+1 would answer the last message.
            const QString quoted = QString::fromStdString(message.substr(0, message.find(':') + 1));
            if (!t.waitForNode([&](const AccessibleNode& n) { return n.name.contains(quoted); }, kLimit))
                fail("the copied message was not offered within a minute: " + t.dumpTree());
            x.press({kControlL, kOne});
            // The new reply's Copy button: the last reply's card keeps its (disabled) button
            // while it fades out, and Ctrl+Return does nothing while the reply is being made.
            if (!t.waitForNode(
                    [](const AccessibleNode& n) {
                        return n.role == QStringLiteral("push button") && n.name == englishText("result.copy") &&
                               n.enabled();
                    },
                    kLimit))
                fail("no reply with its Copy button within a minute: " + t.dumpTree());
        }
        const std::size_t before = target->process->lines().size();
        const auto t0 = Clock::now();
        x.press({kControlL, kReturn});
        // The target reports its whole text, hex-encoded, at every change.
        const std::string sent = "text " + QByteArray::fromStdString(message).toHex().toStdString();
        const auto line = target->process->waitForLine(
            [&](const std::string& l) { return l.starts_with("text ") && l != sent; }, kLimit, before);
        if (!line) {
            const auto lines = target->process->lines();
            std::string reported;
            for (std::size_t j = before; j < lines.size(); ++j) reported += "  " + lines[j] + "\n";
            fail("nothing was pasted within a minute; the other window reported:\n" + reported +
                 "the application's log:\n" + t.appLog());
        }
        pastes.push_back(ms(Clock::now() - t0));
    }
    m.paste = stats(pastes);
    std::fprintf(stderr, "%s: Ctrl+Return -> received, median %.1f ms, p99 %.1f ms\n", program.c_str(), m.paste.median,
                 m.paste.p99);

    if (part == Part::paste) return m;
    return measureIdle(t, program, isApp, x, m);
}

}  // namespace

using SceneGraph = AppUnderTest::SceneGraph;

void run(Part part, SceneGraph sceneGraph);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Part part = Part::all;
    std::vector<SceneGraph> sceneGraphs{SceneGraph::software, SceneGraph::openGL};
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--start-idle")
            part = Part::startAndIdle;
        else if (option == "--paste")
            part = Part::paste;
        else if (option == "--software")
            sceneGraphs = {SceneGraph::software};
        else if (option == "--opengl")
            sceneGraphs = {SceneGraph::openGL};
        else {
            std::fprintf(stderr, "usage: penwise_bench_app [--start-idle | --paste] [--software | --opengl]\n");
            return 2;
        }
    }
    try {
        for (SceneGraph sceneGraph : sceneGraphs) run(part, sceneGraph);
        return 0;
    } catch (const Failure& failure) {
        std::fprintf(stderr, "penwise_bench_app: %s\n", failure.what.c_str());
        return 1;
    }
}

void run(Part part, SceneGraph sceneGraph) {
    const char* name = sceneGraph == SceneGraph::software ? "software" : "OpenGL (Qt Quick's default)";
    std::fprintf(stderr, "== scene graph: %s\n", name);
    std::string error;
    Measured penwise, floor;
    {
        AppUnderTest::Options options;
        options.sceneGraph = sceneGraph;
        auto t = AppUnderTest::prepare(options, error);
        if (!t) fail("no session: " + error);
        t->writeSettings(R"({"settings.pasteAfterCopy": true})");
        penwise = measure(*t, PENWISE_APP, true, part);
    }
    {
        AppUnderTest::Options options;
        options.keyring = false;
        options.standIn = false;
        options.sceneGraph = sceneGraph;
        auto t = AppUnderTest::prepare(options, error);
        if (!t) fail("no session: " + error);
        floor = measure(*t, PENWISE_BENCH_FLOOR, false, part);
    }

    auto row = [](const char* what, double a, double b, const char* goal) {
        std::printf("%-46s %10.2f %10.2f %7.2fx   %s\n", what, a, b, b > 0 ? a / b : 0.0, goal);
    };
    std::printf("\nscene graph: %s\n", name);
    std::printf("%-46s %10s %10s %8s   %s\n", "", "Pen Wise", "floor", "ratio", "goal");
    row("hot key -> panel focused, median (ms)", penwise.show.median, floor.show.median, "<= 1.5x floor, < 50 ms");
    row("hot key -> panel focused, p99 (ms)", penwise.show.p99, floor.show.p99, "");
    row("hot key -> panel focused, owner hangs, median (ms)", penwise.hungShow.median, floor.hungShow.median,
        "as without the owner; floor not measured (stalls)");
    row("Ctrl+Return -> text received, median (ms)", penwise.paste.median, floor.paste.median,
        "(Pen Wise waits 700 ms after copying)");
    row("Ctrl+Return -> text received, p99 (ms)", penwise.paste.p99, floor.paste.p99, "");
    row("  of it beyond the 700 ms wait, median (ms)", penwise.paste.median - 700.0, floor.paste.median, "<= 2x floor");
    row("start -> tray icon shown, median of 5 (ms)", penwise.start, floor.start, "");
    row("idle CPU over 60 s, panel hidden (%)", penwise.idleCpu, floor.idleCpu, "< 0.1 %");
    row("idle wake-ups per minute, all threads", penwise.idleWakeUps, floor.idleWakeUps,
        "no periodic wake-up (as the floor)");
    row("resident memory idle (MiB)", penwise.rss, floor.rss, "<= 1.5x floor");
    row("resident memory after one showing (MiB)", penwise.rssShown, floor.rssShown, "");
    std::fflush(stdout);
}
