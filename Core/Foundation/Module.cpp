/*
 * Locates modules in the running program's folder and resolves one entry in a module, reporting
 * failure as a null result with a logged reason.
 */
#include "Core/Foundation/Module.h"

#include <dlfcn.h>

#include <string>

namespace penwise {

std::filesystem::path besideProgram(std::string_view name) {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return program.parent_path() / name;
}

void* loadModuleEntry(const std::filesystem::path& module, std::string_view name, const char* entry,
                      const Logger& log) {
    if (module.empty()) {
        log.error("the program's folder is unknown; cannot load " + std::string(name));
        return nullptr;
    }
    // RTLD_NOW makes unresolved functions fail here rather than at their first call; RTLD_LOCAL
    // keeps the module's symbols out of lookups by libraries loaded later.
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        log.error(module.filename().string() + " could not be loaded: " + (why ? why : "unknown"));
        return nullptr;
    }
    // The handle stays open, since closing it could unmap the code behind the returned pointer.
    void* found = ::dlsym(handle, entry);
    if (found == nullptr) log.error(module.filename().string() + " lacks " + entry);
    return found;
}

}  // namespace penwise
