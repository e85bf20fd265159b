#include "System/ClipboardMonitor.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "tests/support/ManualExecutor.h"

namespace penwise {
namespace {

using testing::ManualExecutor;
using namespace std::chrono_literals;

// The clipboard as another application fills it. Each change is told through the executor, as
// the X server's notice reaches the event loop.
class FakePasteboard final : public PasteboardAccess {
public:
    explicit FakePasteboard(ManualExecutor& e) : executor(e) {}
    ManualExecutor& executor;
    std::function<void()> handler;
    std::int64_t count = 7;
    std::vector<std::string> offered;
    std::optional<std::string> text;
    std::map<std::string, std::string> data;
    int reads = 0;
    std::function<void()> duringRead;  // runs inside readString (a change while reading)
    std::function<void()> afterRead;
    // The owner has not handed the content out yet; handOut() brings it in.
    bool pending = false;
    std::vector<std::function<void()>> waiting;

    void handOut() {
        pending = false;
        for (auto& waiter : std::exchange(waiting, {})) waiter();
    }

    // `noticed` false: the notice of the change has not arrived yet.
    void put(const std::string& t, std::vector<std::string> extraTypes = {}, bool noticed = true) {
        ++count;
        text = t;
        offered = {"text/plain"};
        offered.insert(offered.end(), extraTypes.begin(), extraTypes.end());
        data.clear();
        if (noticed)
            executor.post([this] {
                if (handler) handler();
            });
    }

    std::int64_t changeCount() override { return count; }
    std::vector<std::string> types() override { return offered; }
    bool isAccessDenied() override { return false; }
    std::optional<std::string> readString() override {
        ++reads;
        auto result = text;
        if (duringRead) std::exchange(duringRead, nullptr)();
        if (afterRead) std::exchange(afterRead, nullptr)();
        return result;
    }
    std::optional<std::string> readData(const std::string& type) override {
        auto it = data.find(type);
        if (it == data.end()) return std::nullopt;
        return it->second;
    }
    std::int64_t writeString(const std::string& t) override {
        put(t);
        return count;
    }
    void setChangeHandler(std::function<void()> h) override { handler = std::move(h); }
    bool contentReady(std::function<void()> whenReady) override {
        if (pending) waiting.push_back(std::move(whenReady));
        return !pending;
    }
    // The change counts whose content was fetched before anyone asked.
    std::vector<std::int64_t> fetchedAhead;
    void fetchAhead() override { fetchedAhead.push_back(count); }
};

struct VirtualMonotonic final : MonotonicClock {
    const ManualExecutor& executor;
    explicit VirtualMonotonic(const ManualExecutor& e) : executor(e) {}
    TimePoint now() const override { return executor.now().time_since_epoch(); }
};

// A wall clock the test can set back, apart from the time that really passes.
struct SettableWall final : Clock {
    const ManualExecutor& executor;
    Duration offset{};
    explicit SettableWall(const ManualExecutor& e) : executor(e) {}
    Date now() const override { return executor.now() + offset; }
};

class ClipboardMonitorTest : public ::testing::Test {
protected:
    ManualExecutor executor;
    VirtualMonotonic monotonic{executor};
    SettableWall wall{executor};
    FakePasteboard pasteboard{executor};
    ClipboardMonitor monitor{pasteboard, wall, monotonic};

    std::optional<CopiedText> fresh(double maxAge = 600) {
        const auto result = monitor.takeFreshCopiedText(maxAge);
        return result.copiedText();
    }
};

TEST_F(ClipboardMonitorTest, NothingBeforeStartOrBeforeANewCopy) {
    pasteboard.put("copied before");
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());
    monitor.start();
    executor.advance(3s);
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());
    pasteboard.put("copied after");
    EXPECT_EQ(fresh()->text, "copied after");
}

TEST_F(ClipboardMonitorTest, AgeCountsFromTheNoticeOfTheChange) {
    monitor.start();
    executor.advance(3s);
    pasteboard.put("message");
    const Date seenAt = executor.now();
    executor.advance(600s);  // the notice arrives at once
    auto copied = fresh();
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->observedAt, seenAt);
    executor.advance(500ms);
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());
    EXPECT_EQ(monitor.takeFreshCopiedText(std::nan("")), CopiedTextResult::none());
}

TEST_F(ClipboardMonitorTest, TextCopiedBeforeItsNoticeIsStampedWithTheRequest) {
    monitor.start();
    executor.advance(1s);
    pasteboard.put("just now", {}, false);
    executor.advance(300ms);
    const auto first = fresh();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->observedAt, executor.now());
    executor.advance(5s);
    EXPECT_EQ(fresh()->observedAt, first->observedAt);
    EXPECT_EQ(pasteboard.reads, 1);  // read once per change
}

