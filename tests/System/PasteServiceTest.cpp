/*
 * Drives PasteService through its waits on a hand-moved clock, with a fake desktop whose flags say
 * whether the target is active, gone or blocked. A test schedules changes with system.at(), calls
 * paste(), then advances the executor; the fake records when and into which window something was
 * posted, and the callback records the answers. A paste is refused at once, posted at once into an
 * active target, or held until the target has stayed active for the settle interval, within an
 * overall limit. The last test covers ActiveWindowTracker, which remembers the application in
 * front.
 */
#include "System/PasteService.h"

#include <gtest/gtest.h>

#include "tests/support/FakePasteSystem.h"
#include "tests/support/ManualExecutor.h"

namespace penwise {
namespace {

using testing::FakePasteSystem;
using testing::ManualExecutor;
using namespace std::chrono_literals;

// The process number 4242 differs from the 1000 given to the tracker below as its own, so this
// window counts as another application's.
const AppWindow target{0x400007, 4242, "gedit", "Gedit"};
// From the window becoming active to the desktop's confirmation.
const auto settle = FakePasteSystem::confirmDelay;

void becomeActive(FakePasteSystem& s) { s.active = true; }
void loseFocus(FakePasteSystem& s) { s.active = false; }

// The order of the members matters: the system refers to the executor and the service to both, so
// they are built in this order and destroyed in reverse.
class PasteServiceTest : public ::testing::Test {
protected:
    ManualExecutor executor;
    FakePasteSystem system{executor};
    PasteService service{system, executor};
    Date start = executor.now();
    // One element for each answer, in order of arrival, so comparing the whole vector also catches
    // an answer given twice or not at all.
    std::vector<bool> results;

