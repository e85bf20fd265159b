/*
 * Takes a VoiceController through whole dictations in virtual time, with scripted fakes for
 * permission, capture and transcriber, and checks the phases it passes and the recording files it
 * leaves on disk. A test usually calls make(), then record(), then ends the recording and plays
 * the next event by hand: an answer, an interruption, a sleep or a cancel. Uploads run on
 * background workers, so a transcript is awaited with settle(), and a cancelled upload's file is
 * checked only after BackgroundTask::joinAll().
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "AppDriver/TempDir.h"
#include "Core/Async/BackgroundTask.h"
#include "Core/Foundation/Clock.h"
#include "Voice/RecordingFolder.h"
#include "Voice/SystemVoice.h"
#include "Voice/VoiceController.h"
#include "tests/support/ManualExecutor.h"
#include "tests/support/ScriptedCapture.h"
#include "tests/support/ScriptedTranscriber.h"

namespace penwise {
namespace {

using testing::ManualExecutor;
using testing::ScriptedCapture;
using testing::ScriptedTranscriber;
using testing::TempDir;
namespace fs = std::filesystem;

// Leaves a permission request open until the test calls `pending`, so a stop, a sleep or a status
// change can be placed between the question and its answer.
class ScriptedPermission final : public MicrophonePermission {
public:
    MicrophoneStatus status() override { return current; }
    void request(std::function<void(bool)> done) override { pending = std::move(done); }
    MicrophoneStatus current = MicrophoneStatus::authorized;
    // Holds the callback of the latest request only, and is empty until the first one.
    std::function<void(bool)> pending;
};

// Shares one set of fakes among all controllers a test makes. Call counts and recorded paths
// therefore add up across make() calls unless a test replaces the fake.
class VoiceControllerTest : public ::testing::Test {
protected:
    // Uploads run on workers that outlive a cancelled dictation; they use the scripted transcriber,
    // so they end before it does.
    ~VoiceControllerTest() override {
        // The controller goes first, which tells its uploads to stop. The join must happen in this
        // body, because the members the workers still use are destroyed right after it.
        controller.reset();
        BackgroundTask::joinAll();
    }
    // May be called again within a test: the new controller is fully built before the assignment
    // destroys the old one, and it takes whatever the fakes hold at that moment.
    void make(double maxDuration = 40) {
        VoiceController::Parts parts;
        parts.permission = permission;
        parts.capture = capture;
        // The clock reads the executor's virtual time, so elapsed time moves only when a test
        // calls advance().
        parts.clock = std::make_shared<SystemVoiceClock>(executor, [this] { return seconds(); });
        parts.directory = folder;
        parts.observeSleepAndLock = [this](std::function<void()> handler) {
            // Keeps the handler so that a test can play a sleep or lock by calling it. The
            // returned QObject is connected to nothing.
            sleepOrLock = std::move(handler);
            return std::make_unique<QObject>();
        };
        controller = std::make_unique<VoiceController>(executor, transcriber, maxDuration, std::move(parts));
    }
    double seconds() const {
        return double((executor.now() - ManualExecutor::defaultStart()).count()) / 1e6;  // exact in microseconds
    }
    // Rounds to whole microseconds, so that decimal fractions add up exactly: 5, 34.9 and 0.1
    // seconds become 5000000, 34900000 and 100000, which is 40 seconds to the microsecond.
    void advance(double s) { executor.advance(std::chrono::microseconds(std::llround(s * 1e6))); }
    // A folder that does not exist gives an empty list instead of an exception, because the error
    // code overload yields an end iterator.
    std::vector<fs::path> files() const {
        std::vector<fs::path> result;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(folder, ignored)) result.push_back(entry.path());
        return result;
    }
    // Compares only the kind of the phase, so callers check the text or error separately
    // afterwards.
    bool settle(VoicePhase::Kind kind) {
        return executor.runUntil([&] { return controller->phase().kind == kind; });
    }
    // Records for `seconds` of virtual time and reports `written` seconds at the stop.
    void record(double seconds, double written) {
        controller->start(DictationLanguage::en);
        // A failed ASSERT returns from this helper only; the calling test carries on.
        ASSERT_EQ(controller->phase(), VoicePhase::recording());
        // Set before time moves, so the value is already in place if the limit ends the recording
        // inside advance().
        capture->duration = written;
        advance(seconds);
    }

    ManualExecutor executor;
    TempDir temp;
    // Only a path at first. Nothing in the fixture creates the folder, so tests can put a link, a
    // file or old recordings there before make().
    fs::path folder = temp.path() / "PenwiseVoice";
    std::shared_ptr<ScriptedCapture> capture = std::make_shared<ScriptedCapture>();
    std::shared_ptr<ScriptedPermission> permission = std::make_shared<ScriptedPermission>();
    std::shared_ptr<ScriptedTranscriber> transcriber = std::make_shared<ScriptedTranscriber>();
    // Empty until make() has run.
    std::function<void()> sleepOrLock;
    std::unique_ptr<VoiceController> controller;
};

// Follows one successful dictation from start to transcript, including the rights on the folder
// and the removal of the file.
TEST_F(VoiceControllerTest, RecordsIntoAPrivateFileAndTranscribesWhenStopped) {
    make();
    EXPECT_EQ(controller->phase(), VoicePhase::idle());
    // The level window has its full length of 40 before anything is recorded.
    EXPECT_EQ(controller->levels(), std::vector<float>(40, 0.0f));
    record(1.0, 1.0);
    ASSERT_EQ(capture->urls.size(), 1u);
    const auto url = capture->urls[0];
    EXPECT_EQ(url.parent_path(), folder);
    EXPECT_TRUE(isRecordingFileName(url.filename().string())) << url;
    EXPECT_EQ(capture->limits[0], 40);
    EXPECT_DOUBLE_EQ(controller->elapsed(), 1.0);
    struct stat info {};
    // lstat does not follow a link, so the mode read here belongs to the folder itself.
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    bool stopped = false;
    // The callback waits for the end of the transcription, not of the recording: it is still unset
    // here and set once the phase is finished.
    controller->stop([&] { stopped = true; });
    EXPECT_EQ(controller->phase(), VoicePhase::transcribing());
    EXPECT_FALSE(stopped);
    ASSERT_EQ(transcriber->calls.size(), 1u);
    EXPECT_EQ(transcriber->calls[0].recording, (RecordedAudio{url, 1.0, "audio/mp4", "voice.m4a"}));
    EXPECT_EQ(transcriber->calls[0].language, DictationLanguage::en);

    // White space is trimmed at both ends only; the blank between the two words stays.
    transcriber->respond(std::string(" \n hello there\t\n"));
    ASSERT_TRUE(settle(VoicePhase::Kind::finished));
    EXPECT_EQ(controller->phase(), VoicePhase::finished("hello there"));
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(transcriber->fileSeen);
    EXPECT_TRUE(files().empty());
}

TEST_F(VoiceControllerTest, ShortOrEmptyRecordingsSendNothingAndLeaveNoFile) {
    struct Case {
        double elapsed, written;
        VoiceError expected;
    };
    // Clock time and written length are judged separately. With nothing written, 2.0 seconds is a
    // failed recording but 0.4 seconds is merely too short, and 0.6 seconds on the clock is still
    // too short when only 0.49 were written.
    for (const auto& c : {Case{0.3, 0.3, VoiceError::tooShort()}, Case{2.0, 0.0, VoiceError::recordingFailed()},
                          Case{0.4, 0.0, VoiceError::tooShort()}, Case{0.6, 0.49, VoiceError::tooShort()}}) {
        make();
        record(c.elapsed, c.written);
        bool stopped = false;
        // Nothing runs the executor after this call, so the phase, the callback and the removal of
        // the file must all be done when stop() returns.
        controller->stop([&] { stopped = true; });
        EXPECT_EQ(controller->phase(), VoicePhase::failed(c.expected)) << c.elapsed << " " << c.written;
        EXPECT_TRUE(stopped);
        EXPECT_TRUE(transcriber->calls.empty());
        EXPECT_TRUE(files().empty());
    }
}

TEST_F(VoiceControllerTest, TheLimitStopsTheRecordingOnceAndIsReadOncePerRecording) {
    make(40);
    record(5.0, 40.0);
    controller->setMaxDuration(10);  // applies from the next recording on
    // Brings the recording to 39.9 seconds, just under the old limit and far past the new one of
    // 10, which shows that a running recording keeps the limit it began with.
    advance(34.9);
    EXPECT_EQ(controller->phase(), VoicePhase::recording());
    EXPECT_EQ(capture->stops, 1);  // the one before the start
    // Reaches 40.0 seconds exactly, and the recording stops without a call to stop().
    advance(0.1);
    EXPECT_EQ(controller->phase(), VoicePhase::transcribing());
    EXPECT_EQ(capture->stops, 2);
    EXPECT_EQ(transcriber->calls.size(), 1u);
    EXPECT_EQ(capture->limits, std::vector<double>{40});
    // Time past the limit must not stop the capture or send the recording a second time.
    advance(5);
    EXPECT_EQ(capture->stops, 2);
    EXPECT_EQ(transcriber->calls.size(), 1u);

    transcriber->respond(std::string("ok"));
    ASSERT_TRUE(settle(VoicePhase::Kind::finished));
    controller->start(DictationLanguage::automatic);
    EXPECT_EQ(capture->limits.back(), 10);
}

TEST_F(VoiceControllerTest, InterruptionsEndTheRecordingAsTheirCauseSays) {
    struct Case {
        CaptureInterruption interruption;
        double written;
        VoicePhase expected;
    };
    // A device change keeps what was recorded if it is long enough: 3.0 seconds go to the
    // transcriber whatever the flag. With only 0.2 seconds the flag picks the error, noInputDevice
    // for false and recordingFailed for true. A failed capture discards even 3.0 seconds.
    for (const auto& c :
         {Case{CaptureInterruption::deviceChanged(false), 3.0, VoicePhase::transcribing()},
          Case{CaptureInterruption::deviceChanged(true), 3.0, VoicePhase::transcribing()},
          Case{CaptureInterruption::deviceChanged(false), 0.2, VoicePhase::failed(VoiceError::noInputDevice())},
          Case{CaptureInterruption::deviceChanged(true), 0.2, VoicePhase::failed(VoiceError::recordingFailed())},
          Case{CaptureInterruption::failed(), 3.0, VoicePhase::failed(VoiceError::recordingFailed())}}) {
        // A new transcriber for each case starts its call count at zero. It has to be set before
        // make(), which hands it to the controller.
        transcriber = std::make_shared<ScriptedTranscriber>();
        make();
        record(3.0, c.written);
        capture->interrupt(c.interruption);
        EXPECT_EQ(controller->phase(), c.expected);
        EXPECT_EQ(transcriber->calls.size(), c.expected == VoicePhase::transcribing() ? 1u : 0u);
        // A failed recording loses its file at once, while one being transcribed still needs it
        // until the upload ends.
        if (c.expected != VoicePhase::transcribing()) {
            EXPECT_TRUE(files().empty());
        }
        controller->cancel();
        BackgroundTask::joinAll();  // the cancelled upload's worker removes the file
        EXPECT_TRUE(files().empty());
    }
}

TEST_F(VoiceControllerTest, LevelsSlideAndLateCallbacksOfAnAbandonedRecordingAreDropped) {
    make();
    record(0.2, 0);
    // Copies of the first recording's callbacks, so they can be called after a second recording
    // has begun, as a late audio thread might do.
    auto oldLevel = capture->onLevel;
    auto oldInterruption = capture->onInterruption;
    int changes = 0;
    QObject::connect(controller.get(), &VoiceController::levelsChanged, [&] { ++changes; });
    oldLevel(0.0f);  // forty zeros again: stored silently
    EXPECT_EQ(changes, 0);
    // Levels are clamped to the range 0 to 1 and NaN becomes 0, so these four are stored as 0.5,
    // 0, 1 and 0, the newest last. Each one signals a change, even those stored as zero, because
    // the 0.5 moves along the window.
    for (float level : {0.5f, std::nanf(""), 1.5f, -1.0f}) oldLevel(level);
    auto levels = controller->levels();
    ASSERT_EQ(levels.size(), 40u);
    EXPECT_EQ(std::vector<float>(levels.end() - 4, levels.end()), (std::vector<float>{0.5f, 0.0f, 1.0f, 0.0f}));
    EXPECT_EQ(changes, 4);

    controller->cancel();
    controller->start(DictationLanguage::en);
    // Neither old callback may touch the second recording: the level must not enter its window and
    // the failure must not end it.
    oldLevel(0.9f);
    oldInterruption(CaptureInterruption::failed());
    EXPECT_EQ(controller->levels(), std::vector<float>(40, 0.0f));
    EXPECT_EQ(controller->phase(), VoicePhase::recording());
}

TEST_F(VoiceControllerTest, PermissionAnswers) {
    permission->current = MicrophoneStatus::denied;
    make();
    controller->start(DictationLanguage::en);
    EXPECT_EQ(controller->phase(), VoicePhase::failed(VoiceError::permissionDenied()));
    permission->current = MicrophoneStatus::restricted;
    controller->start(DictationLanguage::en);
    EXPECT_EQ(controller->phase(), VoicePhase::failed(VoiceError::permissionRestricted()));

    // Asked, and refused under a policy meanwhile.
    permission->current = MicrophoneStatus::notDetermined;
    controller->start(DictationLanguage::en);
    EXPECT_EQ(controller->phase(), VoicePhase::requestingPermission());
    // start() saw notDetermined, so the restricted error expected below can only come from reading
    // the status again after the refusal.
    permission->current = MicrophoneStatus::restricted;
    permission->pending(false);
    EXPECT_EQ(controller->phase(), VoicePhase::failed(VoiceError::permissionRestricted()));

    // Stopped while asking; the late yes changes nothing.
    permission->current = MicrophoneStatus::notDetermined;
    controller->start(DictationLanguage::en);
    auto answer = permission->pending;
    controller->stop();
    EXPECT_EQ(controller->phase(), VoicePhase::idle());
    answer(true);
    EXPECT_EQ(controller->phase(), VoicePhase::idle());
    // None of the refused or stopped attempts so far reached the capture.
    EXPECT_EQ(capture->starts, 0);

    // The status still reads notDetermined, so it is the answer itself that lets the recording
    // begin.
    controller->start(DictationLanguage::en);
    permission->pending(true);
    EXPECT_EQ(controller->phase(), VoicePhase::recording());
}

TEST_F(VoiceControllerTest, SleepOrLockCancelsARecordingButLeavesATranscriptionAlone) {
    make();
    // The handler must be registered by the constructor, before any recording exists.
    ASSERT_TRUE(sleepOrLock);
    record(1.0, 1.0);
    sleepOrLock();
    EXPECT_EQ(controller->phase(), VoicePhase::idle());
    EXPECT_TRUE(files().empty());
    EXPECT_FALSE(capture->running);

    // A sleep while the permission question is open also returns to idle.
    permission->current = MicrophoneStatus::notDetermined;
    controller->start(DictationLanguage::en);
    sleepOrLock();
    EXPECT_EQ(controller->phase(), VoicePhase::idle());
    permission->current = MicrophoneStatus::authorized;

    record(1.0, 1.0);
    controller->stop();
    // The audio is complete by now, so a sleep or lock has nothing to cut off and the transcript
    // still arrives.
    sleepOrLock();
    EXPECT_EQ(controller->phase(), VoicePhase::transcribing());
    transcriber->respond(std::string("still here"));
    ASSERT_TRUE(settle(VoicePhase::Kind::finished));
    EXPECT_EQ(controller->phase(), VoicePhase::finished("still here"));
}

TEST_F(VoiceControllerTest, CancelWhileTranscribingDropsTheLateTranscript) {
    make();
    record(1.0, 1.0);
    bool stopped = false;
    controller->stop([&] { stopped = true; });
    controller->cancel();
    EXPECT_EQ(controller->phase(), VoicePhase::idle());
    // Cancelling also runs the callback given to stop(), so its caller is not left waiting.
    EXPECT_TRUE(stopped);
    BackgroundTask::joinAll();  // the cancelled upload's worker removes the file
    EXPECT_TRUE(files().empty());
    transcriber->respond(std::string("too late"));
    // Runs whatever is still queued, so a late transcript would have its chance to change the
    // phase.
    executor.runAll();
    EXPECT_EQ(controller->phase(), VoicePhase::idle());
}

TEST_F(VoiceControllerTest, TranscriptionFailuresBecomeThePhaseAndTheNextStartClearsThem) {
    make();
    record(1.0, 1.0);
    controller->stop();
    transcriber->respond(std::unexpected(VoiceError::limitReached()));
    ASSERT_TRUE(settle(VoicePhase::Kind::failed));
    EXPECT_EQ(controller->phase(), VoicePhase::failed(VoiceError::limitReached()));
    EXPECT_TRUE(files().empty());

    // Connected after the failure, so the list holds only what the next start() does: it clears
    // the failure through idle and passes requestingPermission even though access is already
    // granted.
    std::vector<VoicePhase> seen;
    QObject::connect(controller.get(), &VoiceController::phaseChanged, [&] { seen.push_back(controller->phase()); });
    controller->start(DictationLanguage::kk);
    EXPECT_EQ(seen, (std::vector<VoicePhase>{VoicePhase::idle(), VoicePhase::requestingPermission(),
                                             VoicePhase::recording()}));
    controller->start(DictationLanguage::kk);  // busy: ignored
    // One start came from record() and one from the call above; the ignored call adds none.
    EXPECT_EQ(capture->starts, 2);
}

TEST_F(VoiceControllerTest, AWhitespaceTranscriptFinishesEmpty) {
    make();
    record(1.0, 1.0);
    controller->stop();
    // Trimming leaves an empty string, which still counts as a finished dictation and must stay
    // distinct from idle.
    transcriber->respond(std::string(" \n\t "));
    ASSERT_TRUE(settle(VoicePhase::Kind::finished));
    EXPECT_EQ(controller->phase(), VoicePhase::finished(""));
    EXPECT_NE(controller->phase(), VoicePhase::idle());
}

TEST_F(VoiceControllerTest, ACaptureThatCannotStartLeavesNoFile) {
    make();
    // The capture is not held here, so the failure arrives within start() itself.
    capture->failure = VoiceError::noInputDevice();
    controller->start(DictationLanguage::en);
    EXPECT_EQ(controller->phase(), VoicePhase::failed(VoiceError::noInputDevice()));
    EXPECT_TRUE(files().empty());
}

TEST_F(VoiceControllerTest, TheRecordingBeginsWhenTheCaptureSaysItStarted) {
    make();
    // Holds back the capture's answer until answerStart(), which opens a gap between asking the
    // capture to start and the recording.
    capture->holdStart = true;
    controller->start(DictationLanguage::en);
    // The capture has not answered yet: nothing is recorded, nothing ticks.
    EXPECT_EQ(controller->phase(), VoicePhase::requestingPermission());
    // This second passes before the answer and must not count: the later check expects 0.5, not
    // 1.5.
    advance(1.0);
    EXPECT_DOUBLE_EQ(controller->elapsed(), 0);
    capture->answerStart();
    EXPECT_EQ(controller->phase(), VoicePhase::recording());
    advance(0.5);
    EXPECT_DOUBLE_EQ(controller->elapsed(), 0.5) << "the time counts from the answer";

    // Given up while the capture starts: the late answer is dropped and its file goes.
    controller->cancel();
    controller->start(DictationLanguage::en);
    controller->stop();
    EXPECT_EQ(controller->phase(), VoicePhase::idle());
    EXPECT_EQ(capture->onStarted, nullptr) << "stopping the capture drops its answer";
    EXPECT_TRUE(files().empty());

    // A start that fails late becomes the phase and leaves no file.
    capture->failure = VoiceError::recordingFailed();
    // holdStart is still set, so the failure shows only when the answer is given.
    controller->start(DictationLanguage::en);
    EXPECT_EQ(controller->phase(), VoicePhase::requestingPermission());
    capture->answerStart();
    EXPECT_EQ(controller->phase(), VoicePhase::failed(VoiceError::recordingFailed()));
    EXPECT_TRUE(files().empty());
}

TEST_F(VoiceControllerTest, AFolderThatIsALinkOrNotADirectoryIsRefused) {
    TempDir elsewhere;
    // The first round puts a link to a real directory at the path, the second a plain file. Both
    // must be refused before the capture starts.
    for (int variant = 0; variant < 2; ++variant) {
        std::error_code ignored;
        // Removes the link itself and not the directory it points to.
        fs::remove_all(folder, ignored);
        if (variant == 0)
            fs::create_directory_symlink(elsewhere.path(), folder);
        else
            std::ofstream(folder) << "not a folder";
        make();
        controller->start(DictationLanguage::en);
        EXPECT_EQ(controller->phase(), VoicePhase::failed(VoiceError::recordingFailed())) << variant;
        EXPECT_EQ(capture->starts, 0);
        // Nothing may have been written through the link.
        EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    }
}

TEST_F(VoiceControllerTest, StaleRecordingsAreSweptAtStartUp) {
    fs::create_directories(folder);
    const auto now = std::chrono::system_clock::now();
    // Creates a file and sets its times back by `age`, since the sweep goes by how old a file is.
    auto touch = [&](const std::string& name, std::chrono::seconds age) {
        const auto path = folder / name;
        std::ofstream(path) << "x";
        const auto when = std::chrono::duration_cast<std::chrono::nanoseconds>((now - age).time_since_epoch());
        timespec times[2];
        // Splits the nanoseconds into whole seconds and the rest: 1500000000 becomes 1 second and
        // 500000000 nanoseconds. The first entry is the access time, the second the modification
        // time.
        times[0].tv_sec = times[1].tv_sec = when.count() / 1000000000;
        times[0].tv_nsec = times[1].tv_nsec = when.count() % 1000000000;
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    };
    // Of the two recording names, the one aged 3700 seconds is swept and the one aged 3500 stays.
    // The other two files are older still but remain, because a leading dot or another name does
    // not make a recording.
    touch("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0.m4a", std::chrono::seconds(3700));
    touch("1F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0.m4a", std::chrono::seconds(3500));
    touch(".0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0.m4a", std::chrono::seconds(9000));
    touch("notes.txt", std::chrono::seconds(9000));
    make();
    std::vector<std::string> names;
    for (const auto& path : files()) names.push_back(path.filename().string());
    // Directory order is unspecified, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0.m4a",
                                               "1F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0.m4a", "notes.txt"}));
}

TEST_F(VoiceControllerTest, TheUploadDeletesItsFileEvenWhenTheControllerIsGone) {
    make();
    record(1.0, 1.0);
    const auto url = capture->urls[0];
    controller->stop();
    // The transcriber has not answered, so the upload still needs its file.
    EXPECT_TRUE(fs::exists(url));
    controller.reset();  // the upload is told to stop and its worker still deletes the file
    BackgroundTask::joinAll();
    EXPECT_FALSE(fs::exists(url));
}

TEST_F(VoiceControllerTest, CancelAndResetInEveryPhaseEndIdle) {
    make();
    // With nothing started, both calls must leave the controller idle.
    controller->reset();
    controller->cancel();
    EXPECT_EQ(controller->phase(), VoicePhase::idle());
    record(1.0, 1.0);
    controller->reset();
    EXPECT_EQ(controller->phase(), VoicePhase::idle());
    EXPECT_DOUBLE_EQ(controller->elapsed(), 0);
    EXPECT_FALSE(capture->running);
    advance(1.0);  // the ticker is gone
    EXPECT_DOUBLE_EQ(controller->elapsed(), 0);
}

}  // namespace
}  // namespace penwise
