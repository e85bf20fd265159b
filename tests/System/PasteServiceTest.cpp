#include "System/PasteService.h"

#include <gtest/gtest.h>

#include "ManualExecutor.h"

namespace penwise {
namespace {

using testing::ManualExecutor;
using namespace std::chrono_literals;

class FakePasteSystem final : public PasteSystem {
public:
    explicit FakePasteSystem(const ManualExecutor& executor) : executor(executor) {}
    const ManualExecutor& executor;
    bool secureInput = false;
    bool canPost = true;
    bool terminated = false;
    int frontmostAfterTests = 0;  // isFrontmost turns true from this test on (0: at once)
    bool neverFrontmost = false;
    Date modifierReleasedAt = Date::min();
    int frontmostTests = 0;
    int activations = 0;
    int permissionRequests = 0;
    std::vector<Date> posts;

    bool isSecureInputEnabled() override { return secureInput; }
    bool canPostEvents() override { return canPost; }
    void requestPostEventAccess() override { ++permissionRequests; }
    void open(const std::string&) override {}
    void activate(const RunningApp&) override { ++activations; }
    bool isTerminated(const RunningApp&) override { return terminated; }
    bool isFrontmost(const RunningApp&) override {
        ++frontmostTests;
        return !neverFrontmost && frontmostTests > frontmostAfterTests;
    }
    bool isOtherModifierHeld() override { return executor.now() < modifierReleasedAt; }
    bool postPasteShortcut(const RunningApp&) override {
        posts.push_back(executor.now());
        return true;
    }
};

const RunningApp target{0x400007, 4242, "gedit", "Gedit"};

class PasteServiceTest : public ::testing::Test {
protected:
    ManualExecutor executor;
    FakePasteSystem system{executor};
    PasteService service{system, executor};
    Date start = executor.now();
    std::vector<bool> results;

    void paste(std::optional<RunningApp> app = target) {
        service.paste(app, [this](bool posted) { results.push_back(posted); });
    }
};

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
        std::optional<RunningApp> app;
    };
    const Case cases[] = {
        {"no window", [](FakePasteSystem&) {}, std::nullopt},
        {"window gone", [](FakePasteSystem& s) { s.terminated = true; }, target},
        {"keyboard held", [](FakePasteSystem& s) { s.secureInput = true; }, target},
        {"no XTEST", [](FakePasteSystem& s) { s.canPost = false; }, target},
    };
    for (const auto& c : cases) {
        ManualExecutor executor;
        FakePasteSystem system(executor);
        c.set(system);
        PasteService service(system, executor);
        std::vector<bool> results;
        service.paste(c.app, [&](bool posted) { results.push_back(posted); });
        EXPECT_EQ(results, std::vector<bool>{false}) << c.name;
        EXPECT_EQ(system.activations, 0) << c.name;
        executor.runAll();
        EXPECT_TRUE(system.posts.empty()) << c.name;
    }
}

TEST_F(PasteServiceTest, AnActiveTargetIsPastedIntoWithoutWaiting) {
    paste();
    EXPECT_EQ(results, std::vector<bool>{true});
    EXPECT_EQ(system.posts, std::vector<Date>{start});
    EXPECT_EQ(system.activations, 1);
}

TEST_F(PasteServiceTest, ATargetActiveOnTheThirdTestIsPastedInto200msLater) {
    system.frontmostAfterTests = 3;  // the immediate test and two polls fail
    paste();
    executor.runAll();
    EXPECT_EQ(results, std::vector<bool>{true});
    ASSERT_EQ(system.posts.size(), 1u);
    EXPECT_EQ(system.posts[0] - start, 200ms);
}

TEST_F(PasteServiceTest, ATargetThatNeverBecomesActiveGetsNothing) {
    system.neverFrontmost = true;
    paste();
    executor.runAll();
    EXPECT_EQ(results, std::vector<bool>{false});
    EXPECT_TRUE(system.posts.empty());
    EXPECT_EQ(system.frontmostTests, 1 + PasteService::maxPolls);
    EXPECT_EQ(executor.now() - start, 600ms);
}

TEST_F(PasteServiceTest, CancellingDuringTheWaitPostsNothing) {
    system.frontmostAfterTests = 5;
    paste();
    executor.advance(100ms);
    service.cancel();
    executor.runAll();
    EXPECT_EQ(results, std::vector<bool>{false});
    EXPECT_TRUE(system.posts.empty());
}

TEST_F(PasteServiceTest, ASecondPasteWhileOneWaitsIsRefusedAndTheFirstPostsOnce) {
    system.frontmostAfterTests = 2;
    paste();
    executor.advance(30ms);
    paste();
    EXPECT_EQ(results, std::vector<bool>{false});
    executor.runAll();
    EXPECT_EQ(results, (std::vector<bool>{false, true}));
    EXPECT_EQ(system.posts.size(), 1u);
    // Once done, pasting works again.
    paste();
    EXPECT_EQ(system.posts.size(), 2u);
}

TEST_F(PasteServiceTest, WaitsForHeldModifiersWithinTheBudget) {
    system.modifierReleasedAt = start + 320ms;
    paste();
    executor.runAll();
    EXPECT_EQ(results, std::vector<bool>{true});
    ASSERT_EQ(system.posts.size(), 1u);
    EXPECT_EQ(system.posts[0] - start, 350ms);
}

TEST_F(PasteServiceTest, AModifierHeldThroughoutMeansNothingIsTyped) {
    system.modifierReleasedAt = start + 10s;
    paste();
    executor.runAll();
    EXPECT_EQ(results, std::vector<bool>{false});
    EXPECT_TRUE(system.posts.empty());
    EXPECT_LE(executor.now() - start, 650ms);
}

TEST_F(PasteServiceTest, AKeyboardGrabOrAClosedWindowDuringTheWaitStopsThePaste) {
    system.frontmostAfterTests = 2;
    paste();
    executor.advance(50ms);
    system.secureInput = true;  // another client grabbed the keyboard
    executor.runAll();
    EXPECT_EQ(results, std::vector<bool>{false});
    EXPECT_TRUE(system.posts.empty());

    system.secureInput = false;
    system.frontmostTests = 0;
    paste();
    executor.advance(50ms);
    system.terminated = true;
    executor.runAll();
    EXPECT_EQ(results, (std::vector<bool>{false, false}));
    EXPECT_TRUE(system.posts.empty());
}

TEST(FrontmostAppTrackerTest, RemembersOtherApplicationsOnly) {
    std::optional<RunningApp> frontmost = target;
    FrontmostAppTracker tracker([&] { return frontmost; }, 1000, std::string("Penwise"));
    tracker.rememberFrontmostApp();
    EXPECT_EQ(tracker.previousApp(), target);

    frontmost = RunningApp{0x500001, 1000, "penwise", "Penwise"};  // our own panel
    tracker.rememberFrontmostApp();
    EXPECT_EQ(tracker.previousApp(), std::nullopt);

    tracker.rememberFrontmostApp();
    frontmost = RunningApp{0x500002, 0, "penwise", "Penwise"};  // ours, though it names no process
    tracker.rememberFrontmostApp();
    EXPECT_EQ(tracker.previousApp(), std::nullopt);

    frontmost = target;
    tracker.rememberFrontmostApp();
    frontmost = std::nullopt;
    tracker.rememberFrontmostApp();
    EXPECT_EQ(tracker.previousApp(), std::nullopt);
}

}  // namespace
}  // namespace penwise
