// What goes wrong around the application: the service down, no keyring, a damaged settings file, a
// damaged profile file. Each time the user learns of it, nothing is lost, and the application goes
// on running. A clipboard owner that sends its copy slowly does not hold the application's end.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "AppDriver/AppUnderTest.h"

namespace penwise::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Types a message into the signed-in bar's field and sends it with Return.
void send(AppUnderTest& t, const std::string& message) {
    const auto field = t.draftField(kWaitLimit);
    ASSERT_TRUE(field);
    if (!field->focused()) t.click(*field);
    t.type(message);
    ASSERT_TRUE(waitUntil([&] { return t.draftLength() == std::optional<int>(int(message.size())); }, kWaitLimit));
    t.key("Return");
}

// The program in a folder without its transport module (a damaged installation): the tray icon
// comes up, a sign-in says that there is no connection, the cause is logged once, and the
// application goes on running.
TEST(WholeAppTrouble, WithoutItsTransportModuleTheServiceIsUnreachableAndTheApplicationGoesOn) {
    PENWISE_PREPARE_APP(t, AppUnderTest::Options{});
    // The same program file and its dictation modules, in a folder beside the build's own (hard
    // links where they can be).
    const fs::path app(PENWISE_APP);
    const auto folder = app.parent_path().parent_path() / ("without-transport-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    struct Cleanup {
        fs::path folder;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } cleanup{folder};
    for (const auto& file :
         {app, app.parent_path() / "libpenwise-capture.so", app.parent_path() / "libpenwise-audio.so"}) {
        std::error_code linkError;
        fs::create_hard_link(file, folder / file.filename(), linkError);
        if (linkError) fs::copy_file(file, folder / file.filename());
    }
    ASSERT_FALSE(fs::exists(folder / "libpenwise-transport.so"));

    std::string error;
    ASSERT_TRUE(t->launch(error, (folder / app.filename()).string())) << error;
    EXPECT_TRUE(t->trayIconShown());
    ASSERT_TRUE(t->openPanel()) << t->appLog();
    t->type("ada@example.com");
    t->key("Return");
    ASSERT_TRUE(
        t->waitForNode([](const AccessibleNode& n) { return n.name == englishText("issue.offline"); }, kWaitLimit))
        << "no failure shown; its log:\n"
        << t->appLog();
    const std::string log = t->appLog();
    const std::string cause = "libpenwise-transport.so could not be loaded";
    const auto first = log.find(cause);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(cause, first + 1), std::string::npos) << "logged once\n" << log;
    EXPECT_TRUE(t->app().running());
    EXPECT_TRUE(t->trayIconShown());
}

// The service answers 503 to everything (the stand-in's control endpoint) while a message is sent.
TEST(WholeAppTrouble, ServiceDownOffersRetryAndKeepsTheDraft) {
    PENWISE_PREPARE_APP(t, AppUnderTest::Options{});
    std::string error;
    ASSERT_TRUE(t->launch(error)) << error;
    ASSERT_TRUE(t->signIn("alan@example.com", error)) << error;

    ASSERT_TRUE(t->controlStandIn("/standin/down"));
    const std::string message = "Invite the team to lunch on Thursday";
    ASSERT_NO_FATAL_FAILURE(send(*t, message));
    const auto retry = t->waitForNamed(QStringLiteral("push button"), englishText("issue.action.retry"), kWaitLimit);
    ASSERT_TRUE(retry) << "no retry offered; its log:\n" << t->appLog();
    EXPECT_TRUE(t->app().running());
    EXPECT_EQ(t->draftLength(), std::optional<int>(int(message.size()))) << "the draft is kept";

    // Once the service is back, the same request goes through with the kept draft.
    ASSERT_TRUE(t->controlStandIn("/standin/up"));
    ASSERT_TRUE(t->accessibility().press(*retry));
    const std::string reply = t->copyReply(kWaitLimit);
    EXPECT_NE(reply.find("Invite the team to lunch"), std::string::npos) << reply << "\n"
                                                                         << "log:\n"
                                                                         << t->appLog();
}

