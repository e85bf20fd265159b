#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace penwise::testing {

// The bound on a wait for an event (a line, a window, an exit): generous, as a busy machine delays
// everything and a bound costs nothing when the event comes. A wait that reaches it says what it
// waited for.
inline constexpr std::chrono::seconds kWaitLimit{60};

// How startProgram() starts a program.
struct ProgramStart {
    std::vector<std::string> argv;  // argv[0] is looked for in PATH unless it holds a '/'
    // The program's whole environment, "NAME=value" each; none: this process's as it is now.
    std::optional<std::vector<std::string>> environment{};
    int input = -1;   // becomes its standard input; -1: /dev/null
    int output = -1;  // its standard output; -1: /dev/null
    int errors = -1;  // its standard error; -1: /dev/null
    int keep = -1;    // one more descriptor it keeps, at the same number
    std::string workingDirectory{};
    bool ownGroup = false;  // it leads a process group of its own
};

// A program started beside the checks ends with the test process, however that ends: a CI time
// limit's SIGKILL included. The kernel sends it SIGKILL when its parent goes (PR_SET_PDEATHSIG);
// that follows the thread that forked, not the process, so every program is forked by one thread
// that lives as long as the process. In the program only the three standard descriptors (and
// `keep`) stay open, no signal is blocked and every signal has its default action.
// The program's process id, or -1 with `error` (an errno value) when it could not start.
pid_t startProgram(const ProgramStart& how, int& error);

// For a program that leads a group of its own and starts others (a bus launcher that starts a
// bus, the application and its helpers): a guard process that joins the group and, when the
// test process ends in any way, ends the whole group with SIGKILL. The guard itself ends with the
// group (SIGKILL to the group); whoever ends the group reaps it. -1 when it could not start.
pid_t guardGroup(pid_t leader);

// A program run beside the checks (a bus, a sound server, the stand-in, the application): ended
// when the object goes, and with the test process in any case (startProgram()). Its standard output, when kept, is collected line by line on a thread
// of its own, so that a caller can wait for a line with a bound; standard error goes to a log
// file; standard input may carry a text.
class Subprocess {
public:
    struct Options {
        std::map<std::string, std::string> environment{};  // on top of this process's
        bool captureOutput = false;                        // else standard output goes to /dev/null
        std::optional<std::string> logFile{};              // standard error; /dev/null when none
        std::string input{};                               // written to standard input, then closed
        std::string workingDirectory{};
        // Runs in a process group of its own, which terminate() ends whole, and which ends whole
        // with the test process too: for a program that starts others.
        bool ownGroup = false;
    };

    explicit Subprocess(std::vector<std::string> argv);
    Subprocess(std::vector<std::string> argv, Options options);
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The next line of output not read yet (without the newline), waiting for it; none at the end
    // of the output.
    std::optional<std::string> readLine();
    // The same, waiting at most `limit`; none when it does not come.
    std::optional<std::string> readLine(std::chrono::milliseconds limit);
    // The first line of output (earliest first, from `from` on) that passes `match`, waiting up to
    // `limit` for it; none when the program ended or the time passed. `match` runs under the
    // object's lock: it must not call back into the object.
    std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& match,
                                           std::chrono::milliseconds limit, std::size_t from = 0);
    std::vector<std::string> lines() const;
    // Everything it wrote so far, byte for byte.
    std::string output() const;

    // Whether it still runs.
    bool running();
    // Sends a signal to the program itself.
    void signal(int number) const;
    // Its exit status once it ended within `limit` (128 + the signal when a signal ended it); none
    // while it runs.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);
    // Ends it (SIGTERM, then SIGKILL after a while; its whole group when it has one) and waits:
    // its exit status as waitForExit() gives it, -1 when it had already ended.
    int terminate();
    // For a start that failed: its command, whether it could start, still runs or how it ended, and
    // what it wrote to its log file (standard error) so far.
    std::string failure();

    // Runs a command to its end (bounded by `limit`): its exit status (-1 when it did not end on
    // its own, which standard error reports) and standard output.
    static std::pair<int, std::string> run(std::vector<std::string> argv,
                                           const std::map<std::string, std::string>& environment = {},
                                           std::chrono::milliseconds limit = kWaitLimit);

private:
    void readOutput(int fd);
    void noteEnd(int waitStatus);

    std::vector<std::string> command_;
    std::optional<std::string> logFile_;
    int startError_ = 0;  // errno of a start that failed
    pid_t pid_ = -1;
    bool ownGroup_ = false;
    bool groupEnded_ = false;
    pid_t guard_ = -1;  // ends the group with the test process (ownGroup)
    std::optional<int> status_;
    bool signalled_ = false;
    int waitStatus_ = 0;  // as waitpid() gave it
    std::thread reader_;
    int wake_[2] = {-1, -1};  // ends the reader when the object goes
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::size_t read_ = 0;  // lines given by readLine()
    std::string output_;
    bool outputClosed_ = true;
};

// A command's words joined by spaces, quoted where a shell would need it, for messages.
std::string commandLine(const std::vector<std::string>& argv);

// How a program ended, in words, from waitpid()'s status: "ended with exit status 1", "was ended
// by signal 9 (Killed)".
std::string endingOf(int waitStatus);

// A program that failed a start step, for the failure's message: its command, `state` (how it
// ended, that it still runs or why it could not start) and what it wrote to standard error, the
// end of it when that is long.
std::string stepFailure(const std::vector<std::string>& argv, const std::string& state, const std::string& errors);

// Everything in the file at `path` (a program's log, a file of /proc), byte for byte; empty when
// it cannot be read.
std::string readFile(const std::filesystem::path& path);

// Whether the tests run in CI (CI=true), where a missing desktop part is a failure, not a skip.
bool runningInCI();

}  // namespace penwise::testing

// A part of the test session that could not start (a desktop, a sound server, a bus, a tool):
// the test fails in CI, where nothing may go unchecked, and is skipped elsewhere.
#define PENWISE_SESSION_MISSING(message)                          \
    do {                                                          \
        if (::penwise::testing::runningInCI()) FAIL() << message; \
        GTEST_SKIP() << message;                                  \
    } while (false)
