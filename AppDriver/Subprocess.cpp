#include "AppDriver/Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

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

}  // namespace

std::string commandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& word : argv) {
        // A word that is empty or holds what a shell splits on is quoted as a shell wants it, so
        // that the line can be run again as it stands.
        if (!line.empty()) line += ' ';
        if (!word.empty() && word.find_first_of(" \t\n'\"\\$`;&|<>()*?[]{}~#!") == std::string::npos) {
            line += word;
            continue;
        }
        line += '\'';
        for (char ch : word) line += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        line += '\'';
    }
    return line;
}

std::string endingOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return "ended with exit status " + std::to_string(WEXITSTATUS(waitStatus));
    if (WIFSIGNALED(waitStatus))
        return "was ended by signal " + std::to_string(WTERMSIG(waitStatus)) + " (" +
               ::strsignal(WTERMSIG(waitStatus)) + ")";
    return "ended (wait status " + std::to_string(waitStatus) + ")";
}

std::string stepFailure(const std::vector<std::string>& argv, const std::string& state, const std::string& errors) {
    std::string message = "`" + commandLine(argv) + "` " + state;
    if (errors.empty()) return message + "; it wrote nothing to standard error";
    // The end of a long log says why; its start is mostly the program's greeting.
    constexpr std::size_t kShown = 4000;
    const std::size_t from = errors.size() > kShown ? errors.size() - kShown : 0;
    message += "; its error output" + std::string(from > 0 ? " ends" : "") + ":\n" + errors.substr(from);
    if (message.back() == '\n') message.pop_back();
    return message;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

void closeBoth(int fds[2]) {
    for (int i : {0, 1}) {
        if (fds[i] >= 0) ::close(fds[i]);
        fds[i] = -1;
    }
}

// The one thread that forks every program (see startProgram()). It is made on first use and never
// ends: it lives, and with it the programs it started, as long as the process. It runs one job at
// a time, for whichever thread asks, and takes no signals of the process.
class ForkingThread {
public:
    static ForkingThread& instance() {
        static ForkingThread* const thread = new ForkingThread();
        return *thread;
    }

    void run(const std::function<void()>& job) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return job_ == nullptr; });
        job_ = &job;
        const std::uint64_t ticket = ++posted_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return finished_ >= ticket; });
    }

private:
    ForkingThread() {
        std::thread([this] { loop(); }).detach();
    }

    void loop() {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
        std::unique_lock lock(mutex_);
        while (true) {
            changed_.wait(lock, [&] { return job_ != nullptr; });
            const std::function<void()>* job = job_;
            lock.unlock();
            (*job)();
            lock.lock();
            job_ = nullptr;
            ++finished_;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    const std::function<void()>* job_ = nullptr;
    std::uint64_t posted_ = 0;
    std::uint64_t finished_ = 0;
};

// Where `name` runs from: itself when it holds a '/', else the first executable file of that name
// in PATH (as posix_spawnp() and execvp() look); empty when there is none.
std::string programPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = dirs.find(':');
        std::string candidate(dirs.substr(0, colon));
        candidate = (candidate.empty() ? std::string(".") : candidate) + "/" + name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) return {};
        dirs.remove_prefix(colon + 1);
    }
}

// In a forked child, before anything else: closes every descriptor from `from` on but `keepA` and
// `keepB` (-1: none). Only async-signal-safe calls.
void closeFrom(int from, int keepA, int keepB) {
    int kept[2] = {keepA < keepB ? keepA : keepB, keepA < keepB ? keepB : keepA};
    for (int k : kept) {
        if (k < from) continue;
        if (k > from) ::close_range(unsigned(from), unsigned(k - 1), 0);
        from = k + 1;
    }
    ::close_range(unsigned(from), UINT_MAX, 0);
}

// In a forked child: every signal back to its default action (a handler of the test process must
// never run there). Only async-signal-safe calls.
void defaultSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int number = 1; number < NSIG; ++number)
        if (number != SIGKILL && number != SIGSTOP) ::sigaction(number, &action, nullptr);
}

// In a forked child: makes `fd` (or /dev/null) descriptor `target`, open across exec.
void place(int fd, int null, int target) {
    const int source = fd >= 0 ? fd : null;
    if (source == target)
        ::fcntl(target, F_SETFD, 0);
    else
        ::dup2(source, target);
}

}  // namespace

