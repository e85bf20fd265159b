#include "AppDriver/Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace penwise::testing {

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> environmentWith(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> result;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (!extra.contains(entry.substr(0, entry.find('=')))) result.push_back(std::move(entry));
    }
    for (const auto& [name, value] : extra) result.push_back(name + "=" + value);
    return result;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

void closeBoth(int fds[2]) {
    for (int i : {0, 1}) {
        if (fds[i] >= 0) ::close(fds[i]);
        fds[i] = -1;
    }
}

}  // namespace

bool runningInCI() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

Subprocess::Subprocess(std::vector<std::string> argv) : Subprocess(std::move(argv), Options{}) {}

Subprocess::Subprocess(std::vector<std::string> argv, Options options) : ownGroup_(options.ownGroup) {
    int out[2] = {-1, -1};
    int in[2] = {-1, -1};
    if (options.captureOutput && (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0)) {
        closeBoth(out);
        closeBoth(wake_);
        return;
    }
    if (!options.input.empty() && ::pipe2(in, O_CLOEXEC) != 0) {
        closeBoth(out);
        closeBoth(wake_);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in[0] >= 0)
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out[1] >= 0)
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string log = options.logFile.value_or("/dev/null");
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    // The child starts with no signal blocked and the ending signals at their defaults, whatever
    // the test process did with them.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (ownGroup_) flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setflags(&attributes, flags);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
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
    if (out[1] >= 0) ::close(out[1]);
    if (in[0] >= 0) ::close(in[0]);
    if (spawned != 0) {
        if (out[0] >= 0) ::close(out[0]);
        if (in[1] >= 0) ::close(in[1]);
        closeBoth(wake_);
        return;
    }
    pid_ = pid;
    if (in[1] >= 0) {
        // Small texts only (a password): they fit the pipe's buffer, so this never blocks.
        [[maybe_unused]] const auto n = ::write(in[1], options.input.data(), options.input.size());
        ::close(in[1]);
    }
    if (out[0] >= 0) {
        outputClosed_ = false;
        reader_ = std::thread([this, fd = out[0]] { readOutput(fd); });
    }
}

Subprocess::~Subprocess() {
    terminate();
    // A program it started may still hold the output open: the reader stops at the wake-up.
    if (wake_[1] >= 0) {
        [[maybe_unused]] const auto n = ::write(wake_[1], "x", 1);
    }
    if (reader_.joinable()) reader_.join();
    closeBoth(wake_);
}

void Subprocess::readOutput(int fd) {
    std::string buffer;
    char chunk[4096];
    while (true) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (fds[1].revents != 0 && (fds[0].revents & POLLIN) == 0)) break;
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk, std::size_t(n));
        std::size_t newline;
        {
            std::lock_guard lock(mutex_);
            output_.append(chunk, std::size_t(n));
            while ((newline = buffer.find('\n')) != std::string::npos) {
                lines_.push_back(buffer.substr(0, newline));
                buffer.erase(0, newline + 1);
            }
        }
        changed_.notify_all();
    }
    ::close(fd);
    {
        std::lock_guard lock(mutex_);
        if (!buffer.empty()) lines_.push_back(buffer);
        outputClosed_ = true;
    }
    changed_.notify_all();
}

std::optional<std::string> Subprocess::readLine() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return read_ < lines_.size() || outputClosed_; });
    if (read_ < lines_.size()) return lines_[read_++];
    return std::nullopt;
}

std::optional<std::string> Subprocess::readLine(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return read_ < lines_.size() || outputClosed_; });
    if (read_ < lines_.size()) return lines_[read_++];
    return std::nullopt;
}

std::optional<std::string> Subprocess::waitForLine(const std::function<bool(const std::string&)>& match,
                                                   std::chrono::milliseconds limit, std::size_t from) {
    const auto deadline = Clock::now() + limit;
    std::unique_lock lock(mutex_);
    std::size_t next = from;
    while (true) {
        for (; next < lines_.size(); ++next)
            if (match(lines_[next])) return lines_[next];
        if (outputClosed_) return std::nullopt;
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            for (; next < lines_.size(); ++next)
                if (match(lines_[next])) return lines_[next];
            return std::nullopt;
        }
    }
}

std::vector<std::string> Subprocess::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::string Subprocess::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

void Subprocess::noteEnd(int waitStatus) {
    signalled_ = WIFSIGNALED(waitStatus);
    if (WIFEXITED(waitStatus))
        status_ = WEXITSTATUS(waitStatus);
    else
        status_ = signalled_ ? 128 + WTERMSIG(waitStatus) : -1;
}

bool Subprocess::running() {
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        noteEnd(status);
        return false;
    }
    return true;
}

void Subprocess::signal(int number) const {
    if (pid_ > 0 && !status_) ::kill(pid_, number);
}

std::optional<int> Subprocess::waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (running()) {
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

int Subprocess::terminate() {
    if (pid_ <= 0) return -1;
    int result = -1;
    if (running()) {
        const pid_t target = ownGroup_ ? -pid_ : pid_;
        ::kill(target, SIGTERM);
        if (!waitForExit(std::chrono::seconds(5))) {
            ::kill(target, SIGKILL);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
            noteEnd(status);
        }
        result = status_.value_or(-1);
    }
    // Whatever the program left in its group goes with it.
    if (ownGroup_) ::kill(-pid_, SIGKILL);
    return result;
}

std::pair<int, std::string> Subprocess::run(std::vector<std::string> argv,
                                            const std::map<std::string, std::string>& environment,
                                            std::chrono::milliseconds limit) {
    Subprocess child(std::move(argv), {.environment = environment, .captureOutput = true});
    if (!child.started()) return {-1, {}};
    const auto status = child.waitForExit(limit);
    if (!status) child.terminate();
    {
        // The output to its end, unless a program it left behind holds it open.
        std::unique_lock lock(child.mutex_);
        child.changed_.wait_for(lock, std::chrono::seconds(5), [&] { return child.outputClosed_; });
    }
    return {status && !child.signalled_ ? *status : -1, child.output()};
}

}  // namespace penwise::testing
