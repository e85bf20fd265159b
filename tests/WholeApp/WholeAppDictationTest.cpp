// Dictating into the draft from the session's microphone (a sine played into PulseAudio).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "AppDriver/AppUnderTest.h"

namespace penwise::testing {
namespace {

using namespace std::chrono_literals;

// The shared objects the process has mapped.
std::string mappedFiles(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WholeAppDictation, TwoSecondsFromTheMicrophoneLandInTheDraft) {
    PENWISE_PREPARE_APP(t, AppUnderTest::Options{});
    std::string error;
    ASSERT_TRUE(t->launch(error)) << error;
    ASSERT_TRUE(t->signIn("hedy@example.com", error)) << error;
    ASSERT_TRUE(t->draftField(kWaitLimit));
    ASSERT_EQ(t->draftLength(), std::optional<int>(0));
    // The encoder and FFmpeg, and the capture with libpulse, are loaded when the first recording
    // starts, not before (and Qt Multimedia never).
    const std::string atStart = mappedFiles(t->app().pid());
    for (const char* library : {"libavcodec", "libpenwise-capture.so", "libpenwise-audio.so", "libpulse",
                                "libQt6Multimedia", "libsndfile"})
        EXPECT_EQ(atStart.find(library), std::string::npos) << library << " is loaded before dictation";

    // Ctrl+D starts recording; Return stops it.
    t->key("ctrl+d");
    ASSERT_TRUE(
        t->waitForNode([](const AccessibleNode& n) { return n.name == englishText("voice.recording"); }, kWaitLimit))
        << "no recording; its log:\n"
        << t->appLog();
    // The user speaks for two seconds.
    std::this_thread::sleep_for(2s);
    t->key("Return");

    // The transcript fills the draft: the stand-in's "Dictated N.N seconds" of the upload.
    ASSERT_TRUE(waitUntil([&] { return t->draftLength().value_or(0) > 0; }, kWaitLimit))
        << "no transcript in the draft; its log:\n"
        << t->appLog();
    ASSERT_TRUE(t->draftField(kWaitLimit));
    const std::string afterwards = mappedFiles(t->app().pid());
    for (const char* library : {"libpenwise-capture.so", "libpenwise-audio.so", "libpulse"})
        EXPECT_NE(afterwards.find(library), std::string::npos) << library << " is not loaded after dictation";
    // Sent as it is, the draft comes back quoted in the new message.
    t->key("Return");
    const std::string reply = t->copyReply(kWaitLimit);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(reply, m, std::regex("Dictated ([0-9]+\\.[0-9]) seconds"))) << reply;
    // The user spoke for two seconds after the recording began; what reaches the upload may lack
    // the last moments the sound server still held when recording stopped, not a second or more.
    EXPECT_GE(std::stod(m[1]), 1.5) << reply;
}

// A suspended microphone: the server holds the start of the recording. The application answers
// all the while, the dictation ends as a failure the bar shows, and once the microphone is resumed
// the next dictation records without restarting the application.
TEST(WholeAppDictation, ASuspendedMicrophoneNeitherFreezesTheBarNorOutlivesItsResumption) {
    PENWISE_PREPARE_APP(t, AppUnderTest::Options{});
    std::string error;
    ASSERT_TRUE(t->launch(error)) << error;
    ASSERT_TRUE(t->signIn("hedy@example.com", error)) << error;
    ASSERT_TRUE(t->draftField(kWaitLimit));
    const auto [status, output] = t->audio().pactl({"suspend-source", "mic", "1"});
    ASSERT_EQ(status, 0) << output;

    t->key("ctrl+d");
    // While the server holds the start, the application answers: the bar shows that a recording
    // is being started (its time does not run) and the tray icon is there.
    ASSERT_TRUE(
        t->waitForNode([](const AccessibleNode& n) { return n.name == englishText("voice.recording"); }, kWaitLimit));
    EXPECT_TRUE(t->waitForNode([](const AccessibleNode& n) { return n.name == "0:00 / 0:40"; }, kWaitLimit));
    EXPECT_TRUE(t->trayIconShown());
    ASSERT_TRUE(t->waitForNode(
        [](const AccessibleNode& n) { return n.name == englishText("voice.issue.recording_failed"); }, kWaitLimit))
        << "no failure shown; its log:\n"
        << t->appLog();

    const auto [resumed, resumeOutput] = t->audio().pactl({"suspend-source", "mic", "0"});
    ASSERT_EQ(resumed, 0) << resumeOutput;
    t->key("ctrl+d");
    ASSERT_TRUE(
        t->waitForNode([](const AccessibleNode& n) { return n.name == englishText("voice.recording"); }, kWaitLimit))
        << "no recording after the microphone was resumed; its log:\n"
        << t->appLog();
}

// The sound server stops and, after a while, starts again: a dictation meanwhile finds no
// microphone, and the next one after the restart records and lands in the draft, without
// restarting the application.
TEST(WholeAppDictation, AfterTheSoundServerRestartsDictationWorksAgain) {
    PENWISE_PREPARE_APP(t, AppUnderTest::Options{});
    std::string error;
    ASSERT_TRUE(t->launch(error)) << error;
    ASSERT_TRUE(t->signIn("hedy@example.com", error)) << error;
    ASSERT_TRUE(t->draftField(kWaitLimit));
    const auto recording = [](const AccessibleNode& n) { return n.name == englishText("voice.recording"); };

    t->key("ctrl+d");
    ASSERT_TRUE(t->waitForNode(recording, kWaitLimit)) << t->appLog();
    // The user speaks for two seconds.
    std::this_thread::sleep_for(2s);
    t->key("Return");
    ASSERT_TRUE(waitUntil([&] { return t->draftLength().value_or(0) > 0; }, kWaitLimit)) << t->appLog();
    const int first = t->draftLength().value_or(0);

    t->audio().stopServer();
    t->key("ctrl+d");
    ASSERT_TRUE(t->waitForNode([](const AccessibleNode& n) { return n.name == englishText("voice.issue.no_device"); },
                               kWaitLimit))
        << t->appLog();
    // The user's pause before starting the server again.
    std::this_thread::sleep_for(4s);
    ASSERT_TRUE(t->audio().restartServer()) << t->audio().failure();

    t->key("ctrl+d");
    ASSERT_TRUE(t->waitForNode(recording, kWaitLimit)) << t->appLog();
    // The user speaks for three seconds (a freshly started server may hold the first two).
    std::this_thread::sleep_for(3s);
    t->key("Return");
    ASSERT_TRUE(waitUntil([&] { return t->draftLength().value_or(0) > first; }, kWaitLimit))
        << "no transcript after the restart; its log:\n"
        << t->appLog();
}

// The program in a folder without its audio module (a damaged installation): a dictation ends as
// a failed recording that the bar shows, and the application goes on.
TEST(WholeAppDictation, WithoutItsAudioModuleARecordingFailsAndTheApplicationGoesOn) {
    PENWISE_PREPARE_APP(t, AppUnderTest::Options{});
    // The same program file, its transport module and its encoder module, in a folder beside the
    // build's own (hard links where they can be).
    const std::filesystem::path app(PENWISE_APP);
    const auto folder = app.parent_path().parent_path() / ("without-audio-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    struct Cleanup {
        std::filesystem::path folder;
        ~Cleanup() {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } cleanup{folder};
    for (const auto& file :
         {app, app.parent_path() / "libpenwise-transport.so", app.parent_path() / "libpenwise-capture.so"}) {
        std::error_code linkError;
        std::filesystem::create_hard_link(file, folder / file.filename(), linkError);
        if (linkError) std::filesystem::copy_file(file, folder / file.filename());
    }
    ASSERT_FALSE(std::filesystem::exists(folder / "libpenwise-audio.so"));

    std::string error;
    ASSERT_TRUE(t->launch(error, (folder / app.filename()).string())) << error;
    ASSERT_TRUE(t->signIn("hedy@example.com", error)) << error;
    ASSERT_TRUE(t->draftField(kWaitLimit));
    t->key("ctrl+d");
    ASSERT_TRUE(t->waitForNode(
        [](const AccessibleNode& n) { return n.name == englishText("voice.issue.recording_failed"); }, kWaitLimit))
        << "no failure shown; its log:\n"
        << t->appLog();
    EXPECT_NE(t->appLog().find("libpenwise-audio.so could not be loaded"), std::string::npos) << t->appLog();
    EXPECT_TRUE(t->app().running());
    EXPECT_TRUE(t->trayIconShown());
}

}  // namespace
}  // namespace penwise::testing
