#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "Core/Service/HTTPTransport.h"

namespace penwise {

// The module that holds the live transport (CurlTransport over libcurl), and the entry that
// makes one: `HTTPTransport* penwise_make_transport(double timeout)`, owned by the caller.
inline constexpr char transportModuleName[] = "libpenwise-transport.so";
inline constexpr char transportModuleEntry[] = "penwise_make_transport";
using MakeTransport = HTTPTransport*(double timeout);

// The live transport, loaded from its module by the first request, on that request's thread:
// libcurl and the TLS, Kerberos and LDAP libraries it pulls in stay out of the application's start.
// When the module cannot be loaded (missing, damaged, without its entry) every request fails
// with the reason "transport module unavailable", and the reason is logged once.
class ModuleTransport final : public HTTPTransport {
public:
    ModuleTransport(std::filesystem::path module, double timeout);
    ~ModuleTransport() override;

    std::expected<HTTPResponse, TransportError> send(const HTTPRequest& request, std::stop_token stop) override;

private:
    void load();

    std::filesystem::path module_;
    double timeout_;
    std::once_flag loaded_;
    std::unique_ptr<HTTPTransport> transport_;  // null when the module could not be loaded
};

}  // namespace penwise
