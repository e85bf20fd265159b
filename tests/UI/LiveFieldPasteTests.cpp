// Pasting into the bar's draft on a real X desktop, with the keys and the middle button pressed
// through XTEST (xdotool), from the owners a desktop has: our clipboard-owner helper (answering,
// or never answering), the real xclip, and this program itself.
#include <xcb/xcb.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "AppDriver/Subprocess.h"
#include "System/SystemPasteboard.h"
#include "System/X11.h"
#include "tests/UI/LivePanelView.h"

namespace penwise {
namespace {

using testing::kWait;
using testing::LivePanelView;
using testing::number;
using testing::Subprocess;

// The window that owns `selection` now, asked of the server on Qt's connection.
xcb_window_t ownerOf(const char* selection) {
    xcb_connection_t* c = x11::connection();
    auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, x11::atom(c, selection)), nullptr);
    const xcb_window_t owner = reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
    std::free(reply);
    return owner;
}

enum class Owner { helper, hangingHelper, xclip, thisProgram };
enum class Gesture { ctrlV, shiftInsert, middleClick };

// Each way a user pastes, with the selection it reads.
struct GesturePaste {
    const char* name;
    const char* selection;
    Gesture gesture;
};
const std::vector<GesturePaste> kEveryGesture = {
    {"Ctrl+V", "CLIPBOARD", Gesture::ctrlV},
    {"Shift+Insert", "CLIPBOARD", Gesture::shiftInsert},
    {"middle button", "PRIMARY", Gesture::middleClick},
};

// Another program, or this one, takes the selection and offers `text`; returns once the server
// names it the owner. Null for this program.
std::unique_ptr<Subprocess> takeSelection(Owner owner, const char* selection, const std::string& text) {
    const xcb_window_t before = ownerOf(selection);
    std::unique_ptr<Subprocess> program;
    switch (owner) {
    case Owner::helper:
    case Owner::hangingHelper: {
        std::vector<std::string> argv{PENWISE_CLIPBOARD_OWNER, "--stay", "--selection", selection, "--text", text};
        if (owner == Owner::hangingHelper) argv.push_back("--hang");
        program = std::make_unique<Subprocess>(argv, Subprocess::Options{.captureOutput = true});
        EXPECT_TRUE(program->waitForLine([](const std::string& line) { return line == "ready"; }, testing::kWaitLimit))
            << "the owner did not take the selection";
        break;
    }
    case Owner::xclip:
        program = std::make_unique<Subprocess>(
            std::vector<std::string>{"xclip", "-quiet", "-selection",
                                     selection == std::string("PRIMARY") ? "primary" : "clipboard"},
            Subprocess::Options{.input = text});
        break;
    case Owner::thisProgram:
        QGuiApplication::clipboard()->setText(QString::fromStdString(text), selection == std::string("PRIMARY")
                                                                                ? QClipboard::Selection
                                                                                : QClipboard::Clipboard);
        break;
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return ownerOf(selection) != before; }, kWait))
        << "nobody new took " << selection;
    return program;
}

class LiveFieldPaste : public LivePanelView {
protected:
    void SetUp() override {
        LivePanelView::SetUp();
        // As in the application, whose watch of the clipboard silences QClipboard's notices of a
        // new owner: Qt Quick's text fields answer each by asking that owner for text on the main
        // thread.
        pasteboard = std::make_unique<SystemPasteboard>(executor);
    }

    QQuickItem* draftBox() { return find(QStringLiteral("inputField")); }
    QQuickItem* draftEdit() { return draftBox()->property("field").value<QQuickItem*>(); }
    bool pasting() { return draftBox()->property("pasting").toBool(); }

