#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace penwise::testing {

// A child process of the test, ended (SIGTERM, then waited for) when the object goes.
class Subprocess {
public:
    // Starts `argv` with the test's environment plus `env`; stdout is kept readable through
    // readLine() when `captureOutput`; stderr goes to `logFile` when given, else is dropped.
    Subprocess(std::vector<std::string> argv, const std::map<std::string, std::string>& env = {},
               bool captureOutput = false, std::optional<std::string> logFile = std::nullopt);
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // One line of the child's stdout (without the newline); none at end of output.
    std::optional<std::string> readLine();
    // The same, waiting in real time at most `limit` for the line; none when it does not come.
    std::optional<std::string> readLine(std::chrono::milliseconds limit);
    // Whether the child is still running.
    bool running();
    // Ends the child (SIGTERM) and waits for it: its exit status, 128 + the signal when a
    // signal ended it, -1 when it had already ended.
    int terminate();

    // Runs a command to its end: its exit status and stdout.
    static std::pair<int, std::string> run(std::vector<std::string> argv,
                                           const std::map<std::string, std::string>& env = {});

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string buffer_;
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
