/*
 * Runs dbus-daemon as a child process and takes the first line it prints as the bus address; after
 * construction exactly one of address_ and failure_ is filled.
 */
#include "AppDriver/PrivateBus.h"

namespace penwise::testing {

const char* sessionBusConfig() { return PENWISE_SESSION_BUS_CONFIG; }

PrivateBus::PrivateBus() : PrivateBus(Options{}) {}

PrivateBus::PrivateBus(Options options) {
    // Without a log file, Subprocess::failure() could only say that the error output was not kept.
    if (!options.logFile) {
        logFolder_ = std::make_unique<TempDir>();
        options.logFile = (logFolder_->path() / "dbus.log").string();
    }
    // --nofork keeps the daemon our direct child, so stopping the Subprocess stops the bus;
    // descriptor 1 is the pipe readLine() reads from.
    std::vector<std::string> argv{"dbus-daemon", std::string("--config-file=") + sessionBusConfig(), "--nofork",
                                  "--nopidfile", "--print-address=1"};
    if (options.address) argv.push_back("--address=" + *options.address);
    daemon_ = std::make_unique<Subprocess>(std::move(argv),
                                           Subprocess::Options{.captureOutput = true, .logFile = options.logFile});
    // The daemon prints its address once it listens.
    if (auto line = daemon_->readLine(kWaitLimit); line && !line->empty())
        address_ = *line;
    else
        failure_ = "the private D-Bus daemon did not start: " + daemon_->failure();
}

}  // namespace penwise::testing