TEST_F(ClipboardMonitorTest, NothingRunsWhileTheClipboardStaysTheSame) {
    monitor.start();
    EXPECT_EQ(executor.pendingCount(), 0u);
    pasteboard.put("message");
    executor.advance(1s);
    EXPECT_EQ(executor.pendingCount(), 0u);
    EXPECT_EQ(fresh()->text, "message");
    // Stopped, the monitor no longer listens.
    monitor.stop();
    pasteboard.put("later");
    executor.advance(1s);
    monitor.start();
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());
}

TEST_F(ClipboardMonitorTest, AWallClockSetBackDoesNotKeepOldTextFresh) {
    monitor.start();
    pasteboard.put("old message");
    executor.advance(1s);
    executor.advance(601s);
    wall.offset = -std::chrono::hours(24);
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());
}

TEST_F(ClipboardMonitorTest, OwnWritesAreNeverOffered) {
    monitor.start();
    monitor.copy("our reply");
    executor.advance(2s);
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());
    // A clipboard manager takes the clipboard over with the same text: a new change.
    pasteboard.put("our reply");
    executor.advance(1s);
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());
    pasteboard.put("their message");
    EXPECT_EQ(fresh()->text, "their message");
}

TEST_F(ClipboardMonitorTest, HandledTextIsNotOfferedAgain) {
    monitor.start();
    pasteboard.put("question");
    const auto copied = fresh();
    ASSERT_TRUE(copied);
    monitor.markHandled(*copied);
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());
    pasteboard.put("question");  // taken over by a clipboard manager
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());
    pasteboard.put("next question");
    const auto next = fresh();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->text, "next question");
    EXPECT_GT(next->changeCount, copied->changeCount);
}

// Our own reply and an answered copy are remembered only while a clipboard manager may still
// take them over; the same words copied again later are the user's.
TEST_F(ClipboardMonitorTest, RememberedTextsCoverOnlyATakeoverRightAfterThem) {
    monitor.start();
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own);
        if (own) {
            monitor.copy("ok");
        } else {
            pasteboard.put("ok");
            executor.advance(2s);
            const auto copied = fresh();
            ASSERT_TRUE(copied);
            monitor.markHandled(*copied);
        }
        executor.advance(1s);
        pasteboard.put("ok");  // a clipboard manager takes it over
        executor.advance(1s);
        EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());
        executor.advance(std::chrono::hours(3));
        pasteboard.put("ok");  // the user copies the same word hours later
        executor.advance(1s);
        const auto again = fresh();
        ASSERT_TRUE(again);
        EXPECT_EQ(again->text, "ok");
        monitor.markHandled(*again);
        executor.advance(std::chrono::hours(1));
    }
}

TEST_F(ClipboardMonitorTest, RememberedTextsAreForgottenOnStop) {
    monitor.start();
    monitor.copy("Thanks!");
    pasteboard.put("question");
    const auto copied = fresh();
    ASSERT_TRUE(copied);
    monitor.markHandled(*copied);
    monitor.stop();
    monitor.start();
    for (const char* text : {"Thanks!", "question"}) {
        pasteboard.put(text);
        executor.advance(1s);
        const auto offered = fresh();
        ASSERT_TRUE(offered) << text;
        EXPECT_EQ(offered->text, text);
    }
}

TEST_F(ClipboardMonitorTest, SecretMarkersConcealTheContentOnce) {
    const std::pair<std::string, std::optional<std::string>> markers[] = {
        {"org.nspasteboard.ConcealedType", std::nullopt},
        {"org.nspasteboard.TransientType", std::nullopt},
        {"org.nspasteboard.AutoGeneratedType", std::nullopt},
        {"com.agilebits.onepassword", std::nullopt},
        {"x-kde-passwordManagerHint", "secret"},
    };
    monitor.start();
    for (const auto& [type, value] : markers) {
        pasteboard.put("hunter2", {type});
        if (value) pasteboard.data[type] = *value;
        EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::concealed()) << type;
        EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none()) << type;
    }
    // The password manager's hint with another value does not conceal.
    pasteboard.put("visible", {"x-kde-passwordManagerHint"});
    pasteboard.data["x-kde-passwordManagerHint"] = "public";
    EXPECT_EQ(fresh()->text, "visible");
}

TEST_F(ClipboardMonitorTest, AMarkerAppearingWithTheTextConceals) {
    monitor.start();
    pasteboard.put("hunter2");
    pasteboard.afterRead = [&] {
        pasteboard.offered.push_back("x-kde-passwordManagerHint");
        pasteboard.data["x-kde-passwordManagerHint"] = "secret";
    };
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::concealed());
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());
}

