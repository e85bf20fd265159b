// Typing into the quick bar as a user types: one key press and release per character, into the
// window. A field that the model rewrites (a filtered code, an address shown again, the draft after
// dictation, a form that opens on a saved profile) keeps the caret where the typing left it; a
// popup of the bar that closes, however it closes, gives the keyboard back to the field that had it.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QQuickTextDocument>
#include <QTest>
#include <QTextDocument>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/UI/QuickBarTyping.h"
#include "tests/UI/QuickBarViewHarness.h"

using namespace penwise;
using namespace penwise::testing;
using VoicePhase = quickbar::VoicePhase;

namespace {

constexpr int kWait = kTypingWait;

int caret(QuickBarViewHarness& h, const char* box) {
    QQuickItem* edit = editOf(h, box);
    return edit ? edit->property("cursorPosition").toInt() : -1;
}

// The visible item of that name anywhere in the window, the popups' overlay included.
QQuickItem* inWindow(QuickBarViewHarness& h, const char* name) {
    return visibleItemNamed(h.window->contentItem(), QString::fromLatin1(name));
}

void clickItem(QuickBarViewHarness& h, QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(h.window.get(), Qt::LeftButton, Qt::NoModifier,
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    h.layout();
}

// Signed out, with the code asked for: the service sends it, and refuses every code.
void awaitCodeTyped(QuickBarViewHarness& h) {
    h.bar.api.server.on(
        "POST", "/api/v1/auth/email/otp/request",
        StubResponse::json(200, R"({"masked_email": "p***@example.com", "resend_after": 30, "code_length": 6})"));
    h.bar.api.server.on("POST", "/api/v1/auth/email/otp/verify", StubResponse::error(400, "INVALID_OTP"));
    ASSERT_TRUE(typingGoesTo(h, "emailField"));
    h.type(QStringLiteral("person@example.com"));
    press(h, Qt::Key_Return);
    h.settle();
    ASSERT_TRUE(h.shown("codeField"));
    ASSERT_TRUE(typingGoesTo(h, "codeField"));
}

TEST(QuickBarTyping, TheCodeFieldKeepsTypedDigitsInTheirOrder) {
    struct Case {
        QString typed;
        std::string field;
        bool verified;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("123 456"), "123456", true},
        {QStringLiteral("12-3"), "123", false},
        {QStringLiteral("12-34-56"), "123456", true},
        {QString::fromUtf8("\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6"), "123456", true},  // Arabic-Indic
        {QStringLiteral("1a2b3"), "123", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        QuickBarViewHarness h(false);
        ASSERT_NO_FATAL_FAILURE(awaitCodeTyped(h));
        h.type(c.typed);
        h.settle();
        EXPECT_EQ(h.bar.model->signIn()->codeInput().toStdString(), c.field);
        EXPECT_EQ(h.text("codeField").toStdString(), c.field);
        EXPECT_EQ(caret(h, "codeField"), static_cast<int>(c.field.size()));
        const auto verifications = h.bar.api.server.requests("POST", "/api/v1/auth/email/otp/verify");
        ASSERT_EQ(verifications.size(), c.verified ? 1u : 0u);
        if (c.verified) {
            EXPECT_EQ(QuickBarHarness::body(verifications[0])["code"], c.field);
        }
    }
}

// After "another e-mail" the address typed before comes back, with the caret at its end.
TEST(QuickBarTyping, TheAddressShownAgainIsEditedAtItsEnd) {
    QuickBarViewHarness h(false);
    ASSERT_NO_FATAL_FAILURE(awaitCodeTyped(h));
    h.click("anotherEmailButton");
    h.settle();
    ASSERT_TRUE(h.shown("emailField"));
    EXPECT_EQ(h.text("emailField"), QStringLiteral("person@example.com"));
    ASSERT_TRUE(typingGoesTo(h, "emailField"));
    for (int i = 0; i < 3; ++i) press(h, Qt::Key_Backspace);
    h.type(QStringLiteral("org"));
    EXPECT_EQ(h.bar.model->signIn()->emailInput(), QStringLiteral("person@example.org"));
    EXPECT_EQ(h.text("emailField"), QStringLiteral("person@example.org"));
}

// Dictation appends to the draft; the keys typed next follow the dictated words, and Return sends
// the whole.
TEST(QuickBarTyping, TypingAfterDictationGoesOnAtTheEndOfTheDraft) {
    QuickBarViewHarness h;
    h.signedInAndLoaded();
    h.bar.answerCompose(StubResponse::json(200, composeAnswer("Done")));
    ASSERT_TRUE(typingGoesTo(h, "inputField"));
    h.type(QStringLiteral("hi"));
    h.click("micButton");
    h.settle();
    ASSERT_EQ(h.bar.voice.phase().kind, VoicePhase::Kind::recording);
    h.bar.voice.stop();
    h.layout();
    h.bar.voice.set(VoicePhase::finished("there"));
    h.settle();
    ASSERT_EQ(h.bar.model->draft(), QStringLiteral("hi there"));
    ASSERT_TRUE(typingGoesTo(h, "inputField"));
    EXPECT_EQ(caret(h, "inputField"), 8);
    h.type(QStringLiteral("!"));
    EXPECT_EQ(h.bar.model->draft(), QStringLiteral("hi there!"));

    // Once more, with the caret moved into the middle first: it stays there.
    h.click("micButton");
    h.settle();
    h.bar.voice.stop();
    h.bar.voice.set(VoicePhase::finished("Bye."));
    h.settle();
    ASSERT_EQ(h.bar.model->draft(), QStringLiteral("hi there! Bye."));
    EXPECT_EQ(caret(h, "inputField"), 14);
    for (int i = 0; i < 5; ++i) press(h, Qt::Key_Left);
    h.type(QStringLiteral(" :)"));
    EXPECT_EQ(h.bar.model->draft(), QStringLiteral("hi there! :) Bye."));
    press(h, Qt::Key_Return);
    h.settle();
    ASSERT_EQ(h.bar.composes().size(), 1u);
    EXPECT_EQ(QuickBarHarness::body(h.bar.composes()[0])["instruction"], "hi there! :) Bye.");
}

// The form opens with the caret in the profile's name: at the end of a saved name, in an empty
// one after "+". What is typed goes on from there.
TEST(QuickBarTyping, TheProfileFormTakesTypingInItsNameWhereTheCaretIs) {
    QuickBarViewHarness h;
    // No profile yet: the "+" of the edit button.
    ASSERT_NO_FATAL_FAILURE(openNewProfileForm(h));
    h.type(QStringLiteral("Flower shop"));
    EXPECT_EQ(h.bar.model->editor().editingField(QStringLiteral("name")), QStringLiteral("Flower shop"));
    h.bar.model->editor().saveProfile();
    h.settle();
    ASSERT_FALSE(h.shown("profileForm"));

    // The pencil: the saved name is in the field, and the caret at its end.
    h.click("editProfileButton");
    ASSERT_TRUE(h.shown("profileForm"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return typingGoesTo(h, "field_name"); }, kWait));
    EXPECT_EQ(caret(h, "field_name"), 11);
    h.type(QStringLiteral(" Ltd"));
    EXPECT_EQ(h.bar.model->editor().editingField(QStringLiteral("name")), QStringLiteral("Flower shop Ltd"));
    for (int i = 0; i < 4; ++i) press(h, Qt::Key_Left);
    h.type(QStringLiteral("s"));
    EXPECT_EQ(h.bar.model->editor().editingField(QStringLiteral("name")), QStringLiteral("Flower shops Ltd"));

    // The "+" beside it, with a profile selected: a blank form, the caret in its name.
    h.click("newProfileButton");
    ASSERT_TRUE(h.shown("profileForm"));
    EXPECT_EQ(h.text("field_name"), QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return typingGoesTo(h, "field_name"); }, kWait));
    h.type(QStringLiteral("Bakery"));
    EXPECT_EQ(h.bar.model->editor().editingField(QStringLiteral("name")), QStringLiteral("Bakery"));
}