// The service ends the session (the stand-in refuses the token and its refresh) while a message is
// sent: the bar says why under the sign-in row, and after signing in again the draft is still there.
TEST(WholeAppTrouble, ARefusedSessionSaysWhyAndKeepsTheDraftForTheSameUser) {
    PENWISE_PREPARE_APP(t, AppUnderTest::Options{});
    std::string error;
    ASSERT_TRUE(t->launch(error)) << error;
    ASSERT_TRUE(t->signIn("grace@example.com", error)) << error;

    ASSERT_TRUE(t->controlStandIn("/standin/end-sessions"));
    const std::string message = "Ask the printer for a second quote";
    ASSERT_NO_FATAL_FAILURE(send(*t, message));
    const auto why = t->waitForNode(
        [](const AccessibleNode& n) { return n.name.contains(englishText("issue.signed_out")); }, kWaitLimit);
    ASSERT_TRUE(why) << "no reason shown; its log:\n" << t->appLog();
    EXPECT_FALSE(t->signedInBar(1s).has_value());
    EXPECT_TRUE(t->app().running());

    // Closing the panel and signing in again as the same user brings the draft back. The e-mail
    // field still holds the address: it is typed over.
    t->key("Escape");
    ASSERT_TRUE(waitUntil([&] { return !t->panelVisible(); }, kWaitLimit));
    ASSERT_TRUE(t->openPanel()) << t->appLog();
    const std::size_t from = t->standIn()->lines().size();
    t->key("ctrl+a");
    t->type("grace@example.com");
    t->key("Return");
    const auto code = t->signInCode("grace@example.com", kWaitLimit, from);
    ASSERT_TRUE(code);
    ASSERT_TRUE(t->waitForNamed(QStringLiteral("push button"), englishText("signin.another_email"), kWaitLimit));
    t->type(*code);
    t->key("Return");
    ASSERT_TRUE(t->signedInBar(kWaitLimit)) << "log:\n" << t->appLog();
    EXPECT_TRUE(waitUntil([&] { return t->draftLength() == std::optional<int>(int(message.size())); }, kWaitLimit))
        << "the draft is kept";
    EXPECT_FALSE(t->waitForNode(
        [](const AccessibleNode& n) { return n.name.contains(englishText("issue.signed_out")); }, 1s))
        << "the reason went with the new sign-in";
}

TEST(WholeAppTrouble, NoKeyringLeavesTheUserSignedOutAndTheApplicationRunning) {
    AppUnderTest::Options options;
    options.keyring = false;
    PENWISE_PREPARE_APP(t, options);
    std::string error;
    ASSERT_TRUE(t->launch(error)) << error;
    ASSERT_TRUE(t->openPanel()) << t->appLog();
    const std::size_t from = t->standIn()->lines().size();
    t->type("barbara@example.com");
    t->key("Return");
    // Whether or not a code was sent, no session can be kept: the bar stays signed out and the
    // application goes on.
    if (const auto code = t->signInCode("barbara@example.com", kWaitLimit, from)) {
        if (t->waitForNamed(QStringLiteral("push button"), englishText("signin.another_email"), kWaitLimit)) {
            t->type(*code);
            t->key("Return");
        }
    }
    EXPECT_FALSE(t->signedInBar(5s).has_value());
    EXPECT_TRUE(t->app().running()) << t->appLog();
    EXPECT_TRUE(t->panelVisible());
    // The code step stays, to try again once the keyring is back.
    EXPECT_TRUE(t->waitForNamed(QStringLiteral("push button"), englishText("signin.another_email"), kWaitLimit));
}

TEST(WholeAppTrouble, DamagedSettingsFileKeepsTheSessionAndTheApplicationRuns) {
    PENWISE_PREPARE_APP(t, AppUnderTest::Options{});
    std::string error;
    ASSERT_TRUE(t->launch(error)) << error;
    ASSERT_TRUE(t->signIn("edsger@example.com", error)) << error;
    ASSERT_EQ(t->stopApp(SIGTERM, kWaitLimit), std::optional<int>(0)) << t->appLog();

    t->writeSettings("{\"settings.shortcut\": {\"keyCode\": 49, \"modifiers\": ");
    ASSERT_TRUE(t->launch(error)) << error;
    EXPECT_NE(t->appLog().find("settings file unreadable"), std::string::npos) << t->appLog();
    ASSERT_TRUE(t->openPanel()) << t->hotKey() << "\n" << t->appLog();
    EXPECT_TRUE(t->signedInBar(kWaitLimit).has_value()) << "the session is kept";
}