    // The draft holds "ab" with the caret between the two letters.
    void draftWithCaretInside() {
        bar().model->setDraft(QString());
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel().activeFocusItem() == draftEdit(); }, kWait));
        desktop->run({"xdotool", "type", "--delay", "5", "ab"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar().model->draft() == QStringLiteral("ab"); }, kWait));
        desktop->run({"xdotool", "key", "Left"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return draftEdit()->property("cursorPosition").toInt() == 1; }, kWait));
    }

    // Pastes as the user does, the middle button between the two letters.
    void pasteWith(Gesture gesture) {
        switch (gesture) {
        case Gesture::ctrlV:
            desktop->run({"xdotool", "key", "ctrl+v"});
            break;
        case Gesture::shiftInsert:
            desktop->run({"xdotool", "key", "shift+Insert"});
            break;
        case Gesture::middleClick: {
            QRectF caret;
            QMetaObject::invokeMethod(draftEdit(), "positionToRectangle", Q_RETURN_ARG(QRectF, caret), Q_ARG(int, 1));
            const QPoint at = onScreen(draftEdit(), QPointF(caret.x(), caret.center().y()));
            // Without --sync, which waits for a motion that never comes when the pointer is there
            // already; the server takes the click after the move all the same.
            desktop->run({"xdotool", "mousemove", number(at.x()), number(at.y()), "click", "2"});
            break;
        }
        }
    }

    std::unique_ptr<SystemPasteboard> pasteboard;
};

// Text from an owner that answers lands where the caret was: after the first letter. The read ends
// with the owner's answer; its bound is a failure guard here, since a read that ran out on a busy
// machine would paste nothing.
TEST_F(LiveFieldPaste, PastedTextLandsWhereTheCaretWas) {
    pasteText = std::make_unique<SystemPasteText>(executor, testing::kWaitLimit);
    struct Case {
        const char* name;
        Owner owner;
        const char* selection;
        Gesture gesture;
    };
    const std::vector<Case> cases = {
        {"Ctrl+V, the helper", Owner::helper, "CLIPBOARD", Gesture::ctrlV},
        {"Ctrl+V, xclip", Owner::xclip, "CLIPBOARD", Gesture::ctrlV},
        {"Shift+Insert, xclip", Owner::xclip, "CLIPBOARD", Gesture::shiftInsert},
        {"Shift+Insert, the helper", Owner::helper, "CLIPBOARD", Gesture::shiftInsert},
        {"Ctrl+V, this program", Owner::thisProgram, "CLIPBOARD", Gesture::ctrlV},
        {"middle button, the helper", Owner::helper, "PRIMARY", Gesture::middleClick},
        {"middle button, xclip", Owner::xclip, "PRIMARY", Gesture::middleClick},
        {"middle button, this program", Owner::thisProgram, "PRIMARY", Gesture::middleClick},
    };
    ASSERT_NO_FATAL_FAILURE(build());
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = "[pasted " + std::to_string(++n) + " \u00e9t\u00e9 \u0441\u04d9\u043b\u0435\u043c]";
        ASSERT_NO_FATAL_FAILURE(draftWithCaretInside());
        const auto owner = takeSelection(c.owner, c.selection, text);
        pasteWith(c.gesture);
        const QString expected = QStringLiteral("a") + QString::fromStdString(text) + QStringLiteral("b");
        EXPECT_TRUE(QTest::qWaitFor([&] { return bar().model->draft() == expected; }, kWait))
            << bar().model->draft().toStdString();
        EXPECT_FALSE(pasting());
    }
}

// Our clipboard-owner helper keeping every request unanswered until a line comes on its input,
// and reporting each request as it comes. It ends when its input closes: with the test.
class HoldingOwner {
public:
    HoldingOwner(const char* selection, const QString& text) {
        QObject::connect(&process_, &QProcess::readyReadStandardOutput,
                         [this] { output_ += QString::fromUtf8(process_.readAllStandardOutput()); });
        process_.start(QStringLiteral(PENWISE_CLIPBOARD_OWNER),
                       {QStringLiteral("--hold"), QStringLiteral("--selection"), QString::fromLatin1(selection),
                        QStringLiteral("--text"), text});
    }
    ~HoldingOwner() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(kWait)) process_.kill();
    }

    // Waits for a line that starts with `prefix` ("ready", "request ").
    bool waitFor(const QString& prefix) {
        return QTest::qWaitFor(
            [&] {
                const QStringList lines = output_.split(QLatin1Char('\n'));
                return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(prefix); });
            },
            kWait);
    }
    void letGo() { process_.write("answer\n"); }

