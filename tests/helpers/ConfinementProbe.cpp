// confinement-probe [--unconfined] FILE FOLDER
//
// Confines itself as the PDF helper does (unless --unconfined, the control case), then tries
// what a confined parser must not do and prints one line per attempt: its name and the errno it
// met, 0 when it succeeded. FILE is a readable file, FOLDER a folder it may write in. It also
// reads its standard input to the end and prints "input <bytes>", and prints "landlock <ABI>"
// first. Exits 2 when it cannot be confined.
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "Helpers/Confinement.h"

namespace {

// The errno of a call that returns -1 (or a null address) on failure; 0 on success.
int outcome(long result) { return result < 0 ? errno : 0; }

void report(const char* name, int error) { std::printf("%s %d\n", name, error); }

}  // namespace

int main(int argc, char** argv) {
    const bool confined = !(argc == 4 && std::string_view(argv[1]) == "--unconfined");
    if (argc != (confined ? 3 : 4)) return 1;
    const std::string file = argv[argc - 2], folder = argv[argc - 1];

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
    return 0;
}
