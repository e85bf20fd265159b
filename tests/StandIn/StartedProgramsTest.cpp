// The programs a test starts end with it, also when the test process is killed (a CI time limit's
// SIGKILL): a stand-in left behind would hold its port, and every later run that needs the port
// would fail.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/pidfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "AppDriver/Subprocess.h"

namespace penwise::testing {
namespace {

using namespace std::chrono_literals;

// How long a line or an end may take to come: a safety net, never a measure.
constexpr auto patience = 60s;

// A process watched through a pidfd, which stays true to that one process whoever its parent is.
class Watched {
public:
    explicit Watched(pid_t pid) : pid_(pid), fd_(::pidfd_open(pid, 0)) {}
    ~Watched() {
        // A process that outlived the check is ended here: the test leaves nothing behind.
        if (fd_ >= 0 && !ended(0ms)) ::pidfd_send_signal(fd_, SIGKILL, nullptr, 0);
        if (fd_ >= 0) ::close(fd_);
    }
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;

    bool valid() const { return fd_ >= 0; }
    pid_t pid() const { return pid_; }
    // Whether it ended within `limit`.
    bool ended(std::chrono::milliseconds limit) const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, int(limit.count())) == 1;
    }

private:
    pid_t pid_;
    int fd_;
};

// Whether a server could listen on 127.0.0.1:`port` now (as the stand-in does, with SO_REUSEADDR).
bool portFree(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free =
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return free;
}

TEST(StartedPrograms, EndWithAKilledTestProcessAndFreeTheirPort) {
    struct Case {
        const char* name;
        bool group;                     // the starter runs it in a group of its own
        std::vector<std::string> argv;  // what the starter starts
        std::size_t programs;           // how many programs it makes (each prints "started <pid>")
    };
    const std::string standIn = PENWISE_STANDIN;
    const std::vector<Case> cases{
        {"the stand-in itself", false, {standIn, "--port", "0"}, 1},
        // A program that starts the stand-in in turn and stays its parent, as a bus launcher
        // starts its bus: the program's whole group ends.
        {"the stand-in started by a program the test started",
         true,
         {"sh", "-c", "\"$0\" --port 0 & echo \"started $!\"; wait", standIn},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{PENWISE_CHILD_STARTER};
        if (c.group) argv.push_back("--group");
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        // It stands for the test process: it starts its program through the checks' own helper.
        Subprocess starter(argv, {.captureOutput = true});
        ASSERT_TRUE(starter.started());
        // Each program's pid, and the port once the stand-in listens (the shell may tell the
        // stand-in's pid after the stand-in's own line).
        std::vector<std::unique_ptr<Watched>> programs;
        std::optional<int> port;
        while (!port || programs.size() < c.programs) {
            const auto line = starter.readLine(patience);
            ASSERT_TRUE(line.has_value()) << "the stand-in did not start; the starter wrote:\n" << starter.output();
            std::smatch match;
            if (std::regex_match(*line, match, std::regex(R"(started (\d+))")))
                programs.push_back(std::make_unique<Watched>(std::stoi(match[1])));
            else if (std::regex_match(*line, match,
                                      std::regex(R"(penwise-standin listening on http://127\.0\.0\.1:(\d+))")))
                port = std::stoi(match[1]);
        }
        for (const auto& program : programs)
            ASSERT_TRUE(program->valid()) << "process " << program->pid() << " has already ended";
        ASSERT_FALSE(portFree(*port));

        starter.signal(SIGKILL);
        ASSERT_TRUE(starter.waitForExit(patience).has_value());
        for (const auto& program : programs)
            EXPECT_TRUE(program->ended(patience))
                << "process " << program->pid() << " outlived the killed test process";
        EXPECT_TRUE(portFree(*port)) << "127.0.0.1:" << *port << " is still held";
    }
}

}  // namespace
}  // namespace penwise::testing
