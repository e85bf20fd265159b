// Pasting into the quick bar's text fields with the keys a user presses. The text comes from the
// view's paste source, a double here whose reads wait until the test answers them, as the read of
// another program's clipboard does: the field goes on taking keys meanwhile, and the paste lands
// where the caret was when it was asked.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/UI/QuickBarViewHarness.h"

using namespace penwise;
using namespace penwise::testing;
using Selection = PasteTextSource::Selection;

namespace {

constexpr int kWait = 60000;  // ms: a failure guard, not a speed expectation

void press(QuickBarViewHarness& h, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, int times = 1) {
    for (int i = 0; i < times; ++i) h.key(key, modifiers);
    h.layout();
}

// The keys that paste the clipboard, as X11 reports them.
struct PasteKey {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QString text;
};
const std::vector<PasteKey> pasteKeys = {
    {"Ctrl+V", Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16")},
    {"Shift+Insert", Qt::Key_Insert, Qt::ShiftModifier, QString()},
};

void paste(QuickBarViewHarness& h, const PasteKey& key = pasteKeys[0]) {
    h.key(key.key, key.modifiers, 0, key.text);
    h.layout();
}

void undo(QuickBarViewHarness& h) {
    h.key(Qt::Key_Z, Qt::ControlModifier, 0, QStringLiteral("\x1a"));
    h.layout();
}

QQuickItem* editOf(QuickBarViewHarness& h, const char* box) {
    QQuickItem* item = h.find(QString::fromLatin1(box));
    return item ? item->property("field").value<QQuickItem*>() : nullptr;
}

bool pasting(QuickBarViewHarness& h, const char* box) {
    QQuickItem* item = h.find(QString::fromLatin1(box));
    return item && item->property("pasting").toBool();
}

// Answers the read the field is waiting for, then lets the view take the text in.
void answer(QuickBarViewHarness& h, std::optional<std::string> text) {
    ASSERT_TRUE(h.pasteText.answer(std::move(text))) << "no paste was asked";
    h.layout();
}

// The draft, signed in, with the keyboard in its field; Qt's own clipboard holds another text,
// which no paste may take.
void draftFocused(QuickBarViewHarness& h) {
    h.signedInAndLoaded();
    QGuiApplication::clipboard()->setText(QStringLiteral("Qt's own"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.window->activeFocusItem() == editOf(h, "inputField"); }, kWait));
}

TEST(QuickBarPaste, APasteLandsWhereTheCaretWasAndWhatIsTypedMeanwhileFollowsIt) {
    for (const PasteKey& key : pasteKeys) {
        SCOPED_TRACE(key.name);
        QuickBarViewHarness h;
        ASSERT_NO_FATAL_FAILURE(draftFocused(h));
        h.type(QStringLiteral("ab"));
        press(h, Qt::Key_Left);
        paste(h, key);
        ASSERT_EQ(h.pasteText.asked, std::vector<Selection>{Selection::clipboard});
        EXPECT_TRUE(pasting(h, "inputField"));
        // The field answers the keys while the text is on its way.
        h.type(QStringLiteral("xy"));
        EXPECT_EQ(h.bar.model->draft().toStdString(), "axyb");
        ASSERT_NO_FATAL_FAILURE(answer(h, "10\u00a0000 \u20b8"));
        EXPECT_FALSE(pasting(h, "inputField"));
        EXPECT_EQ(h.bar.model->draft().toStdString(), "a10\u00a0000 \u20b8xyb");
        // The caret stayed after what was typed.
        h.type(QStringLiteral("z"));
        EXPECT_EQ(h.bar.model->draft().toStdString(), "a10\u00a0000 \u20b8xyzb");
        EXPECT_EQ(h.pasteText.asked.size(), 1u);
    }
}

// The selection of the moment the paste was asked is what it replaces. Typed over meanwhile, it
// is the user's: the paste then goes in before the typed text and replaces nothing.
TEST(QuickBarPaste, APasteReplacesTheSelectionItWasAskedOver) {
    struct Case {
        const char* name;
        std::function<void(QuickBarViewHarness&)> meanwhile;
        std::string draft;
    };
    const std::vector<Case> cases = {
        {"untouched", [](QuickBarViewHarness&) {}, "hello there!"},
        {"typed over", [](QuickBarViewHarness& h) { h.type(QStringLiteral("you")); }, "hello thereyou!"},
        {"text typed before it",
         [](QuickBarViewHarness& h) {
             press(h, Qt::Key_Home);
             h.type(QStringLiteral(">"));
         },
         ">hello there!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuickBarViewHarness h;
        ASSERT_NO_FATAL_FAILURE(draftFocused(h));
        h.type(QStringLiteral("hello world!"));
        press(h, Qt::Key_Left);
        press(h, Qt::Key_Left, Qt::ShiftModifier, 5);
        ASSERT_EQ(editOf(h, "inputField")->property("selectedText").toString(), QStringLiteral("world"));
        paste(h);
        c.meanwhile(h);
        ASSERT_NO_FATAL_FAILURE(answer(h, "there"));
        EXPECT_EQ(h.bar.model->draft().toStdString(), c.draft);
    }
}

// A paste that brings no text (none offered, refused, out of time) or an empty one changes
// nothing: the selection is still there, and so is the caret.
TEST(QuickBarPaste, APasteWithoutTextChangesNothing) {
    for (const std::optional<std::string>& text : {std::optional<std::string>(), std::optional<std::string>("")}) {
        SCOPED_TRACE(text ? "empty" : "none");
        QuickBarViewHarness h;
        ASSERT_NO_FATAL_FAILURE(draftFocused(h));
        h.type(QStringLiteral("hello world"));
        press(h, Qt::Key_Left, Qt::ShiftModifier, 5);
        paste(h);
        ASSERT_NO_FATAL_FAILURE(answer(h, text));
        EXPECT_EQ(h.bar.model->draft().toStdString(), "hello world");
        EXPECT_EQ(editOf(h, "inputField")->property("selectedText").toString(), QStringLiteral("world"));
        EXPECT_FALSE(pasting(h, "inputField"));
        h.type(QStringLiteral("you"));
        EXPECT_EQ(h.bar.model->draft().toStdString(), "hello you");
    }
}

// Ctrl+Z takes a paste back whole, the selection it replaced included, and only the paste: the
// typing before it stays.
TEST(QuickBarPaste, APasteIsOneStepOfTheUndoHistory) {
    QuickBarViewHarness h;
    ASSERT_NO_FATAL_FAILURE(draftFocused(h));
    h.type(QStringLiteral("hello world"));
    press(h, Qt::Key_Left, Qt::ShiftModifier, 5);
    paste(h);
    ASSERT_NO_FATAL_FAILURE(answer(h, "there, line one\nline two"));
    ASSERT_EQ(h.bar.model->draft().toStdString(), "hello there, line one\nline two");
    undo(h);
    EXPECT_EQ(h.bar.model->draft().toStdString(), "hello world");
    EXPECT_EQ(h.text("inputField").toStdString(), "hello world");
    undo(h);
    EXPECT_EQ(h.bar.model->draft().toStdString(), "");
}

// A paste goes through the field's owner as typing does: the code field keeps the digits only,
// and a whole code sends itself.
TEST(QuickBarPaste, APasteGoesThroughTheFieldsFilters) {
    QuickBarViewHarness h(false);
    h.awaitCode();
    h.bar.api.server.on("POST", "/api/v1/auth/email/otp/verify", StubResponse::error(400, "INVALID_OTP"));
    ASSERT_TRUE(h.shown("codeField"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.window->activeFocusItem() == editOf(h, "codeField"); }, kWait));
    paste(h);
    ASSERT_NO_FATAL_FAILURE(answer(h, "Your code: 123-456"));
    h.settle();
    EXPECT_EQ(h.bar.model->signIn()->codeInput().toStdString(), "123456");
    EXPECT_EQ(h.text("codeField").toStdString(), "123456");
    EXPECT_EQ(h.bar.api.server.requests("POST", "/api/v1/auth/email/otp/verify").size(), 1u);
}

// Pressing the keys again while the text is on its way asks nothing more: one paste lands.
TEST(QuickBarPaste, APasteAskedAgainWhileOnItsWayLandsOnce) {
    QuickBarViewHarness h;
    ASSERT_NO_FATAL_FAILURE(draftFocused(h));
    paste(h);
    paste(h, pasteKeys[1]);
    EXPECT_EQ(h.pasteText.asked.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(answer(h, "once"));
    EXPECT_FALSE(h.pasteText.answer("twice"));
    EXPECT_EQ(h.bar.model->draft().toStdString(), "once");
    paste(h);
    ASSERT_NO_FATAL_FAILURE(answer(h, " more"));
    EXPECT_EQ(h.bar.model->draft().toStdString(), "once more");
}

// Text that comes back once the bar has closed (Escape, or the panel hidden) is not put into a
// field nobody sees.
TEST(QuickBarPaste, APasteThatComesBackAfterTheBarClosedIsDropped) {
    QuickBarViewHarness h;
    ASSERT_NO_FATAL_FAILURE(draftFocused(h));
    h.type(QStringLiteral("draft"));
    paste(h);
    h.window->hide();
    ASSERT_NO_FATAL_FAILURE(answer(h, " late"));
    EXPECT_EQ(h.bar.model->draft().toStdString(), "draft");
}

// Our own clipboard's text needs no wait: it is in the field before the key's release.
TEST(QuickBarPaste, TextAtHandIsPastedAtOnce) {
    QuickBarViewHarness h;
    ASSERT_NO_FATAL_FAILURE(draftFocused(h));
    h.pasteText.immediate = std::optional<std::string>("ours");
    h.type(QStringLiteral("<>"));
    press(h, Qt::Key_Left);
    paste(h);
    EXPECT_FALSE(pasting(h, "inputField"));
    h.type(QStringLiteral("!"));
    EXPECT_EQ(h.bar.model->draft().toStdString(), "<ours!>");
}

}  // namespace
