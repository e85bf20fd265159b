/*
 * Runs a program in its own process group, feeds it an optional input and gathers its standard
 * output. A reader thread splits the output into lines under a mutex and wakes the callers of
 * waitForLine(). The process id and exit status are not covered by that mutex, so the calls that
 * check, await or stop the process belong on one thread.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace penwise::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Inherited entries that `extra` overrides are left out, so an overridden name appears once: for
// "PATH=/bin" the name compared is "PATH".
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> result;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (!extra.contains(entry.substr(0, entry.find('=')))) result.push_back(std::move(entry));
    }
    for (const auto& [name, value] : extra) result.push_back(name + "=" + value);
    return result;
}

// The result points into `strings`, which must stay alive and unchanged while it is used. The
// closing null marks the end of the list for the spawn call.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, Options options) {
    int out[2];
    int in[2];
    // Close-on-exec keeps the pipe ends themselves out of the child; the copies made by dup2 as 0
    // and 1 stay open. Otherwise the child would hold the write end of its own input and never see
    // it end.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string log = options.logFile.empty() ? "/dev/null" : options.logFile;
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // File actions run in the order added, so a relative log path is resolved before the directory
    // changes.
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Zero makes the child the leader of a new group whose id is its pid, which lets stop() signal
    // its descendants too.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    // Blocked and ignored signals pass through exec, so both are reset; otherwise the child might
    // never react to SIGTERM.
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    auto environment = environmentWith(options.environment);
    auto envp = pointers(environment);
    auto args = pointers(argv);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    ::close(in[0]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(in[1]);
        return;
    }
    pid_ = pid;
    if (!options.input.empty()) {
        // Small texts only (a password): they fit the pipe's buffer, so this never blocks.
        [[maybe_unused]] const auto n = ::write(in[1], options.input.data(), options.input.size());
    }
    ::close(in[1]);
    // The thread takes over out[0] and closes it. The parent has already closed its copy of the
    // write end, without which read() would never report the end.
    reader_ = std::thread([this, fd = out[0]] { readOutput(fd); });
}

ChildProcess::~ChildProcess() {
    // Stopping comes first, because the reader ends only when the write end of the pipe is closed.
    stop();
    if (reader_.joinable()) reader_.join();
}

void ChildProcess::readOutput(int fd) {
    // Carries an unfinished line over to the next chunk: "ab\ncd" yields the line "ab" and keeps
    // "cd".
    std::string buffer;
    char chunk[4096];
    while (true) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk, std::size_t(n));
        std::size_t newline;
        bool added = false;
        {
            std::lock_guard lock(mutex_);
            output_.append(chunk, std::size_t(n));
            while ((newline = buffer.find('\n')) != std::string::npos) {
                lines_.push_back(buffer.substr(0, newline));
                buffer.erase(0, newline + 1);
                added = true;
            }
        }
        if (added) changed_.notify_all();
    }
    ::close(fd);
    {
        std::lock_guard lock(mutex_);
        // A last line without a newline still counts.
        if (!buffer.empty()) lines_.push_back(buffer);
        outputClosed_ = true;
    }
    changed_.notify_all();
}

std::optional<std::string> ChildProcess::waitForLine(const std::function<bool(const std::string&)>& match,
                                                     std::chrono::milliseconds limit, std::size_t from) {
    const auto deadline = Clock::now() + limit;
    std::unique_lock lock(mutex_);
    // An index stays valid when the vector grows during the wait, which releases the mutex.
    // `match` runs with the mutex held, so it must not call lines() or output().
    std::size_t next = from;
    while (true) {
        for (; next < lines_.size(); ++next)
            if (match(lines_[next])) return lines_[next];
        if (outputClosed_) return std::nullopt;
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            // Lines may have arrived just as the time ran out, so they get a last look.
            for (; next < lines_.size(); ++next)
                if (match(lines_[next])) return lines_[next];
            return std::nullopt;
        }
    }
}

std::vector<std::string> ChildProcess::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::string ChildProcess::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

// Gives -1 when the program did not start, ran out of time or was ended by a signal.
std::pair<int, std::string> ChildProcess::run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    ChildProcess child(argv, {});
    if (!child.started()) return {-1, {}};
    const auto status = child.waitForExit(limit);
    if (!status) child.stop();
    if (child.reader_.joinable()) child.reader_.join();
    return {status.value_or(-1), child.output()};
}

bool ChildProcess::running() {
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The status is kept because a child can be reaped only once.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    return true;
}

void ChildProcess::signal(int number) const {
    // After reaping, the system may give the pid to another process, so no signal is sent then.
    if (pid_ > 0 && !status_) ::kill(pid_, number);
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (running()) {
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

void ChildProcess::stop() {
    if (pid_ <= 0) return;
    // The group gets five seconds to end after SIGTERM before it is killed.
    if (running()) {
        ::kill(-pid_, SIGTERM);
        if (!waitForExit(std::chrono::seconds(5))) {
            ::kill(-pid_, SIGKILL);
            waitForExit(std::chrono::seconds(5));
        }
    }
    // Whatever the program left in its group goes with it.
    ::kill(-pid_, SIGKILL);
}

}  // namespace penwise::testing
