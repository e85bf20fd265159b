#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AppDriver/TempDir.h"
#include "Core/Diagnostics/CrashDiagnostics.h"
#include "tests/support/APIClientHarness.h"

using namespace penwise;
using namespace penwise::testing;

namespace {

// Crashes a child process that recorded its fatal signals into `file`.
void crashChild(const std::filesystem::path& file, int sig) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!CrashRecorder::install(file, "45", "14.5.0")) _exit(3);
        raise(sig);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
}

}  // namespace

// Two earlier runs died of the same crash: the next start sends exactly one summary, with the
// right code and a count of two, and leaves no records behind.
TEST(CrashDiagnostics, NextStartSendsOneSummaryPerGroupOfCrashes) {
    penwise::testing::TempDir dir;
    const auto file = dir.path() / "PenWise" / "crash-records";
    crashChild(file, SIGSEGV);
    crashChild(file, SIGSEGV);
    crashChild(file, SIGFPE);

    APIClientHarness h;
    h.server.on("POST", "/api/v1/client-errors", {StubResponse::json(500, "{}"), StubResponse::json(204, "")});
    CrashDiagnostics diagnostics(h.client(), file);
    diagnostics.start();
    diagnostics.start();
    ASSERT_TRUE(h.server.waitForRequests("POST", "/api/v1/client-errors", 2));

    const auto sent = h.server.requests("POST", "/api/v1/client-errors");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(
        sent[0].body,
        R"({"platform":"macos","kind":"crash","code":"EXC_BAD_ACCESS:SIGSEGV","count":2,"app_version":"45","os_version":"14.5.0"})");
    // The first request failed; the second group went out all the same.
    EXPECT_NE(sent[1].body.find(R"("code":"EXC_ARITHMETIC:SIGFPE","count":1)"), std::string::npos);
    EXPECT_FALSE(sent[0].hasHeader("Authorization"));
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(CrashDiagnostics, NothingIsSentWithoutCrashes) {
    penwise::testing::TempDir dir;
    APIClientHarness h;
    CrashDiagnostics diagnostics(h.client(), dir.path() / "PenWise" / "crash-records");
    diagnostics.start();
    diagnostics.didReceive({});
    EXPECT_TRUE(h.server.requests().empty());
}
