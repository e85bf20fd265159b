#pragma once

namespace penwise {

// The entry `entry` of the module `name` that sits beside the running program, loaded now and
// kept for the life of the process; null (and logged) when it cannot be loaded or lacks the entry.
void* loadModuleEntry(const char* name, const char* entry);

}  // namespace penwise
