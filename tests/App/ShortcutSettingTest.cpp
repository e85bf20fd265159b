#include "App/ShortcutSetting.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/App/CoordinatorHarness.h"

namespace penwise::testing {
namespace {

struct ShortcutSettingFixture {
    ShortcutSettingFixture() { ensureOffscreenApplication(); }
    std::string note() const { return setting.note() ? setting.note()->toStdString() : std::string("(none)"); }

    TempDir temp;
    FakeHotKeyGrabber grabber;
    HotKeyCenter hotKeys{grabber};
    AppSettings settings{temp.path() / "settings.json"};
    std::set<KeyCombo> usedBySystem;
    ShortcutSetting setting{hotKeys, settings, [this](const KeyCombo& combo) { return usedBySystem.contains(combo); }};
};

// A keymap change that costs the shortcut says so; taking the stored shortcut back after the
// recorder refuses a taken one with the same note as at start; the note is announced only when
// it changes.
TEST(ShortcutSetting, LostAndTakenShortcutsAreNotedAndEachChangeAnnouncedOnce) {
    ShortcutSettingFixture f;
    int announced = 0;
    QObject::connect(&f.setting, &ShortcutSetting::noteChanged, [&] { ++announced; });

    f.setting.apply(KeyCombo::optionSpace);
    ASSERT_EQ(f.hotKeys.registered(), std::optional<KeyCombo>(KeyCombo::optionSpace));
    EXPECT_EQ(f.note(), "(none)");
    EXPECT_EQ(announced, 0);

    f.hotKeys.onLost = [&](const KeyCombo& lost) { f.setting.lost(lost); };
    f.grabber.held.clear();
    f.grabber.lost(f.hotKeys.currentID());
    EXPECT_EQ(f.hotKeys.registered(), std::nullopt);
    EXPECT_EQ(f.note(), "Alt+Space could not be set again, so no shortcut works now.");
    EXPECT_EQ(announced, 1);
    f.grabber.lost(f.hotKeys.currentID());  // nothing registered: nothing more to say
    EXPECT_EQ(announced, 1);

    // The recorder listens and lets go; the combination is held by another program by now.
    f.setting.suspend();
    f.grabber.taken.insert(KeyCombo::optionSpace);
    f.setting.resume();
    EXPECT_EQ(f.hotKeys.registered(), std::nullopt);
    EXPECT_EQ(f.note(), "Alt+Space is used by another application.");
    EXPECT_EQ(announced, 2);
    f.setting.resume();
    EXPECT_EQ(announced, 2);

    // Free again: resuming takes it back without a word about it (the old note stays until a
    // change says otherwise); recording it again clears the note.
    f.grabber.taken.clear();
    f.setting.resume();
    EXPECT_EQ(f.hotKeys.registered(), std::optional<KeyCombo>(KeyCombo::optionSpace));
    f.setting.change(KeyCombo::optionSpace);
    EXPECT_EQ(f.note(), "(none)");
    EXPECT_EQ(announced, 3);
}

}  // namespace
}  // namespace penwise::testing
