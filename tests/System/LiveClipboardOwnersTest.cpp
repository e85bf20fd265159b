// The copied text against clipboard owners as real desktops have them: owners that hang,
// trickle their data or flood us with it, owners that change what they offer while we read,
// and clipboard managers that take our own text over.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <set>
#include <string_view>

#include "AppDriver/TempDir.h"
#include "Core/Async/BackgroundTask.h"
#include "Core/Async/Executor.h"
#include "System/ClipboardMonitor.h"
#include "System/SystemPasteboard.h"
#include "System/X11.h"
#include "tests/System/LiveDesktop.h"
#include "tests/support/LogCapture.h"
#include "tests/support/VirtualMonotonicClock.h"

namespace penwise {
namespace {

using testing::HelperProcess;
using testing::pumpUntil;
using testing::VirtualMonotonicClock;

// The sockets this process has open, by descriptor.
std::set<int> openSockets() {
    std::set<int> result;
    for (const QString& name :
         QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const QByteArray path = "/proc/self/fd/" + name.toLatin1();
        if (::readlink(path.constData(), target, sizeof target - 1) > 0 &&
            std::string_view(target).starts_with("socket:"))
            result.insert(name.toInt());
    }
    return result;
}

// True when the other side of the socket is gone: it reads as the end of the stream for good.
bool atEndOfStream(int fd) {
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Starts Debian's xclip with `arguments`; it ends with the test process, however that ends.
void startXclip(QProcess& process, const QStringList& arguments) {
    process.setChildProcessModifier([parent = ::getpid()] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
    });
    process.start(QStringLiteral("/usr/bin/xclip"), arguments);
}

// Ends a child that is still running when the test leaves.
struct Ending {
    QProcess& process;
    ~Ending() {
        if (process.state() == QProcess::NotRunning) return;
        process.kill();
        process.waitForFinished(60'000);
    }
};

// The owners of these tests answer unless a test says otherwise, and a read ends with their
// answers: its bound is a failure guard, since a read that ran out on a busy machine gives nothing
// too. The tests of the bound itself ask for the pasteboard's own.
constexpr std::chrono::milliseconds untilAnswered = testing::kWaitLimit;

class LiveClipboardOwnersTest : public ::testing::Test {
protected:
    void SetUp() override {
        PENWISE_REQUIRE_DESKTOP();
        watchWith(untilAnswered);
    }
    void TearDown() override {
        monitor.reset();
        pasteboard.reset();
        BackgroundTask::joinAll();
    }

    // A pasteboard that gives every owner `budget` to hand out its content, and a started monitor.
    void watchWith(std::chrono::milliseconds budget) {
        monitor.reset();
        pasteboard = std::make_unique<SystemPasteboard>(executor, budget);
        monitor = std::make_unique<ClipboardMonitor>(*pasteboard, wall, monotonic);
        monitor->start();
    }

    // What the monitor offers once the content is in.
    CopiedTextResult take() { return testing::takeWhenRead(*monitor, *pasteboard); }

    // Another client takes the clipboard; returns once the monitor has been told.
    std::unique_ptr<HelperProcess> copyElsewhere(const QStringList& arguments) {
        const auto before = pasteboard->changeCount();
        auto owner = std::make_unique<HelperProcess>("penwise_clipboard_owner", arguments);
        EXPECT_TRUE(owner->waitForLine("ready"));
        EXPECT_TRUE(pumpUntil([&] { return pasteboard->changeCount() != before; }));
        pumpUntil([] { return true; });
        return owner;
    }

    // Whether the owner sends the last (empty) piece of its incremental transfer.
    static ::testing::AssertionResult endsItsTransfer(HelperProcess& owner) {
        if (pumpUntil([&] { return owner.lastLine("ended").has_value(); }, std::chrono::minutes(1)))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "within a minute, the owner was not asked for the end of its transfer";
    }

