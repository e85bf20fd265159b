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

// A stored combination that is not allowed as a global shortcut (a settings file edited by hand,
// or written by an older version) is never grabbed, and the note says that it is not allowed, not
// that another program holds it: at start, after the recorder lets go, and when applied. A taken
// one still says that it is taken.
TEST(ShortcutSetting, ACombinationThatIsNotAllowedIsNotedAsSuch) {
    const KeyCombo space{49, 0};
    const KeyCombo altA{0, KeyCombo::option};
    const KeyCombo takenCombo{40, KeyCombo::command | KeyCombo::option};
    struct Case {
        KeyCombo combo;
        bool taken;
        std::string note;
    };
    const Case cases[] = {
        {space, false, "Space cannot be used as a shortcut. Choose another shortcut."},
        {altA, false, "Alt+A cannot be used as a shortcut. Choose another shortcut."},
        {takenCombo, true, "Ctrl+Alt+K is used by another application."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        ShortcutSettingFixture f;
        if (c.taken) f.grabber.taken.insert(c.combo);
        f.settings.setShortcut(StoredShortcut{c.combo.keyCode, c.combo.modifiers});

        f.setting.apply(c.combo);
        EXPECT_EQ(f.hotKeys.registered(), std::nullopt);
        EXPECT_EQ(f.note(), c.note);
        EXPECT_TRUE(f.grabber.held.empty());

        // Another combination in force for a while clears the note; the stored one is taken
        // back when the recorder lets go.
        f.setting.apply(KeyCombo::optionSpace);
        ASSERT_EQ(f.note(), "(none)");
        f.setting.suspend();
        f.setting.resume();
        EXPECT_EQ(f.note(), c.note);

        // Recorded (the recorder refuses such combinations; should one come all the same), the
        // previous shortcut stays.
        f.settings.setShortcut(StoredShortcut{KeyCombo::optionSpace.keyCode, KeyCombo::optionSpace.modifiers});
        f.setting.apply(KeyCombo::optionSpace);
        ASSERT_EQ(f.note(), "(none)");
        f.setting.change(c.combo);
        EXPECT_EQ(f.note(), c.note);
        EXPECT_EQ(f.hotKeys.registered(), std::optional<KeyCombo>(KeyCombo::optionSpace));
    }
}

// Asked again, the default in force gives way to its fallback once another program turns out to
// hold it, stored and noted as at start; anything else in force stays as it is, without a word.
TEST(ShortcutSetting, AskedAgainTheDefaultGivesWayWhenItTurnsOutToBeHeld) {
    const KeyCombo ctrlK{40, KeyCombo::command | KeyCombo::option};
    struct Case {
        const char* name;
        KeyCombo stored;
        std::set<KeyCombo> usedAtStart, usedLater;
        KeyCombo registered;  // after asking again, and stored
        std::string note;
    };
    const Case cases[] = {
        {"the default, held now",
         KeyCombo::optionSpace,
         {},
         {KeyCombo::optionSpace},
         KeyCombo::controlOptionSpace,
         "Alt+Space is taken, so Super+Alt+Space is used instead."},
        {"the default, still free", KeyCombo::optionSpace, {}, {}, KeyCombo::optionSpace, "(none)"},
        {"the fallback in force",
         KeyCombo::optionSpace,
         {KeyCombo::optionSpace},
         {KeyCombo::optionSpace, KeyCombo::controlOptionSpace},
         KeyCombo::controlOptionSpace,
         "Alt+Space is taken, so Super+Alt+Space is used instead."},
        {"a recorded combination", ctrlK, {}, {ctrlK}, ctrlK, "(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShortcutSettingFixture f;
        f.settings.setShortcut(StoredShortcut{c.stored.keyCode, c.stored.modifiers});
        f.usedBySystem = c.usedAtStart;
        f.setting.apply(c.stored);
        f.usedBySystem = c.usedLater;
        f.setting.recheck();
        EXPECT_EQ(f.hotKeys.registered(), std::optional<KeyCombo>(c.registered));
        EXPECT_EQ((KeyCombo{f.settings.shortcut().keyCode, f.settings.shortcut().modifiers}), c.registered);
        EXPECT_EQ(f.note(), c.note);
        EXPECT_EQ(f.grabber.held.size(), 1u);
    }
}

}  // namespace
}  // namespace penwise::testing
