/*
 * Forwards requests to a transport that the first request loads from a shared module. The load is
 * tried once; if it yields nothing, that request and later ones fail without another try.
 */
#include "Core/Service/ModuleTransport.h"

#include "Core/Foundation/Module.h"

namespace penwise {

ModuleTransport::ModuleTransport(std::filesystem::path module, double timeout)
    : module_(std::move(module)), timeout_(timeout) {}

ModuleTransport::~ModuleTransport() = default;

void ModuleTransport::load() {
    auto* make = reinterpret_cast<MakeTransport*>(
        loadModuleEntry(module_, transportModuleName, transportModuleEntry, Logger("service")));
    if (make != nullptr) transport_.reset(make(timeout_));
}

std::expected<HTTPResponse, TransportError> ModuleTransport::send(const HTTPRequest& request, std::stop_token stop) {
    // Concurrent first requests wait here until the load ends, so transport_ can then be read
    // without a lock.
    std::call_once(loaded_, [this] { load(); });
    if (!transport_)
        return std::unexpected(TransportError{TransportError::Kind::failed, "transport module unavailable"});
    return transport_->send(request, std::move(stop));
}

}  // namespace penwise
