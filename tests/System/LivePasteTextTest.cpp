// The text a paste into our fields reads from the X server's selections, as real owners hand it
// out: in every text form they offer, from the clipboard and from the last selection, never
// waiting on the main thread for an owner that hangs, and at once when the text is our own.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>

#include "Core/Async/BackgroundTask.h"
#include "Core/Async/Executor.h"
#include "System/SystemPasteText.h"
#include "tests/System/LiveDesktop.h"

namespace penwise {
namespace {

using testing::HelperProcess;
using testing::pumpUntil;
using Selection = PasteTextSource::Selection;

const char* selectionName(Selection selection) { return selection == Selection::primary ? "PRIMARY" : "CLIPBOARD"; }

class LivePasteTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        PENWISE_REQUIRE_DESKTOP();
        pasteText = std::make_unique<SystemPasteText>(executor);
    }
    void TearDown() override {
        pasteText.reset();
        BackgroundTask::joinAll();
    }

    // Another client takes `selection` with the helper's `arguments`; returns once it owns it.
    static std::unique_ptr<HelperProcess> ownElsewhere(Selection selection, QStringList arguments) {
        arguments << "--selection" << selectionName(selection);
        auto owner = std::make_unique<HelperProcess>("penwise_clipboard_owner", arguments);
        EXPECT_TRUE(owner->waitForLine("ready"));
        return owner;
    }

    // What a read hands over once it is done, and whether that came before the call returned.
    struct Answer {
        bool returned = false;
        bool done = false;
        bool atOnce = false;
        std::optional<std::string> text;
    };
    std::shared_ptr<Answer> read(Selection selection) {
        auto answer = std::make_shared<Answer>();
        pasteText->readText(selection, [answer](std::optional<std::string> text) {
            answer->done = true;
            answer->atOnce = !answer->returned;
            answer->text = std::move(text);
        });
        answer->returned = true;
        return answer;
    }

    QtExecutor executor;
    std::unique_ptr<SystemPasteText> pasteText;
};

// Every form of text the clipboard's reader takes pastes, from either selection, read in the
// encoding the owner chose. A password manager's secret marker does not stop a paste the user asks
// for; text in a character set we cannot read pastes nothing. The owners answer, and the read ends
// with their answers: its bound is only a failure guard here, since a read that ran out on a busy
// machine gives nothing too, and may end before the owner has even seen the question.
TEST_F(LivePasteTextTest, EveryTextFormIsReadFromEitherSelection) {
    pasteText = std::make_unique<SystemPasteText>(executor, testing::kWaitLimit);
    struct Case {
        const char* name;
        QStringList arguments;
        std::optional<std::string> expected;
    };
    const auto hex = [](const char* target, const QByteArray& bytes, const char* answerType) {
        return QStringList{"--type-hex", QString::fromLatin1(target) + "=" + QString::fromLatin1(bytes.toHex()) + "=" +
                                             QString::fromLatin1(answerType)};
    };
    const Case cases[] = {
        {"UTF-8",
         {"--text", "10\u00a0000 \u20b8, \u0440\u0430\u0445\u043c\u0435\u0442"},
         "10\u00a0000 \u20b8, \u0440\u0430\u0445\u043c\u0435\u0442"},
        {"marked secret", {"--text", "hunter2", "--type", "x-kde-passwordManagerHint=secret"}, "hunter2"},
        {"text/plain only", hex("text/plain", "plain \xd0\xb8 simple", "text/plain"), "plain \u0438 simple"},
        {"STRING", hex("STRING", "Caf\xe9", "STRING"), "Caf\u00e9"},
        {"TEXT as compound text", hex("TEXT", "Caf\xe9, \x1b-L\xbf\xe0\xd8\xd2\xd5\xe2\x1b-A \xbd", "COMPOUND_TEXT"),
         "Caf\u00e9, \u041f\u0440\u0438\u0432\u0435\u0442 \u00bd"},
        {"compound text with UTF-8",
         hex("COMPOUND_TEXT", "Tea \x1b%G\xd1\x87\xd0\xb0\xd0\xb9\x1b%@ now", "COMPOUND_TEXT"),
         "Tea \u0447\u0430\u0439 now"},
        {"compound text in JIS X 0208", hex("COMPOUND_TEXT", "\x1b$(B0!", "COMPOUND_TEXT"), std::nullopt},
        {"no text at all", hex("image/png", "\x89PNG", "image/png"), std::nullopt},
    };
    for (const Selection selection : {Selection::clipboard, Selection::primary}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(selectionName(selection)) + ", " + c.name);
            auto owner = ownElsewhere(selection, c.arguments);
            const auto answer = read(selection);
            ASSERT_TRUE(pumpUntil([&] { return answer->done; }));
            EXPECT_EQ(answer->text, c.expected);
            const QStringList requests = requestsOf(*owner);
            EXPECT_EQ(requests.count("TARGETS"), 1) << requests.join(",").toStdString();
        }
    }
}

