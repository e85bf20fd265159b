// The General pane: the shortcut recorder, the login item, the pickers and the copy toggles.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <filesystem>
#include <fstream>
#include <functional>

#include "System/LoginItem.h"
#include "UI/Settings/ShortcutRecorder.h"
#include "tests/UI/SettingsHarness.h"

namespace penwise::testing {
namespace {

// X key codes of key positions (evdev + 8).
constexpr quint32 xEscape = 9, xA = 38, xK = 45, xQ = 24, xControl = 37, xShift = 50;

// Opens the window on the General tab and looks the recorder up once. Each test or case builds a
// harness of its own, so the host's event list starts empty.
struct RecorderHarness : SettingsHarness {
    RecorderHarness() {
        open();
        recorder = qobject_cast<ShortcutRecorder*>(find(QStringLiteral("shortcutRecorder")));
    }
    // The null check lets a test fail on its expectation instead of crashing when the recorder was
    // not found.
    bool recording() const { return recorder && recorder->isRecording(); }
    QString title() const { return text("shortcutRecorderTitle"); }

    // Borrowed from the window's item tree, and null if no visible item has that name or it is of
    // another type.
    ShortcutRecorder* recorder = nullptr;
};

TEST(ShortcutRecorder, ShowsTheStoredShortcutAndPromptsWhileRecording) {
    RecorderHarness h;
    ASSERT_NE(h.recorder, nullptr);
    EXPECT_EQ(h.title(), QStringLiteral("Alt+Space"));
    // Written straight to the settings, not through changeShortcut, so the event list below starts
    // with "suspend". Key code 40 with command and option is shown as Ctrl+Alt+K.
    h.host.settings().setShortcut({40, KeyCombo::command | KeyCombo::option});
    h.draw();
    EXPECT_EQ(h.title(), QStringLiteral("Ctrl+Alt+K"));

    h.click("shortcutRecorder");
    EXPECT_TRUE(h.recording());
    EXPECT_EQ(h.title(), QStringLiteral("Press a shortcut…"));
    EXPECT_EQ(h.host.events, std::vector<std::string>{"suspend"});
    // A second click ends it.
    h.click("shortcutRecorder");
    EXPECT_FALSE(h.recording());
    EXPECT_EQ(h.title(), QStringLiteral("Ctrl+Alt+K"));
    EXPECT_EQ(h.host.events, (std::vector<std::string>{"suspend", "resume"}));
}

TEST(ShortcutRecorder, EscapeEndsRecordingWithoutRecording) {
    RecorderHarness h;
    h.click("shortcutRecorder");
    h.key(Qt::Key_Escape, Qt::NoModifier, xEscape);
    EXPECT_FALSE(h.recording());
    EXPECT_EQ(h.title(), QStringLiteral("Alt+Space"));
    EXPECT_EQ(h.host.events, (std::vector<std::string>{"suspend", "resume"}));
}

TEST(ShortcutRecorder, RefusedCombinationsBeepAndRecordingGoesOn) {
    // Both the Qt key and the key code of its position are given, with the text the key press
    // would carry.
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        quint32 keyCode;
        QString text;
    };
    const std::vector<Case> cases = {
        {"Shift+A", Qt::Key_A, Qt::ShiftModifier, xA, QStringLiteral("A")},
        {"A alone", Qt::Key_A, Qt::NoModifier, xA, QStringLiteral("a")},
        {"Ctrl+Q (reserved)", Qt::Key_Q, Qt::ControlModifier, xQ, QStringLiteral("\x11")},
        {"Alt+K (menus)", Qt::Key_K, Qt::AltModifier, xK, QStringLiteral("k")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecorderHarness h;
        // The spy is attached before recording starts, so that no refusal can be missed.
        QSignalSpy refused(h.recorder, &ShortcutRecorder::refused);
        h.click("shortcutRecorder");
        h.key(c.key, c.modifiers, c.keyCode, c.text);
        // key() sends a press and a release, so a count of 1 also shows that the release is not
        // refused a second time.
        EXPECT_EQ(refused.count(), 1);
        EXPECT_TRUE(h.recording());
        EXPECT_EQ(h.title(), QStringLiteral("Press a shortcut…"));
        // No "resume" yet: the host's shortcut stays suspended for as long as recording goes on.
        EXPECT_EQ(h.host.events, std::vector<std::string>{"suspend"});
    }
}

TEST(ShortcutRecorder, ModifierKeysPressedOnTheirOwnNeitherBeepNorRecord) {
    RecorderHarness h;
    QSignalSpy refused(h.recorder, &ShortcutRecorder::refused);
    h.click("shortcutRecorder");
    h.key(Qt::Key_Control, Qt::ControlModifier, xControl);
    // key() also sends a release after each press, so letting go of a modifier is covered as well:
    // it neither beeps nor ends the recording.
    h.key(Qt::Key_Shift, Qt::ControlModifier | Qt::ShiftModifier, xShift);
    EXPECT_EQ(refused.count(), 0);
    EXPECT_TRUE(h.recording());
}

TEST(ShortcutRecorder, AnAllowedCombinationEndsRecordingThenGoesToTheHostByItsKeyPosition) {
    struct Case {
        const char* layout;
        int key;
        QString text;
    };
    // The same key position under a Latin and a Cyrillic layout (Qt names Cyrillic keys by their
    // capital letter).
    for (const Case& c : {Case{"us", Qt::Key_K, QStringLiteral("k")}, Case{"ru", 0x041B, QStringLiteral("л")}}) {
        SCOPED_TRACE(c.layout);
        RecorderHarness h;
        QSignalSpy refused(h.recorder, &ShortcutRecorder::refused);
        h.click("shortcutRecorder");
        // The key code is 45 in both cases while the Qt key and text differ. The host must receive
        // 40, the code the first test sees shown as K, with the modifiers after the slash.
        h.key(c.key, Qt::ControlModifier | Qt::AltModifier, xK, c.text);
        EXPECT_EQ(refused.count(), 0);
        EXPECT_FALSE(h.recording());
        // Our own grab comes back before the new combination is asked for.
        EXPECT_EQ(h.host.events, (std::vector<std::string>{"suspend", "resume", "changeShortcut 40/2304"}));
        // The recorder stores nothing itself: until the host stores it, the old one shows.
        EXPECT_EQ(h.title(), QStringLiteral("Alt+Space"));
    }
}

TEST(ShortcutRecorder, LosingTheFocusEndsRecordingWithoutRecording) {
    struct Case {
        const char* name;
        // Takes the harness as an argument because each case runs on a fresh one, built inside the
        // loop.
        std::function<void(RecorderHarness&)> act;
    };
    // The first case clicks 6 points in from the pane's top left corner, since a click in its
    // middle could land on a control. The others move the focus to a control, change the tab or
    // close the window.
    const std::vector<Case> cases = {
        {"click on the pane", [](RecorderHarness& h) { h.click("generalPane", QPointF(6, 6)); }},
        {"click on another control", [](RecorderHarness& h) { h.click("offerCopiedToggleSwitch"); }},
        {"another tab", [](RecorderHarness& h) { h.controller->selectTab(SettingsWindowController::voiceTab); }},
        {"window closed", [](RecorderHarness& h) { h.controller->window()->close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecorderHarness h;
        h.click("shortcutRecorder");
        ASSERT_TRUE(h.recording());
        c.act(h);
        h.draw();
        EXPECT_FALSE(h.recording());
        EXPECT_EQ(h.host.events, (std::vector<std::string>{"suspend", "resume"}));
        // The same combination is accepted while recording, as the test above shows, so a count of
        // 0 means that the recorder has really stopped listening.
        h.key(Qt::Key_K, Qt::ControlModifier | Qt::AltModifier, xK, QStringLiteral("k"));
        EXPECT_EQ(h.host.count("changeShortcut 40/2304"), 0);
    }
}

TEST(ShortcutRecorder, KeysWhileNotRecordingRecordNothing) {
    RecorderHarness h;
    // Gives the recorder the focus without a click. Focus alone must not start a recording, so not
    // even a "suspend" reaches the host.
    h.recorder->forceActiveFocus();
    h.key(Qt::Key_K, Qt::ControlModifier | Qt::AltModifier, xK, QStringLiteral("k"));
    EXPECT_FALSE(h.recording());
    EXPECT_TRUE(h.host.events.empty());
}

TEST(GeneralPane, ShowsTheHostsShortcutNoteVerbatim) {
    SettingsHarness h;
    h.open();
    EXPECT_FALSE(h.shown("shortcutNote"));
    // Taken while the note is hidden, to show that the window grows for the note and returns to
    // exactly this height once it is gone.
    const int before = h.controller->window()->height();
    // The note holds markup on purpose, to show that it is not interpreted.
    const QString note = QStringLiteral("<b>Alt+Space</b> is in use; Super+Alt+Space is in force.");
    h.host.setNote(note);
    h.draw();
    ASSERT_TRUE(h.shown("shortcutNote"));
    EXPECT_EQ(h.text("shortcutNote"), note);
    // The text property gives back the raw string under any format, so the check above could not
    // tell whether the tags are drawn as they stand. The format has to be checked too.
    EXPECT_EQ(h.property("shortcutNote", "textFormat").toInt(), Qt::PlainText);
    EXPECT_GT(h.controller->window()->height(), before);
    h.host.setNote(std::nullopt);
    h.draw();
    EXPECT_FALSE(h.shown("shortcutNote"));
    EXPECT_EQ(h.controller->window()->height(), before);
}

TEST(GeneralPane, TheLoginToggleWritesAndRemovesTheAutostartEntry) {
    SettingsHarness h;
    h.open();
    // The harness points XDG_CONFIG_HOME at a temporary folder, so the entry is written there and
    // not in the user's own autostart folder.
    const auto entry = h.configHome() / "autostart" / "penwise.desktop";
    EXPECT_FALSE(h.property("loginItemToggleSwitch", "checked").toBool());
    h.click("loginItemToggleSwitch");
    EXPECT_TRUE(std::filesystem::exists(entry));
    EXPECT_TRUE(h.property("loginItemToggleSwitch", "checked").toBool());
    h.click("loginItemToggleSwitch");
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(h.property("loginItemToggleSwitch", "checked").toBool());
}

TEST(GeneralPane, TheLoginToggleReadsTheEntryAgainWhenThePaneAppears) {
    SettingsHarness h;
    // Starts on another tab, so that the entry is made behind the General pane's back and the
    // toggle can only know of it by reading it when the pane appears.
    h.open(SettingsWindowController::voiceTab);
    ASSERT_TRUE(LoginItem::setEnabled(true).has_value());
    h.controller->selectTab(SettingsWindowController::generalTab);
    h.draw();
    EXPECT_TRUE(h.property("loginItemToggleSwitch", "checked").toBool());
}

TEST(GeneralPane, TheLoginToggleShowsWhatTheDesktopHoldsWhenWritingFails) {
    SettingsHarness h;
    // The autostart folder cannot be made: a file stands in its place.
    std::filesystem::create_directories(h.configHome());
    { std::ofstream(h.configHome() / "autostart") << "not a folder"; }
    h.open();
    // The click asks for the entry, but writing it fails. The toggle must fall back to off, as no
    // entry exists, instead of keeping the state the click asked for.
    h.click("loginItemToggleSwitch");
    EXPECT_FALSE(h.property("loginItemToggleSwitch", "checked").toBool());
}

TEST(GeneralPane, PasteAfterCopyAsksForThePermissionOncePerSwitchOnWhenItIsMissing) {
    for (const bool canPost : {false, true}) {
        SCOPED_TRACE(canPost);
        SettingsHarness h;
        // Set before the window opens, so the pane sees the same answer from the start.
        h.host.pasteSystem.canPost = canPost;
        h.open();
        h.click("pasteAfterCopyToggleSwitch");
        EXPECT_TRUE(h.host.settings().pasteAfterCopy());
        EXPECT_EQ(h.host.pasteSystem.permissionRequests, canPost ? 0 : 1);
        h.click("pasteAfterCopyToggleSwitch");
        EXPECT_FALSE(h.host.settings().pasteAfterCopy());
        EXPECT_EQ(h.host.pasteSystem.permissionRequests, canPost ? 0 : 1);
        h.click("pasteAfterCopyToggleSwitch");
        // With the permission missing, the requests run 1, 1, 2 over on, off, on: switching off
        // asks for nothing, and switching on again asks once more. With it granted they stay at 0.
        EXPECT_EQ(h.host.pasteSystem.permissionRequests, canPost ? 0 : 2);
    }
}

TEST(GeneralPane, TogglesAndPickersWriteThePreferences) {
    SettingsHarness h;
    h.open();
    // Both toggles start switched on, so one click on each turns its preference off.
    h.click("offerCopiedToggleSwitch");
    h.click("closeAfterCopyToggleSwitch");
    EXPECT_FALSE(h.host.settings().offerCopiedText());
    EXPECT_FALSE(h.host.settings().closeAfterCopy());
    // The picker's options count from 0, so index 1 is the second one, the bottom of the screen.
    h.choose("placementPicker", 1);
    EXPECT_EQ(h.host.settings().placement(), PanelPlacement::bottom);
    EXPECT_EQ(h.property("placementPickerMenu", "displayText").toString(), QStringLiteral("Bottom of the screen"));

    // A preference changed elsewhere shows at once.
    h.host.settings().setOfferCopiedText(true);
    h.host.settings().setPlacement(PanelPlacement::remembered);
    h.draw();
    EXPECT_TRUE(h.property("offerCopiedToggleSwitch", "checked").toBool());
    EXPECT_EQ(h.property("placementPickerMenu", "displayText").toString(), QStringLiteral("Where I left it"));
}

TEST(GeneralPane, AChangedAppearanceIsAppliedAtOnceButNotWhenThePaneFirstAppears) {
    SettingsHarness h;
    h.open();
    // Opening the pane loads the stored appearance into the picker, and that must not count as a
    // change.
    EXPECT_EQ(h.host.count("applyAppearance"), 0);
    h.choose("appearancePicker", 2);
    EXPECT_EQ(h.host.settings().appearance(), AppearancePreference::dark);
    EXPECT_EQ(h.host.count("applyAppearance"), 1);
    // The same choice again changes nothing.
    h.choose("appearancePicker", 2);
    EXPECT_EQ(h.host.count("applyAppearance"), 1);
    // Going back to the first option is a real change again, so the count moves from 1 to 2.
    h.choose("appearancePicker", 0);
    EXPECT_EQ(h.host.settings().appearance(), AppearancePreference::system);
    EXPECT_EQ(h.host.count("applyAppearance"), 2);
}

}  // namespace
}  // namespace penwise::testing
