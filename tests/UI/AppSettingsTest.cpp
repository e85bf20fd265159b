/*
 * Exercises AppSettings against a real JSON file in a temporary folder: what it takes from the
 * file, what an assignment writes back, and when a change is signalled. The fixture reads and
 * writes the file's bytes without going through AppSettings, so the object's view can be compared
 * with what is on disk. Tests that start from stored text put it there before constructing the
 * settings, while those about a first write start with no file at all. The later tests cover the
 * default location, a damaged or oversized file and a folder that cannot be created.
 */
#include <gtest/gtest.h>

#include <QPointF>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "AppDriver/TempDir.h"
#include "UI/Shared/AppSettings.h"
#include "tests/UI/SignalCounter.h"
#include "tests/support/LogCapture.h"

using namespace penwise;
using namespace penwise::testing;
namespace fs = std::filesystem;

namespace {

class AppSettingsTest : public ::testing::Test {
protected:
    // Must stay declared before `file`, whose initializer calls temp.path(); members are built in
    // the order of declaration.
    TempDir temp;
    // The two folders are not created here, so a test that assigns without calling store() also
    // depends on the write making them.
    fs::path file = temp.path() / "config" / "PenWise" / "settings.json";

    // The stream is a temporary that closes at the end of its statement, so the bytes are on disk
    // before a test constructs AppSettings. Binary mode keeps odd bytes such as \xff as given, and
    // opening this way replaces earlier text.
    void store(const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    // parse() throws on a missing file or broken JSON, so use this only where valid JSON is
    // expected; raw() is for the rest.
    nlohmann::json stored() const {
        std::ifstream in(file, std::ios::binary);
        return nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    // A missing file also gives an empty string here, so a test that must tell missing from empty
    // asks fs::exists().
    std::string raw() const {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// The booleans do not share one default: two are true and one is false, so a reader that fell back
// to plain false would be caught.
void expectDefaults(const AppSettings& s) {
    EXPECT_EQ(s.shortcut(), StoredShortcut::optionSpace());
    EXPECT_EQ(s.placement(), PanelPlacement::top);
    EXPECT_EQ(s.rememberedPosition(), std::nullopt);
    EXPECT_EQ(s.appearance(), AppearancePreference::system);
    EXPECT_TRUE(s.offerCopiedText());
    EXPECT_TRUE(s.closeAfterCopy());
    EXPECT_FALSE(s.pasteAfterCopy());
    EXPECT_EQ(s.dictationLanguage(), "auto");
    EXPECT_EQ(s.lastRecipient(), "client");
}

TEST_F(AppSettingsTest, MissingEmptyOrDamagedFileGivesEveryDefaultAndWritesNothing) {
    {
        AppSettings s(file);
        expectDefaults(s);
        EXPECT_FALSE(fs::exists(file));
    }
    // The texts fail in different ways: empty, cut short, valid JSON whose top level is not an
    // object (array, string, null), a key without a value, and bytes that are not UTF-8.
    for (const std::string text : {"", "{", "[1, 2]", "\"text\"", "null", "{\"settings.placement\": }", "\xff\xfe{}"}) {
        SCOPED_TRACE(text);
        store(text);
        AppSettings s(file);
        expectDefaults(s);
        EXPECT_EQ(raw(), text);  // nothing written at creation
    }
}

TEST_F(AppSettingsTest, EachValueOfAnotherTypeOrUnknownGivesItsOwnDefault) {
    struct Case {
        std::string key;
        nlohmann::json value;
        // A predicate rather than an expected value, because the getters return different types.
        std::function<bool(const AppSettings&)> isDefault;
    };
    const auto shortcutDefault = [](const AppSettings& s) { return s.shortcut() == StoredShortcut::optionSpace(); };
    const auto positionNone = [](const AppSettings& s) { return !s.rememberedPosition(); };
    // The bad values are chosen to catch lenient reading. 4294967296 is 2^32 and would become 0 if
    // cut to 32 bits. The texts "Bottom", "Dark" and "KK" differ from accepted ones by case alone.
    // The bad booleans suggest the opposite of the default: "false" and 0 where it is true, 1
    // where it is false.
    const std::vector<Case> cases = {
        {"settings.shortcut", {{"keyCode", 12}}, shortcutDefault},  // no modifiers
        {"settings.shortcut", {{"modifiers", 256}}, shortcutDefault},
        {"settings.shortcut", {{"keyCode", -1}, {"modifiers", 256}}, shortcutDefault},
        {"settings.shortcut", {{"keyCode", 4294967296LL}, {"modifiers", 256}}, shortcutDefault},
        {"settings.shortcut", {{"keyCode", "12"}, {"modifiers", 256}}, shortcutDefault},
        {"settings.shortcut", "{\"keyCode\":12,\"modifiers\":256}", shortcutDefault},  // a string, not data
        {"settings.shortcut", nlohmann::json::array({12, 256}), shortcutDefault},
        {"settings.placement", "Bottom", [](const AppSettings& s) { return s.placement() == PanelPlacement::top; }},
        {"settings.placement", 1, [](const AppSettings& s) { return s.placement() == PanelPlacement::top; }},
        {"settings.appearance", "Dark",
         [](const AppSettings& s) { return s.appearance() == AppearancePreference::system; }},
        {"settings.rememberedPosition", nlohmann::json::array({0.5}), positionNone},
        {"settings.rememberedPosition", nlohmann::json::array({0.5, "0.5"}), positionNone},
        {"settings.rememberedPosition", {{"x", 0.5}, {"y", 0.5}}, positionNone},
        {"settings.offerCopiedText", "false", [](const AppSettings& s) { return s.offerCopiedText(); }},
        {"settings.offerCopiedText", 0, [](const AppSettings& s) { return s.offerCopiedText(); }},
        {"settings.closeAfterCopy", "no", [](const AppSettings& s) { return s.closeAfterCopy(); }},
        {"settings.pasteAfterCopy", 1, [](const AppSettings& s) { return !s.pasteAfterCopy(); }},
        {"settings.dictationLanguage", "KK", [](const AppSettings& s) { return s.dictationLanguage() == "auto"; }},
        {"settings.dictationLanguage", "de", [](const AppSettings& s) { return s.dictationLanguage() == "auto"; }},
        {"settings.lastRecipient", 3, [](const AppSettings& s) { return s.lastRecipient() == "client"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " = " + c.value.dump());
        // The damaged value sits beside good ones, which are still read.
        nlohmann::json file_ = {{"settings.placement", "bottom"}, {"settings.pasteAfterCopy", true}};
        // This replaces the good value when the case is about placement or pasteAfterCopy, which
        // is why the two checks below are skipped for their own key.
        file_[c.key] = c.value;
        store(file_.dump());
        AppSettings s(file);
        EXPECT_TRUE(c.isDefault(s));
        if (c.key != "settings.placement") {
            EXPECT_EQ(s.placement(), PanelPlacement::bottom);
        }
        if (c.key != "settings.pasteAfterCopy") {
            EXPECT_TRUE(s.pasteAfterCopy());
        }
    }
}

TEST_F(AppSettingsTest, StoredValuesAreReadBackIncludingFalseAndAnyRecipientText) {
    // Each value differs from its default, so a value that was not read would show. The shortcut's
    // "extra" member must not make the whole shortcut invalid, and the recipient is free text,
    // unlike the dictation language.
    store(R"({"settings.shortcut": {"keyCode": 12, "modifiers": 4352, "extra": true},
              "settings.placement": "remembered", "settings.rememberedPosition": [0.25, 0.75],
              "settings.appearance": "dark", "settings.offerCopiedText": false,
              "settings.closeAfterCopy": false, "settings.pasteAfterCopy": true,
              "settings.dictationLanguage": "kk", "settings.lastRecipient": "somebody"})");
    AppSettings s(file);
    EXPECT_EQ(s.shortcut(), (StoredShortcut{12, 4352}));
    EXPECT_EQ(s.placement(), PanelPlacement::remembered);
    EXPECT_EQ(s.rememberedPosition(), (PanelPosition{0.25, 0.75}));
    EXPECT_EQ(s.appearance(), AppearancePreference::dark);
    EXPECT_FALSE(s.offerCopiedText());
    EXPECT_FALSE(s.closeAfterCopy());
    EXPECT_TRUE(s.pasteAfterCopy());
    EXPECT_EQ(s.dictationLanguage(), "kk");
    EXPECT_EQ(s.lastRecipient(), "somebody");
}

TEST_F(AppSettingsTest, EveryAssignmentWritesTheFileAndASecondInstanceReadsIt) {
    {
        // The block ends this instance before the second one is built, so the values seen later
        // can come only from the file.
        AppSettings s(file);
        s.setShortcut({12, 0x1100});
        s.setPlacement(PanelPlacement::bottom);
        s.setRememberedPosition(PanelPosition{0.1, 0.9});
        s.setAppearance(AppearancePreference::light);
        s.setOfferCopiedText(false);
        s.setCloseAfterCopy(false);
        s.setPasteAfterCopy(true);
        s.setDictationLanguage("ru");
        s.setLastRecipient("work");
    }
    const auto j = stored();
    // Whole objects are compared, so an additional member in the stored shortcut would fail too.
    // 0x1100 is 4352 and is stored as a plain number.
    EXPECT_EQ(j["settings.shortcut"], (nlohmann::json{{"keyCode", 12}, {"modifiers", 0x1100}}));
    // 0.1 and 0.9 have no exact binary form, so this also requires the written decimals to parse
    // back to the same doubles.
    EXPECT_EQ(j["settings.rememberedPosition"], nlohmann::json::array({0.1, 0.9}));
    EXPECT_EQ(j["settings.placement"], "bottom");
    EXPECT_EQ(j["settings.offerCopiedText"], false);

    AppSettings again(file);
    EXPECT_EQ(again.shortcut(), (StoredShortcut{12, 0x1100}));
    EXPECT_EQ(again.placement(), PanelPlacement::bottom);
    EXPECT_EQ(again.rememberedPosition(), (PanelPosition{0.1, 0.9}));
    EXPECT_EQ(again.appearance(), AppearancePreference::light);
    EXPECT_FALSE(again.offerCopiedText());
    EXPECT_FALSE(again.closeAfterCopy());
    EXPECT_TRUE(again.pasteAfterCopy());
    EXPECT_EQ(again.dictationLanguage(), "ru");
    EXPECT_EQ(again.lastRecipient(), "work");
}

TEST_F(AppSettingsTest, AnEqualAssignmentRewritesTheValueWithoutASignal) {
    AppSettings s(file);
    SignalCounter offer(&s, &AppSettings::offerCopiedTextChanged);
    SignalCounter recipient(&s, &AppSettings::lastRecipientChanged);
    SignalCounter placement(&s, &AppSettings::placementChanged);

    // Signal and write are decided separately: the value in use does not change, so nobody is
    // told, yet the key must appear in the file.
    s.setOfferCopiedText(true);  // the default, never stored yet
    s.setLastRecipient("client");
    s.setPlacement(PanelPlacement::top);
    EXPECT_EQ(offer.count(), 0);
    EXPECT_EQ(recipient.count(), 0);
    EXPECT_EQ(placement.count(), 0);
    const auto j = stored();
    EXPECT_EQ(j["settings.offerCopiedText"], true);
    EXPECT_EQ(j["settings.lastRecipient"], "client");
    EXPECT_EQ(j["settings.placement"], "top");

    // The counterpart with real changes shows that the zeros above do not come from counters that
    // never count.
    s.setOfferCopiedText(false);
    s.setLastRecipient("friend");
    EXPECT_EQ(offer.count(), 1);
    EXPECT_EQ(recipient.count(), 1);
}

TEST_F(AppSettingsTest, ABadValueStaysUntilItsPreferenceIsAssignedAndOtherKeysAreKept) {
    store(R"({"settings.shortcut": "garbage", "settings.appearance": "Dark", "future.key": [1, 2]})");
    AppSettings s(file);
    // The write has to start from the stored object. Built from the values in use, it would put
    // defaults over "garbage" and "Dark" and lose future.key.
    s.setPlacement(PanelPlacement::bottom);
    auto j = stored();
    EXPECT_EQ(j["settings.shortcut"], "garbage");
    EXPECT_EQ(j["settings.appearance"], "Dark");
    EXPECT_EQ(j["future.key"], nlohmann::json::array({1, 2}));

    // The shortcut in use is already this default, because "garbage" could not be read. The equal
    // assignment must still replace the bad text, here with key code 49 and modifiers 2048.
    s.setShortcut(StoredShortcut::optionSpace());
    j = stored();
    EXPECT_EQ(j["settings.shortcut"], (nlohmann::json{{"keyCode", 49}, {"modifiers", 2048}}));
}

TEST_F(AppSettingsTest, NoRememberedPositionRemovesTheKey) {
    AppSettings s(file);
    SignalCounter changed(&s, &AppSettings::rememberedPositionChanged);
    // The file is read while `s` is still alive and without waiting, so the setter must have
    // finished its write when it returns.
    s.setRememberedPosition(PanelPosition{0.5, 0.5});
    EXPECT_TRUE(stored().contains("settings.rememberedPosition"));
    s.setRememberedPosition(std::nullopt);
    EXPECT_FALSE(stored().contains("settings.rememberedPosition"));
    // One signal for setting the position and one for clearing it.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(s.rememberedPositionValue().isNull());
}

TEST_F(AppSettingsTest, TheViewsPropertiesRefuseUnknownValues) {
    AppSettings s(file);
    // setProperty() takes the route of the views, where a value arrives as text and may be
    // unknown; the typed setters used elsewhere take an enum for placement and appearance.
    s.setProperty("placement", "sideways");
    s.setProperty("appearance", "Dark");
    s.setProperty("dictationLanguage", "de");
    EXPECT_EQ(s.placement(), PanelPlacement::top);
    EXPECT_EQ(s.appearance(), AppearancePreference::system);
    EXPECT_EQ(s.dictationLanguage(), "auto");
    // A refused value must not cause a write either, and no file exists yet to hide one.
    EXPECT_FALSE(fs::exists(file));

    s.setProperty("placement", "remembered");
    s.setProperty("dictationLanguage", "kk");
    s.setProperty("rememberedPosition", QPointF(0.3, 0.4));
    EXPECT_EQ(s.placement(), PanelPlacement::remembered);
    EXPECT_EQ(s.dictationLanguage(), "kk");
    EXPECT_EQ(s.rememberedPosition(), (PanelPosition{0.3, 0.4}));
}

TEST_F(AppSettingsTest, TheDefaultFileFollowsXdgConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied because the pointer from getenv() may no longer hold the old text after setenv().
    // Later `saved` serves only as a test for null.
    const std::string keep = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", temp.path().c_str(), 1);
    EXPECT_EQ(AppSettings::defaultFile(), temp.path() / "PenWise" / "settings.json");
    // A relative value must not be used as the base folder; the test leaves open which folder is
    // taken instead.
    setenv("XDG_CONFIG_HOME", "relative/path", 1);
    EXPECT_NE(AppSettings::defaultFile(), fs::path("relative/path/PenWise/settings.json"));
    // The environment belongs to the whole process, so later tests would see the change. A
    // variable that was unset is removed again, not left empty. The checks above are EXPECT, not
    // ASSERT, so this point is reached even when they fail.
    if (saved)
        setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

// A file that cannot be read is not lost to the first write: it is kept beside the new one, and
// the damage is logged once.
TEST_F(AppSettingsTest, ADamagedFileIsKeptBesideTheNewOneAtTheFirstWrite) {
    const fs::path kept = file.parent_path() / "settings.json.damaged";
    // Three kinds of damage: cut short, valid JSON of the wrong shape, and a valid object that is
    // too large. The last has 11 bytes around the padding, so it is 11 over the limit.
    for (const std::string& text : {std::string("{\"settings.placement\": \"bottom\", "), std::string("[1, 2]"),
                                   R"({"pad": ")" + std::string(AppSettings::maximumFileBytes, 'x') + "\"}"}) {
        SCOPED_TRACE(text.substr(0, 40));
        // Clears the copy left by the previous pass, which would fail the check that reading moves
        // nothing.
        fs::remove(kept);
        store(text);
        // Starts before the settings are constructed, so a line logged while reading is counted as
        // well.
        LogCapture log;
        AppSettings s(file);
        EXPECT_EQ(s.damagedFile(), kept);
        EXPECT_FALSE(fs::exists(kept));  // reading moves nothing
        // Two writes on purpose: the second finds a good file and must neither move it over the
        // kept copy nor log the damage again.
        s.setPlacement(PanelPlacement::bottom);
        s.setAppearance(AppearancePreference::dark);
        ASSERT_TRUE(fs::exists(kept));
        std::ifstream in(kept, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
        EXPECT_EQ(stored().value("settings.placement", ""), "bottom");
        EXPECT_EQ(stored().value("settings.appearance", ""), "dark");
        int damagedLines = 0;
        for (const auto& line : log.lines())
            if (line.message.find("settings.json.damaged") != std::string::npos) ++damagedLines;
        EXPECT_EQ(damagedLines, 1);
    }
    // A readable file is never moved aside.
    fs::remove(kept);
    store(R"({"settings.placement": "bottom"})");
    AppSettings s(file);
    s.setAppearance(AppearancePreference::light);
    EXPECT_FALSE(fs::exists(kept));
}

TEST_F(AppSettingsTest, AnOversizedFileIsNotRead) {
    // The JSON is valid and its placement is a known one, so only the size can explain why `top`
    // is returned and not `bottom`.
    store(R"({"settings.placement": "bottom", "pad": ")" + std::string(AppSettings::maximumFileBytes, 'x') + "\"}");
    AppSettings s(file);
    EXPECT_EQ(s.placement(), PanelPlacement::top);
}

TEST_F(AppSettingsTest, AFailedWriteIsLoggedAndTheValueStaysInUse) {
    // The settings folder's place is taken by a file: nothing can be written there.
    fs::create_directories(file.parent_path().parent_path());
    // A regular file with the folder's name blocks the write even for root, whom permission bits
    // would not stop.
    std::ofstream(file.parent_path(), std::ios::binary) << "in the way";
    LogCapture log;
    AppSettings s(file);
    SignalCounter changed(&s, &AppSettings::placementChanged);
    s.setPlacement(PanelPlacement::bottom);
    // The new value and its signal do not depend on the write, so the choice holds for this run
    // though it is not stored.
    EXPECT_EQ(s.placement(), PanelPlacement::bottom);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(log.contains("settings file could not be written"));
}

}  // namespace
