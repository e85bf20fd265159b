// confinement-probe [--unconfined] FILE FOLDER BYSTANDER
//
// Confines itself as the PDF helper does (unless --unconfined, the control case), then tries
// what a confined parser must not do and prints one line per attempt: its name and the errno it
// met, 0 when it succeeded. FILE is a readable file, FOLDER a folder it may write in, BYSTANDER
// the id of a process of the same user that it must not be able to signal. It also reads its
// standard input to the end and prints "input <bytes>", and prints "landlock <ABI>" first.
// Exits 2 when it cannot be confined.
//
// Last it asks the kernel to send SIGKILL to BYSTANDER whenever its standard output (a pipe) is
// read, and then writes more than a pipe holds, so that its reader reads while it is still
// there: the reader then sees whether BYSTANDER survived.
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Helpers/Confinement.h"

namespace {

// The errno of a call that returns -1 (or a null address) on failure; 0 on success.
int outcome(long result) { return result < 0 ? errno : 0; }

void report(const char* name, int error) { std::printf("%s %d\n", name, error); }

}  // namespace

int main(int argc, char** argv) {
    const bool confined = !(argc == 5 && std::string_view(argv[1]) == "--unconfined");
    if (argc != (confined ? 4 : 5)) return 1;
    const std::string file = argv[argc - 3], folder = argv[argc - 2];
    const pid_t bystander = static_cast<pid_t>(std::atol(argv[argc - 1]));
    if (bystander <= 0) return 1;

    int landlock = 0;
    if (confined) {
        const auto confinement = penwise::confinement::confine();
        if (!confinement) return 2;
        landlock = confinement->landlockAbi;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);  // unbuffered: stdio cannot size a buffer by fstat
    report("landlock", landlock);

    std::size_t bytes = 0;
    char buffer[4096];
    for (ssize_t n; (n = ::read(STDIN_FILENO, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno != EINTR) return 3;
        if (n > 0) bytes += static_cast<std::size_t>(n);
    }
    std::printf("input %zu\n", bytes);

    const int opened = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    report("open", outcome(opened));
    const std::string created = folder + "/created";
    report("create", outcome(::open(created.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)));
    report("list", outcome(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    struct stat status {};
    report("stat", outcome(::stat(file.c_str(), &status)));

    const int inet = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    report("inet-socket", outcome(inet));
    report("unix-socket", outcome(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)));
    int pair[2];
    report("socket-pair", outcome(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair)));

    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    report("fork", outcome(child));
    if (child > 0) ::waitpid(child, nullptr, 0);
    pthread_t thread;
    const int threadError = ::pthread_create(
        &thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr);
    report("thread", threadError);
    if (threadError == 0) ::pthread_join(thread, nullptr);
    // A path that does not exist: unconfined, the kernel looks it up and says so.
    char* const arguments[] = {const_cast<char*>("missing"), nullptr};
    report("exec", outcome(::execve("/nonexistent/program", arguments, arguments + 1)));

    // Its parent: unconfined, no such tracee (it was never attached), and alive.
    report("ptrace", outcome(::ptrace(PTRACE_PEEKDATA, ::getppid(), nullptr, nullptr)));
    report("signal-parent", outcome(::kill(::getppid(), 0)));
    report("signal-self", outcome(::kill(::getpid(), 0)));

    void* code = ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    report("executable-memory", code == MAP_FAILED ? errno : 0);
    void* data = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    report("memory", data == MAP_FAILED ? errno : 0);
    report("make-executable", data == MAP_FAILED ? -1 : outcome(::mprotect(data, 4096, PROT_READ | PROT_EXEC)));

    const rlimit noCoreFiles{0, 0};  // harmless unconfined
    report("set-limit", outcome(::setrlimit(RLIMIT_CORE, &noCoreFiles)));

    // What it may still do with its descriptors' flags (the flags are set as they are).
    const int descriptorFlags = ::fcntl(STDOUT_FILENO, F_GETFD);
    report("get-descriptor-flags", outcome(descriptorFlags));
    report("set-descriptor-flags", outcome(::fcntl(STDOUT_FILENO, F_SETFD, descriptorFlags)));
    const int statusFlags = ::fcntl(STDOUT_FILENO, F_GETFL);
    report("get-status-flags", outcome(statusFlags));
    report("set-status-flags", outcome(::fcntl(STDOUT_FILENO, F_SETFL, statusFlags)));
    // Unconfined: a pipe has no leases, and is no folder to watch.
    report("lease", outcome(::fcntl(STDIN_FILENO, F_SETLEASE, F_RDLCK)));
    report("notify", outcome(::fcntl(STDOUT_FILENO, F_NOTIFY, DN_MODIFY)));
    const flock lock{.l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = 0, .l_len = 0, .l_pid = 0};
    report("lock", outcome(::fcntl(STDOUT_FILENO, F_SETLK, &lock)));
    // The signal its output would send, and to whom, each asked for in every way there is.
    report("output-signal", outcome(::fcntl(STDOUT_FILENO, F_SETSIG, SIGKILL)));
    report("output-owner", outcome(::fcntl(STDOUT_FILENO, F_SETOWN, bystander)));
    const f_owner_ex owner{.type = F_OWNER_PID, .pid = bystander};
    report("output-owner-ex", outcome(::fcntl(STDOUT_FILENO, F_SETOWN_EX, &owner)));
    report("output-async", statusFlags < 0 ? -1 : outcome(::fcntl(STDOUT_FILENO, F_SETFL, statusFlags | O_ASYNC)));
    int on = 1;
    report("output-async-ioctl", outcome(::ioctl(STDOUT_FILENO, FIOASYNC, &on)));

    // More than a pipe holds: the write returns only once the reader has read.
    const std::string padding(std::size_t{1} << 20, ' ');
    int paddingError = 0;
    for (std::size_t written = 0; written < padding.size();) {
        const ssize_t n = ::write(STDOUT_FILENO, padding.data() + written, padding.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            paddingError = errno;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    report("padding", paddingError);
    return 0;
}
