/*
 * Checks how a HotKeyCenter keeps one global shortcut through a grabber, here a fake that logs its
 * calls and lets a test play a press or a lost grab. Each successful new registration gets an id
 * that comes back with its presses, and the center calls onPress only when that id is the current
 * one. A new combination is grabbed before the old one is let go, so a refusal leaves the old
 * shortcut working. The later tests cover the fallbacks for the default shortcut and what remains
 * once the center is gone.
 */
#include "System/HotKeyCenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "tests/support/FakeHotKeyGrabber.h"

namespace penwise {
namespace {

using testing::FakeHotKeyGrabber;

// The two differ only in the key code, the first number, which is also what the grabber's log
// shows, as in "grab 40".
const KeyCombo superAltK{40, KeyCombo::control | KeyCombo::option};
const KeyCombo superAltJ{38, KeyCombo::control | KeyCombo::option};

class HotKeyCenterTest : public ::testing::Test {
protected:
    // Declared before the center, which releases its grab when it is destroyed and so needs the
    // grabber to outlive it.
    FakeHotKeyGrabber grabber;
    HotKeyCenter center{grabber};
    int presses = 0;
    void SetUp() override {
        center.onPress = [this] { ++presses; };
    }
};

// Two kinds of refusal: shift as the only modifier is not allowed at all, and the second
// combination is already held by someone else. After both, the first shortcut must still be
// registered, held and answering presses.
TEST_F(HotKeyCenterTest, ARefusedCombinationKeepsThePreviousShortcut) {
    ASSERT_TRUE(center.register_(KeyCombo::optionSpace));
    EXPECT_EQ(center.register_(KeyCombo{49, KeyCombo::shift}).error(), HotKeyCenter::RegistrationError::notAllowed());
    EXPECT_EQ(center.registered(), KeyCombo::optionSpace);
    grabber.taken.insert(superAltK);
    EXPECT_EQ(center.register_(superAltK).error(), HotKeyCenter::RegistrationError::alreadyTaken());
    EXPECT_EQ(center.registered(), KeyCombo::optionSpace);
    EXPECT_TRUE(grabber.held.contains(KeyCombo::optionSpace));
    grabber.press(KeyCombo::optionSpace);
    EXPECT_EQ(presses, 1);
}

TEST_F(HotKeyCenterTest, ANewShortcutIsGrabbedBeforeTheOldOneIsReleased) {
    ASSERT_TRUE(center.register_(KeyCombo::optionSpace));
    ASSERT_TRUE(center.register_(superAltK));
    // The order matters: releasing 49 first would leave no shortcut at all if the grab of 40 then
    // failed.
    EXPECT_EQ(grabber.calls, (std::vector<std::string>{"grab 49", "grab 40", "ungrab 49"}));
    EXPECT_EQ(grabber.held.size(), 1u);
    EXPECT_EQ(center.registered(), superAltK);
    // The first registration had id 1, so this one has 2.
    EXPECT_EQ(center.currentID(), 2u);
}

// Grabbing the new combination and then releasing the old one would let go of the very key just
// registered when both are the same. It has to stay held, and a press has to count once.
TEST_F(HotKeyCenterTest, RegisteringTheSameCombinationAgainKeepsItHeld) {
    ASSERT_TRUE(center.register_(superAltK));
    ASSERT_TRUE(center.register_(superAltK));
    EXPECT_TRUE(grabber.held.contains(superAltK));
    grabber.press(superAltK);
    EXPECT_EQ(presses, 1);
}

TEST_F(HotKeyCenterTest, PressesReachTheHandlerOnlyForTheCurrentRegistration) {
    ASSERT_TRUE(center.register_(superAltK));
    const std::uint32_t oldID = center.currentID();
    grabber.press(superAltK);
    EXPECT_EQ(presses, 1);

    ASSERT_TRUE(center.register_(superAltJ));
    // Calls the handler with the old id directly, past the fake's own bookkeeping, so only the
    // center's comparison of ids can stop it.
    grabber.pressed(oldID);  // a stale id, read before the change
    grabber.press(superAltK);
    EXPECT_EQ(presses, 1);
    grabber.press(superAltJ);
    EXPECT_EQ(presses, 2);

    // Moving back to a combination held before gives it a new id: the old one stays stale.
    ASSERT_TRUE(center.register_(superAltK));
    grabber.pressed(oldID);
    EXPECT_EQ(presses, 2);
    grabber.press(superAltK);
    EXPECT_EQ(presses, 3);
}

// The handler may change the shortcut while the press is handed over: the new one is in force
// for the next press and the old one is released.
TEST_F(HotKeyCenterTest, TheHandlerMayChangeTheShortcutDuringAPress) {
    ASSERT_TRUE(center.register_(superAltK));
    center.onPress = [this] {
        ++presses;
        // An odd count moves to superAltJ and an even one back to superAltK. The first press
        // therefore switches to J, a further press of K does nothing, and the press of J makes the
        // count 2 and switches back.
        ASSERT_TRUE(center.register_(presses % 2 == 1 ? superAltJ : superAltK));
    };
    grabber.press(superAltK);
    EXPECT_EQ(center.registered(), superAltJ);
    EXPECT_FALSE(grabber.held.contains(superAltK));
    grabber.press(superAltK);
    EXPECT_EQ(presses, 1);
    grabber.press(superAltJ);
    EXPECT_EQ(presses, 2);
    EXPECT_EQ(center.registered(), superAltK);
}

TEST_F(HotKeyCenterTest, APressWithoutHandlerDoesNothing) {
    // An empty std::function throws when called, so the center has to check for a handler before
    // handing a press over.
    center.onPress = nullptr;
    ASSERT_TRUE(center.register_(superAltK));
    grabber.press(superAltK);
    EXPECT_EQ(presses, 0);
}

TEST_F(HotKeyCenterTest, UnregisterReleasesAndIgnoresPresses) {
    ASSERT_TRUE(center.register_(superAltK));
    const auto id = center.currentID();
    center.unregister();
    EXPECT_FALSE(center.registered());
    EXPECT_TRUE(grabber.held.empty());
    // A press read before the release may still arrive with the old id; with nothing registered it
    // must not count.
    grabber.pressed(id);
    EXPECT_EQ(presses, 0);
    ASSERT_TRUE(center.register_(superAltK));
    grabber.press(superAltK);
    EXPECT_EQ(presses, 1);
}

TEST_F(HotKeyCenterTest, TheIdentifierWrapsAround) {
    // The largest 32-bit value, so the next id wraps to 0. Zero is an ordinary id whose presses
    // still arrive, so it cannot serve as a mark for "nothing registered".
    center.setCurrentIDForTesting(4294967295u);
    ASSERT_TRUE(center.register_(superAltK));
    EXPECT_EQ(center.currentID(), 0u);
    grabber.press(superAltK);
    EXPECT_EQ(presses, 1);
}

TEST_F(HotKeyCenterTest, AGrabLostToAKeymapChangeUnregistersOnlyItsOwnRegistration) {
    std::vector<KeyCombo> lost;
    center.onLost = [&](const KeyCombo& combo) { lost.push_back(combo); };
    ASSERT_TRUE(center.register_(KeyCombo::optionSpace));
    ASSERT_TRUE(center.register_(superAltK));
    // The current id is 2, so losing id 1 must neither drop the shortcut nor call onLost.
    grabber.lose(KeyCombo::optionSpace, 1);  // an earlier registration's id: not ours any more
    EXPECT_EQ(center.registered(), superAltK);
    EXPECT_TRUE(lost.empty());

    const auto lostID = center.currentID();
    grabber.lose(superAltK, lostID);
    // Losing the current grab clears the registration and reports the combination once, so that
    // its owner can react.
    EXPECT_EQ(center.registered(), std::nullopt);
    EXPECT_EQ(lost, std::vector<KeyCombo>{superAltK});
    grabber.pressed(lostID);  // a press read before the grab was lost
    EXPECT_EQ(presses, 0) << "a lost shortcut no longer toggles anything";

    ASSERT_TRUE(center.register_(superAltJ));  // a new shortcut works again
    grabber.press(superAltJ);
    EXPECT_EQ(presses, 1);
}

// The default shortcut falls back to two others in turn; any other combination is tried alone.
// A combination the system uses is never grabbed.
TEST(HotKeyCenterFallbackTest, TheDefaultFallsBackInTurnAndOthersStandAlone) {
    const KeyCombo third{49, KeyCombo::primaryModifiers};
    struct Case {
        const char* name;
        KeyCombo requested;
        std::set<KeyCombo> takenByOthers;
        std::set<KeyCombo> usedBySystem;
        std::optional<KeyCombo> registered;
        std::size_t grabs;  // attempts the grabber saw
    };
    // A combination the system uses is skipped without a grab, so the last number can be smaller
    // than the count of candidates tried. In the third case the default is skipped, the first
    // fallback is refused and the third combination is grabbed: three candidates, two grabs.
    const std::vector<Case> cases{
        {"default free", KeyCombo::optionSpace, {}, {}, KeyCombo::optionSpace, 1},
        {"default taken", KeyCombo::optionSpace, {KeyCombo::optionSpace}, {}, KeyCombo::controlOptionSpace, 2},
        {"default used by the system, first fallback taken",
         KeyCombo::optionSpace,
         {KeyCombo::controlOptionSpace},
         {KeyCombo::optionSpace},
         third,
         2},
        {"all three taken",
         KeyCombo::optionSpace,
         {KeyCombo::optionSpace, KeyCombo::controlOptionSpace, third},
         {},
         std::nullopt,
         3},
        {"all three used by the system",
         KeyCombo::optionSpace,
         {},
         {KeyCombo::optionSpace, KeyCombo::controlOptionSpace, third},
         std::nullopt,
         0},
        {"another combination taken: no fallback", superAltK, {superAltK}, {}, std::nullopt, 1},
        {"a fallback asked for is tried alone",
         KeyCombo::controlOptionSpace,
         {KeyCombo::controlOptionSpace},
         {},
         std::nullopt,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHotKeyGrabber grabber;
        grabber.taken = c.takenByOthers;
        HotKeyCenter center(grabber);
        std::vector<KeyCombo> asked;
        const auto registered = center.registerWithFallbacks(c.requested, [&](const KeyCombo& combo) {
            asked.push_back(combo);
            return c.usedBySystem.contains(combo);
        });
        EXPECT_EQ(registered, c.registered);
        EXPECT_EQ(center.registered(), c.registered);
        // Refused grabs are logged too, and a fresh center has nothing to release, so the number
        // of calls equals the number of attempts.
        EXPECT_EQ(grabber.calls.size(), c.grabs);
        EXPECT_EQ(grabber.held.size(), c.registered ? 1u : 0u);
        for (const KeyCombo& system : c.usedBySystem) EXPECT_FALSE(grabber.held.contains(system));
        // The candidates are asked about in order, up to the one that registered.
        const auto candidates = HotKeyCenter::candidates(c.requested);
        // One past the registered candidate, so the range includes it; with nothing registered,
        // all candidates must have been asked about. For "default taken" that makes two: the
        // default and the first fallback.
        const auto end =
            c.registered ? std::find(candidates.begin(), candidates.end(), *c.registered) + 1 : candidates.end();
        EXPECT_EQ(asked, std::vector<KeyCombo>(candidates.begin(), end));
    }
}

// The center leaves no handler behind: a grabber still reading when it goes calls nothing.
TEST(HotKeyCenterLifetimeTest, APressAfterTheCenterWentAwayDoesNothing) {
    FakeHotKeyGrabber grabber;
    int presses = 0;
    {
        // The block destroys the center while the grabber lives on. The combination must be
        // released and both handlers cleared, since they would otherwise call into a destroyed
        // object.
        HotKeyCenter center(grabber);
        center.onPress = [&] { ++presses; };
        ASSERT_TRUE(center.register_(superAltK));
        grabber.press(superAltK);
        ASSERT_EQ(presses, 1);
    }
    EXPECT_TRUE(grabber.held.empty());
    EXPECT_FALSE(grabber.pressed);
    EXPECT_FALSE(grabber.lost);
    EXPECT_EQ(presses, 1);
}

}  // namespace
}  // namespace penwise