    QtExecutor executor;
    SystemClock wall;
    VirtualMonotonicClock monotonic;
    std::unique_ptr<SystemPasteboard> pasteboard;
    std::unique_ptr<ClipboardMonitor> monitor;
};

// The read may run out before the owner has taken the question in (on a busy machine): the
// question is waited for, then nothing more may have come.
TEST_F(LiveClipboardOwnersTest, AnOwnerThatNeverAnswersIsAskedOnceAndGivesNothing) {
    watchWith(SystemPasteboard::readBudget);
    auto owner = copyElsewhere({"--hang", "--text", "never delivered"});
    EXPECT_EQ(take(), CopiedTextResult::none());
    EXPECT_EQ(take(), CopiedTextResult::none());
    EXPECT_TRUE(owner->waitForLine("request TARGETS")) << "the owner was never asked";
    EXPECT_EQ(requestsOf(*owner), QStringList{});

    // The next owner is asked again.
    auto next = copyElsewhere({"--text", "Are you there?"});
    const auto result = take();
    ASSERT_TRUE(result.copiedText());
    EXPECT_EQ(result.copiedText()->text, "Are you there?");
}

// Qt Quick's text fields ask QClipboard's new owner for text on every change notice (for
// `canPaste`), waiting seconds for an owner that hangs: no such notice may reach them.
TEST_F(LiveClipboardOwnersTest, ListenersOfQtsClipboardDoNotAskAHungOwnerAtEachCopy) {
    int asked = 0;
    QObject guard;
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, &guard, [&] {
        ++asked;
        if (const QMimeData* data = QGuiApplication::clipboard()->mimeData()) (void)data->hasText();
    });
    auto owner = copyElsewhere({"--hang", "--text", "never delivered"});
    // Qt has had the server's notice: a round trip on its connection, then its events.
    xcb_connection_t* qt = x11::connection();
    ASSERT_TRUE(qt);
    std::free(xcb_get_input_focus_reply(qt, xcb_get_input_focus(qt), nullptr));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(requestsOf(*owner), QStringList{});
}

TEST_F(LiveClipboardOwnersTest, AnOwnerThatTricklesItsTextIsNotWaitedForButServedToTheEnd) {
    // 4 bytes every 200 ms: several seconds for the whole text, more than the read's bound.
    watchWith(SystemPasteboard::readBudget);
    auto owner = copyElsewhere({"--trickle", "200", "--text", "The parcel will arrive on Thursday morning."});
    EXPECT_EQ(take(), CopiedTextResult::none());
    EXPECT_EQ(take(), CopiedTextResult::none());
    // The read ran out, but the owner is asked for every piece until its transfer ends.
    EXPECT_TRUE(endsItsTransfer(*owner));
    const auto requests = requestsOf(*owner);
    EXPECT_EQ(requests.count("UTF8_STRING"), 1) << requests.join(",").toStdString();
}

// A read given up for a new owner still asks the owner before for every piece it sends, also
// when the owner starts its transfer only after the read has heard of the new owner.
TEST_F(LiveClipboardOwnersTest, AnOwnerReplacedWhileItTricklesItsTextIsServedToTheEnd) {
    for (const char* handover : {"handover", "handover-late"}) {
        SCOPED_TRACE(handover);
        auto owner = copyElsewhere({"--trickle", "200", "--text", "See you at the station.", "--on-text", handover});
        bool told = false;
        EXPECT_EQ(monitor->takeFreshCopiedText(600, [&] { told = true; }), CopiedTextResult::none());
        ASSERT_TRUE(pumpUntil([&] { return told; }));
        EXPECT_TRUE(endsItsTransfer(*owner));
    }
}

TEST_F(LiveClipboardOwnersTest, AFloodOfTextIsNotOfferedAndServedToTheEnd) {
    // The owner announces the true size, or a small one and then keeps sending.
    for (const QString& hint : {QString(), QStringLiteral("1")}) {
        SCOPED_TRACE(hint.toStdString());
        QStringList arguments{"--flood", "20"};
        if (!hint.isEmpty()) arguments << "--hint" << hint;
        auto owner = copyElsewhere(arguments);
        EXPECT_EQ(take(), CopiedTextResult::none());
        // Its pieces are dropped, but asked for: an owner may serve nobody else meanwhile.
        EXPECT_TRUE(endsItsTransfer(*owner));
        requestsOf(*owner);
    }
}

// Serving a transfer to its end has an end of its own: an owner that never sends its last piece
// holds the read only for a while.
TEST_F(LiveClipboardOwnersTest, AnOwnerThatNeverEndsItsTransferHoldsTheReadOnlyForAWhile) {
    watchWith(SystemPasteboard::readBudget);
    // A million MiB, 4 bytes every 200 ms, announced as 1 byte.
    auto owner = copyElsewhere({"--trickle", "200", "--flood", "1000000", "--hint", "1"});
    ASSERT_TRUE(pumpUntil([&] { return pasteboard->contentReady({}); }, std::chrono::minutes(1)))
        << "the read did not end within a minute";
    EXPECT_EQ(monitor->takeFreshCopiedText(600), CopiedTextResult::none());
    EXPECT_FALSE(owner->lastLine("ended"));
}

// The real xclip serves one transfer at a time and never gives one up: a copy too large to
// offer, read while copies are offered, must leave it free to serve the next paste whole, and
// to end once another program takes the clipboard.
TEST_F(LiveClipboardOwnersTest, ALargeCopyOfXclipStillPastesWholeAndXclipEndsWhenTakenOver) {
    monitor->setReadsAhead(true);
    testing::TempDir dir;
    const QString copied = QString::fromStdString((dir.path() / "copied.txt").string());
    const QString pasted = QString::fromStdString((dir.path() / "pasted.txt").string());
    QByteArray text;
    for (int line = 0; text.size() < 5'000'000; ++line)
        text += "Line " + QByteArray::number(line) + ": the minutes of the meeting, item by item.\n";
    {
        QFile file(copied);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(text), text.size());
    }