private:
    QProcess process_;
    QString output_;
};

// The bar goes on while the owner keeps its answer: keys typed after the paste reach the draft
// while the read still waits, and once the owner answers, its text lands where the caret was. The
// read's bound is a failure guard here, so that only the owner decides when the read ends.
class LiveFieldPasteHeld : public LiveFieldPaste {
protected:
    void SetUp() override {
        pasteText = std::make_unique<SystemPasteText>(executor, testing::kWaitLimit);
        LiveFieldPaste::SetUp();
    }
};

TEST_F(LiveFieldPasteHeld, KeysTypedWhileTheOwnerKeepsItsAnswerReachTheDraft) {
    ASSERT_NO_FATAL_FAILURE(build());
    for (const GesturePaste& c : kEveryGesture) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(draftWithCaretInside());
        const xcb_window_t before = ownerOf(c.selection);
        HoldingOwner owner(c.selection, QStringLiteral("[kept]"));
        ASSERT_TRUE(owner.waitFor(QStringLiteral("ready"))) << "the owner did not take the selection";
        ASSERT_TRUE(QTest::qWaitFor([&] { return ownerOf(c.selection) != before; }, kWait));

        pasteWith(c.gesture);
        ASSERT_TRUE(owner.waitFor(QStringLiteral("request "))) << "the paste did not ask the owner";
        desktop->run({"xdotool", "type", "--delay", "5", "xy"});
        EXPECT_TRUE(QTest::qWaitFor([&] { return bar().model->draft() == QStringLiteral("axyb"); }, kWait))
            << bar().model->draft().toStdString();
        ASSERT_TRUE(pasting()) << "the typed keys waited for the owner";

        owner.letGo();
        EXPECT_TRUE(QTest::qWaitFor([&] { return bar().model->draft() == QStringLiteral("a[kept]xyb"); }, kWait))
            << bar().model->draft().toStdString();
        EXPECT_FALSE(pasting());
    }
}

// An owner that never answers: the keys typed after the paste reach the draft, and once the read
// has run out nothing was inserted and the bar is still there. The owner was asked once, for its
// targets: the text edit's own paste, which waits on the main thread, asks it five times in a row
// and waits five seconds for each answer.
TEST_F(LiveFieldPaste, AnOwnerThatNeverAnswersIsAskedOnceAndPastesNothing) {
    ASSERT_NO_FATAL_FAILURE(build());
    for (const GesturePaste& c : kEveryGesture) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(draftWithCaretInside());
        const auto owner = takeSelection(Owner::hangingHelper, c.selection, "never delivered");
        pasteWith(c.gesture);
        desktop->run({"xdotool", "type", "--delay", "5", "xy"});
        EXPECT_TRUE(QTest::qWaitFor([&] { return bar().model->draft() == QStringLiteral("axyb"); }, kWait))
            << bar().model->draft().toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !pasting(); }, kWait)) << "the read never ended";
        EXPECT_EQ(bar().model->draft().toStdString(), "axyb");
        EXPECT_TRUE(panel().isVisible());
        // The read may run out before the owner has taken the question in: it is waited for.
        const auto isRequest = [](const std::string& line) { return line.starts_with("request "); };
        EXPECT_TRUE(owner->waitForLine(isRequest, testing::kWaitLimit)) << "the owner was never asked";
        const auto lines = owner->lines();
        std::vector<std::string> requests;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(requests), isRequest);
        EXPECT_EQ(requests, std::vector<std::string>{"request TARGETS"});
    }
}

}  // namespace
}  // namespace penwise