TEST_F(ClipboardMonitorTest, CopiedFilesAndContentWithoutTextGiveNothing) {
    monitor.start();
    pasteboard.put("/home/user/report.pdf", {"text/uri-list"});
    pasteboard.data["text/uri-list"] = "file:///home/user/report.pdf\r\n";
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());

    pasteboard.put("report.pdf", {"x-special/gnome-copied-files"});
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());

    pasteboard.put("image");
    pasteboard.offered = {"image/png"};
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());

    // A web address is text to answer, not a file.
    pasteboard.put("https://example.com/a", {"text/uri-list"});
    pasteboard.data["text/uri-list"] = "# comment\nhttps://example.com/a\n";
    EXPECT_EQ(fresh()->text, "https://example.com/a");
}

TEST_F(ClipboardMonitorTest, BlankTextIsNothingAndTextKeepsItsSpaces) {
    monitor.start();
    pasteboard.put("   \n");
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());
    pasteboard.put("  word \n");
    EXPECT_EQ(fresh()->text, "  word \n");
}

TEST_F(ClipboardMonitorTest, AChangeDuringTheReadGivesNothingAndTheNextRequestReadsAgain) {
    monitor.start();
    pasteboard.put("first");
    pasteboard.duringRead = [&] { pasteboard.put("second"); };
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());
    EXPECT_EQ(fresh()->text, "second");
    EXPECT_EQ(pasteboard.reads, 2);
}

TEST_F(ClipboardMonitorTest, RestartTakesANewBaseline) {
    monitor.start();
    pasteboard.put("before restart");
    monitor.stop();
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());
    monitor.start();
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());
    executor.advance(10s);
    pasteboard.put("after restart");
    EXPECT_EQ(fresh()->text, "after restart");
    monitor.stop();
}

// An owner still handing out its content: nothing now and nothing read or decided; the request
// is told when the content is in, and then finds it.
TEST_F(ClipboardMonitorTest, ContentOnItsWayIsOfferedOnceItIsIn) {
    monitor.start();
    pasteboard.put("Lunch at noon?", {"org.nspasteboard.ConcealedType"});
    pasteboard.pending = true;
    int told = 0;
    EXPECT_EQ(monitor.takeFreshCopiedText(600, [&] { ++told; }), CopiedTextResult::none());
    EXPECT_EQ(pasteboard.reads, 0);
    pasteboard.handOut();
    EXPECT_EQ(told, 1);
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::concealed());

    pasteboard.put("Lunch at one?");
    pasteboard.pending = true;
    EXPECT_EQ(monitor.takeFreshCopiedText(600, [&] { ++told; }), CopiedTextResult::none());
    pasteboard.handOut();
    EXPECT_EQ(told, 2);
    EXPECT_EQ(fresh()->text, "Lunch at one?");
}

// Content that is not offered anyway is not waited for.
TEST_F(ClipboardMonitorTest, OnlyContentThatMayBeOfferedIsWaitedFor) {
    pasteboard.put("copied before");
    monitor.start();
    pasteboard.pending = true;
    EXPECT_EQ(monitor.takeFreshCopiedText(600, [] {}), CopiedTextResult::none());
    monitor.copy("our reply");
    pasteboard.pending = true;
    EXPECT_EQ(monitor.takeFreshCopiedText(600, [] {}), CopiedTextResult::none());
    pasteboard.put("old message");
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
        pasteboard.fetchedAhead.clear();
        monitor.start();
        pasteboard.put("Lunch at noon?");
        const auto first = pasteboard.count;
        EXPECT_TRUE(pasteboard.fetchedAhead.empty());
        executor.runReady();
        EXPECT_EQ(pasteboard.fetchedAhead.size(), ahead ? 1u : 0u);

        pasteboard.put("Lunch at one?");
        pasteboard.put("Lunch at two?");
        const auto flood = pasteboard.count;
        executor.runReady();
        monitor.copy("our reply");
        executor.runReady();
        pasteboard.put("Dinner then?");
        const auto last = pasteboard.count;
        executor.runReady();
        const std::vector<std::int64_t> fetched{first, flood, last};
        EXPECT_EQ(pasteboard.fetchedAhead, ahead ? fetched : std::vector<std::int64_t>{});
        EXPECT_EQ(fresh()->text, "Dinner then?");
        monitor.stop();
    }
}

TEST(ClipboardMonitorLifetime, ContentArrivingAfterTheMonitorWentTellsNobody) {
    ManualExecutor executor;
    VirtualMonotonic monotonic{executor};
    SettableWall wall{executor};
    FakePasteboard pasteboard{executor};
    auto monitor = std::make_unique<ClipboardMonitor>(pasteboard, wall, monotonic);
    monitor->start();
    pasteboard.put("Are you there?");
    pasteboard.pending = true;
    bool told = false;
    EXPECT_EQ(monitor->takeFreshCopiedText(600, [&] { told = true; }), CopiedTextResult::none());
    monitor.reset();
    pasteboard.handOut();
    EXPECT_FALSE(told);
}

}  // namespace
}  // namespace penwise
