/*
 * Checks which copied text a ClipboardMonitor hands out and when: text another application copied
 * after start(), while it is young enough, not secret and not yet handled. The fixture builds a
 * monitor on a fake pasteboard and two clocks tied to one manual executor, so hours pass without
 * waiting. A test copies on the pasteboard, usually runs the executor so that the notice of the
 * change arrives, and then asks with takeFreshCopiedText, which answers with a text, none or
 * concealed. The monitor has to be started before the copy, because whatever the clipboard holds
 * at the start counts as old.
 */
#include "System/ClipboardMonitor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "tests/support/FakePasteboard.h"
#include "tests/support/ManualExecutor.h"
#include "tests/support/VirtualMonotonicClock.h"

namespace penwise {
namespace {

using testing::FakePasteboard;
using testing::ManualExecutor;
using testing::VirtualMonotonicClock;
using namespace std::chrono_literals;

// A wall clock the test can set back, apart from the time that really passes.
struct SettableWall final : Clock {
    // Held by reference, so the executor has to outlive this clock.
    const ManualExecutor& executor;
    // Added to the executor's time: at zero the wall clock follows it exactly, and a negative
    // value sets the wall clock back without touching the monotonic one.
    Duration offset{};
    explicit SettableWall(const ManualExecutor& e) : executor(e) {}
    Date now() const override { return executor.now() + offset; }
};

class ClipboardMonitorTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: the executor comes first because
    // the clocks and the pasteboard refer to it, and the monitor last so that it goes before
    // everything it uses.
    ManualExecutor executor;
    VirtualMonotonicClock monotonic{executor};
    SettableWall wall{executor};
    FakePasteboard pasteboard{executor};
    ClipboardMonitor monitor{pasteboard, wall, monotonic};

    // Keeps only the text of an answer, so tests that must tell none from concealed ask the
    // monitor directly. It is a full request, not a peek: it can read the pasteboard and stamp a
    // text.
    std::optional<CopiedText> fresh(double maxAge = 600) {
        const auto result = monitor.takeFreshCopiedText(maxAge);
        return result.copiedText();
    }
};

// The same copy is refused twice for different reasons: first the monitor is not running, then the
// text is part of the baseline that start() took. The last copy is found without advancing the
// executor, so a request notices a change by itself.
TEST_F(ClipboardMonitorTest, NothingBeforeStartOrBeforeANewCopy) {
    pasteboard.copyElsewhere("copied before");
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());
    monitor.start();
    executor.advance(3s);
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());
    pasteboard.copyElsewhere("copied after");
    EXPECT_EQ(fresh()->text, "copied after");
}

// The age limit is inclusive. The copy is noticed at 3 s and asked for at 603 s, an age of exactly
// 600 s, which still passes; half a second later 600.5 s is too old.
TEST_F(ClipboardMonitorTest, AgeCountsFromTheNoticeOfTheChange) {
    monitor.start();
    executor.advance(3s);
    pasteboard.copyElsewhere("message");
    const Date seenAt = executor.now();
    executor.advance(600s);  // the notice arrives at once
    auto copied = fresh();
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->observedAt, seenAt);
    executor.advance(500ms);
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());
    // Comparisons with NaN are false, so a check written as "age greater than limit" would let
    // this text through; a limit that is no number has to give nothing.
    EXPECT_EQ(monitor.takeFreshCopiedText(std::nan("")), CopiedTextResult::none());
}

// Without a notice the monitor first learns of the copy from the request. The copy is made at 1 s
// and asked for at 1.3 s, so 1.3 s becomes its time; the request at 6.3 s must keep that stamp, or
// asking repeatedly would keep a text fresh for ever.
TEST_F(ClipboardMonitorTest, TextCopiedBeforeItsNoticeIsStampedWithTheRequest) {
    monitor.start();
    executor.advance(1s);
    pasteboard.copyElsewhere("just now", {}, false);
    executor.advance(300ms);
    const auto first = fresh();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->observedAt, executor.now());
    executor.advance(5s);
    EXPECT_EQ(fresh()->observedAt, first->observedAt);
    EXPECT_EQ(pasteboard.reads, 1);  // read once per change
}

