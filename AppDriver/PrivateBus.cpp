#include "tests/support/PrivateBus.h"

namespace penwise::testing {

PrivateBus::PrivateBus() {
    daemon_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
        Subprocess::Options{.captureOutput = true});
    if (!daemon_->started()) return;
    // The daemon prints its address once it listens.
    if (auto line = daemon_->readLine()) address_ = *line;
}

}  // namespace penwise::testing