// Tab moves from one field of the form to the next and Shift+Tab back, as in any form: no field
// takes a tab character, and what is typed after it goes to the field it moved to.
TEST(QuickBarTyping, TabMovesThroughTheProfileFormsFields) {
    QuickBarViewHarness h;
    // No profile yet: the "+" of the edit button.
    ASSERT_NO_FATAL_FAILURE(openNewProfileForm(h));
    h.type(QStringLiteral("Flower shop"));

    h.key(Qt::Key_Tab, Qt::NoModifier, 0, QStringLiteral("\t"));
    h.layout();
    EXPECT_TRUE(typingGoesTo(h, "field_personName"));
    h.type(QStringLiteral("Aliya"));
    h.key(Qt::Key_Tab, Qt::NoModifier, 0, QStringLiteral("\t"));
    h.layout();
    EXPECT_TRUE(typingGoesTo(h, "field_company"));
    h.key(Qt::Key_Backtab, Qt::ShiftModifier, 0, QStringLiteral("\t"));
    h.layout();
    EXPECT_TRUE(typingGoesTo(h, "field_personName"));
    h.key(Qt::Key_Backtab, Qt::ShiftModifier, 0, QStringLiteral("\t"));
    h.layout();
    EXPECT_TRUE(typingGoesTo(h, "field_name"));
    h.key(Qt::Key_End, Qt::NoModifier);
    h.type(QStringLiteral("s"));

    EXPECT_EQ(h.bar.model->editor().editingField(QStringLiteral("name")), QStringLiteral("Flower shops"));
    EXPECT_EQ(h.bar.model->editor().editingField(QStringLiteral("personName")), QStringLiteral("Aliya"));
    EXPECT_EQ(h.bar.model->editor().editingField(QStringLiteral("company")), QString());
}

