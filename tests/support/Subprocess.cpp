/*
 * Spawns a child with posix_spawnp, reads its stdout through a pipe into a line buffer, and
 * collects its exit status. A positive pid_ means a child not yet waited for; whichever method
 * reaps it sets pid_ to -1, so no later call signals or waits for a number the system may have
 * reused. Both readLine() forms share the buffer, so they can be mixed.
 */
#include "Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace penwise::testing {

namespace {

// Inherited entries that `extra` names are left out, so each of those names appears once: with
// HOME=/a inherited and HOME=/b in `extra`, the child gets only HOME=/b.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> result;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        const auto name = entry.substr(0, entry.find('='));
        if (!extra.contains(name)) result.push_back(std::move(entry));
    }
    for (const auto& [name, value] : extra) result.push_back(name + "=" + value);
    return result;
}

// The pointers borrow the strings' own storage, so `strings` must outlive the result and stay
// unchanged. The closing null marks the end of the list for the spawn call.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

// Only the exact value "true" counts; CI=1 or an unset CI gives false.
bool runningInCI() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

Subprocess::Subprocess(std::vector<std::string> argv, const std::map<std::string, std::string>& env, bool captureOutput,
                       std::optional<std::string> logFile) {
    int pipeFds[2] = {-1, -1};
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copy that dup2 puts on
    // 1 stays open there. If the pipe fails, pid_ stays -1 and started() is false.
    if (captureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (captureOutput)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (logFile)
        posix_spawn_file_actions_addopen(&actions, 2, logFile->c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    auto environment = environmentWith(env);
    auto envp = pointers(environment);
    auto args = pointers(argv);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or reading would never meet the end of output after the
    // child exits.
    if (captureOutput) ::close(pipeFds[1]);
    if (spawned != 0) {
        if (captureOutput) ::close(pipeFds[0]);
        return;
    }
    pid_ = pid;
    output_ = captureOutput ? pipeFds[0] : -1;
}

Subprocess::~Subprocess() {
    terminate();
    if (output_ >= 0) ::close(output_);
}

// One read may bring several lines or part of one; whatever follows the returned line stays in
// buffer_ for the next call.
std::optional<std::string> Subprocess::readLine() {
    if (output_ < 0) return std::nullopt;
    while (true) {
        const auto newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return line;
        }
        char chunk[512];
        const ssize_t n = ::read(output_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, std::size_t(n));
    }
}

std::optional<std::string> Subprocess::readLine(std::chrono::milliseconds limit) {
    if (output_ < 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (buffer_.find('\n') == std::string::npos) {
        // Worked out anew on each turn, so interruptions and partial lines don't stretch the
        // limit. Rounding up makes 0.4 ms left a 1 ms poll; rounding down would give up early.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{output_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char chunk[512];
        const ssize_t n = ::read(output_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, std::size_t(n));
    }
    // The buffer now holds a newline, so this call returns without reading and can't block.
    return readLine();
}

bool Subprocess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // WNOHANG gives 0 while the child lives. Once it has ended, this call reaps it and drops its
    // status, so terminate() then returns -1.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

int Subprocess::terminate() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // A signal caught by the test may interrupt the wait, which is then repeated so the child is
    // still reaped.
    const pid_t ended = [&] {
        pid_t r;
        while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {}
        return r;
    }();
    pid_ = -1;
    if (ended < 0) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child ended by SIGTERM (15) gives 143.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

std::pair<int, std::string> Subprocess::run(std::vector<std::string> argv,
                                            const std::map<std::string, std::string>& env) {
    Subprocess child(std::move(argv), env, true);
    if (!child.started()) return {-1, {}};
    // Output is drained before the wait: a child that fills the pipe would block, and waiting for
    // it first would never finish.
    std::string output;
    while (auto line = child.readLine()) output += *line + "\n";
    int status = 0;
    while (::waitpid(child.pid_, &status, 0) < 0 && errno == EINTR) {}
    // Already reaped above, so the destructor's terminate() must find nothing to signal.
    child.pid_ = -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

}  // namespace penwise::testing