pid_t startProgram(const ProgramStart& how, int& error) {
    error = 0;
    if (how.argv.empty()) {
        error = EINVAL;
        return -1;
    }
    // Everything the child needs is made here: after fork() it may only make async-signal-safe calls.
    const std::string path = programPath(how.argv[0]);
    if (path.empty()) {
        error = ENOENT;
        return -1;
    }
    std::vector<std::string> argvCopy = how.argv;
    std::vector<std::string> environment = how.environment ? *how.environment : environmentWith({});
    auto args = pointers(argvCopy);
    auto envp = pointers(environment);
    const char* directory = how.workingDirectory.empty() ? nullptr : how.workingDirectory.c_str();

    pid_t pid = -1;
    ForkingThread::instance().run([&] {
        // The child reports a failed exec through this pipe; a successful one closes it.
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) {
            error = errno;
            return;
        }
        const pid_t parent = ::getpid();
        pid = ::fork();
        if (pid == 0) {
            // This thread blocks every signal: none can reach the child before exec.
            if (how.ownGroup) ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);  // the test process has already gone
            defaultSignals();
            const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            place(how.input, null, STDIN_FILENO);
            place(how.output, null, STDOUT_FILENO);
            place(how.errors, null, STDERR_FILENO);
            if (how.keep >= 0) ::fcntl(how.keep, F_SETFD, 0);
            closeFrom(3, report[1], how.keep);
            int failure = 0;
            if (directory != nullptr && ::chdir(directory) != 0) failure = errno;
            if (failure == 0) {
                sigset_t none;
                sigemptyset(&none);
                ::sigprocmask(SIG_SETMASK, &none, nullptr);
                ::execve(path.c_str(), args.data(), envp.data());
                failure = errno;
            }
            [[maybe_unused]] const auto n = ::write(report[1], &failure, sizeof failure);
            ::_exit(127);
        }
        ::close(report[1]);
        if (pid < 0) {
            error = errno;
            ::close(report[0]);
            return;
        }
        // Set from both sides, so that the group stands whoever comes first.
        if (how.ownGroup) ::setpgid(pid, pid);
        int failure = 0;
        ssize_t n;
        while ((n = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {}
        ::close(report[0]);
        if (n > 0) {
            error = failure != 0 ? failure : ECHILD;
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
            pid = -1;
        }
    });
    return pid;
}

pid_t guardGroup(pid_t leader) {
    pid_t guard = -1;
    ForkingThread::instance().run([&] {
        const pid_t parent = ::getpid();
        guard = ::fork();
        if (guard != 0) return;
        // Holds nothing of the test process: no descriptor, no handler; every signal stays blocked
        // (inherited from this thread) but the one that tells of the test process's end.
        ::close_range(0, UINT_MAX, 0);
        defaultSignals();
        ::prctl(PR_SET_NAME, "penwise-guard");      // not taken for the test process by name
        if (::setpgid(0, leader) != 0) ::_exit(0);  // the group has already ended
        ::prctl(PR_SET_PDEATHSIG, SIGUSR1);
        if (::getppid() == parent) {
            sigset_t ending;
            sigemptyset(&ending);
            sigaddset(&ending, SIGUSR1);
            while (::sigwaitinfo(&ending, nullptr) < 0) {}
        }
        ::kill(0, SIGKILL);
        ::_exit(0);
    });
    return guard;
}

bool runningInCI() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

Subprocess::Subprocess(std::vector<std::string> argv) : Subprocess(std::move(argv), Options{}) {}

Subprocess::Subprocess(std::vector<std::string> argv, Options options)
    : command_(argv), logFile_(options.logFile), ownGroup_(options.ownGroup) {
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
    const std::string log = options.logFile.value_or("/dev/null");
    const int errors = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);

    int error = 0;
    const pid_t pid = startProgram({.argv = std::move(argv),
                                    .environment = environmentWith(options.environment),
                                    .input = in[0],
                                    .output = out[1],
                                    .errors = errors,
                                    .workingDirectory = options.workingDirectory,
                                    .ownGroup = ownGroup_},
                                   error);
    if (errors >= 0) ::close(errors);
    if (out[1] >= 0) ::close(out[1]);
    if (in[0] >= 0) ::close(in[0]);
    if (pid < 0) {
        startError_ = error;
        if (out[0] >= 0) ::close(out[0]);
        if (in[1] >= 0) ::close(in[1]);
        closeBoth(wake_);
        return;
    }
    pid_ = pid;
    if (ownGroup_) guard_ = guardGroup(pid_);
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
    waitStatus_ = waitStatus;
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
    // Whatever the program left in its group goes with it, the guard too. The guard keeps the
    // group, and so its number, in being until then: this reaches no one else's.
    if (ownGroup_ && !groupEnded_) {
        ::kill(-pid_, SIGKILL);
        groupEnded_ = true;
    }
    if (guard_ > 0) {
        while (::waitpid(guard_, nullptr, 0) < 0 && errno == EINTR) {}
        guard_ = -1;
    }
    return result;
}

std::string Subprocess::failure() {
    std::string state;
    if (pid_ <= 0)
        state =
            "could not start" + (startError_ != 0 ? " (" + std::string(::strerror(startError_)) + ")" : std::string());
    else if (running())
        state = "still runs";
    else
        state = endingOf(waitStatus_);
    if (!logFile_) return "`" + commandLine(command_) + "` " + state + " (its error output was not kept)";
    return stepFailure(command_, state, readFile(*logFile_));
}

std::pair<int, std::string> Subprocess::run(std::vector<std::string> argv,
                                            const std::map<std::string, std::string>& environment,
                                            std::chrono::milliseconds limit) {
    const std::string command = commandLine(argv);
    Subprocess child(std::move(argv), {.environment = environment, .captureOutput = true});
    if (!child.started()) return {-1, {}};
    const auto status = child.waitForExit(limit);
    if (!status) {
        std::fprintf(stderr, "waited %llds for `%s` to end; stopped it\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limit).count()),
                     command.c_str());
        child.terminate();
    }
    {
        // The output to its end, unless a program it left behind holds it open.
        std::unique_lock lock(child.mutex_);
        child.changed_.wait_for(lock, std::chrono::seconds(5), [&] { return child.outputClosed_; });
    }
    return {status && !child.signalled_ ? *status : -1, child.output()};
}

}  // namespace penwise::testing
