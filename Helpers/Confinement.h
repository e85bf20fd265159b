#pragma once

#include <expected>

// Confines the calling process (every thread it will have) to what a parser of untrusted input
// needs once its input and output are open: reading and writing the descriptors it already
// holds (and reading and setting their flags), memory, time and ending itself. Afterwards it
// opens no file (nor lists or stats one), creates no socket, starts no process or thread, runs
// no program, traces nothing, signals no other process (nor has the kernel signal one for it,
// through a descriptor's owner), locks or leases nothing, makes no new executable memory and
// cannot lift its own limits.
//
// Two layers: a system-call filter (seccomp, through libseccomp), which is required and holds
// all of the above alone, and Landlock with no path allowed, where the kernel has it. Whatever
// is refused fails with an error: EACCES for anything that names a path, EPERM for the rest; a
// call from another architecture's system-call table ends the process.
namespace penwise::confinement {

struct Confinement {
    int landlockAbi = 0;  // the Landlock ABI in force; 0 when the kernel has none
};

enum class ConfinementError {
    landlock,  // the kernel has Landlock but would not apply it
    filter,    // the system-call filter could not be built or installed
};

// Confines the process; nothing is loosened on failure, and the caller should not go on.
std::expected<Confinement, ConfinementError> confine();

}  // namespace penwise::confinement