// The edit button's "+" says that it makes a profile; its pencil that it edits one; the "+"
// beside the pencil that it makes a new one. Screen readers read the same.
TEST(QuickBarTyping, TheProfileButtonsSayWhatTheyDo) {
    for (const std::string language : {"en", "ru", "kk"}) {
        SCOPED_TRACE(language);
        QuickBarViewHarness h(true, language);
        h.signedInAndLoaded();
        h.bar.model->setAdvancedExpanded(true);
        h.layout();
        const auto help = [&](const char* name) {
            return h.find(QString::fromLatin1(name))->property("help").toString();
        };
        const auto heard = [&](const char* name) {
            return QAccessible::queryAccessibleInterface(h.find(QString::fromLatin1(name)))->text(QAccessible::Name);
        };
        EXPECT_EQ(help("editProfileButton"), qtTrId("bar.context.create"));
        EXPECT_EQ(heard("editProfileButton"), qtTrId("bar.context.create"));
        EXPECT_NE(qtTrId("bar.context.create"), qtTrId("bar.context.edit"));
        EXPECT_NE(qtTrId("bar.context.create"), QStringLiteral("bar.context.create"));
        h.bar.model->editor().beginProfileEdit();
        h.bar.model->editor().setEditingField(QStringLiteral("name"), QStringLiteral("Flower shop"));
        h.bar.model->editor().saveProfile();
        h.settle();
        EXPECT_EQ(help("editProfileButton"), qtTrId("bar.context.edit"));
        EXPECT_EQ(heard("editProfileButton"), qtTrId("bar.context.edit"));
        EXPECT_EQ(help("newProfileButton"), qtTrId("bar.context.new"));
    }
}