// The monitor is driven by the notices of a change alone: while the clipboard stays the same it
// asks the pasteboard nothing, however long that lasts, and a notice of nothing new reads nothing.
TEST_F(ClipboardMonitorTest, NothingRunsWhileTheClipboardStaysTheSame) {
    // Reading ahead is switched on because it adds work on a notice; even so, an unchanged
    // clipboard must cause none.
    monitor.setReadsAhead(true);
    monitor.start();
    // Taken after start(), so that what the start itself asks is not counted.
    const int atStart = pasteboard.asked;
    executor.advance(1h);
    EXPECT_EQ(pasteboard.asked, atStart);

    pasteboard.copyElsewhere("message");
    executor.advance(1s);
    // The list holds the change counts that were fetched, so this shows both that one fetch was
    // made and that it was for the current content.
    EXPECT_EQ(pasteboard.fetchedAhead, std::vector<std::int64_t>{pasteboard.count});
    const int afterNotice = pasteboard.asked;
    executor.advance(1h);
    EXPECT_EQ(pasteboard.asked, afterNotice);
    // A notice repeated for the same content: its count is asked, nothing is read or fetched.
    ASSERT_TRUE(pasteboard.handler);
    // Calls the monitor's own handler directly, as a second notice without a new copy would.
    pasteboard.handler();
    EXPECT_EQ(pasteboard.asked, afterNotice + 1);
    EXPECT_EQ(pasteboard.fetchedAhead.size(), 1u);
    // Fetching ahead is not a read: the text is read only when a request asks for it.
    EXPECT_EQ(pasteboard.reads, 0);
    // More than an hour has passed since the copy, so the usual 600 s would refuse it; the limit
    // here is a day.
    EXPECT_EQ(fresh(86400)->text, "message");

    // Stopped, the monitor no longer listens.
    monitor.stop();
    // The handler must be gone after stop(). The copy made meanwhile is never offered, because the
    // next start() takes it as its baseline.
    EXPECT_FALSE(pasteboard.handler);
    pasteboard.copyElsewhere("later");
    executor.advance(1s);
    monitor.start();
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());
}

TEST_F(ClipboardMonitorTest, AWallClockSetBackDoesNotKeepOldTextFresh) {
    monitor.start();
    pasteboard.copyElsewhere("old message");
    executor.advance(1s);
    executor.advance(601s);
    // By the wall clock the text would now seem to come from the future, with a negative age under
    // any limit. By the monotonic clock more than 601 s have passed, and that has to decide.
    wall.offset = -std::chrono::hours(24);
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());
}

// A takeover by a clipboard manager raises the change count, so the count alone cannot tell our
// own text. The monitor has to recognise the words, and a different text right afterwards must
// still get through.
TEST_F(ClipboardMonitorTest, OwnWritesAreNeverOffered) {
    monitor.start();
    monitor.copy("our reply");
    executor.advance(2s);
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());
    // A clipboard manager takes the clipboard over with the same text: a new change.
    pasteboard.copyElsewhere("our reply");
    executor.advance(1s);
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());
    pasteboard.copyElsewhere("their message");
    EXPECT_EQ(fresh()->text, "their message");
}

TEST_F(ClipboardMonitorTest, HandledTextIsNotOfferedAgain) {
    monitor.start();
    pasteboard.copyElsewhere("question");
    const auto copied = fresh();
    ASSERT_TRUE(copied);
    // Marking takes the copy that was handed out, so both its change and its words are known: the
    // first check below covers the same change, the second the same words under a new one.
    monitor.markHandled(*copied);
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());
    pasteboard.copyElsewhere("question");  // taken over by a clipboard manager
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());
    pasteboard.copyElsewhere("next question");
    const auto next = fresh();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->text, "next question");
    EXPECT_GT(next->changeCount, copied->changeCount);
}

// Our own reply and an answered copy are remembered only while a clipboard manager may still
// take them over; the same words copied again later are the user's.
TEST_F(ClipboardMonitorTest, RememberedTextsCoverOnlyATakeoverRightAfterThem) {
    monitor.start();
    // Both ways a text is remembered go through the same steps: written by the monitor itself, or
    // copied elsewhere and marked as handled.
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own);
        if (own) {
            monitor.copy("ok");
        } else {
            pasteboard.copyElsewhere("ok");
            executor.advance(2s);
            const auto copied = fresh();
            ASSERT_TRUE(copied);
            monitor.markHandled(*copied);
        }
        executor.advance(1s);
        pasteboard.copyElsewhere("ok");  // a clipboard manager takes it over
        executor.advance(1s);
        EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());
        executor.advance(std::chrono::hours(3));
        pasteboard.copyElsewhere("ok");  // the user copies the same word hours later
        executor.advance(1s);
        const auto again = fresh();
        ASSERT_TRUE(again);
        EXPECT_EQ(again->text, "ok");
        monitor.markHandled(*again);
        // The mark set just above must run out before the next round, which copies the same word
        // and expects to be offered it.
        executor.advance(std::chrono::hours(1));
    }
}

