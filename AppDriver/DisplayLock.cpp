#include "AppDriver/DisplayLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>

namespace penwise::testing {

namespace {

constexpr int kFirst = 1000, kLast = 30999;
constexpr int kTries = 200;

// The process a lock file names, as X writes it ("%10d\n"); nothing when it names none.
std::optional<pid_t> owner(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char text[16] = {};
    const auto n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    long pid = 0;
    if (std::sscanf(text, "%ld", &pid) != 1 || pid <= 0) return std::nullopt;
    return static_cast<pid_t>(pid);
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Creates the lock file of `number` naming this process; false when it exists. A file left by a
// process that has ended is removed first, as X servers do.
bool create(int number) {
    const std::string path = DisplayLock::lockFile(number);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
        if (fd >= 0) {
            char text[16];
            const int length = std::snprintf(text, sizeof text, "%10d\n", int(::getpid()));
            const bool written = ::write(fd, text, std::size_t(length)) == length;
            ::close(fd);
            if (written) return true;
            ::unlink(path.c_str());
            return false;
        }
        if (errno != EEXIST) return false;
        // Being written this very moment (empty), or held: not ours to take.
        const auto pid = owner(path);
        if (!pid || alive(*pid)) return false;
        ::unlink(path.c_str());
    }
    return false;
}

}  // namespace

std::string DisplayLock::lockFile(int number) { return "/tmp/.X" + std::to_string(number) + "-lock"; }

std::unique_ptr<DisplayLock> DisplayLock::take(std::string& error) {
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<int> pick(kFirst, kLast);
    for (int i = 0; i < kTries; ++i) {
        const int number = pick(random);
        // A socket left there belongs to a server that took no lock (or to one that is gone).
        struct stat socket {};
        if (::stat(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), &socket) == 0) continue;
        if (create(number)) return std::unique_ptr<DisplayLock>(new DisplayLock(number));
    }
    error = "no free display number between " + std::to_string(kFirst) + " and " + std::to_string(kLast) +
            " (lock files /tmp/.X<N>-lock: " + std::strerror(errno) + ")";
    return nullptr;
}

DisplayLock::~DisplayLock() {
    const std::string path = lockFile(number_);
    if (owner(path) == ::getpid()) ::unlink(path.c_str());
}

}  // namespace penwise::testing