// Every popup of the bar gives the keyboard back to the field once it closes, whether a choice is
// made with the mouse or the keys, or it is dismissed with Escape: what is typed next reaches the
// draft, and Return sends it.
TEST(QuickBarTyping, AfterAPopupClosesTypingAndReturnReachTheDraft) {
    struct Case {
        const char* name;
        const char* opener;
        std::function<void(QuickBarViewHarness&)> choose;
        std::function<void(QuickBarViewHarness&)> check;
    };
    const auto chooseEntry = [](const char* entry) {
        return [entry](QuickBarViewHarness& h) {
            QQuickItem* item = nullptr;
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return (item = inWindow(h, entry)) && item->height() > 0 && item->opacity() >= 1; }, kWait));
            clickItem(h, item);
        };
    };
    const auto keys = [](std::vector<Qt::Key> sequence) {
        return [sequence](QuickBarViewHarness& h) {
            for (Qt::Key key : sequence) press(h, key);
        };
    };
    const auto templateIs = [](const char* name) {
        return [name](QuickBarViewHarness& h) { EXPECT_EQ(h.bar.model->templateName(), QLatin1String(name)); };
    };
    const auto profileIs = [](int index) {
        return [index](QuickBarViewHarness& h) {
            const auto& saved = h.bar.profiles->profiles();
            ASSERT_EQ(saved.size(), 2u);
            const auto selected = h.bar.model->editor().selectedProfileID();
            if (index < 0) {
                EXPECT_EQ(selected, std::nullopt);
            } else {
                EXPECT_EQ(selected, saved[index].id);
            }
        };
    };
    const std::vector<Case> cases = {
        {"template menu, mouse", "templateMenu", chooseEntry("templateEntry_1"), templateIs("business")},
        {"template menu, keys", "templateMenu", keys({Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}),
         templateIs("business")},
        {"template menu, Escape", "templateMenu", keys({Qt::Key_Down, Qt::Key_Escape}),
         templateIs("customer")},  // as at start
        {"profile picker, mouse", "profilePicker", chooseEntry("profileEntry_2"), profileIs(1)},
        {"profile picker, keys", "profilePicker", keys({Qt::Key_Down, Qt::Key_Return}), profileIs(0)},
        {"profile picker, Escape", "profilePicker", keys({Qt::Key_Down, Qt::Key_Escape}), profileIs(-1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuickBarViewHarness h;
        h.signedInAndLoaded();
        h.saveProfiles({"Flower shop", "Partner agency"});
        h.bar.model->editor().setSelectedProfileID(std::nullopt);
        h.bar.model->setAdvancedExpanded(true);
        h.bar.answerCompose(StubResponse::json(200, composeAnswer("Done")));
        h.layout();
        ASSERT_TRUE(typingGoesTo(h, "inputField"));
        h.type(QStringLiteral("hello"));

        h.click(c.opener);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !typingGoesTo(h, "inputField"); }, kWait))
            << "the popup did not take the keyboard";
        ASSERT_NO_FATAL_FAILURE(c.choose(h));
        if (!QTest::qWaitFor([&] { return typingGoesTo(h, "inputField"); }, kWait)) {
            QQuickItem* holder = h.window->activeFocusItem();
            ADD_FAILURE() << "the keyboard is with " << (holder ? holder->metaObject()->className() : "nobody");
            continue;
        }
        h.settle();
        c.check(h);
        h.type(QStringLiteral(" there"));
        EXPECT_EQ(h.bar.model->draft(), QStringLiteral("hello there"));
        press(h, Qt::Key_Return);
        h.settle();
        ASSERT_EQ(h.bar.composes().size(), 1u);
        EXPECT_EQ(QuickBarHarness::body(h.bar.composes()[0])["instruction"], "hello there");
    }
}

// The profile form's purpose picker is chosen with the mouse: the keys typed next still reach the
// form's field that had them.
TEST(QuickBarTyping, ThePurposePickerLeavesTheKeyboardInTheForm) {
    QuickBarViewHarness h;
    h.signedInAndLoaded();
    h.bar.model->setAdvancedExpanded(true);
    h.layout();
    h.click("editProfileButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return typingGoesTo(h, "field_name"); }, kWait));
    h.type(QStringLiteral("Flower"));
    h.click("rolePicker_1");
    EXPECT_EQ(h.bar.model->editor().editingField(QStringLiteral("role")), QStringLiteral("business"));
    h.type(QStringLiteral(" shop"));
    EXPECT_EQ(h.bar.model->editor().editingField(QStringLiteral("name")), QStringLiteral("Flower shop"));
}

}  // namespace