TEST(WholeAppTrouble, DamagedProfileFileIsReportedAndNeverOverwritten) {
    PENWISE_PREPARE_APP(t, AppUnderTest::Options{});
    std::string error;
    ASSERT_TRUE(t->launch(error)) << error;
    ASSERT_TRUE(t->signIn("frances@example.com", error)) << error;
    ASSERT_EQ(t->stopApp(SIGTERM, kWaitLimit), std::optional<int>(0)) << t->appLog();

    const fs::path file = t->dataFolder() / "PenWise" / "Context" / "profiles-v1.aicontext";
    const std::string damaged(200, '\x5a');
    writeBytes(file, damaged);
    ASSERT_TRUE(t->launch(error)) << error;
    ASSERT_TRUE(t->openPanel()) << t->appLog();
    ASSERT_TRUE(t->signedInBar(kWaitLimit));
    // The context view reads the profiles.
    const auto context = t->waitForNamed(QStringLiteral("push button"), englishText("bar.context.title"), kWaitLimit);
    ASSERT_TRUE(context);
    // A click opens it.
    ASSERT_TRUE(t->click(*context));
    EXPECT_TRUE(t->waitForNamed(QStringLiteral("push button"), englishText("bar.context.attach"), kWaitLimit));
    // The editor tells that the saved profiles could not be read.
    EXPECT_TRUE(t->waitForNode([](const AccessibleNode& n) { return n.name == englishText("bar.context.load_failed"); },
                               kWaitLimit))
        << "the failure is not reported";
    EXPECT_TRUE(t->app().running());
    // Sending still works without the profiles.
    ASSERT_NO_FATAL_FAILURE(send(*t, "Thank the supplier for the samples"));
    EXPECT_FALSE(t->copyReply(kWaitLimit).empty()) << "log:\n" << t->appLog();
    ASSERT_EQ(t->stopApp(SIGTERM, kWaitLimit), std::optional<int>(0)) << t->appLog();
    EXPECT_EQ(readBytes(file), damaged) << "the damaged file is left as it was";
}

// A program still sending what it copied, a few bytes at a time, when the application is told to
// end: the application ends without serving that transfer to its end first.
TEST(WholeAppTrouble, AClipboardOwnerStillSendingItsCopyDoesNotHoldTheEnd) {
    PENWISE_PREPARE_APP(t, AppUnderTest::Options{});
    std::string error;
    ASSERT_TRUE(t->launch(error)) << error;
    // 4 bytes every 200 ms: about 11 s for the whole text, far more than the end may wait.
    std::string text;
    while (text.size() < 220) text += "The parcel will arrive on Thursday morning. ";
    Subprocess owner({PENWISE_CLIPBOARD_OWNER, "--stay", "--trickle", "200", "--text", text},
                     Subprocess::Options{.captureOutput = true});
    const auto is = [](std::string expected) {
        return [expected = std::move(expected)](const std::string& line) { return line == expected; };
    };
    ASSERT_TRUE(owner.waitForLine(is("ready"), kWaitLimit));
    // Copies are read as soon as they are noticed.
    ASSERT_TRUE(owner.waitForLine(is("request UTF8_STRING"), kWaitLimit)) << "the copy was never read; its log:\n"
                                                                          << t->appLog();

    const auto status = t->stopApp(SIGTERM, kWaitLimit);
    ASSERT_TRUE(status.has_value()) << "the application did not end; its log:\n" << t->appLog();
    EXPECT_EQ(*status, 0) << t->appLog();
    EXPECT_NE(t->appLog().find("penwise [app] stopped"), std::string::npos) << t->appLog();
    owner.terminate();
    EXPECT_FALSE(owner.waitForLine(is("ended"), kWaitLimit)) << "the end waited until the transfer was over";
}

}  // namespace
}  // namespace penwise::testing