// No time passes between remembering the two texts and the restart, so they would still be covered
// as takeovers; that they are offered again is due to stop() alone.
TEST_F(ClipboardMonitorTest, RememberedTextsAreForgottenOnStop) {
    monitor.start();
    monitor.copy("Thanks!");
    pasteboard.copyElsewhere("question");
    const auto copied = fresh();
    ASSERT_TRUE(copied);
    monitor.markHandled(*copied);
    monitor.stop();
    monitor.start();
    for (const char* text : {"Thanks!", "question"}) {
        pasteboard.copyElsewhere(text);
        executor.advance(1s);
        const auto offered = fresh();
        ASSERT_TRUE(offered) << text;
        EXPECT_EQ(offered->text, text);
    }
}

TEST_F(ClipboardMonitorTest, SecretMarkersConcealTheContentOnce) {
    // Without a value the type's presence is enough to conceal; with one, the data under that type
    // has to match as well.
    const std::pair<std::string, std::optional<std::string>> markers[] = {
        {"org.nspasteboard.ConcealedType", std::nullopt},
        {"org.nspasteboard.TransientType", std::nullopt},
        {"org.nspasteboard.AutoGeneratedType", std::nullopt},
        {"com.agilebits.onepassword", std::nullopt},
        {"x-kde-passwordManagerHint", "secret"},
    };
    monitor.start();
    for (const auto& [type, value] : markers) {
        pasteboard.copyElsewhere("hunter2", {type});
        if (value) pasteboard.data[type] = *value;
        EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::concealed()) << type;
        // Concealed is told once per change; asking again about the same content gives none.
        EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none()) << type;
    }
    // The password manager's hint with another value does not conceal.
    pasteboard.copyElsewhere("visible", {"x-kde-passwordManagerHint"});
    pasteboard.data["x-kde-passwordManagerHint"] = "public";
    EXPECT_EQ(fresh()->text, "visible");
}

TEST_F(ClipboardMonitorTest, AMarkerAppearingWithTheTextConceals) {
    monitor.start();
    pasteboard.copyElsewhere("hunter2");
    // The marker is not there when the request begins and appears only after the text was read, so
    // the offered types have to be checked again after the read, before the text is handed out.
    pasteboard.afterRead = [&] {
        pasteboard.offered.push_back("x-kde-passwordManagerHint");
        pasteboard.data["x-kde-passwordManagerHint"] = "secret";
    };
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::concealed());
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());
}

// A copied file often comes with its path as plain text, which must not pass for a message. A file
// address in the list or the file manager's own type is enough to refuse it.
TEST_F(ClipboardMonitorTest, CopiedFilesAndContentWithoutTextGiveNothing) {
    monitor.start();
    pasteboard.copyElsewhere("/home/user/report.pdf", {"text/uri-list"});
    pasteboard.data["text/uri-list"] = "file:///home/user/report.pdf\r\n";
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());

    pasteboard.copyElsewhere("report.pdf", {"x-special/gnome-copied-files"});
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());

    pasteboard.copyElsewhere("image");
    // Replaces the whole list of offered types, so no text type is left.
    pasteboard.offered = {"image/png"};
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());

    // A web address is text to answer, not a file.
    pasteboard.copyElsewhere("https://example.com/a", {"text/uri-list"});
    // Lines starting with # are comments in this format, so the list holds just the web address,
    // and the text is offered.
    pasteboard.data["text/uri-list"] = "# comment\nhttps://example.com/a\n";
    EXPECT_EQ(fresh()->text, "https://example.com/a");
}

TEST_F(ClipboardMonitorTest, BlankTextIsNothingAndTextKeepsItsSpaces) {
    monitor.start();
    pasteboard.copyElsewhere("   \n");
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());
    pasteboard.copyElsewhere("  word \n");
    EXPECT_EQ(fresh()->text, "  word \n");
}

TEST_F(ClipboardMonitorTest, AChangeDuringTheReadGivesNothingAndTheNextRequestReadsAgain) {
    monitor.start();
    pasteboard.copyElsewhere("first");
    // The clipboard changes while "first" is being read, so what comes back no longer belongs to
    // the current change and is dropped. The next request has to read again, which makes two
    // reads.
    pasteboard.duringRead = [&] { pasteboard.copyElsewhere("second"); };
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());
    EXPECT_EQ(fresh()->text, "second");
    EXPECT_EQ(pasteboard.reads, 2);
}

// "before restart" was copied while the monitor ran but never asked for; stopping drops it, and
// the new start counts it as old.
TEST_F(ClipboardMonitorTest, RestartTakesANewBaseline) {
    monitor.start();
    pasteboard.copyElsewhere("before restart");
    monitor.stop();
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());
    monitor.start();
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());
    executor.advance(10s);
    pasteboard.copyElsewhere("after restart");
    EXPECT_EQ(fresh()->text, "after restart");
    monitor.stop();
}