// The profile form, however it closes, gives the keyboard back to the field that had it before
// it opened: what is typed next goes on there, and Return sends the draft. A space typed after
// the form closes never opens the profile picker.
TEST(QuickBarTyping, AfterTheProfileFormClosesTypingGoesBackToTheFieldThatHadIt) {
    struct Case {
        const char* name;
        bool profileSaved;  // a profile is selected as the form opens
        const char* opener;
        const char* closer;
        const char* startField;  // where the typing was before the form opened
    };
    const std::vector<Case> cases = {
        {"'+', Save", false, "editProfileButton", "saveProfileButton", "inputField"},
        {"'+', Cancel", false, "editProfileButton", "cancelProfileButton", "inputField"},
        {"pencil, Save", true, "editProfileButton", "saveProfileButton", "inputField"},
        {"pencil, Cancel", true, "editProfileButton", "cancelProfileButton", "inputField"},
        {"pencil, Delete", true, "editProfileButton", "deleteProfileButton", "inputField"},
        {"new '+', Save", true, "newProfileButton", "saveProfileButton", "inputField"},
        {"new '+', Cancel", true, "newProfileButton", "cancelProfileButton", "inputField"},
        {"pencil, Save, from the instructions", true, "editProfileButton", "saveProfileButton", "instructionsField"},
        {"'+', Cancel, from the instructions", false, "editProfileButton", "cancelProfileButton", "instructionsField"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuickBarViewHarness h;
        h.signedInAndLoaded();
        if (c.profileSaved) h.saveProfiles({"Flower shop"});
        h.bar.model->setAdvancedExpanded(true);
        h.bar.answerCompose(StubResponse::json(200, composeAnswer("Done")));
        h.layout();
        ASSERT_TRUE(typingGoesTo(h, "inputField"));
        h.type(QStringLiteral("hello"));
        if (std::string_view(c.startField) != "inputField") {
            h.click(c.startField);
            ASSERT_TRUE(typingGoesTo(h, c.startField));
            h.type(QStringLiteral("be brief"));
        }

        h.click(c.opener);
        ASSERT_TRUE(h.shown("profileForm"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return typingGoesTo(h, "field_name"); }, kWait));
        h.type(QStringLiteral(" Bakery"));
        h.click(c.closer);
        h.settle();
        ASSERT_FALSE(h.shown("profileForm"));
        if (!QTest::qWaitFor([&] { return typingGoesTo(h, c.startField); }, kWait)) {
            QQuickItem* holder = h.window->activeFocusItem();
            ADD_FAILURE() << "the keyboard is with " << (holder ? holder->metaObject()->className() : "nobody") << " "
                          << (holder ? holder->objectName().toStdString() : "");
        }
        h.type(QStringLiteral(" "));
        EXPECT_EQ(inWindow(h, "profileEntry_0"), nullptr) << "the space opened the profile picker";
        h.type(QStringLiteral("thanks"));
        if (std::string_view(c.startField) == "inputField") {
            EXPECT_EQ(h.bar.model->draft().toStdString(), "hello thanks");
        } else {
            EXPECT_EQ(h.bar.model->editor().customInstructions().toStdString(), "be brief thanks");
            h.click("inputField");
            h.type(QStringLiteral(" thanks"));
        }
        press(h, Qt::Key_Return);
        h.settle();
        const auto sent = h.bar.composes();
        EXPECT_EQ(sent.size(), 1u) << "Return sent nothing";
        if (sent.size() == 1) {
            EXPECT_EQ(QuickBarHarness::body(sent[0])["instruction"], "hello thanks");
        }
    }
}