    void paste(std::optional<AppWindow> app = target) {
        service.paste(app, [this](bool posted) { results.push_back(posted); });
    }
};

// A held keyboard outranks a missing permission: with both present the answer is
// secureInputActive, and it stays so once posting is possible again.
TEST_F(PasteServiceTest, Availability) {
    EXPECT_EQ(service.availability(), PasteService::Availability::available);
    system.canPost = false;
    EXPECT_EQ(service.availability(), PasteService::Availability::needsPermission);
    system.secureInput = true;
    EXPECT_EQ(service.availability(), PasteService::Availability::secureInputActive);
    system.canPost = true;
    EXPECT_EQ(service.availability(), PasteService::Availability::secureInputActive);
    service.requestPermission();
    EXPECT_EQ(system.permissionRequests, 1);
}

TEST_F(PasteServiceTest, RefusedAtOnceWithoutAWayToType) {
    struct Case {
        const char* name;
        std::function<void(FakePasteSystem&)> set;
        std::optional<AppWindow> app;
    };
    const Case cases[] = {
        {"no window", [](FakePasteSystem&) {}, std::nullopt},
        {"window gone", [](FakePasteSystem& s) { s.gone = true; }, target},
        {"keyboard held", [](FakePasteSystem& s) { s.secureInput = true; }, target},
        {"no XTEST", [](FakePasteSystem& s) { s.canPost = false; }, target},
    };
    for (const auto& c : cases) {
        // Fresh objects for each case, hiding the fixture's, so that one case's flags and answers
        // do not reach the next.
        ManualExecutor executor;
        FakePasteSystem system(executor);
        c.set(system);
        PasteService service(system, executor);
        std::vector<bool> results;
        service.paste(c.app, [&](bool posted) { results.push_back(posted); });
        // Checked before the executor runs: the refusal must come inside paste() itself, and
        // without bringing the window forward. Running the executor afterwards shows that no post
        // was left pending.
        EXPECT_EQ(results, std::vector<bool>{false}) << c.name;
        EXPECT_EQ(system.activations, 0) << c.name;
        executor.runAll();
        EXPECT_TRUE(system.posts.empty()) << c.name;
    }
}

// The fake's target is active unless a test says otherwise. The executor is never run here, so the
// post and the answer both happen within the call. The target is still activated once.
TEST_F(PasteServiceTest, AnActiveTargetIsPastedIntoWithoutWaiting) {
    paste();
    EXPECT_EQ(results, std::vector<bool>{true});
    EXPECT_EQ(system.posts, std::vector<Date>{start});
    EXPECT_EQ(system.postedInto, std::vector<AppWindow>{target});
    EXPECT_EQ(system.activations, 1);
}

TEST_F(PasteServiceTest, ATargetIsPastedIntoOnceItHasBeenActiveForTheSettleInterval) {
    system.active = false;
    system.at(150ms, becomeActive);
    paste();
    executor.runAll();
    EXPECT_EQ(results, std::vector<bool>{true});
    EXPECT_EQ(system.posts, std::vector<Date>{start + 150ms + settle});
}

TEST_F(PasteServiceTest, ATargetThatNeverBecomesActiveGetsNothingAndNothingIsPolled) {
    system.active = false;
    paste();
    executor.runAll();
    EXPECT_EQ(results, std::vector<bool>{false});
    EXPECT_TRUE(system.posts.empty());
    // The clock ends exactly at the limit, so the refusal comes from the one timer and no later
    // task is left behind.
    EXPECT_EQ(executor.now() - start, PasteService::giveUpAfter);
    EXPECT_LE(system.activeTests, 2);  // at the start only: the wait follows the notices
    EXPECT_FALSE(system.changed);      // the target was let go
}

// Time spent active does not add up over two stretches. Half an interval passes before the focus
// is lost, and the post comes a full interval after the second activation.
TEST_F(PasteServiceTest, TheSettleIntervalStartsOverWhenTheTargetLosesTheFocus) {
    system.active = false;
    system.at(100ms, becomeActive);
    system.at(100ms + settle / 2, loseFocus);
    system.at(100ms + settle + 1ms, becomeActive);  // after the first settle interval would have ended
    paste();
    executor.runAll();
    EXPECT_EQ(results, std::vector<bool>{true});
    EXPECT_EQ(system.posts, std::vector<Date>{start + 100ms + settle + 1ms + settle});
}

// With no notice of the loss, only a fresh look at the target when the interval ends can prevent
// the post. That look does not fail the paste: at 199 ms there is still no answer, and the
// activation at 200 ms starts a new interval.
TEST_F(PasteServiceTest, AFocusLostBetweenTheSettleIntervalAndThePostIsNotTypedInto) {
    system.active = false;
    system.at(100ms, becomeActive);
    // Gone just before the settle interval ends, before its notice has arrived.
    system.at(100ms + settle - 1ms, loseFocus, false);
    system.at(200ms, becomeActive);
    paste();
    executor.advance(199ms);
    EXPECT_TRUE(system.posts.empty());
    EXPECT_TRUE(results.empty());
    executor.runAll();
    EXPECT_EQ(results, std::vector<bool>{true});
    EXPECT_EQ(system.posts, std::vector<Date>{start + 200ms + settle});
}

// The limit covers the settle interval too. The target becomes active half an interval before the
// limit, so settling would end half an interval after it.
TEST_F(PasteServiceTest, ATargetActiveTooLateGetsNothing) {
    system.active = false;
    system.at(PasteService::giveUpAfter - settle / 2, becomeActive);
    paste();
    executor.runAll();
    EXPECT_EQ(results, std::vector<bool>{false});
    EXPECT_TRUE(system.posts.empty());
}

TEST_F(PasteServiceTest, CancellingDuringTheWaitPostsNothing) {
    system.active = false;
    system.at(250ms, becomeActive);
    paste();
    executor.advance(100ms);
    service.cancel();
    // cancel() answers false before it returns and stops listening for changes, so the activation
    // at 250 ms neither posts nor answers a second time.
    EXPECT_EQ(results, std::vector<bool>{false});
    EXPECT_FALSE(system.changed);
    executor.runAll();
    EXPECT_EQ(results, std::vector<bool>{false});
    EXPECT_TRUE(system.posts.empty());
}

TEST_F(PasteServiceTest, CancellingDuringTheSettleIntervalPostsNothing) {
    system.active = false;
    system.at(100ms, becomeActive);
    paste();
    executor.advance(100ms + settle / 2);
    service.cancel();
    executor.runAll();
    EXPECT_EQ(results, std::vector<bool>{false});
    EXPECT_TRUE(system.posts.empty());
}

TEST_F(PasteServiceTest, ASecondPasteWhileOneWaitsIsRefusedAndTheFirstPostsOnce) {
    system.active = false;
    system.at(80ms, becomeActive);
    paste();
    executor.advance(30ms);
    paste();
    EXPECT_EQ(results, std::vector<bool>{false});
    executor.runAll();
    // The false belongs to the second paste, refused at 30 ms; the true is the first one's, which
    // goes on undisturbed.
    EXPECT_EQ(results, (std::vector<bool>{false, true}));
    EXPECT_EQ(system.posts.size(), 1u);
    // Once done, pasting works again.
    paste();
    EXPECT_EQ(system.posts.size(), 2u);
}

TEST_F(PasteServiceTest, WaitsForHeldModifiersWithinTheBudget) {
    system.modifierHeld = true;
    system.at(320ms, [](FakePasteSystem& s) { s.modifierHeld = false; });
    paste();
    executor.runAll();
    EXPECT_EQ(results, std::vector<bool>{true});
    // The target was active all along, so no settle interval is added after the keys are released
    // at 320 ms.
    EXPECT_EQ(system.posts, std::vector<Date>{start + 320ms});
}

TEST_F(PasteServiceTest, AModifierHeldThroughoutMeansNothingIsTyped) {
    system.modifierHeld = true;
    paste();
    executor.runAll();
    EXPECT_EQ(results, std::vector<bool>{false});
    EXPECT_TRUE(system.posts.empty());
    EXPECT_LE(executor.now() - start, 650ms);
}

// Becoming active at 100 ms does not help once the keyboard is held by another client. The second
// half reuses the same service, which must accept a new paste after the failed one.
TEST_F(PasteServiceTest, AKeyboardGrabOrAClosedWindowDuringTheWaitStopsThePaste) {
    system.active = false;
    system.at(50ms, [](FakePasteSystem& s) { s.secureInput = true; });  // another client grabbed the keyboard
    system.at(100ms, becomeActive);
    paste();
    executor.runAll();
    EXPECT_EQ(results, std::vector<bool>{false});
    EXPECT_TRUE(system.posts.empty());

    system.secureInput = false;
    system.active = false;
    system.at(50ms, [](FakePasteSystem& s) { s.gone = true; });
    const Date second = executor.now();
    // Stays empty if the callback never runs, so the comparison below fails in that case as well.
    std::optional<Date> answered;
    service.paste(target, [&](bool posted) {
        results.push_back(posted);
        answered = executor.now();
    });
    executor.runAll();
    EXPECT_EQ(results, (std::vector<bool>{false, false}));
    EXPECT_EQ(answered, second + 50ms);  // at the notice, not at the end of the wait
    EXPECT_TRUE(system.posts.empty());
}

// The tracker reads frontmost through the lambda at each call, so assigning it changes what is in
// front. Our own window is known by process number 1000 or by the name Penwise, and it clears what
// was remembered rather than leaving the earlier application in place.
TEST(ActiveWindowTrackerTest, RemembersOtherApplicationsOnly) {
    std::optional<AppWindow> frontmost = target;
    ActiveWindowTracker tracker([&] { return frontmost; }, 1000, std::string("Penwise"));
    tracker.rememberFrontmostApp();
    EXPECT_EQ(tracker.previousApp(), target);

    frontmost = AppWindow{0x500001, 1000, "penwise", "Penwise"};  // our own panel
    tracker.rememberFrontmostApp();
    EXPECT_EQ(tracker.previousApp(), std::nullopt);

    tracker.rememberFrontmostApp();
    frontmost = AppWindow{0x500002, 0, "penwise", "Penwise"};  // ours, though it names no process
    tracker.rememberFrontmostApp();
    EXPECT_EQ(tracker.previousApp(), std::nullopt);

    // Another application is remembered again first, so that having no window in front has
    // something to clear.
    frontmost = target;
    tracker.rememberFrontmostApp();
    frontmost = std::nullopt;
    tracker.rememberFrontmostApp();
    EXPECT_EQ(tracker.previousApp(), std::nullopt);
}

}  // namespace
}  // namespace penwise