    // In the foreground (-quiet), so that its end can be waited for.
    const auto before = pasteboard->changeCount();
    QProcess xclip;
    const Ending endXclip{xclip};
    xclip.setStandardInputFile(copied);
    startXclip(xclip, {"-quiet", "-selection", "clipboard", "-i"});
    ASSERT_TRUE(pumpUntil([&] { return pasteboard->changeCount() != before; }, std::chrono::minutes(1)))
        << "xclip did not take the clipboard";
    EXPECT_EQ(take(), CopiedTextResult::none());

    QProcess paste;
    const Ending endPaste{paste};
    paste.setStandardOutputFile(pasted);
    startXclip(paste, {"-selection", "clipboard", "-o"});
    ASSERT_TRUE(pumpUntil([&] { return paste.state() == QProcess::NotRunning; }, std::chrono::minutes(1)))
        << "the paste did not end: xclip no longer serves";
    EXPECT_EQ(paste.exitCode(), 0);
    QFile result(pasted);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    const QByteArray bytes = result.readAll();
    EXPECT_EQ(bytes.size(), text.size());
    EXPECT_TRUE(bytes == text) << "the paste differs from the copy";

    auto next = copyElsewhere({"--text", "Next"});
    EXPECT_TRUE(pumpUntil([&] { return xclip.state() == QProcess::NotRunning; }, std::chrono::minutes(1)))
        << "xclip did not end after another program took the clipboard";
}

// Quitting waits for no owner: when the pasteboard goes, the reads still running end soon, one
// that still serves an owner for a read given up before included. Each owner here would finish
// what the read began (its transfer's end, its held answer) only long after that.
TEST_F(LiveClipboardOwnersTest, ThePasteboardsEndWaitsForNoOwner) {
    // 4 bytes every 200 ms: about 11 s for the whole text, far more than quitting may wait and
    // less than a drain may take.
    QString text;
    while (text.size() < 220) text += "The parcel will arrive on Thursday morning. ";
    struct Case {
        const char* name;
        QStringList owner;
        std::chrono::milliseconds budget;
        QString asked;     // the request after which the pasteboard goes
        bool givenUp;      // a new owner has made the read give up first
        QString finished;  // what the owner says once it has finished
    };
    const Case cases[] = {
        {"while the text is read",
         {"--trickle", "200", "--text", text},
         std::chrono::minutes(1),
         "request UTF8_STRING",
         false,
         "ended"},
        {"while a read given up is drained",
         {"--trickle", "200", "--text", text, "--on-text", "handover"},
         SystemPasteboard::readBudget,
         "request UTF8_STRING",
         true,
         "ended"},
        // The answer awaited up to the read's deadline, far beyond the wait below.
        {"while an answer is awaited",
         {"--hold", "--text", text},
         std::chrono::minutes(10),
         "request TARGETS",
         false,
         "answering"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        watchWith(c.budget);
        auto owner = copyElsewhere(c.owner);
        bool told = false;
        EXPECT_EQ(monitor->takeFreshCopiedText(600, [&] { told = true; }), CopiedTextResult::none());
        ASSERT_TRUE(owner->waitForLine(c.asked));
        if (c.givenUp) {
            ASSERT_TRUE(pumpUntil([&] { return told; }));
        }

        monitor.reset();
        pasteboard.reset();
        expectTheEndWaitsForNoOwner(*owner, c.finished);
    }
}

TEST_F(LiveClipboardOwnersTest, ASecretMarkerAddedWhileTheTextIsReadConceals) {
    auto owner = copyElsewhere({"--text", "hunter2", "--on-text", "add=x-kde-passwordManagerHint=secret"});
    EXPECT_EQ(take(), CopiedTextResult::concealed());
    EXPECT_EQ(take(), CopiedTextResult::none());
}

TEST_F(LiveClipboardOwnersTest, ANewOwnerWhileTheTextIsReadIsNoticedAtOnce) {
    auto owner = copyElsewhere({"--text", "Are you coming?", "--on-text", "handover"});
    const auto first = pasteboard->changeCount();
    bool told = false;
    EXPECT_EQ(monitor->takeFreshCopiedText(600, [&] { told = true; }), CopiedTextResult::none());
    ASSERT_TRUE(pumpUntil([&] { return told; }));
    // What the first owner handed out is not taken; the new owner's content is a change of its
    // own, read afresh.
    EXPECT_EQ(monitor->takeFreshCopiedText(600), CopiedTextResult::none());
    const auto result = take();
    ASSERT_TRUE(result.copiedText());
    EXPECT_EQ(result.copiedText()->text, "Are you coming?");
    EXPECT_GT(result.copiedText()->changeCount, first);
}

TEST_F(LiveClipboardOwnersTest, OurTextTakenOverIsHiddenButTheSameWordsCopiedLaterAreOffered) {
    monitor->copy("ok");
    EXPECT_EQ(take(), CopiedTextResult::none());
    auto manager = copyElsewhere({"--text", "ok"});
    EXPECT_EQ(take(), CopiedTextResult::none());

    monotonic.advance(std::chrono::hours(2));
    auto user = copyElsewhere({"--text", "ok"});
    const auto result = take();
    ASSERT_TRUE(result.copiedText());
    EXPECT_EQ(result.copiedText()->text, "ok");
    monitor->markHandled(*result.copiedText());

    // Answered, then taken over: hidden; a day later the same words again: offered.
    auto manager2 = copyElsewhere({"--text", "ok"});
    EXPECT_EQ(take(), CopiedTextResult::none());
    monotonic.advance(std::chrono::hours(24));
    auto user2 = copyElsewhere({"--text", "ok"});
    ASSERT_TRUE(take().copiedText());
}

// The main thread never waits for an owner: while it keeps its answer, the monitor offers
// nothing and goes on, and it tells when the text is in.
TEST_F(LiveClipboardOwnersTest, AnOwnerThatAnswersLateKeepsNobodyWaiting) {
    // Time enough for the test to let the owner go.
    watchWith(std::chrono::minutes(1));
    auto owner = copyElsewhere({"--hold", "--text", "Are you still there?"});
    bool told = false;
    EXPECT_EQ(monitor->takeFreshCopiedText(600, [&] { told = true; }), CopiedTextResult::none());
    ASSERT_TRUE(owner->waitForLine("request TARGETS"));
    // Asked again meanwhile: nothing yet, and the owner is not asked twice.
    EXPECT_EQ(monitor->takeFreshCopiedText(600), CopiedTextResult::none());
    EXPECT_FALSE(told);

    owner->process().write("answer\n");
    ASSERT_TRUE(pumpUntil([&] { return told; }));
    const auto result = monitor->takeFreshCopiedText(600);
    ASSERT_TRUE(result.copiedText());
    EXPECT_EQ(result.copiedText()->text, "Are you still there?");
    EXPECT_EQ(monitor->takeFreshCopiedText(600), result);
    // After the first TARGETS (waited for above): the text, and the targets again for a marker.
    EXPECT_EQ(requestsOf(*owner), (QStringList{"UTF8_STRING", "TARGETS"}));
}

// A copy made while the previous owner keeps its answer: the old read is given up at once and
// the new content is read; the old owner's text never comes.
TEST_F(LiveClipboardOwnersTest, ANewCopyWhileAnOwnerKeepsItsAnswerIsReadInstead) {
    watchWith(std::chrono::minutes(1));
    auto slow = copyElsewhere({"--hold", "--text", "the old message"});
    bool told = false;
    EXPECT_EQ(monitor->takeFreshCopiedText(600, [&] { told = true; }), CopiedTextResult::none());
    ASSERT_TRUE(slow->waitForLine("request TARGETS"));

    auto next = copyElsewhere({"--text", "the new message"});
    ASSERT_TRUE(pumpUntil([&] { return told; }));
    const auto result = take();
    ASSERT_TRUE(result.copiedText());
    EXPECT_EQ(result.copiedText()->text, "the new message");
    EXPECT_EQ(result.copiedText()->changeCount, pasteboard->changeCount());
}

// Reading ahead, a copy is read when its notice comes, before anyone asks: the request then
// finds the text at once and asks the owner nothing more.
TEST_F(LiveClipboardOwnersTest, ReadingAheadACopyIsInBeforeAnyoneAsks) {
    monitor->setReadsAhead(true);
    auto owner = copyElsewhere({"--text", "Lunch at noon?"});
    ASSERT_TRUE(owner->waitForLine("request UTF8_STRING")) << "nobody read the copy ahead";
    bool in = false;
    const auto ready = [&] { return pasteboard->contentReady([&] { in = true; }); };
    in = ready();
    ASSERT_TRUE(pumpUntil([&] { return in; }));
    const auto result = monitor->takeFreshCopiedText(600);
    ASSERT_TRUE(result.copiedText());
    EXPECT_EQ(result.copiedText()->text, "Lunch at noon?");
    // Since the text, only the targets again, asked for by the read ahead.
    EXPECT_EQ(requestsOf(*owner), QStringList{"TARGETS"});
}

// An owner that lets the read ahead run out is not given up: the first request asks it again
// with time of its own, and the text that comes then is offered.
TEST_F(LiveClipboardOwnersTest, AReadAheadThatRanOutIsBegunAgainByTheRequest) {
    watchWith(std::chrono::seconds(3));
    monitor->setReadsAhead(true);
    auto owner = copyElsewhere({"--hold", "--text", "Are you still there?"});
    ASSERT_TRUE(owner->waitForLine("request TARGETS"));
    ASSERT_TRUE(pumpUntil([] { return BackgroundTask::runningCount() == 0; }));

    bool told = false;
    EXPECT_EQ(monitor->takeFreshCopiedText(600, [&] { told = true; }), CopiedTextResult::none());
    ASSERT_TRUE(owner->waitForLine("request TARGETS")) << "the request did not ask again";
    owner->process().write("answer\n");
    ASSERT_TRUE(pumpUntil([&] { return told; }));
    const auto result = monitor->takeFreshCopiedText(600);
    ASSERT_TRUE(result.copiedText());
    EXPECT_EQ(result.copiedText()->text, "Are you still there?");
}

// The monitor learns of a new owner from the X server's notice alone, with nothing polling:
// the copy's age counts from that notice, not from the request.
TEST(LiveClipboardNoticeTest, ACopyIsSeenWhenTheServerTellsOfItsOwner) {
    PENWISE_REQUIRE_DESKTOP();
    // Passes everything through and tells the test when a notice reached the monitor.
    QtExecutor executor;
    struct Noticing final : PasteboardAccess {
        explicit Noticing(Executor& executor) : live(executor, untilAnswered) {}
        SystemPasteboard live;
        int notices = 0;
        std::int64_t changeCount() override { return live.changeCount(); }
        std::vector<std::string> types() override { return live.types(); }
        bool isAccessDenied() override { return live.isAccessDenied(); }
        std::optional<std::string> readString() override { return live.readString(); }
        std::optional<std::string> readData(const std::string& type) override { return live.readData(type); }
        std::int64_t writeString(const std::string& text) override { return live.writeString(text); }
        bool contentReady(std::function<void()> whenReady) override { return live.contentReady(whenReady); }
        void setChangeHandler(std::function<void()> handler) override {
            live.setChangeHandler(handler ? std::function<void()>([this, handler] {
                ++notices;
                handler();
            })
                                          : std::function<void()>());
        }
    } pasteboard(executor);
    SystemClock wall;
    VirtualMonotonicClock monotonic;
    ClipboardMonitor monitor(pasteboard, wall, monotonic);
    monitor.start();

    HelperProcess owner("penwise_clipboard_owner", {"--text", "Hello"});
    ASSERT_TRUE(owner.waitForLine("ready"));
    ASSERT_TRUE(pumpUntil([&] { return pasteboard.notices > 0; }));
    monotonic.advance(std::chrono::seconds(601));
    EXPECT_EQ(monitor.takeFreshCopiedText(600), CopiedTextResult::none());
    EXPECT_TRUE(testing::takeWhenRead(monitor, pasteboard, 700).copiedText());
}

// The connection that watches the owner breaks: its dead socket is watched no longer (it would
// wake the loop at every turn), the break is logged once, and a new connection notices the
// copies made afterwards.
TEST_F(LiveClipboardOwnersTest, ABrokenWatchingConnectionIsLeftAndCopiesAreNoticedAgain) {
    testing::LogCapture log;
    const auto before = openSockets();
    watchWith(untilAnswered);
    std::vector<int> opened;
    const auto after = openSockets();
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(opened));
    ASSERT_EQ(opened.size(), 1u);  // the watching connection

    ASSERT_EQ(::shutdown(opened.front(), SHUT_RDWR), 0);
    const auto breaks = [&] {
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(), [](const testing::LogLine& line) {
            return line.category == "Clipboard" && line.message.find("broke") != std::string::npos;
        });
    };
    const auto watchesADeadSocket = [&] {
        for (auto* notifier : pasteboard->findChildren<QSocketNotifier*>())
            if (notifier->isEnabled() && atEndOfStream(int(notifier->socket()))) return true;
        return false;
    };
    ASSERT_TRUE(pumpUntil([&] { return breaks() > 0; }));
    EXPECT_FALSE(watchesADeadSocket());

