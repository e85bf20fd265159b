// Signing in with the code the stand-in service prints, and the session kept in the keyring
// across a restart.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "AppDriver/AppUnderTest.h"

namespace penwise::testing {
namespace {

using namespace std::chrono_literals;

// Whether any file under `folder` holds `text`.
bool anyFileHolds(const std::filesystem::path& folder, const std::string& text) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             folder, std::filesystem::directory_options::skip_permission_denied)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(WholeAppSignIn, WithThePrintedCodeAndTheSessionSurvivesARestart) {
    PENWISE_PREPARE_APP(t, AppUnderTest::Options{});
    std::string error;
    ASSERT_TRUE(t->launch(error)) << error;
    ASSERT_TRUE(t->signIn("ada@example.com", error)) << error;
    // The code went into the field and nowhere else: no file and no log line holds it.
    EXPECT_FALSE(anyFileHolds(t->home(), t->lastCode()));
    EXPECT_EQ(t->appLog().find(t->lastCode()), std::string::npos);

    ASSERT_EQ(t->stopApp(SIGTERM, kWaitLimit), std::optional<int>(0)) << t->appLog();
    ASSERT_TRUE(t->launch(error)) << error;
    ASSERT_TRUE(t->openPanel()) << t->appLog();
    EXPECT_TRUE(t->signedInBar(kWaitLimit).has_value()) << "signed out after a restart; its log:\n" << t->appLog();
}

}  // namespace
}  // namespace penwise::testing
