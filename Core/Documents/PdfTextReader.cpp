/*
 * Runs the helper program on one PDF and turns its output into a list of page texts. `pageTexts`
 * puts the document into an anonymous file, spawns the helper with that file as standard input,
 * and feeds what arrives on a pipe to `Records`, which checks each header before it keeps a
 * payload. The pipe is drained to its end before the child is waited for, since a child blocked on
 * a full pipe would never exit. Both waiting loops share one deadline and one wake-up descriptor
 * for cancellation. Early returns rely on the destructors of `Child` and `Descriptor` to kill,
 * reap and close.
 */
#include "Core/Documents/PdfTextReader.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

#include "Core/Documents/PdfTextProtocol.h"

namespace penwise {
namespace {

namespace protocol = pdftext;
using enum DocumentImportError;
using Clock = std::chrono::steady_clock;

// The default argument is evaluated at the call, so it must be called before anything else can
// change errno; where a close comes in between, the code is saved first and passed in.
std::error_code systemError(int code = errno) { return std::error_code(code, std::generic_category()); }

// Owns one file descriptor; a negative number means it holds none. Copying is deleted because two
// owners would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        // Forgetting the number makes a second reset, or the destructor after it, harmless: the
        // system may already have given the same number to another file.
        fd_ = -1;
    }

private:
    int fd_;
};

// The child until it has been reaped: killed and waited for on every way out.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        // Covers both a child never started and one already reaped. It must come before the kill,
        // because kill takes 0 and -1 as groups of processes, not as one.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);  // not reaped yet, so the number is still this child's
        (void)wait();
    }
    pid_t* address() { return &pid_; }
    pid_t pid() const { return pid_; }
    // Waits for the child to end and reaps it; its wait status.
    int wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        // Once reaped, the number may be reused by another process, so the destructor must no
        // longer find it here.
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

// A write may take only part of the data, so the loop drops what was taken and goes on: if 4096 of
// 10000 bytes go through, the next call offers the remaining 5904. On false, errno still holds the
// cause.
bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The document as the child's standard input: an anonymous file, so that the child reads it
// at its own pace and no pipe can block the parent.
std::expected<int, std::error_code> documentFile(std::string_view data) {
    const int fd = ::memfd_create("penwise-pdf", MFD_CLOEXEC);
    if (fd < 0) return std::unexpected(systemError());
    // The child's standard input shares this file offset, so without the rewind it would start
    // reading at the end of the document.
    if (!writeAll(fd, data) || ::lseek(fd, 0, SEEK_SET) != 0) {
        const int code = errno;
        ::close(fd);
        return std::unexpected(systemError(code));
    }
    // The caller owns the returned descriptor and must close it.
    return fd;
}

// Reads the records as they arrive and keeps the pages, within the limits.
class Records {
public:
    Records(std::size_t maximumTextBytes, std::size_t maximumPages)
        : maximumTextBytes_(maximumTextBytes), maximumPages_(maximumPages) {}

    // Takes more bytes; a failure ends the reading.
    std::expected<void, DocumentImportError> take(std::string_view bytes) {
        // Reads from the pipe split records anywhere, so bytes gather here until a record is
        // whole. A page "Hi" is seven bytes: 'P', 2, 0, 0, 0, 'H', 'i'. If only the first six have
        // come, the header passes its checks, nothing is consumed, and the next call checks it
        // again.
        pending_.append(bytes);
        std::size_t at = 0;
        while (pending_.size() - at >= protocol::headerBytes) {
            const std::string_view header(pending_.data() + at, protocol::headerBytes);
            const char kind = header[0];
            const std::size_t length = protocol::lengthOf(header);
            if (finished_) return std::unexpected(unreadable);  // nothing may follow the end
            switch (kind) {
            case protocol::page:
                if (!count_ || pages_.size() >= *count_) return std::unexpected(unreadable);
                // `textBytes_` never exceeds the maximum, so the subtraction cannot wrap. Checking
                // the announced length here refuses an oversized page before its payload is
                // gathered.
                if (length > maximumTextBytes_ - textBytes_) return std::unexpected(tooLarge);
                break;
            case protocol::pageCount:
                if (count_ || length != 4) return std::unexpected(unreadable);
                break;
            case protocol::done:
                if (length != 0 || !count_ || pages_.size() != *count_) return std::unexpected(unreadable);
                break;
            default:  // `unreadable` from the child, or no record of ours
                return std::unexpected(unreadable);
            }
            // This leaves the loop, not the switch. No count, page or total has changed yet, so
            // checking the same header again later gives the same answer.
            if (pending_.size() - at - protocol::headerBytes < length) break;  // the rest is on its way
            const std::string_view payload(pending_.data() + at + protocol::headerBytes, length);
            at += protocol::headerBytes + length;
            if (kind == protocol::page) {
                textBytes_ += length;
                pages_.emplace_back(payload);
            } else if (kind == protocol::pageCount) {
                count_ = protocol::littleEndian32(payload.data());
                if (*count_ > maximumPages_) return std::unexpected(unreadable);
            } else {
                finished_ = true;
            }
        }
        // Only now are the consumed records dropped: `header` and `payload` are views into this
        // string, and kept pages are copies.
        pending_.erase(0, at);
        return {};
    }

