/*
 * Checks how crash reports are named, grouped and turned into a request body, and how the recorder
 * writes crashes down and reads them back. The report tests build their input with a small helper
 * and compare plain values. The recorder tests that need a real crash fork: the child installs the
 * handler and dies, and the parent waits for it before reading the record file. That file in a
 * temporary directory is what passes from child to parent, so the wait has to come before the
 * read. Reading also removes the file, which lets a later round or check start from nothing.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "AppDriver/TempDir.h"
#include "Core/Async/BackgroundTask.h"
#include "Core/Async/SerialQueue.h"
#include "Core/Crash/CrashRecorder.h"
#include "Core/Crash/CrashReport.h"
#include "tests/support/ManualExecutor.h"

using namespace penwise;

namespace {
// Exception first, signal second, either of which may be absent: crash({}, 9) carries a signal
// alone.
CrashReport crash(std::optional<int> exc, std::optional<int> sig, std::string app = "1", std::string os = "12.0.0",
                  long long count = 1) {
    return CrashReport{exc, sig, std::move(app), std::move(os), count};
}
}  // namespace

TEST(CrashReport, CodesNameTheExceptionAndSignal) {
    // A number without a name stays a number, so exception 4 with signal 7 gives EXC_4:SIG7. A
    // missing signal drops the colon as well, while a missing exception becomes EXC_UNKNOWN.
    // SIGBUS is 10 here, not 7.
    const std::pair<CrashReport, const char*> cases[] = {
        {crash(1, 11), "EXC_BAD_ACCESS:SIGSEGV"}, {crash(10, 6), "EXC_CRASH:SIGABRT"},
        {crash(6, 5), "EXC_BREAKPOINT:SIGTRAP"},  {crash(4, 7), "EXC_4:SIG7"},
        {crash(1, {}), "EXC_BAD_ACCESS"},         {crash({}, {}), "EXC_UNKNOWN"},
        {crash({}, 9), "EXC_UNKNOWN:SIGKILL"},    {crash(1, 10), "EXC_BAD_ACCESS:SIGBUS"},
    };
    for (const auto& [report, code] : cases) EXPECT_EQ(report.code(), code);
}

TEST(CrashReport, GroupsByCodeAndBuildKeepingTheFirstReport) {
    // The OS version is not part of the key: the second report has OS "B" yet joins the first.
    // Reports 1, 2 and 4 make one group of 3 that keeps OS "A", and groups come out in the order
    // they first appear.
    const auto groups = CrashReport::grouped({crash(1, 11, "7", "A"), crash(1, 11, "7", "B"), crash(10, 6, "7", "A"),
                                              crash(1, 11, "7", "A"), crash(1, 11, "8", "A")});
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0], crash(1, 11, "7", "A", 3));
    EXPECT_EQ(groups[1], crash(10, 6, "7", "A", 1));
    EXPECT_EQ(groups[2], crash(1, 11, "8", "A", 1));
    // Builds that differ only in characters the body drops are still two groups.
    const auto similar = CrashReport::grouped({crash(1, 11, "1.0\u2013a"), crash(1, 11, "1.0a")});
    ASSERT_EQ(similar.size(), 2u);
    // Both versions sanitise to "1.0a", so grouping has to compare the raw strings to keep them
    // apart.
    EXPECT_EQ(similar[0].body().appVersion, similar[1].body().appVersion);
}

TEST(CrashReport, BodySanitisesVersionsAndClampsTheCount) {
    EXPECT_EQ(CrashReport::sanitize("Debian 12.5 (bookworm) x86_64+v2-1"), "Debian 12.5 (bookworm) x86_64+v2-1");
    EXPECT_EQ(CrashReport::sanitize(std::string(50, 'a')), std::string(40, 'a'));
    EXPECT_EQ(CrashReport::sanitize("1\u20132\u00A03\uFF14\tx\n"), "123x");
    // The count is held between 1 and 10000, and both ends are reached here: 20000 comes down and
    // 0 goes up.
    EXPECT_EQ(crash(1, 11, "1", "1", 20000).body().count, 10000);
    EXPECT_EQ(crash(1, 11, "1", "1", 0).body().count, 1);
    EXPECT_EQ(
        json::dump(crash(1, 11, "2.0", "12.0.0").body().toJson()),
        R"({"platform":"macos","kind":"crash","code":"EXC_BAD_ACCESS:SIGSEGV","count":1,"app_version":"2.0","os_version":"12.0.0"})");
}

TEST(CrashRecorder, LinuxSignalsUseTheServicesNumbering) {
    // Linux numbers SIGBUS 7 on common processors, while the service uses 10. Passed on
    // untranslated, it would be reported as SIG7.
    EXPECT_EQ(CrashRecorder::reportFor(SIGBUS, "1", "2").code(), "EXC_BAD_ACCESS:SIGBUS");
    EXPECT_EQ(CrashRecorder::reportFor(SIGSEGV, "1", "2").code(), "EXC_BAD_ACCESS:SIGSEGV");
    EXPECT_EQ(CrashRecorder::reportFor(SIGILL, "1", "2").code(), "EXC_BAD_INSTRUCTION:SIGILL");
    EXPECT_EQ(CrashRecorder::reportFor(SIGFPE, "1", "2").code(), "EXC_ARITHMETIC:SIGFPE");
    EXPECT_EQ(CrashRecorder::reportFor(SIGTRAP, "1", "2").code(), "EXC_BREAKPOINT:SIGTRAP");
    EXPECT_EQ(CrashRecorder::reportFor(SIGABRT, "1", "2").code(), "EXC_CRASH:SIGABRT");
}

// A child process installs the handler and dies of each signal for real; the parent finds one
// record per crash, and the signal still ended the child.
TEST(CrashRecorder, RecordsFatalSignalsOfAChildAndLetsThemKill) {
    penwise::testing::TempDir dir;
    const auto file = dir.path() / "state" / "PenWise" / "crash-records";
    const std::pair<int, void (*)()> crashes[] = {
        {SIGSEGV, [] { raise(SIGSEGV); }},
        {SIGABRT, [] { std::abort(); }},
        {SIGBUS, [] { kill(getpid(), SIGBUS); }},
    };
    for (const auto& [expected, die] : crashes) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The exit codes tell the failures apart: 3 means the handler was not installed, 4
            // that the signal did not kill. _exit skips the exit handlers and stdio buffers the
            // child copied from the test process.
            if (!CrashRecorder::install(file, "2.1 (build 7)", "12.5.0")) _exit(3);
            die();
            _exit(4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), expected);
    }
    // The test does not create this directory, so the recorder must, with access for the owner
    // alone.
    EXPECT_EQ(std::filesystem::status(file.parent_path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    // The three children wrote to the same file in turn, so the records come back in the order of
    // the crashes.
    const auto reports = CrashRecorder::takeRecords(file);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], CrashRecorder::reportFor(SIGSEGV, "2.1 (build 7)", "12.5.0"));
    EXPECT_EQ(reports[1].code(), "EXC_CRASH:SIGABRT");
    EXPECT_EQ(reports[2].code(), "EXC_BAD_ACCESS:SIGBUS");
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(CrashRecorder::takeRecords(file).empty());
}

// Under AddressSanitizer every thread would get an alternate stack from the sanitizer itself;
// without that, the crash tests see the threads as a plain build has them.
extern "C" const char* __asan_default_options() { return "use_sigaltstack=0"; }

namespace {

// Recurses until the stack runs out; each frame is well under a guard page.
[[gnu::noinline]] int overflowStack(volatile char* previous, int depth) {
    // volatile keeps the compiler from dropping the array, so each call really uses up stack.
    volatile char frame[512];
    frame[0] = previous ? static_cast<char>(previous[0] + 1) : 0;
    if (depth < 0) return frame[0];  // never: keeps the recursion from looking endless
    // Adding to the result after the call returns prevents a tail call, which would reuse one
    // frame and loop without overflowing.
    return overflowStack(frame, depth + 1) + frame[511];
}

}  // namespace

// The handler needs an alternate stack on the thread that overflows: a stack overflow on each
// kind of thread the system starts is recorded like one on the main thread.
TEST(CrashRecorder, RecordsAStackOverflowOnAWorkerThread) {
    penwise::testing::TempDir dir;
    const auto file = dir.path() / "crash-records";
    const std::pair<const char*, std::function<void()>> threads[] = {
        {"background task",
         [] {
             // Statics outlive this lambda, so the worker is still there after start() returns.
             // They are first built in the child, which matters because fork copies only the
             // calling thread.
             static penwise::testing::ManualExecutor executor;
             static auto task = BackgroundTask::start(
                 executor, [](std::stop_token) { return overflowStack(nullptr, 0); }, [](int) {});
         }},
        {"serial queue",
         [] {
             static SerialQueue queue;
             queue.enqueue([] { overflowStack(nullptr, 0); });
         }},
    };
    for (const auto& [name, start] : threads) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            if (!CrashRecorder::install(file, "45", "14.5.0")) _exit(3);
            start();
            for (;;) pause();  // the worker's crash ends the process
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << name << ": exit code " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), SIGSEGV) << name;
        // Taking the records inside the loop empties the file for the next kind of thread, so
        // exactly one record is expected each time.
        EXPECT_EQ(CrashRecorder::takeRecords(file),
                  std::vector<CrashReport>{CrashRecorder::reportFor(SIGSEGV, "45", "14.5.0")})
            << name;
    }
}

TEST(CrashRecorder, ReadingSkipsDamagedLinesAndNeverFollowsALink) {
    penwise::testing::TempDir dir;
    const auto file = dir.path() / "crash-records";
    // A good line is "crash", a signal number and two versions, separated by tabs. The first and
    // sixth lines qualify; the others have a bad number, a missing field, another kind, an extra
    // field or a cut end. The temporary stream closes at the end of the statement, so the text is
    // on disk before it is read.
    std::ofstream(file) << "crash\t11\t1.0\t12\n"
                        << "crash\tx\t1.0\t12\n"
                        << "crash\t11\t1.0\n"
                        << "other\t11\t1.0\t12\n"
                        << "crash\t11\t1.0\t12\textra\n"
                        << "crash\t6\t1.0\t12\n"
                        << "crash\t11\t1.0";  // cut short
    const auto reports = CrashRecorder::takeRecords(file);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].code(), "EXC_CRASH:SIGABRT");

    const auto target = dir.path() / "elsewhere";
    std::ofstream(target) << "crash\t11\t1.0\t12\n";
    // The link can take this name because the read above removed the file. Its target holds a
    // valid line, so following the link would return a report; instead the link goes and the
    // target stays.
    std::filesystem::create_symlink(target, file);
    EXPECT_TRUE(CrashRecorder::takeRecords(file).empty());
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    EXPECT_TRUE(std::filesystem::exists(target));
}