namespace {

// What a text edit holds, as its document keeps it, each break a line feed: the edit's own `text`
// shows a no-break space as a plain one.
QString heldText(QQuickItem* edit) {
    auto* document = edit->property("textDocument").value<QQuickTextDocument*>();
    if (!document) return QStringLiteral("<no document>");
    QString text = document->textDocument()->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n').replace(QChar::LineSeparator, u'\n');
    return text;
}

}  // namespace

// A value with CR LF, CR or Unicode line ends is shown with one break per line end, and showing
// it leaves the value as it is, no-break spaces included; what the user types next is reported
// without doubled breaks, and with the no-break spaces it typed and those that were there.
TEST(QuickBarTyping, LineEndsAndNoBreakSpacesOfAValueSurviveShowingIt) {
    struct Case {
        const char* name;
        const char* box;
        std::function<void(QuickBarViewHarness&, const QString&)> set;  // the model's value, then shown
        std::function<QString(QuickBarViewHarness&)> value;
    };
    const std::vector<Case> cases = {
        {"draft after dictation", "inputField",
         [](QuickBarViewHarness& h, const QString& text) {
             h.click("micButton");
             h.settle();
             h.bar.voice.stop();
             h.bar.voice.set(VoicePhase::finished(text.toStdString()));
             h.settle();
         },
         [](QuickBarViewHarness& h) { return h.bar.model->draft(); }},
        {"custom instructions", "instructionsField",
         [](QuickBarViewHarness& h, const QString& text) {
             h.bar.model->editor().setCustomInstructions(text);
             h.layout();
         },
         [](QuickBarViewHarness& h) { return h.bar.model->editor().customInstructions(); }},
        {"stored profile's description", "field_description",
         [](QuickBarViewHarness& h, const QString& text) {
             h.bar.model->editor().beginProfileEdit();
             h.bar.model->editor().setEditingField(QStringLiteral("name"), QStringLiteral("Flower shop"));
             h.bar.model->editor().setEditingField(QStringLiteral("description"), text);
             h.bar.model->editor().saveProfile();
             h.settle();
             h.click("editProfileButton");
             h.settle();
         },
         [](QuickBarViewHarness& h) { return h.bar.model->editor().editingField(QStringLiteral("description")); }},
    };
    const std::vector<std::pair<QString, QString>> values = {
        {QStringLiteral("line one\r\nline two\r\n\r\nline four"), QStringLiteral("line one\nline two\n\nline four")},
        {QStringLiteral("line one\rline two"), QStringLiteral("line one\nline two")},
        {QStringLiteral("10\u00a0000 \u20b8\u2028next line\u2029last"),
         QStringLiteral("10\u00a0000 \u20b8\nnext line\nlast")},
    };
    for (const Case& c : cases) {
        for (const auto& [value, shown] : values) {
            SCOPED_TRACE(std::string(c.name) + ": " + value.toStdString());
            QuickBarViewHarness h;
            h.signedInAndLoaded();
            h.bar.model->setAdvancedExpanded(true);
            h.layout();
            c.set(h, value);
            ASSERT_TRUE(h.shown(c.box));
            EXPECT_EQ(h.text(c.box).toStdString(), value.toStdString());  // the box's value, as the model gave it
            QQuickItem* edit = editOf(h, c.box);
            ASSERT_NE(edit, nullptr);
            EXPECT_EQ(heldText(edit).toStdString(), shown.toStdString());
            EXPECT_EQ(c.value(h).toStdString(), value.toStdString()) << "showing the value changed it";

            h.click(c.box);
            h.key(Qt::Key_End, Qt::ControlModifier);
            h.type(QStringLiteral("\u00a0!"));
            EXPECT_EQ(c.value(h).toStdString(), shown.toStdString() + "\u00a0!");
            EXPECT_EQ(heldText(edit).toStdString(), shown.toStdString() + "\u00a0!");
        }
    }
}

