// The PDF helper reads untrusted documents confined: after the confinement a process opens no
// file, creates no socket, starts no process and signals no one but itself. A probe program
// confines itself with the helper's own code and tries each of those; the real helper is
// checked to be confined by the time it reads its input. Each runs on the kernel as it is and
// as on a kernel without Landlock, where the system-call filter alone must hold.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "AppDriver/Subprocess.h"
#include "AppDriver/TempDir.h"

using namespace penwise::testing;

extern char** environ;

namespace {

// How a confined process is started: as it is, or as on a kernel without Landlock, where the
// system-call filter alone must hold.
struct Kernel {
    const char* name;
    std::vector<std::string> prefix;  // run before the program's own arguments
};
const std::vector<Kernel> kernels = {{"the kernel's Landlock", {}}, {"no Landlock", {PENWISE_WITHOUT_LANDLOCK}}};

// What the probe met for each attempt: its errno, 0 when the attempt succeeded; "bystander" is
// the signal that ended the process the probe aimed at, 0 when it survived.
std::map<std::string, int> probe(bool confined, const Kernel& kernel, const std::filesystem::path& folder) {
    Subprocess bystander({"sleep", "infinity"});
    if (!bystander.started()) return {};
    std::vector<std::string> argv = kernel.prefix;
    argv.push_back(PENWISE_CONFINEMENT_PROBE);
    if (!confined) argv.push_back("--unconfined");
    argv.push_back((std::filesystem::path(PENWISE_TEST_DATA) / "libreoffice.pdf").string());
    argv.push_back(folder.string());
    argv.push_back(std::to_string(bystander.pid()));
    Subprocess child(argv, {.captureOutput = true, .input = "twelve bytes"});
    std::map<std::string, int> outcomes;
    while (const auto line = child.readLine()) {
        std::istringstream in(*line);
        std::string name;
        int error = -1;
        if (in >> name >> error) outcomes[name] = error;
    }
    outcomes["exit status"] = child.waitForExit(std::chrono::minutes(1)).value_or(-1);
    // Any signal the probe had sent it is in by now: its output has been read to the end.
    bystander.signal(SIGTERM);
    const int ended = bystander.waitForExit(std::chrono::minutes(1)).value_or(-1);
    outcomes["bystander"] = ended == 128 + SIGTERM ? 0 : ended - 128;
    return outcomes;
}

// The lines of /proc/PID/status that start with `key`.
std::string statusField(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key + ":")) return line.substr(key.size() + 1);
    return {};
}

}  // namespace

TEST(PdfHelperConfinement, AConfinedProcessOpensNoFileNoSocketAndNoProcess) {
    struct Case {
        const char* attempt;
        int confined, unconfined;  // the errno met; 0: it succeeded
    };
    const std::vector<Case> cases = {
        {"input", 12, 12},  // the bytes read from what it already holds
        {"open", EACCES, 0},
        {"create", EACCES, 0},
        {"list", EACCES, 0},
        {"stat", EACCES, 0},
        {"inet-socket", EPERM, 0},
        {"unix-socket", EPERM, 0},
        {"socket-pair", EPERM, 0},
        {"fork", EPERM, 0},
        {"thread", EPERM, 0},
        {"exec", EPERM, ENOENT},   // unconfined the kernel looks the program up, and finds none
        {"ptrace", EPERM, ESRCH},  // unconfined the parent is found, but not traced by it
        {"signal-parent", EPERM, 0},
        {"signal-self", 0, 0},
        {"memory", 0, 0},
        {"executable-memory", EPERM, 0},
        {"make-executable", EPERM, 0},
        {"set-limit", EPERM, 0},
        {"get-descriptor-flags", 0, 0},
        {"set-descriptor-flags", 0, 0},
        {"get-status-flags", 0, 0},
        {"set-status-flags", 0, 0},
        {"lease", EPERM, EINVAL},
        {"notify", EPERM, ENOTDIR},
        {"lock", EPERM, 0},
        // Its output read while it would signal the bystander: unconfined, the bystander dies.
        {"output-signal", EPERM, 0},
        {"output-owner", EPERM, 0},
        {"output-owner-ex", EPERM, 0},
        {"output-async", EPERM, 0},
        {"output-async-ioctl", EPERM, 0},
        {"padding", 0, 0},
        {"bystander", 0, SIGKILL},
        {"exit status", 0, 0},
    };
    TempDir openFolder;
    const auto unconfined = probe(false, kernels.front(), openFolder.path());
    EXPECT_TRUE(std::filesystem::exists(openFolder.path() / "created"));
    for (const Kernel& kernel : kernels) {
        SCOPED_TRACE(kernel.name);
        TempDir confinedFolder;
        const auto confined = probe(true, kernel, confinedFolder.path());
        for (const auto& c : cases) {
            ASSERT_TRUE(confined.contains(c.attempt)) << c.attempt;
            ASSERT_TRUE(unconfined.contains(c.attempt)) << c.attempt;
            EXPECT_EQ(confined.at(c.attempt), c.confined) << c.attempt << " confined";
            EXPECT_EQ(unconfined.at(c.attempt), c.unconfined) << c.attempt << " unconfined";
        }
        EXPECT_FALSE(std::filesystem::exists(confinedFolder.path() / "created"));
        // Landlock is used where the kernel has it; the filter alone holds where it does not.
        ASSERT_TRUE(confined.contains("landlock"));
        if (kernel.prefix.empty()) {
            EXPECT_GE(confined.at("landlock"), 0);
            std::cout << "Landlock ABI in force: " << confined.at("landlock") << "\n";
        } else {
            EXPECT_EQ(confined.at("landlock"), 0);
        }
    }
}

// The helper is confined before it reads a byte of the document: once it has taken a byte from
// a full pipe, its filter is in force and it can gain no privileges. Without Landlock it still
// confines itself, and reads.
TEST(PdfHelperConfinement, TheHelperIsConfinedBeforeItReadsTheDocument) {
    for (const Kernel& kernel : kernels) {
        SCOPED_TRACE(kernel.name);
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        const int capacity = ::fcntl(ends[1], F_GETPIPE_SZ);
        ASSERT_GT(capacity, 0);

        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> argv = kernel.prefix;
        for (const char* argument : {PENWISE_PDF_TEXT_HELPER, "1073741824", "20"}) argv.push_back(argument);
        std::vector<char*> arguments;
        for (std::string& argument : argv) arguments.push_back(argument.data());
        arguments.push_back(nullptr);
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(ends[0]);
        ASSERT_EQ(spawned, 0);

        // One byte more than the pipe holds: the write returns once the helper has read (or fails
        // when it ended without reading).
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction previous {};
        ::sigaction(SIGPIPE, &ignore, &previous);
        const std::string bytes(static_cast<std::size_t>(capacity) + 1, '%');
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(ends[1], bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        const std::string seccomp = statusField(pid, "Seccomp"), filters = statusField(pid, "Seccomp_filters"),
                          noNewPrivileges = statusField(pid, "NoNewPrivs");
        ::close(ends[1]);
        ::sigaction(SIGPIPE, &previous, nullptr);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}

        EXPECT_EQ(written, bytes.size());
        EXPECT_EQ(seccomp, "\t2");  // a filter: its own, after the one that hides Landlock if any
        EXPECT_EQ(filters, kernel.prefix.empty() ? "\t1" : "\t2");
        EXPECT_EQ(noNewPrivileges, "\t1");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;  // not a PDF: it says so
    }
}
