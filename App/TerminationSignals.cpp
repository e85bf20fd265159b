/*
 * Carries a termination signal out of the handler, where few calls are allowed, into the Qt event
 * loop. The handler writes to a process-wide pipe, a socket notifier on its reading end wakes the
 * loop, and the callback runs there as ordinary code.
 */
#include "App/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>

namespace penwise {

namespace {

int pipeEnds[2] = {-1, -1};

extern "C" void onTerminationSignal(int) {
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a request to end: dropping this one loses nothing.
    [[maybe_unused]] const auto written = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    // The destructor leaves the pipe open, so a later instance reuses it. On failure notifier_
    // stays null, which installed() reports.
    if (pipeEnds[0] < 0 && ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &action, nullptr) != 0 || ::sigaction(SIGINT, &action, nullptr) != 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TerminationSignals::readable);
}

TerminationSignals::~TerminationSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    notifier_.reset();
}

void TerminationSignals::readable() {
    char bytes[16];
    int count = 0;
    // The non-blocking read fails once the pipe is empty, which ends the loop; three queued bytes
    // give one onSignal_ call.
    for (ssize_t n; (n = ::read(pipeEnds[0], bytes, sizeof bytes)) > 0;) count += static_cast<int>(n);
    if (count > 0 && onSignal_) onSignal_();
}

}  // namespace penwise
