#pragma once

#include <filesystem>
#include <string_view>

#include "Core/Foundation/Log.h"

namespace penwise {

// The file `name` in the running program's folder, where our modules are built and installed;
// empty when that folder is unknown.
std::filesystem::path besideProgram(std::string_view name);

// The entry `entry` of the module at `module`, loaded now and kept for the life of the process;
// null, with the reason logged to `log`, when it cannot be loaded or lacks the entry. An empty
// `module` stands for `name` beside a program whose folder is unknown.
void* loadModuleEntry(const std::filesystem::path& module, std::string_view name, const char* entry, const Logger& log);

}  // namespace penwise
