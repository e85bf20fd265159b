// Dictating into the draft from the session's microphone (a sine played into PulseAudio).
#include <gtest/gtest.h>

#include <thread>

#include "AppUnderTest.h"

namespace penwise::testing {
namespace {

using namespace std::chrono_literals;

TEST(WholeAppDictation, TwoSecondsFromTheMicrophoneLandInTheDraft) {
    PENWISE_PREPARE_APP(t, AppUnderTest::Options{});
    std::string error;
    ASSERT_TRUE(t->launch(error)) << error;
    ASSERT_TRUE(t->signIn("hedy@example.com", error)) << error;
    const auto field = t->draftField(10s);
    ASSERT_TRUE(field) << t->dumpTree();
    EXPECT_TRUE(t->accessibility().text(*field).isEmpty());

    // Ctrl+D starts recording; Return stops it.
    t->key("ctrl+d");
    ASSERT_TRUE(t->waitForNode([](const AccessibleNode& n) { return n.name == englishText("voice.recording"); }, 15s))
        << "no recording; the tree:\n"
        << t->dumpTree() << "\nlog:\n"
        << t->appLog();
    // The user speaks for two seconds.
    std::this_thread::sleep_for(2s);
    t->key("Return");

    QString draft;
    const bool transcribed = waitUntil(
        [&] {
            const auto now = t->draftField(1s);
            draft = now ? t->accessibility().text(*now) : QString();
            return !draft.isEmpty();
        },
        30s);
    ASSERT_TRUE(transcribed) << "no transcript in the draft; the tree:\n" << t->dumpTree() << "\nlog:\n" << t->appLog();
    EXPECT_TRUE(draft.contains(QStringLiteral("Dictated"))) << draft.toStdString();
}

}  // namespace
}  // namespace penwise::testing