// An owner that never answers is asked once; the read gives nothing once its time is up, and the
// main thread went on meanwhile. The read may run out before the owner has taken the question in
// (on a busy machine): the question is waited for, then nothing more may have come.
TEST_F(LivePasteTextTest, AnOwnerThatNeverAnswersGivesNothingOnTheMainThreadsTerms) {
    for (const Selection selection : {Selection::clipboard, Selection::primary}) {
        SCOPED_TRACE(selectionName(selection));
        auto owner = ownElsewhere(selection, {"--hang", "--text", "never delivered"});
        const auto answer = read(selection);
        EXPECT_FALSE(answer->done);
        // The event loop turns while the read waits: a posted task runs before the answer.
        bool turned = false;
        executor.post([&] { turned = true; });
        ASSERT_TRUE(pumpUntil([&] { return turned; }));
        EXPECT_FALSE(answer->done);
        ASSERT_TRUE(pumpUntil([&] { return answer->done; }));
        EXPECT_EQ(answer->text, std::nullopt);
        EXPECT_TRUE(owner->waitForLine("request TARGETS")) << "the owner was never asked";
        EXPECT_EQ(requestsOf(*owner), QStringList{});
    }
}

// Our own text comes from Qt at once, before the call returns: no owner to ask, no round trip to
// our own main thread.
TEST_F(LivePasteTextTest, OurOwnTextIsThereAtOnce) {
    for (const Selection selection : {Selection::clipboard, Selection::primary}) {
        SCOPED_TRACE(selectionName(selection));
        QGuiApplication::clipboard()->setText(
            QStringLiteral("ours \u00a0%1").arg(QLatin1String(selectionName(selection))),
            selection == Selection::primary ? QClipboard::Selection : QClipboard::Clipboard);
        const auto answer = read(selection);
        EXPECT_TRUE(answer->done);
        EXPECT_TRUE(answer->atOnce);
        EXPECT_EQ(answer->text, "ours \u00a0" + std::string(selectionName(selection)));
    }
}

// A read still under way when the source goes reports to nobody.
TEST_F(LivePasteTextTest, AReadLeftBehindReportsToNobody) {
    auto owner = ownElsewhere(Selection::clipboard, {"--hold", "--text", "held"});
    const auto answer = read(Selection::clipboard);
    ASSERT_TRUE(owner->waitForLine("request TARGETS"));
    pasteText.reset();
    owner->process().write("go\n");
    ASSERT_TRUE(owner->waitForLine("answering"));
    BackgroundTask::joinAll();
    QCoreApplication::processEvents();
    EXPECT_FALSE(answer->done);
}

// Quitting waits for no owner, however the end reaches the reads still running: the event loop
// ends first (the application's stop then joins its workers while the source is still there), or
// the source goes. One that still serves an owner for a read given up is told to leave too. Each
// owner here would finish what the read began (its transfer's end, its held answer) only long
// after the reads have left; that they left before it finished is what is checked here, and how
// soon they leave is measured by the selection benchmark (bench/selection.cpp).
TEST_F(LivePasteTextTest, TheEndWaitsForNoOwnerWhetherTheLoopEndsOrTheSourceGoes) {
    // 4 bytes every 200 ms: about 11 s for the whole text, far more than quitting may wait and
    // less than a drain may take.
    QString text;
    while (text.size() < 220) text += "The parcel will arrive on Thursday morning. ";
    struct Case {
        const char* name;
        QStringList owner;
        QString asked;     // the request after which the end comes
        QString finished;  // what the owner says once it has finished
    };
    const Case cases[] = {
        {"while the text is read", {"--trickle", "200", "--text", text}, "request UTF8_STRING", "ended"},
        // The answer awaited up to the read's deadline, far beyond the wait below.
        {"while an answer is awaited", {"--hold", "--text", text}, "request TARGETS", "answering"},
    };
    for (const bool loopEnds : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(loopEnds ? "the loop ends, " : "the source goes, ") + c.name);
            pasteText = std::make_unique<SystemPasteText>(executor, std::chrono::minutes(10));
            auto owner = ownElsewhere(Selection::clipboard, c.owner);
            const auto answer = read(Selection::clipboard);
            ASSERT_TRUE(owner->waitForLine(c.asked));

            if (loopEnds) {
                // As the application's loop ends: aboutToQuit, then exec() returns.
                QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
                QCoreApplication::exec();
            } else {
                pasteText.reset();
            }
            expectTheEndWaitsForNoOwner(*owner, c.finished);
            QCoreApplication::processEvents();
            // A source still there reports that nothing was read; one that went, nothing at all.
            if (loopEnds)
                EXPECT_EQ(answer->text, std::nullopt);
            else
                EXPECT_FALSE(answer->done);
            pasteText.reset();
        }
    }
}

}  // namespace
}  // namespace penwise