    // Fewer than five stray bytes after the end record never form a header for `take` to refuse;
    // the empty check catches them.
    bool finished() const { return finished_ && pending_.empty(); }
    std::vector<std::string> pages() && { return std::move(pages_); }

private:
    const std::size_t maximumTextBytes_, maximumPages_;
    std::string pending_;
    // Empty until the count record has come, which tells a document of zero pages from a count not
    // yet sent.
    std::optional<std::size_t> count_;
    std::vector<std::string> pages_;
    std::size_t textBytes_ = 0;
    bool finished_ = false;
};

}  // namespace

// With `most` at 20, an empty document gets 2 seconds, a single byte rounds up to 3, 1.5 MiB gets
// 2 + 6 = 8, and 5 MiB would get 22 but is held to 20.
int PdfTextReader::cpuBudget(std::size_t bytes, int most) {
    constexpr std::uint64_t mebibyte = std::uint64_t{1} << 20;
    most = std::max(most, 1);
    if (bytes >= static_cast<std::uint64_t>(most) * mebibyte) return most;  // more than `most` anyway
    // base + perMiB * bytes / MiB, rounded up to whole seconds
    const std::uint64_t scaled = std::uint64_t{baseCpuSeconds} * mebibyte + std::uint64_t{cpuSecondsPerMiB} * bytes;
    const auto seconds = static_cast<int>((scaled + mebibyte - 1) / mebibyte);
    return std::min(most, seconds);
}

std::filesystem::path PdfTextReader::besideExecutable() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !self.is_absolute()) return {};
    return self.parent_path() / helperName;
}

