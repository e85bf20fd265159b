#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QDBusConnection>

struct xcb_connection_t;

#include "AppDriver/Accessibility.h"
#include "AppDriver/AudioSession.h"
#include "AppDriver/DesktopSession.h"
#include "AppDriver/PrivateBus.h"
#include "AppDriver/Subprocess.h"
#include "AppDriver/TempDir.h"

namespace penwise::testing {

// The English text of a key of the application's string table (UI/translations/penwise_en.ts).
QString englishText(const std::string& key);

// The first key code that types `keysym` on the server's current keyboard map, or 0.
std::uint8_t keycodeFor(xcb_connection_t* connection, std::uint32_t keysym);

// The installed application under a private desktop session of its own, driven from outside as a
// user would drive it: Xvfb with openbox and a tray host, a private session bus with an
// accessibility bus and (optionally) a GNOME Keyring, PulseAudio whose microphone plays a sine, the
// stand-in service on its fixed port, and HOME and the XDG folders in a folder of the test's own.
// One per test process: the session's variables are set in this process and inherited by the
// programs it starts.
class AppUnderTest {
public:
    // How Qt Quick draws the programs' windows. software: its software renderer (no GL);
    // openGL: its default, which users get (Mesa's llvmpipe under Xvfb).
    enum class SceneGraph { software, openGL };

    struct Options {
        bool keyring = true;  // without it the Secret Service is missing from the session bus
        bool standIn = true;  // started with the session; startStandIn() starts it later
        SceneGraph sceneGraph = SceneGraph::software;
        // Under i3 its own bar holds the tray.
        DesktopSession::WindowManager windowManager = DesktopSession::WindowManager::openbox;
    };

    // Starts the session (not the application); on failure `error` says what is missing.
    static std::unique_ptr<AppUnderTest> prepare(const Options& options, std::string& error);
    ~AppUnderTest();

    // Where the application keeps its files.
    std::filesystem::path home() const { return home_.path() / "home"; }
    std::filesystem::path settingsFile() const;
    std::filesystem::path dataFolder() const;
    // Writes the settings file as a user's earlier runs would have left it.
    void writeSettings(const std::string& json) const;

    // --- the application
    // Starts `penwise` (or `program`) and waits until its tray icon is embedded and its
    // accessibility tree is up.
    bool launch(std::string& error, const std::string& program = {});
    // Whether programs started from now on export their accessibility tree (on by default; the
    // checks read the windows through it).
    void setAccessibility(bool on) { accessibility_ = on; }
    // Starts `penwise` (or `program`) in the session and returns at once.
    bool spawn(std::string& error, const std::string& program = {});
    Subprocess& app() { return *app_; }
    // What the running (or last) application wrote to its standard error: its log lines.
    std::string appLog() const;
    // Ends the application with a signal and waits for it: its exit status.
    std::optional<int> stopApp(int signal, std::chrono::milliseconds limit);
    // A second `penwise` started while the first runs: its exit status (none if it kept running).
    std::optional<int> launchAgain(std::chrono::milliseconds limit);
    // The root of the running application's accessibility tree.
    std::optional<AccessibleNode> appRoot() const;
    const AccessibilityBus& accessibility() const { return *a11y_; }
    // The first showing object of the application that passes `match`, waited for up to `limit`.
    std::optional<AccessibleNode> waitForNode(const std::function<bool(const AccessibleNode&)>& match,
                                              std::chrono::milliseconds limit) const;
    // The application's accessibility tree as text. A check that fails while the application
    // runs prints it by itself.
    std::string dumpTree() const;
    // Whether an application was started in this session.
    bool appStarted() const { return app_ != nullptr; }
    // Clicks the middle of an object with the pointer.
    bool click(const AccessibleNode& node) const;

    // --- the stand-in service on 127.0.0.1:47615
    bool startStandIn(std::string& error);
    void stopStandIn();
    // Posts to one of the stand-in's control endpoints ("/standin/down", "/standin/up"): whether it
    // answered 200.
    bool controlStandIn(const std::string& path) const;
    Subprocess* standIn() { return standIn_.get(); }
    // The sign-in code the stand-in printed for `email` after line `from` of its output.
    std::optional<std::string> signInCode(const std::string& email, std::chrono::milliseconds limit,
                                          std::size_t from = 0);

