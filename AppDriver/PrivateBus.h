#pragma once

#include <memory>
#include <optional>
#include <string>

#include "AppDriver/Subprocess.h"
#include "AppDriver/TempDir.h"

namespace penwise::testing {

// The configuration of every bus the tests and benchmarks start (AppDriver/session-bus.conf): a
// session bus that can start no service, so that only the services a test starts itself are on it.
const char* sessionBusConfig();

// A D-Bus daemon of the test's own, standing in for the session or the system bus.
class PrivateBus {
public:
    struct Options {
        std::optional<std::string> address{};  // where it listens; none: a socket of its own in /tmp
        std::optional<std::string> logFile{};  // its standard error; none: a file of its own
    };

    PrivateBus();
    explicit PrivateBus(Options options);
    bool started() const { return !address_.empty(); }
    // The bus address to connect to.
    const std::string& address() const { return address_; }
    // Why it did not start: the daemon's command, how it ended and its error output.
    const std::string& failure() const { return failure_; }

private:
    std::unique_ptr<TempDir> logFolder_;  // when no log file was given
    std::unique_ptr<Subprocess> daemon_;
    std::string address_;
    std::string failure_;
};

}  // namespace penwise::testing
