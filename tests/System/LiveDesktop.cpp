/*
 * Gives the live tests a desktop with a Qt application on it, helper processes to talk to, and
 * synthetic keys. A helper's output arrives through Qt signals, so the waits here run the event
 * loop with pumpUntil until a condition holds or time runs out. A reading callback gathers output
 * into lines, and the waiting functions take them from there. Keys go to the X server over a
 * separate xcb connection. liveDesktop has to come first, since it creates the application.
 */
#include "tests/System/LiveDesktop.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <QCoreApplication>
#include <QGuiApplication>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "Core/Async/BackgroundTask.h"
#include "System/KeyboardLayout.h"

namespace penwise::testing {

DesktopSession* liveDesktop(std::string& error) {
    DesktopSession::Options options;
    options.keyboardLayout = "us,ru";
    DesktopSession* session = DesktopSession::shared(options, error);
    // Later calls find the application in place and just return the session. The platform variable
    // is set first because Qt reads it while QGuiApplication is constructed.
    if (session != nullptr && QCoreApplication::instance() == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        // QGuiApplication keeps references to argc and argv, so both must outlive it; hence
        // static.
        static int argc = 1;
        static char name[] = "penwise_system_tests";
        static char* argv[] = {name, nullptr};
        // Lives as long as the process, like the session under it.
        new QGuiApplication(argc, argv);
    }
    return session;
}

CopiedTextResult takeWhenRead(ClipboardMonitor& monitor, PasteboardAccess& pasteboard, double maxAge) {
    EXPECT_TRUE(pumpUntil([&] { return pasteboard.contentReady({}); }));
    return monitor.takeFreshCopiedText(maxAge);
}

QStringList requestsOf(HelperProcess& owner) {
    owner.closeInput();
    EXPECT_TRUE(owner.waitForExit());
    // Reading starts after the exit, so the list is complete. The loop ends when waitForLine runs
    // out of lines, and as it consumes them, a second call returns an empty list.
    QStringList requests;
    while (auto line = owner.waitForLine("request ")) requests << *line;
    return requests;
}

void expectTheEndWaitsForNoOwner(HelperProcess& owner, const QString& finished) {
    std::atomic<bool> joined = false;
    // joinAll blocks, so it runs on its own thread and leaves this one free to run the event loop.
    std::jthread join([&] {
        BackgroundTask::joinAll();
        joined = true;
    });
    EXPECT_TRUE(pumpUntil([&] { return joined.load(); })) << "the end waits for the owner";
    // The expectation above has failed by now. Without this answer, join.join() below could block
    // for good.
    if (!joined) {
        owner.process().write("answer\n");
        pumpUntil([&] { return joined.load(); });
    }
    join.join();
    owner.closeInput();
    ASSERT_TRUE(owner.waitForExit());
    EXPECT_FALSE(owner.waitForLine(finished)) << "the end waited until the owner had finished";
}

HelperProcess::HelperProcess(const QString& name, const QStringList& arguments) {
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
        partial_ += process_.readAllStandardOutput();
        qsizetype newline;
        // A read can end in the middle of a line: "rea" then "dy\nreq" appends "ready" and keeps
        // "req". Decoding whole lines also keeps a UTF-8 character split between two reads intact.
        while ((newline = partial_.indexOf('\n')) >= 0) {
            lines_.append(QString::fromUtf8(partial_.left(newline)));
            partial_.remove(0, newline + 1);
        }
    });
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // It ends with the test process, however that ends. The signal follows the thread that
    // forks, here the main thread, which lives as long as the process.
    process_.setChildProcessModifier([parent = ::getpid()] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no signal would come; a changed parent id
        // reveals that.
        if (::getppid() != parent) ::_exit(127);
    });
    process_.start(QStringLiteral(PENWISE_HELPERS "/") + name, arguments);
}

HelperProcess::~HelperProcess() { kill(); }

std::optional<QString> HelperProcess::waitForLine(const QString& prefix) {
    std::optional<QString> found;
    const bool ended = pumpUntil([&] {
        // Lines passed over are consumed too: after "ready", "request A", a wait for "request "
        // returns "A", and a later wait for "ready" no longer finds the first line.
        for (; consumed_ < lines_.size(); ++consumed_) {
            if (lines_[consumed_].startsWith(prefix)) {
                found = lines_[consumed_].mid(prefix.size()).trimmed();
                ++consumed_;
                return true;
            }
        }
        return process_.state() == QProcess::NotRunning && !process_.bytesAvailable();
    });
    if (!ended)
        std::fprintf(stderr, "waited %llds for a line starting with \"%s\" from %s\n",
                     static_cast<long long>(kWaitLimit.count()), qPrintable(prefix), qPrintable(process_.program()));
    return found;
}

std::optional<QString> HelperProcess::lastLine(const QString& prefix) const {
    // Searches consumed lines as well, and neither waits nor moves consumed_.
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
        if (it->startsWith(prefix)) return it->mid(prefix.size()).trimmed();
    return std::nullopt;
}

void HelperProcess::closeInput() { process_.closeWriteChannel(); }

void HelperProcess::kill() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(5000);
}

bool HelperProcess::waitForExit() {
    return pumpUntil([&] { return process_.state() == QProcess::NotRunning; });
}

struct TestKeyboard::Impl {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
};

TestKeyboard::TestKeyboard() : impl_(std::make_unique<Impl>()) {}
TestKeyboard::~TestKeyboard() { xcb_disconnect(impl_->c); }

void TestKeyboard::press(std::uint32_t keycode) {
    xcb_test_fake_input(impl_->c, XCB_KEY_PRESS, std::uint8_t(keycode), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // xcb buffers requests; without the flush the event could stay in this process.
    xcb_flush(impl_->c);
}

void TestKeyboard::release(std::uint32_t keycode) {
    xcb_test_fake_input(impl_->c, XCB_KEY_RELEASE, std::uint8_t(keycode), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(impl_->c);
}

void TestKeyboard::tap(std::uint32_t keycode) {
    press(keycode);
    release(keycode);
}

// The server handles one connection's requests in order, so this reply proves the earlier key
// events were processed.
void TestKeyboard::sync() { std::free(xcb_get_input_focus_reply(impl_->c, xcb_get_input_focus(impl_->c), nullptr)); }

std::uint32_t TestKeyboard::keycode(std::uint32_t keyCode) {
    const auto layout = KeyboardLayout::current();
    // 0 means no layout or no such key; X keycodes start at 8, so it never names a real key.
    return layout ? layout->xKeycode(keyCode).value_or(0) : 0;
}

}  // namespace penwise::testing