// An owner still handing out its content: nothing now and nothing read or decided; the request
// is told when the content is in, and then finds it.
TEST_F(ClipboardMonitorTest, ContentOnItsWayIsOfferedOnceItIsIn) {
    monitor.start();
    // The marker shows that nothing is decided early: while the content is pending the answer is
    // none, and concealed, which is told only once, is still there for the request after the
    // hand-out.
    pasteboard.copyElsewhere("Lunch at noon?", {"org.nspasteboard.ConcealedType"});
    pasteboard.pending = true;
    int told = 0;
    EXPECT_EQ(monitor.takeFreshCopiedText(600, [&] { ++told; }), CopiedTextResult::none());
    EXPECT_EQ(pasteboard.reads, 0);
    pasteboard.handOut();
    EXPECT_EQ(told, 1);
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::concealed());

    pasteboard.copyElsewhere("Lunch at one?");
    pasteboard.pending = true;
    EXPECT_EQ(monitor.takeFreshCopiedText(600, [&] { ++told; }), CopiedTextResult::none());
    pasteboard.handOut();
    // Two in all: each request's callback ran once, and the first was not called again by the
    // second hand-out.
    EXPECT_EQ(told, 2);
    EXPECT_EQ(fresh()->text, "Lunch at one?");
}

// Content that is not offered anyway is not waited for.
TEST_F(ClipboardMonitorTest, OnlyContentThatMayBeOfferedIsWaitedFor) {
    // Three contents that would be refused in any case: copied before the start, written by the
    // monitor, and 601 s old against a limit of 600 s. For each the request must leave no waiter
    // with the pasteboard.
    pasteboard.copyElsewhere("copied before");
    monitor.start();
    pasteboard.pending = true;
    EXPECT_EQ(monitor.takeFreshCopiedText(600, [] {}), CopiedTextResult::none());
    monitor.copy("our reply");
    pasteboard.pending = true;
    EXPECT_EQ(monitor.takeFreshCopiedText(600, [] {}), CopiedTextResult::none());
    pasteboard.copyElsewhere("old message");
    executor.advance(601s);
    pasteboard.pending = true;
    EXPECT_EQ(monitor.takeFreshCopiedText(600, [] {}), CopiedTextResult::none());
    EXPECT_TRUE(pasteboard.waiting.empty());
}

// Reading ahead, another application's copy is fetched when its notice comes, before anyone
// asks: once per change, however many changes came before the notice; never our own writes;
// nothing when it is off.
TEST_F(ClipboardMonitorTest, ReadingAheadFetchesOtherApplicationsCopiesOnTheirNotice) {
    for (const bool ahead : {true, false}) {
        SCOPED_TRACE(ahead);
        monitor.setReadsAhead(ahead);
        // Both rounds share the fixture, so the fetches of the first round are cleared before the
        // second.
        pasteboard.fetchedAhead.clear();
        monitor.start();
        pasteboard.copyElsewhere("Lunch at noon?");
        const auto first = pasteboard.count;
        EXPECT_TRUE(pasteboard.fetchedAhead.empty());
        executor.runReady();
        EXPECT_EQ(pasteboard.fetchedAhead.size(), ahead ? 1u : 0u);

        pasteboard.copyElsewhere("Lunch at one?");
        pasteboard.copyElsewhere("Lunch at two?");
        const auto flood = pasteboard.count;
        executor.runReady();
        monitor.copy("our reply");
        executor.runReady();
        pasteboard.copyElsewhere("Dinner then?");
        const auto last = pasteboard.count;
        executor.runReady();
        // Five changes, three fetches: "Lunch at one?" was replaced before its notice came, and
        // our own reply is skipped.
        const std::vector<std::int64_t> fetched{first, flood, last};
        EXPECT_EQ(pasteboard.fetchedAhead, ahead ? fetched : std::vector<std::int64_t>{});
        // The text is found with reading ahead off as well; the setting changes when content is
        // fetched, not what is offered.
        EXPECT_EQ(fresh()->text, "Dinner then?");
        monitor.stop();
    }
}

// Uses no fixture, because the monitor has to be destroyed while the pasteboard still holds its
// pending request. The late hand-out must then reach neither the monitor nor the caller's
// callback, whose captures may be gone by that time.
TEST(ClipboardMonitorLifetime, ContentArrivingAfterTheMonitorWentTellsNobody) {
    ManualExecutor executor;
    VirtualMonotonicClock monotonic{executor};
    SettableWall wall{executor};
    FakePasteboard pasteboard{executor};
    auto monitor = std::make_unique<ClipboardMonitor>(pasteboard, wall, monotonic);
    monitor->start();
    pasteboard.copyElsewhere("Are you there?");
    pasteboard.pending = true;
    bool told = false;
    EXPECT_EQ(monitor->takeFreshCopiedText(600, [&] { told = true; }), CopiedTextResult::none());
    monitor.reset();
    pasteboard.handOut();
    EXPECT_FALSE(told);
}

}  // namespace
}  // namespace penwise
