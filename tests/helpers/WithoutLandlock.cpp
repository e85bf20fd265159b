// without-landlock PROGRAM [ARGUMENT...]
//
// Runs PROGRAM as on a kernel without Landlock: a system-call filter makes the Landlock calls
// fail with ENOSYS, for PROGRAM and everything it starts; every other call is left alone. Exits
// 127 when the filter cannot be installed or PROGRAM cannot be run.
#include <seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

int main(int argc, char** argv) {
    if (argc < 2) return 127;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 127;
    scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
    if (!filter) return 127;
    bool built = true;
    for (const char* name : {"landlock_create_ruleset", "landlock_add_rule", "landlock_restrict_self"}) {
        const int call = ::seccomp_syscall_resolve_name(name);
        built = built && call != __NR_SCMP_ERROR && ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), call, 0) == 0;
    }
    const bool loaded = built && ::seccomp_load(filter) == 0;
    ::seccomp_release(filter);
    if (!loaded) return 127;
    ::execv(argv[1], argv + 1);
    return 127;
}
