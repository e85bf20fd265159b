#include "Core/Crash/CrashRecorder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace penwise {
namespace {

constexpr std::array kSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr std::size_t kMaxRecordFile = 64 * 1024;

// Exception types of the service's numbering.
constexpr int kBadAccess = 1, kBadInstruction = 2, kArithmetic = 3, kBreakpoint = 6, kCrash = 10;

// Everything the handler needs, prepared before any crash: no allocation happens there.
char gPath[PATH_MAX];
char gSuffix[200];  // "\t<app>\t<os>\n"
std::size_t gSuffixLength = 0;

std::size_t putNumber(char* out, int value) {
    auto [end, ec] = std::to_chars(out, out + 12, value);
    return ec == std::errc{} ? static_cast<std::size_t>(end - out) : 0;
}

void onFatalSignal(int sig) {
    char line[sizeof gSuffix + 48];
    std::size_t n = 0;
    std::memcpy(line, "crash\t", 6);
    n += 6;
    n += putNumber(line + n, sig);
    std::memcpy(line + n, gSuffix, gSuffixLength);
    n += gSuffixLength;
    const int fd = open(gPath, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ssize_t ignored = write(fd, line, n);
        (void)ignored;
        close(fd);
    }
    // The handler was reset to the default action on entry: raising again ends the process the
    // way the signal would have, also for a signal sent by kill.
    raise(sig);
}

std::once_flag installed;
bool installResult = false;

}  // namespace

std::filesystem::path CrashRecorder::defaultPath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    std::filesystem::path base;
    if (state && *state == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home && *home ? home : "/tmp") / ".local" / "state";
    }
    return base / "PenWise" / "crash-records";
}

CrashReport CrashRecorder::reportFor(int linuxSignal, std::string_view appVersion, std::string_view osVersion) {
    CrashReport report;
    report.appVersion = appVersion;
    report.osVersion = osVersion;
    switch (linuxSignal) {
    case SIGSEGV:
        report.exceptionType = kBadAccess, report.signal = 11;
        break;
    case SIGBUS:
        report.exceptionType = kBadAccess, report.signal = 10;
        break;
    case SIGILL:
        report.exceptionType = kBadInstruction, report.signal = 4;
        break;
    case SIGFPE:
        report.exceptionType = kArithmetic, report.signal = 8;
        break;
    case SIGTRAP:
        report.exceptionType = kBreakpoint, report.signal = 5;
        break;
    case SIGABRT:
        report.exceptionType = kCrash, report.signal = 6;
        break;
    default:
        report.signal = linuxSignal;
        break;
    }
    return report;
}

bool CrashRecorder::install(const std::filesystem::path& file, std::string_view appVersion,
                            std::string_view osVersion) {
    std::call_once(installed, [&] {
        const std::string path = file.string();
        if (path.size() >= sizeof gPath) return;
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec || chmod(file.parent_path().c_str(), 0700) != 0) return;
        std::memcpy(gPath, path.c_str(), path.size() + 1);

        // The versions are written as the service will see them, so no tab or newline remains.
        const std::string suffix =
            "\t" + CrashReport::sanitize(appVersion) + "\t" + CrashReport::sanitize(osVersion) + "\n";
        std::memcpy(gSuffix, suffix.data(), suffix.size());
        gSuffixLength = suffix.size();

        // A stack overflow leaves no stack to run the handler on: give it one of its own.
        static std::array<char, 64 * 1024> altStack;
        stack_t ss{};
        ss.ss_sp = altStack.data();
        ss.ss_size = altStack.size();
        if (sigaltstack(&ss, nullptr) != 0) return;

        struct sigaction action {};
        action.sa_handler = onFatalSignal;
        action.sa_flags = SA_ONSTACK | SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        for (int sig : kSignals)
            if (sigaction(sig, &action, nullptr) != 0) return;
        installResult = true;
    });
    return installResult;
}

CrashRecorder::ThreadGuard::ThreadGuard() {
    if (sigaltstack(nullptr, &previous_) != 0) return;
    if (!(previous_.ss_flags & SS_DISABLE)) return;  // the thread has one (a sanitizer's, for one)
    void* memory = mmap(nullptr, stackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t ss{};
    ss.ss_sp = memory;
    ss.ss_size = stackBytes;
    if (sigaltstack(&ss, nullptr) != 0) {
        munmap(memory, stackBytes);
        return;
    }
    stack_ = memory;
}

CrashRecorder::ThreadGuard::~ThreadGuard() {
    if (!stack_) return;
    // The thread goes on without an alternate stack (as it came), so the memory can go.
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    if (sigaltstack(&off, nullptr) == 0) munmap(stack_, stackBytes);
}

std::vector<CrashReport> CrashRecorder::takeRecords(const std::filesystem::path& file) {
    std::vector<CrashReport> reports;
    const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A link where the file should be is removed, never followed.
        if (errno == ELOOP) unlink(file.c_str());
        return reports;
    }
    struct stat st {};
    std::string content;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kMaxRecordFile) {
        content.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < content.size()) {
            const ssize_t n = read(fd, content.data() + got, content.size() - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        content.resize(got);
    }
    close(fd);
    unlink(file.c_str());

    std::string_view rest = content;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) break;  // a line cut short by a second crash
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        // crash <TAB> signal <TAB> app version <TAB> OS version
        std::array<std::string_view, 4> fields;
        std::size_t i = 0;
        for (; i < fields.size(); ++i) {
            const std::size_t tab = line.find('\t');
            fields[i] = line.substr(0, tab);
            if (tab == std::string_view::npos) {
                line = {};
                ++i;
                break;
            }
            line.remove_prefix(tab + 1);
        }
        if (i != fields.size() || !line.empty() || fields[0] != "crash") continue;
        int sig = 0;
        auto [ptr, ec] = std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), sig);
        if (ec != std::errc{} || ptr != fields[1].data() + fields[1].size()) continue;
        reports.push_back(reportFor(sig, fields[2], fields[3]));
    }
    return reports;
}

}  // namespace penwise