    // --- the desktop
    DesktopSession& desktop() { return *desktop_; }
    // Runs a command in the session: exit status and standard output.
    std::pair<int, std::string> run(const std::vector<std::string>& argv) const;
    // XTest key presses (xdotool key syntax: "ctrl+Return", "super+alt+space").
    void key(const std::string& keys) const;
    void type(const std::string& text) const;
    // The hot key in force as xdotool key syntax, read from the settings file (Alt+Space when the
    // file holds none).
    std::string hotKey() const;
    // Whether the settings file holds a shortcut (the application saves the fallback it took).
    bool hotKeyStored() const;
    // The window that has the input focus, and the process that owns it.
    unsigned long activeWindow() const;
    pid_t windowPid(unsigned long window) const;
    std::string windowName(unsigned long window) const;
    // Whether the application's tray icon is embedded in the tray host.
    bool trayIconShown() const;
    // Where the tray icon's centre is on the screen.
    std::optional<std::pair<int, int>> trayIconCentre() const;
    // Whether the quick panel ("Pen Wise", the application's window) is on screen, and whether it
    // has the input focus.
    bool panelVisible() const;
    bool panelFocused() const;
    // Presses the hot key in force and waits until the panel has the focus.
    bool openPanel();
    // Opens the tray icon's menu with a click and picks the item `fromBottom` places above its
    // end with the keyboard (1: the last item).
    bool chooseFromTrayMenu(int fromBottom, std::string& error);

    // --- flows a user goes through before the part a check is about
    // Signs in with `email` in the quick bar and the code the stand-in prints; leaves the panel open.
    bool signIn(const std::string& email, std::string& error);
    // The last sign-in code used.
    const std::string& lastCode() const { return lastCode_; }
    // Whether the quick bar shows the signed-in bar (its account button).
    std::optional<AccessibleNode> signedInBar(std::chrono::milliseconds limit) const;
    // The signed-in bar's text field (the draft).
    std::optional<AccessibleNode> draftField(std::chrono::milliseconds limit) const;
    // How many characters the draft holds, as its counter tells (the field itself exposes no text).
    std::optional<int> draftLength() const;
    // Waits for the reply, copies it with the result's copy button and returns the clipboard's text
    // (empty when no reply came).
    std::string copyReply(std::chrono::milliseconds limit);
    // A showing object with this role and name.
    std::optional<AccessibleNode> waitForNamed(const QString& role, const QString& name,
                                               std::chrono::milliseconds limit) const;
    // The clipboard's text.
    std::string clipboard() const;

    // A window of another program with a text field (AppDriver/helpers/PasteTarget): it reports what
    // it receives. Started focused.
    struct Target {
        std::unique_ptr<Subprocess> process;
        unsigned long window = 0;
        // The text of its field now (its last report).
        std::string text() const;
    };
    std::optional<Target> startTarget(std::string& error);
    // A message typed into another program's window, selected and copied there, as a user
    // would copy a message to answer; the window stays up.
    std::optional<Target> copyInAnotherWindow(const std::string& message, std::string& error);

    const AudioSession& audio() const { return *audio_; }
    AudioSession& audio() { return *audio_; }

private:
    AppUnderTest() = default;
    Subprocess::Options appOptions(const std::filesystem::path& log) const;

    ::testing::TestEventListener* treeOnFailure_ = nullptr;  // owned by GoogleTest's list while there
    TempDir home_;
    std::unique_ptr<DesktopSession> desktop_;
    std::unique_ptr<PrivateBus> bus_;
    std::string busAddress_;
    std::unique_ptr<Subprocess> a11yLauncher_;
    std::optional<AccessibilityBus> a11y_;
    std::unique_ptr<Subprocess> keyring_;
    std::unique_ptr<AudioSession> audio_;
    std::unique_ptr<Subprocess> standIn_;
    std::unique_ptr<Subprocess> app_;
    std::filesystem::path appLog_;
    int launches_ = 0;
    bool accessibility_ = true;
    SceneGraph sceneGraph_ = SceneGraph::software;
    std::string lastCode_;
};

// In a check: fails in CI (CI=true), skips elsewhere, when the session could not be prepared.
#define PENWISE_PREPARE_APP(variable, ...)                                                   \
    std::string variable##Error;                                                             \
    auto variable = ::penwise::testing::AppUnderTest::prepare(__VA_ARGS__, variable##Error); \
    if (!variable) PENWISE_SESSION_MISSING(variable##Error)

}  // namespace penwise::testing