std::expected<std::vector<std::string>, ImportError> PdfTextReader::pageTexts(std::string_view data,
                                                                              std::size_t maximumTextBytes,
                                                                              std::size_t maximumPages,
                                                                              std::stop_token stop) const {
    if (stop.stop_requested()) return std::unexpected(ImportCancelled{});
    if (helper.empty()) return std::unexpected(systemError(ENOENT));
    const int cpuLimit = cpuBudget(data.size(), cpuSeconds);
    // Set before the document is copied, so that time counts too. A CPU limit of 6 seconds gives 2
    // * 6 + 10 = 22 seconds; one of 20 would give 50, which the default `wallTime` cuts to 40.
    const auto deadline =
        Clock::now() + std::min<std::chrono::milliseconds>(wallTime, 2 * std::chrono::seconds(cpuLimit) + wallSlack);

    // Wakes the wait below the moment the import is cancelled.
    Descriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.get() < 0) return std::unexpected(systemError());
    // Declared after `wake`, so it is destroyed first: its destructor waits for a callback running
    // on another thread, and the write can never reach a closed descriptor. Nothing reads the
    // event, so once written it ends every later poll at once.
    std::stop_callback onStop(stop, [fd = wake.get()] {
        const std::uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
    });

    auto input = documentFile(data);
    if (!input) return std::unexpected(input.error());
    Descriptor document(*input);
    int ends[2];
    // Close-on-exec keeps the write end out of other programs this process may start meanwhile; a
    // copy held there would delay the end of output. The dup2 actions below give the child its own
    // copies without that flag.
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(systemError());
    Descriptor output(ends[0]), childOutput(ends[1]);

    // posix_spawn, not fork: this process has threads, and only exec is safe after a fork here.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int code = ::posix_spawn_file_actions_init(&actions); code != 0) return std::unexpected(systemError(code));
    if (int code = ::posix_spawnattr_init(&attributes); code != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return std::unexpected(systemError(code));
    }
    // Blocked and ignored signals survive exec. The child therefore starts with an empty mask and
    // default actions, so that SIGXCPU can end it whatever this process has set.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawn_file_actions_adddup2(&actions, document.get(), STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, childOutput.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // Named strings, because the argument array only points into them and they must live until the
    // spawn returns.
    const std::string path = helper.string(), memory = std::to_string(memoryBytes), cpu = std::to_string(cpuLimit);
    std::array<char*, protocol::argumentCount + 1> arguments = {
        const_cast<char*>(path.c_str()), const_cast<char*>(memory.c_str()), const_cast<char*>(cpu.c_str()), nullptr};
    // No environment: the helper reads nothing from it, and this process's may hold secrets.
    char* const environment[] = {nullptr};
    // Declared after the pipe and document descriptors, so on an early return the child is killed
    // and reaped before they are closed.
    Child child;
    const int spawned =
        ::posix_spawn(child.address(), path.c_str(), &actions, &attributes, arguments.data(), environment);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    // After a failed spawn the stored number means nothing, so it is reset to keep the destructor
    // from killing by it.
    if (spawned != 0) {
        *child.address() = -1;
        return std::unexpected(systemError(spawned));
    }
    // While this process holds the write end, the read below would never return 0, even after the
    // child has exited.
    childOutput.reset();
    document.reset();

    Records records(maximumTextBytes, maximumPages);
    std::array<char, 65536> buffer;
    for (;;) {
        // Worked out anew on each pass, so interruptions and a slow trickle of output cannot
        // extend the deadline. Less than a millisecond left rounds down to zero and counts as
        // expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::unexpected(tooLarge);  // the child is killed on the way out
        std::array<pollfd, 2> watched = {pollfd{output.get(), POLLIN, 0}, pollfd{wake.get(), POLLIN, 0}};
        const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) return std::unexpected(systemError());
        if (stop.stop_requested()) return std::unexpected(ImportCancelled{});
        // A hang-up can be reported without POLLIN once the writer is gone; the read must still
        // happen, as its 0 is what ends the loop.
        if (ready <= 0 || !(watched[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::read(output.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::unexpected(systemError());
        }
        if (n == 0) break;  // the child closed its output: it has ended, or is about to
        if (auto taken = records.take(std::string_view(buffer.data(), static_cast<std::size_t>(n))); !taken)
            return std::unexpected(taken.error());
    }

    // Its output is closed; the child still gets no more than the time that is left.
    if (Descriptor ended(static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0))); ended.get() >= 0) {
        // The process descriptor turns readable when the child exits but does not reap it, so
        // `wait` below still gets its status.
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return std::unexpected(tooLarge);
            std::array<pollfd, 2> watched = {pollfd{ended.get(), POLLIN, 0}, pollfd{wake.get(), POLLIN, 0}};
            const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(left.count()));
            if (ready < 0 && errno != EINTR) return std::unexpected(systemError());
            if (stop.stop_requested()) return std::unexpected(ImportCancelled{});
            if (ready > 0 && watched[0].revents) break;
        }
    }
    const int status = child.wait();
    if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL))
        return std::unexpected(tooLarge);  // the CPU limit: SIGXCPU, then SIGKILL
    if (WIFEXITED(status) && WEXITSTATUS(status) == protocol::outOfMemoryExit) return std::unexpected(tooLarge);
    // A clean exit is not enough: without the end record the pages may be cut short. The helper's
    // `unreadableExit` also ends up here, as a nonzero status.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !records.finished()) return std::unexpected(unreadable);
    return std::move(records).pages();
}

}  // namespace penwise
