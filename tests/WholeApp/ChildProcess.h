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

// A program the checks run beside the application: its standard output is collected line by
// line on a thread of its own, so that a check can wait for a line with a bound; standard error
// goes to a log file; standard input may carry a text. It runs in a process group of its own,
// which is ended when the object goes.
class ChildProcess {
public:
    struct Options {
        std::map<std::string, std::string> environment;  // on top of this process's
        std::string input;                               // written to standard input, then closed
        std::string logFile;                             // standard error; /dev/null when empty
        std::string workingDirectory;
    };

    ChildProcess(std::vector<std::string> argv, Options options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The first line of output (earliest first, from `from` on) that passes `match`, waiting up to
    // `limit` for it; none when the program ended or the time passed. `match` runs under the
    // object's lock: it must not call back into the object.
    std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& match,
                                           std::chrono::milliseconds limit, std::size_t from = 0);
    std::vector<std::string> lines() const;
    // Everything it wrote so far, byte for byte.
    std::string output() const;

    // Runs a command to its end (bounded by `limit`): its exit status and output.
    static std::pair<int, std::string> run(const std::vector<std::string>& argv,
                                           std::chrono::milliseconds limit = std::chrono::seconds(30));

    // Whether it still runs.
    bool running();
    // Sends a signal to the program itself.
    void signal(int number) const;
    // Its exit status once it ended within `limit` (-1 for a signal); none while it runs.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);
    // Ends the whole group (SIGTERM, then SIGKILL after a while) and waits.
    void stop();

private:
    void readOutput(int fd);

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::string output_;
    bool outputClosed_ = false;
};

}  // namespace penwise::testing
