/*
 * Finds a shared library in the running executable's own folder and looks up one symbol in it,
 * logging a failure and returning null for it.
 */
#include "Voice/Module.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "Core/Foundation/Log.h"

namespace penwise {

void* loadModuleEntry(const char* name, const char* entry) {
    Logger log("voice");
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        log.error(std::string("the program's folder is unknown; cannot load ") + name);
        return nullptr;
    }
    const auto module = program.parent_path() / name;
    // RTLD_NOW makes unresolved functions fail here instead of at a later call. The handle is not
    // closed, so the entry stays valid.
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        log.error(std::string(name) + " could not be loaded: " + (why ? why : "unknown"));
        return nullptr;
    }
    void* found = ::dlsym(handle, entry);
    if (found == nullptr) log.error(std::string(name) + " lacks " + entry);
    return found;
}

}  // namespace penwise