// A new value that differs from the one shown only by a plain space in place of a no-break one is
// shown as it is, and stays as the model has it.
TEST(QuickBarTyping, AValueDifferingOnlyInANoBreakSpaceIsShownAsItIs) {
    QuickBarViewHarness h;
    h.signedInAndLoaded();
    h.bar.model->setAdvancedExpanded(true);
    h.layout();
    auto& editor = h.bar.model->editor();
    for (const QString& value : {QStringLiteral("10\u00a0000 \u20b8"), QStringLiteral("10 000 \u20b8"),
                                 QStringLiteral("10\u00a0000 \u20b8")}) {
        SCOPED_TRACE(value.toStdString());
        editor.setCustomInstructions(value);
        h.layout();
        QQuickItem* edit = editOf(h, "instructionsField");
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(heldText(edit).toStdString(), value.toStdString());
        EXPECT_EQ(editor.customInstructions().toStdString(), value.toStdString());
    }
    h.click("instructionsField");
    h.key(Qt::Key_End, Qt::ControlModifier);
    h.type(QStringLiteral("!"));
    EXPECT_EQ(editor.customInstructions().toStdString(), "10\u00a0000 \u20b8!");
}

// Ctrl+Z steps back over what the user typed since the model last rewrote the field, never over
// the rewrite: a dictated sentence, or the form's field filled with a saved profile, stays.
TEST(QuickBarTyping, UndoNeverTakesBackWhatTheModelWrote) {
    const auto undo = [](QuickBarViewHarness& h) {
        h.key(Qt::Key_Z, Qt::ControlModifier, 0, QStringLiteral("\x1a"));
        h.layout();
    };
    {
        SCOPED_TRACE("draft after dictation");
        QuickBarViewHarness h;
        h.signedInAndLoaded();
        ASSERT_TRUE(typingGoesTo(h, "inputField"));
        h.type(QStringLiteral("hi"));
        h.click("micButton");
        h.settle();
        h.bar.voice.stop();
        h.bar.voice.set(VoicePhase::finished("there"));
        h.settle();
        ASSERT_EQ(h.bar.model->draft().toStdString(), "hi there");
        ASSERT_TRUE(typingGoesTo(h, "inputField"));
        undo(h);
        EXPECT_EQ(h.bar.model->draft().toStdString(), "hi there");
        h.type(QStringLiteral(" ok"));
        EXPECT_EQ(h.bar.model->draft().toStdString(), "hi there ok");
        undo(h);
        EXPECT_EQ(h.bar.model->draft().toStdString(), "hi there");
        EXPECT_EQ(h.text("inputField").toStdString(), "hi there");
        undo(h);
        EXPECT_EQ(h.bar.model->draft().toStdString(), "hi there");
    }
    {
        SCOPED_TRACE("the form on a saved profile");
        QuickBarViewHarness h;
        h.signedInAndLoaded();
        h.saveProfiles({"Flower shop"});
        h.bar.model->setAdvancedExpanded(true);
        h.layout();
        // Typed in, cancelled, opened again: the form's fields are filled anew.
        h.click("editProfileButton");
        ASSERT_TRUE(QTest::qWaitFor([&] { return typingGoesTo(h, "field_name"); }, kWait));
        h.type(QStringLiteral(" Ltd"));
        h.click("cancelProfileButton");
        h.click("editProfileButton");
        ASSERT_TRUE(QTest::qWaitFor([&] { return typingGoesTo(h, "field_name"); }, kWait));
        ASSERT_EQ(h.text("field_name").toStdString(), "Flower shop");
        undo(h);
        EXPECT_EQ(h.bar.model->editor().editingField(QStringLiteral("name")).toStdString(), "Flower shop");
        h.type(QStringLiteral(" Ltd"));
        undo(h);
        EXPECT_EQ(h.bar.model->editor().editingField(QStringLiteral("name")).toStdString(), "Flower shop");
        EXPECT_EQ(h.text("field_name").toStdString(), "Flower shop");
    }
}
