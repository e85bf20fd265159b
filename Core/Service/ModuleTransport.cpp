#include "Core/Service/ModuleTransport.h"

#include <dlfcn.h>

#include "Core/Foundation/Log.h"

namespace penwise {

ModuleTransport::ModuleTransport(std::filesystem::path module, double timeout)
    : module_(std::move(module)), timeout_(timeout) {}

ModuleTransport::~ModuleTransport() = default;

std::filesystem::path ModuleTransport::besideProgram() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return program.parent_path() / transportModuleName;
}

void ModuleTransport::load() {
    Logger log("service");
    if (module_.empty()) {
        log.error(std::string("the program's folder is unknown; cannot load ") + transportModuleName);
        return;
    }
    // Kept for the life of the process: the transport's code must outlive every request.
    void* handle = ::dlopen(module_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        log.error(module_.filename().string() + " could not be loaded: " + (why ? why : "unknown"));
        return;
    }
    auto* make = reinterpret_cast<MakeTransport*>(::dlsym(handle, transportModuleEntry));
    if (make == nullptr) {
        log.error(module_.filename().string() + " lacks " + transportModuleEntry);
        return;
    }
    transport_.reset(make(timeout_));
}

std::expected<HTTPResponse, TransportError> ModuleTransport::send(const HTTPRequest& request, std::stop_token stop) {
    std::call_once(loaded_, [this] { load(); });
    if (!transport_)
        return std::unexpected(TransportError{TransportError::Kind::failed, "transport module unavailable"});
    return transport_->send(request, std::move(stop));
}

}  // namespace penwise
