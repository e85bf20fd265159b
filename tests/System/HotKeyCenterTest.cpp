#include "System/HotKeyCenter.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "FakeHotKeyGrabber.h"
#include "ManualExecutor.h"

namespace penwise {
namespace {

using testing::FakeHotKeyGrabber;
using testing::ManualExecutor;

const KeyCombo superAltK{40, KeyCombo::control | KeyCombo::option};
const KeyCombo superAltJ{38, KeyCombo::control | KeyCombo::option};

class HotKeyCenterTest : public ::testing::Test {
protected:
    ManualExecutor executor;
    FakeHotKeyGrabber grabber;
    HotKeyCenter center{grabber, executor};
    int presses = 0;
    void SetUp() override {
        center.onPress = [this] { ++presses; };
    }
};

TEST_F(HotKeyCenterTest, ARefusedCombinationKeepsThePreviousShortcut) {
    ASSERT_TRUE(center.register_(KeyCombo::optionSpace));
    EXPECT_EQ(center.register_(KeyCombo{49, KeyCombo::shift}).error(), HotKeyCenter::RegistrationError::notAllowed());
    EXPECT_EQ(center.registered(), KeyCombo::optionSpace);
    grabber.taken.insert(superAltK);
    EXPECT_EQ(center.register_(superAltK).error(), HotKeyCenter::RegistrationError::alreadyTaken());
    EXPECT_EQ(center.registered(), KeyCombo::optionSpace);
    EXPECT_TRUE(grabber.held.contains(KeyCombo::optionSpace));
    grabber.press(KeyCombo::optionSpace);
    executor.runReady();
    EXPECT_EQ(presses, 1);
}

TEST_F(HotKeyCenterTest, ANewShortcutIsGrabbedBeforeTheOldOneIsReleased) {
    ASSERT_TRUE(center.register_(KeyCombo::optionSpace));
    ASSERT_TRUE(center.register_(superAltK));
    EXPECT_EQ(grabber.calls, (std::vector<std::string>{"grab 49", "grab 40", "ungrab 49"}));
    EXPECT_EQ(grabber.held.size(), 1u);
    EXPECT_EQ(center.registered(), superAltK);
    EXPECT_EQ(center.currentID(), 2u);
}

TEST_F(HotKeyCenterTest, RegisteringTheSameCombinationAgainKeepsItHeld) {
    ASSERT_TRUE(center.register_(superAltK));
    ASSERT_TRUE(center.register_(superAltK));
    EXPECT_TRUE(grabber.held.contains(superAltK));
    grabber.press(superAltK);
    executor.runReady();
    EXPECT_EQ(presses, 1);
}

TEST_F(HotKeyCenterTest, PressesRunOnTheExecutorAndOnlyForTheCurrentRegistration) {
    ASSERT_TRUE(center.register_(superAltK));
    const std::uint32_t oldID = center.currentID();
    grabber.press(superAltK);
    EXPECT_EQ(presses, 0);  // not inside the event filter
    executor.runReady();
    EXPECT_EQ(presses, 1);

    ASSERT_TRUE(center.register_(superAltJ));
    grabber.pressed(oldID);  // a stale id
    executor.runReady();
    EXPECT_EQ(presses, 1);

    // A press already posted when the shortcut changes is dropped.
    grabber.press(superAltJ);
    ASSERT_TRUE(center.register_(superAltK));
    executor.runReady();
    EXPECT_EQ(presses, 1);
}

TEST_F(HotKeyCenterTest, APressWithoutHandlerDoesNothing) {
    center.onPress = nullptr;
    ASSERT_TRUE(center.register_(superAltK));
    grabber.press(superAltK);
    executor.runReady();
    EXPECT_EQ(presses, 0);
}

TEST_F(HotKeyCenterTest, UnregisterReleasesAndIgnoresPresses) {
    ASSERT_TRUE(center.register_(superAltK));
    const auto id = center.currentID();
    center.unregister();
    EXPECT_FALSE(center.registered());
    EXPECT_TRUE(grabber.held.empty());
    grabber.pressed(id);
    executor.runReady();
    EXPECT_EQ(presses, 0);
    ASSERT_TRUE(center.register_(superAltK));
    grabber.press(superAltK);
    executor.runReady();
    EXPECT_EQ(presses, 1);
}

TEST_F(HotKeyCenterTest, TheIdentifierWrapsAround) {
    center.setCurrentIDForTesting(4294967295u);
    ASSERT_TRUE(center.register_(superAltK));
    EXPECT_EQ(center.currentID(), 0u);
    grabber.press(superAltK);
    executor.runReady();
    EXPECT_EQ(presses, 1);
}

TEST_F(HotKeyCenterTest, AGrabLostToAKeymapChangeUnregistersOnlyItsOwnRegistration) {
    std::vector<KeyCombo> lost;
    center.onLost = [&](const KeyCombo& combo) { lost.push_back(combo); };
    ASSERT_TRUE(center.register_(KeyCombo::optionSpace));
    ASSERT_TRUE(center.register_(superAltK));
    grabber.lose(KeyCombo::optionSpace, 1);  // an earlier registration's id: not ours any more
    EXPECT_EQ(center.registered(), superAltK);
    EXPECT_TRUE(lost.empty());

    grabber.pressed(center.currentID());  // a press already on its way
    grabber.lose(superAltK, center.currentID());
    EXPECT_EQ(center.registered(), std::nullopt);
    EXPECT_EQ(lost, std::vector<KeyCombo>{superAltK});
    executor.runReady();
    EXPECT_EQ(presses, 0) << "a lost shortcut no longer toggles anything";

    ASSERT_TRUE(center.register_(superAltJ));  // a new shortcut works again
    grabber.press(superAltJ);
    executor.runReady();
    EXPECT_EQ(presses, 1);
}

TEST(HotKeyCenterLifetimeTest, APressPostedBeforeTheCenterWentAwayDoesNothing) {
    ManualExecutor executor;
    FakeHotKeyGrabber grabber;
    int presses = 0;
    {
        HotKeyCenter center(grabber, executor);
        center.onPress = [&] { ++presses; };
        ASSERT_TRUE(center.register_(superAltK));
        grabber.press(superAltK);
    }
    EXPECT_TRUE(grabber.held.empty());
    executor.runReady();
    EXPECT_EQ(presses, 0);
}

}  // namespace
}  // namespace penwise
