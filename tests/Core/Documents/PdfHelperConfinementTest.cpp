// The PDF helper reads untrusted documents confined: after the confinement a process opens no
// file, creates no socket, starts no process and signals no one but itself. A probe program
// confines itself with the helper's own code and tries each of those; the real helper is
// checked to be confined by the time it reads its input.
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

#include "AppDriver/Subprocess.h"
#include "AppDriver/TempDir.h"

using namespace penwise::testing;

extern char** environ;

namespace {

// What the probe met for each attempt: its errno, 0 when the attempt succeeded.
std::map<std::string, int> probe(bool confined, const std::filesystem::path& folder) {
    std::vector<std::string> argv = {PENWISE_CONFINEMENT_PROBE};
    if (!confined) argv.push_back("--unconfined");
    argv.push_back((std::filesystem::path(PENWISE_TEST_DATA) / "libreoffice.pdf").string());
    argv.push_back(folder.string());
    Subprocess child(argv, {.captureOutput = true, .input = "twelve bytes"});
    std::map<std::string, int> outcomes;
    while (const auto line = child.readLine()) {
        std::istringstream in(*line);
        std::string name;
        int error = -1;
        if (in >> name >> error) outcomes[name] = error;
    }
    outcomes["exit status"] = child.waitForExit(std::chrono::minutes(1)).value_or(-1);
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
        {"exit status", 0, 0},
    };
    TempDir confinedFolder, openFolder;
    const auto confined = probe(true, confinedFolder.path());
    const auto unconfined = probe(false, openFolder.path());
    for (const auto& c : cases) {
        ASSERT_TRUE(confined.contains(c.attempt)) << c.attempt;
        ASSERT_TRUE(unconfined.contains(c.attempt)) << c.attempt;
        EXPECT_EQ(confined.at(c.attempt), c.confined) << c.attempt << " confined";
        EXPECT_EQ(unconfined.at(c.attempt), c.unconfined) << c.attempt << " unconfined";
    }
    EXPECT_FALSE(std::filesystem::exists(confinedFolder.path() / "created"));
    EXPECT_TRUE(std::filesystem::exists(openFolder.path() / "created"));
    // Landlock is used where the kernel has it; the filter alone holds where it does not.
    ASSERT_TRUE(confined.contains("landlock"));
    EXPECT_GE(confined.at("landlock"), 0);
    std::cout << "Landlock ABI in force: " << confined.at("landlock") << "\n";
}

// The helper is confined before it reads a byte of the document: once it has taken a byte from
// a full pipe, its filter is in force and it can gain no privileges.
TEST(PdfHelperConfinement, TheHelperIsConfinedBeforeItReadsTheDocument) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const int capacity = ::fcntl(ends[1], F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string helper = PENWISE_PDF_TEXT_HELPER;
    char* const arguments[] = {const_cast<char*>(helper.c_str()), const_cast<char*>("1073741824"),
                               const_cast<char*>("20"), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, helper.c_str(), &actions, nullptr, arguments, environ);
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
    const std::string seccomp = statusField(pid, "Seccomp"), noNewPrivileges = statusField(pid, "NoNewPrivs");
    ::close(ends[1]);
    ::sigaction(SIGPIPE, &previous, nullptr);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}

    EXPECT_EQ(written, bytes.size());
    EXPECT_EQ(seccomp, "\t2");  // a filter
    EXPECT_EQ(noNewPrivileges, "\t1");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;  // not a PDF: it says so
}
