#pragma once

#include <csignal>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "Core/Crash/CrashReport.h"

namespace penwise {

// Records fatal signals of this run so that the next run can report them. The handler runs on
// an alternate stack, writes one pre-formatted line with async-signal-safe calls only, and
// then lets the signal take its course.
class CrashRecorder {
public:
    // The record file: $XDG_STATE_HOME/PenWise/crash-records (default ~/.local/state).
    static std::filesystem::path defaultPath();

    // Installs the handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGTRAP, once per
    // process; later calls change nothing. Creates the record folder (0700). False when the
    // folder or the handlers could not be set up.
    static bool install(const std::filesystem::path& file, std::string_view appVersion, std::string_view osVersion);

    // Reads the records left by earlier runs and deletes the file. Unreadable lines are skipped;
    // a link, a non-regular file or an oversized file is removed unread.
    static std::vector<CrashReport> takeRecords(const std::filesystem::path& file);

    // The report of a Linux signal, in the numbering the service knows: SIGBUS becomes 10 and
    // each signal gets the exception type its kind of crash has there.
    static CrashReport reportFor(int linuxSignal, std::string_view appVersion, std::string_view osVersion);

    // The alternate signal stack is per thread: without one, a stack overflow on a worker
    // thread ends the process before the handler can record it. Every thread the system starts
    // makes one of these first thing in its body:
    //
    //     std::jthread([] { CrashRecorder::ThreadGuard crashStack; ... });
    //
    // It gives the thread a stack of its own for the handlers, unless it has one already, and
    // takes it back (restoring what was there) when the thread body ends.
    class ThreadGuard {
    public:
        ThreadGuard();
        ~ThreadGuard();
        ThreadGuard(const ThreadGuard&) = delete;
        ThreadGuard& operator=(const ThreadGuard&) = delete;

        static constexpr std::size_t stackBytes = 64 * 1024;

    private:
        void* stack_ = nullptr;  // mapped by this guard; none when the thread had a stack already
        stack_t previous_{};
    };
};

}  // namespace penwise