    auto owner = copyElsewhere({"--text", "Are you back?"});
    const auto result = take();
    ASSERT_TRUE(result.copiedText());
    EXPECT_EQ(result.copiedText()->text, "Are you back?");
    EXPECT_EQ(breaks(), 1);
    EXPECT_FALSE(watchesADeadSocket());
}

// Owners that offer text only as TEXT or COMPOUND_TEXT (older toolkits) are asked for what they
// offer and their answer is read in the encoding they chose; text in a character set we cannot
// read is not offered at all.
TEST_F(LiveClipboardOwnersTest, TextOfferedOnlyAsTextOrCompoundTextIsReadInItsEncoding) {
    struct Case {
        const char* name;
        QString target;
        QByteArray bytes;
        QString answerType;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"TEXT as Latin-1", "TEXT", "Caf\xe9 au lait", "STRING", "Café au lait"},
        {"TEXT as UTF-8", "TEXT", "Доставка завтра", "UTF8_STRING", "Доставка завтра"},
        {"TEXT as compound text", "TEXT", "Caf\xe9, \x1b-L\xbf\xe0\xd8\xd2\xd5\xe2\x1b-A \xbd", "COMPOUND_TEXT",
         "Café, Привет ½"},
        {"compound text with UTF-8", "COMPOUND_TEXT", "Tea \x1b%G\xd1\x87\xd0\xb0\xd0\xb9 \xe2\x98\x95\x1b%@ now",
         "COMPOUND_TEXT", "Tea чай ☕ now"},
        {"compound text in JIS X 0208", "COMPOUND_TEXT", "\x1b$(B0!", "COMPOUND_TEXT", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto owner =
            copyElsewhere({"--type-hex", c.target + "=" + QString::fromLatin1(c.bytes.toHex()) + "=" + c.answerType});
        const auto result = take();
        if (c.expected) {
            ASSERT_TRUE(result.copiedText());
            EXPECT_EQ(result.copiedText()->text, *c.expected);
        } else {
            EXPECT_EQ(result, CopiedTextResult::none());
        }
        const auto requests = requestsOf(*owner);
        EXPECT_EQ(requests.count(c.target), 1) << requests.join(",").toStdString();
        EXPECT_FALSE(requests.contains("UTF8_STRING")) << requests.join(",").toStdString();
    }
}

}  // namespace
}  // namespace penwise
