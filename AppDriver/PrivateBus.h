#pragma once

#include <memory>
#include <string>

#include "AppDriver/Subprocess.h"

namespace penwise::testing {

// A D-Bus daemon of the test's own, standing in for the session or the system bus.
class PrivateBus {
public:
    PrivateBus();
    bool started() const { return !address_.empty(); }
    // The bus address to connect to.
    const std::string& address() const { return address_; }

private:
    std::unique_ptr<Subprocess> daemon_;
    std::string address_;
};

}  // namespace penwise::testing
