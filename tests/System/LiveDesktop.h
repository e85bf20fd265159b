#pragma once

// The private desktop the live tests of this folder share within one test process: Xvfb,
// openbox, a us,ru keymap, and this process as a Qt application on it.

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "AppDriver/DesktopSession.h"
#include "AppDriver/Subprocess.h"
#include "System/ClipboardMonitor.h"
#include "tests/support/PumpUntil.h"

namespace penwise::testing {

// Starts the desktop and the Qt application once per process. Null with `error` set when
// the session cannot start.
DesktopSession* liveDesktop(std::string& error);

// What `monitor` offers once `pasteboard` has the current content in: another owner's content
// is read off the main thread, and until it is in the monitor offers nothing.
CopiedTextResult takeWhenRead(ClipboardMonitor& monitor, PasteboardAccess& pasteboard, double maxAge = 600);

// A helper X client of the tests, its standard output collected line by line.
class HelperProcess {
public:
    HelperProcess(const QString& name, const QStringList& arguments);
    ~HelperProcess();
    // Waits for a line that starts with `prefix`; the rest of the line. None when the helper ended
    // without one or none came within kWaitLimit (standard error then says which).
    std::optional<QString> waitForLine(const QString& prefix);
    // The last line that starts with `prefix` so far.
    std::optional<QString> lastLine(const QString& prefix) const;
    void closeInput();
    void kill();
    bool waitForExit();
    QProcess& process() { return process_; }

private:
    QProcess process_;
    QStringList lines_;
    QByteArray partial_;
    qsizetype consumed_ = 0;
};

// The requests a clipboard-owner helper received ("request <target>" lines), once it has ended.
QStringList requestsOf(HelperProcess& owner);

// The application's end waits for no clipboard owner: every worker is joined, as the end does, on
// a thread of its own while the event loop runs. Should that wait for `owner`, the owner is let go
// (a line on its input) so that the test can end. The owner must not have printed `finished`:
// what it was still serving was left, not served to its end.
void expectTheEndWaitsForNoOwner(HelperProcess& owner, const QString& finished);

// Key events through XTEST on a connection of the test's own, by X keycode.
class TestKeyboard {
public:
    TestKeyboard();
    ~TestKeyboard();
    void press(std::uint32_t keycode);
    void release(std::uint32_t keycode);
    void tap(std::uint32_t keycode);
    // Waits until the server has handled everything sent so far.
    void sync();
    // X keycode of a stored key code on the server's keymap.
    static std::uint32_t keycode(std::uint32_t keyCode);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace penwise::testing

// Starts (or reuses) the desktop; fails under CI=true when it cannot, skips otherwise.
#define PENWISE_REQUIRE_DESKTOP()                                                           \
    do {                                                                                    \
        std::string desktopError;                                                           \
        if (!::penwise::testing::liveDesktop(desktopError))                                 \
            PENWISE_SESSION_MISSING("the desktop session did not start: " << desktopError); \
    } while (false)
