#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace penwise::testing {

// A program run beside the checks (a bus, a sound server, the stand-in, the application): ended
// when the object goes. Its standard output, when kept, is collected line by line on a thread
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
        // Runs in a process group of its own, which terminate() ends whole: for a program that
        // starts others.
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

    // Runs a command to its end (bounded by `limit`): its exit status (-1 when it did not end on
    // its own) and standard output.
    static std::pair<int, std::string> run(std::vector<std::string> argv,
                                           const std::map<std::string, std::string>& environment = {},
                                           std::chrono::milliseconds limit = std::chrono::seconds(30));

private:
    void readOutput(int fd);
    void noteEnd(int waitStatus);

    pid_t pid_ = -1;
    bool ownGroup_ = false;
    std::optional<int> status_;
    bool signalled_ = false;
    std::thread reader_;
    int wake_[2] = {-1, -1};  // ends the reader when the object goes
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::size_t read_ = 0;  // lines given by readLine()
    std::string output_;
    bool outputClosed_ = true;
};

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
