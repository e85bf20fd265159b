#include "Helpers/Confinement.h"

#include <fcntl.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>

namespace penwise::confinement {
namespace {

// Landlock's interface, spelled out here so that a kernel newer than the build machine's headers
// is still used to the full: the ABI versions and the rights each one added.
constexpr unsigned createRulesetVersion = 1u << 0;
struct RulesetAttributes {
    std::uint64_t handledAccessFs = 0;
    std::uint64_t handledAccessNet = 0;
    std::uint64_t scoped = 0;
};

std::uint64_t fileSystemRights(int abi) {
    if (abi >= 5) return (std::uint64_t{1} << 16) - 1;  // ... and ioctl on devices
    if (abi >= 3) return (std::uint64_t{1} << 15) - 1;  // ... and truncation
    if (abi >= 2) return (std::uint64_t{1} << 14) - 1;  // ... and linking or renaming across folders
    return (std::uint64_t{1} << 13) - 1;                // executing, reading, writing, listing, making, removing
}

// Applies a Landlock domain that handles every right the kernel knows and allows none of them.
// Already-open descriptors keep working: Landlock checks opening, not reading or writing.
std::expected<int, ConfinementError> applyLandlock() {
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, createRulesetVersion);
    if (abi <= 0) return 0;  // ENOSYS: not built in; EOPNOTSUPP: not enabled at boot
    RulesetAttributes attributes;
    attributes.handledAccessFs = fileSystemRights(static_cast<int>(abi));
    std::size_t size = sizeof attributes.handledAccessFs;
    if (abi >= 4) {
        attributes.handledAccessNet = 0x3;  // binding and connecting TCP sockets
        size += sizeof attributes.handledAccessNet;
    }
    if (abi >= 6) {
        attributes.scoped = 0x3;  // abstract UNIX sockets and signals outside the domain
        size += sizeof attributes.scoped;
    }
    const long ruleset = ::syscall(SYS_landlock_create_ruleset, &attributes, size, 0u);
    if (ruleset < 0) return std::unexpected(ConfinementError::landlock);
    const long applied = ::syscall(SYS_landlock_restrict_self, static_cast<int>(ruleset), 0u);
    ::close(static_cast<int>(ruleset));
    if (applied != 0) return std::unexpected(ConfinementError::landlock);
    return static_cast<int>(abi);
}

// The calls a parser makes on what it already holds, allowed as they come.
constexpr std::initializer_list<const char*> allowed = {
    // the descriptors it holds
    "read", "readv", "pread64", "preadv", "write", "writev", "pwrite64", "pwritev", "lseek", "close", "fstat",
    // memory (mmap and mprotect below, without execution)
    "brk", "munmap", "mremap", "madvise",
    // waiting and time
    "futex", "sched_yield", "nanosleep", "clock_nanosleep", "clock_gettime", "clock_getres", "gettimeofday", "time",
    // signals to itself, and ending
    "rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "sigaltstack", "restart_syscall", "getpid", "gettid", "exit",
    "exit_group",
    // randomness for hashing
    "getrandom"};

// The calls that name a path fail as a refused path does.
constexpr std::initializer_list<const char*> pathCalls = {
    "open",   "openat", "openat2",   "creat",      "stat",     "lstat",      "newfstatat", "statx",
    "statfs", "access", "faccessat", "faccessat2", "readlink", "readlinkat", "chdir",      "truncate"};

bool add(scmp_filter_ctx filter, std::uint32_t action, const char* name,
         std::initializer_list<scmp_arg_cmp> args = {}) {
    const int call = ::seccomp_syscall_resolve_name(name);
    if (call == __NR_SCMP_ERROR) return true;  // this architecture has no such call
    return ::seccomp_rule_add_array(filter, action, call, static_cast<unsigned>(args.size()), args.begin()) == 0;
}

bool buildFilter(scmp_filter_ctx filter) {
    if (::seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) != 0) return false;
    if (::seccomp_attr_set(filter, SCMP_FLTATR_CTL_NNP, 1) != 0) return false;
    for (const char* name : allowed)
        if (!add(filter, SCMP_ACT_ALLOW, name)) return false;
    for (const char* name : pathCalls)
        if (!add(filter, SCMP_ACT_ERRNO(EACCES), name)) return false;
    // A descriptor's flags may be read and set, but not O_ASYNC: a descriptor with an owner and a
    // signal (F_SETOWN, F_SETSIG) would have the kernel signal any process of the user when its
    // other end is read. Every other command (owners, signals, leases, locks, watches, pipe sizes,
    // seals) is refused.
    for (const int command : {F_GETFD, F_SETFD, F_GETFL})
        if (!add(filter, SCMP_ACT_ALLOW, "fcntl", {SCMP_A1(SCMP_CMP_EQ, static_cast<scmp_datum_t>(command))}))
            return false;
    if (!add(filter, SCMP_ACT_ALLOW, "fcntl",
             {SCMP_A1(SCMP_CMP_EQ, static_cast<scmp_datum_t>(F_SETFL)), SCMP_A2(SCMP_CMP_MASKED_EQ, O_ASYNC, 0)}))
        return false;
    // Memory, but no new executable memory.
    const scmp_arg_cmp notExecutable = SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0);
    if (!add(filter, SCMP_ACT_ALLOW, "mmap", {notExecutable}) ||
        !add(filter, SCMP_ACT_ALLOW, "mprotect", {notExecutable}))
        return false;
    // Signals to itself only (abort() and raise() use these).
    const auto self = static_cast<scmp_datum_t>(::getpid());
    return add(filter, SCMP_ACT_ALLOW, "tgkill", {SCMP_A0(SCMP_CMP_EQ, self)}) &&
           add(filter, SCMP_ACT_ALLOW, "kill", {SCMP_A0(SCMP_CMP_EQ, self)});
}

}  // namespace

std::expected<Confinement, ConfinementError> confine() {
    // Required by Landlock and by the filter for a process without privileges; never undone.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return std::unexpected(ConfinementError::filter);
    const auto landlock = applyLandlock();
    if (!landlock) return std::unexpected(landlock.error());

    scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (!filter) return std::unexpected(ConfinementError::filter);
    const bool loaded = buildFilter(filter) && ::seccomp_load(filter) == 0;
    ::seccomp_release(filter);
    if (!loaded) return std::unexpected(ConfinementError::filter);
    return Confinement{.landlockAbi = *landlock};
}

}  // namespace penwise::confinement
